/*
 * Fills just the area being repainted with white, whatever the palette or style says.
 */
#include "widgets/CustomBackgroundNSView.h"

#include <QPaintEvent>
#include <QPainter>

CustomBackgroundNSView::CustomBackgroundNSView(QWidget *parent) : QWidget(parent) {}

void CustomBackgroundNSView::paintEvent(QPaintEvent *event) {
  QPainter p(this);
  p.fillRect(event->rect(), Qt::white);
}
