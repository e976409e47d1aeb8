#pragma once
// A one-line label that ends its text in an ellipsis where it is wider than
// the label, instead of cutting it off, and shows the whole text as its
// tooltip then. Its width comes from the layout, never from the text: a long
// text does not widen the window or push its neighbours aside. text() is
// the whole text.
#include <QLabel>

class ElidingLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;
  // The text as drawn at the label's current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QString tipGiven_;  // the tooltip this label set, to take it back
};
