#pragma once
// Test double of AlertPresenter: records every alert and answers with a set
// result at once; keeps the posted alerts that are up, by key.
#include <QList>
#include <QMap>
#include <QMutex>

#include "platform/AlertPresenter.h"

class RecordingAlertPresenter : public AlertPresenter {
public:
  Result runModal(const AlertRequest &request) override;
  void post(const QString &key, const AlertRequest &request) override;
  void withdraw(const QString &key) override;
  // The modal alerts, in order.
  QList<AlertRequest> alerts() const;
  // Every alert posted, in order, and those still up.
  QList<AlertRequest> posted() const;
  QMap<QString, AlertRequest> up() const;
  void setAnswer(Result r);

private:
  mutable QMutex mutex_;
  QList<AlertRequest> alerts_;
  QList<AlertRequest> posted_;
  QMap<QString, AlertRequest> up_;
  Result answer_ = DefaultReturn;
};
