#include "tests/platform/fakes/RecordingAlertPresenter.h"

AlertPresenter::Result RecordingAlertPresenter::runModal(const AlertRequest &request) {
  QMutexLocker lock(&mutex_);
  alerts_.append(request);
  return answer_;
}

QList<AlertRequest> RecordingAlertPresenter::alerts() const {
  QMutexLocker lock(&mutex_);
  return alerts_;
}

void RecordingAlertPresenter::setAnswer(Result r) {
  QMutexLocker lock(&mutex_);
  answer_ = r;
}
