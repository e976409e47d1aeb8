#pragma once
// A container that fills itself white.
#include <QWidget>

class CustomBackgroundNSView : public QWidget {
  Q_OBJECT
public:
  explicit CustomBackgroundNSView(QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *event) override;
};
