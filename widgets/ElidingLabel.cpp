#include "widgets/ElidingLabel.h"

#include <QPainter>
#include <QStyle>

QString ElidingLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width() - 2 * margin());
}

QSize ElidingLabel::sizeHint() const { return minimumSizeHint(); }

QSize ElidingLabel::minimumSizeHint() const {
  // As high as the text, as wide as an ellipsis and the margins.
  const QSize text = QLabel::minimumSizeHint();
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin(), text.height()};
}

void ElidingLabel::paintEvent(QPaintEvent *) {
  const QString shown = shownText();
  // The whole text as tooltip while it is cut, unless the tooltip is someone else's.
  const QString tip = shown == text() ? QString() : text();
  if (tip != tipGiven_ && toolTip() == tipGiven_) {
    setToolTip(tip);
    tipGiven_ = tip;
  }
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect().adjusted(margin(), margin(), -margin(), -margin()),
                        int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(), isEnabled(), shown,
                        foregroundRole());
}
