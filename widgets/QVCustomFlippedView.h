#pragma once
// A plain container. Qt's coordinates already run from the top, as this
// view's were meant to; it draws nothing.
#include <QWidget>

class QVCustomFlippedView : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
  bool isFlipped() const { return true; }
};
