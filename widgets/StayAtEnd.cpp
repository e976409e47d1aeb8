#include "widgets/StayAtEnd.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

void StayAtEnd::install(QAbstractScrollArea *view) {
  if (!view) return;
  auto *self = new StayAtEnd(view);
  QScrollBar *bar = view->verticalScrollBar();
  self->atEnd_ = bar->value() >= bar->maximum();
  connect(bar, &QScrollBar::valueChanged, self, [self, bar](int value) { self->atEnd_ = value >= bar->maximum(); });
  // The range changes before the value is bound to it again: atEnd_ still
  // says where the list was.
  connect(bar, &QScrollBar::rangeChanged, self, [self, bar](int, int maximum) {
    if (self->atEnd_) bar->setValue(maximum);
  });
}
