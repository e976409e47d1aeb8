/*
 * Records modal and posted alerts under one mutex and hands back copies; runModal returns the
 * preset answer without waiting.
 */
#include "tests/platform/fakes/RecordingAlertPresenter.h"

AlertPresenter::Result RecordingAlertPresenter::runModal(const AlertRequest &request) {
  QMutexLocker lock(&mutex_);
  alerts_.append(request);
  return answer_;
}

void RecordingAlertPresenter::post(const QString &key, const AlertRequest &request) {
  QMutexLocker lock(&mutex_);
  posted_.append(request);
  // Posting again under a key replaces the alert that is up, while posted_ keeps both.
  up_.insert(key, request);
}

void RecordingAlertPresenter::withdraw(const QString &key) {
  QMutexLocker lock(&mutex_);
  // An unknown key is ignored, and posted_ keeps its history.
  up_.remove(key);
}

QList<AlertRequest> RecordingAlertPresenter::alerts() const {
  QMutexLocker lock(&mutex_);
  return alerts_;
}

QList<AlertRequest> RecordingAlertPresenter::posted() const {
  QMutexLocker lock(&mutex_);
  return posted_;
}

QMap<QString, AlertRequest> RecordingAlertPresenter::up() const {
  QMutexLocker lock(&mutex_);
  return up_;
}

void RecordingAlertPresenter::setAnswer(Result r) {
  QMutexLocker lock(&mutex_);
  answer_ = r;
}
