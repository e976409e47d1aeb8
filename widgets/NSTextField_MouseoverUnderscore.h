#pragma once
// A text that underlines itself while the pointer is over it, in the active
// window (a link-like label).
#include <QLabel>

class NSTextField_MouseoverUnderscore : public QLabel {
  Q_OBJECT
public:
  explicit NSTextField_MouseoverUnderscore(QWidget *parent = nullptr);
  void awakeFromNib();

protected:
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
};
