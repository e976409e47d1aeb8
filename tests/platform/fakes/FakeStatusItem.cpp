/*
 * Counts image updates, and turns simulated activations into gestures through the click filter.
 */
#include "tests/platform/fakes/FakeStatusItem.h"

void FakeStatusItem::setImage(const QImage &image) {
  image_ = image;
  ++imageChanges_;
}

void FakeStatusItem::activate(StatusItemClickFilter::Activation activation, qint64 nowMs) {
  emitGestures(filter_.handle(activation, nowMs));
}
