/*
 * Picks the presenter that alerts go to: one given to setShared comes first, then one given to
 * setDefault, and last a built-in one that logs the alert as a warning and answers DefaultReturn.
 * The base class's post also only logs, and its withdraw does nothing.
 */
#include "platform/AlertPresenter.h"

#include <QDebug>
#include <atomic>

namespace {

void logAlert(const AlertRequest &request) {
  qWarning().noquote() << "alert:" << request.messageText << "-" << request.informativeText;
}

// Without a way to show the alert, what it said is not lost.
class LoggingAlertPresenter final : public AlertPresenter {
public:
  Result runModal(const AlertRequest &request) override {
    logAlert(request);
    return DefaultReturn;
  }
};

// Neither pointer is owned: nothing here deletes a presenter, so it must stay alive until it is
// replaced or set to nullptr.
std::atomic<AlertPresenter *> g_presenter{nullptr};
std::atomic<AlertPresenter *> g_default{nullptr};

}  // namespace

AlertPresenter &AlertPresenter::shared() {
  if (AlertPresenter *p = g_presenter.load()) return *p;
  if (AlertPresenter *p = g_default.load()) return *p;
  static LoggingAlertPresenter logging;
  return logging;
}

void AlertPresenter::setShared(AlertPresenter *presenter) { g_presenter.store(presenter); }

void AlertPresenter::setDefault(AlertPresenter *presenter) { g_default.store(presenter); }

void AlertPresenter::post(const QString &, const AlertRequest &request) { logAlert(request); }

void AlertPresenter::withdraw(const QString &) {}
