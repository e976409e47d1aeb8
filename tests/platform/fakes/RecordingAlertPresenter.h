#pragma once
// Test double of AlertPresenter: records every alert and answers with a set result at once.
#include <QList>
#include <QMutex>

#include "platform/AlertPresenter.h"

class RecordingAlertPresenter : public AlertPresenter {
public:
  Result runModal(const AlertRequest &request) override;
  QList<AlertRequest> alerts() const;
  void setAnswer(Result r);

private:
  mutable QMutex mutex_;
  QList<AlertRequest> alerts_;
  Result answer_ = DefaultReturn;
};
