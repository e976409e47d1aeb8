#include "telephony/DialOutcome.h"

#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "platform/AlertPresenter.h"
#include "platform/MainQueue.h"
#include "telephony/OutcomeText.h"
#include "telephony/RequestFailure.h"

namespace DialOutcome {

namespace {
const QString kAction = QStringLiteral("Make Call");
}  // namespace

void send(const QString &number, OutcomeHandler done) {
  const std::shared_ptr<Session> session = Session::SharedSession();
  if (const DevicePtr local = session ? session->localDevice() : nullptr)
    local->MakeCall(number, std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), RequestFailure::WhyNoLocalDevice());
}

void dial(const QString &number, QObject *context, std::function<void(const RequestOutcome &)> then) {
  send(number, RequestFailure::OnMain(context, std::move(then)));
}

QString line(const RequestOutcome &outcome) { return outcome.ok() ? QString() : OutcomeText::notDone(kAction, outcome); }

QString notSentAgain(const QString &number) {
  return Translations::TranslatePhrase(QStringLiteral("Make Call not sent again: the call to %1 is still on its way"))
      .arg(number);
}

OutcomeHandler alertIfNotMade(const QString &number) {
  return [number](const RequestOutcome &outcome) {
    MainQueue::post([number, outcome] {
      // One per number: a later answer of the same dial replaces it.
      const QString key = QStringLiteral("late-dial:") + number;
      if (!outcome.settled()) {
        AlertRequest alert;
        alert.messageText =
            Translations::TranslatePhrase(QStringLiteral("The call to %1 is not confirmed: it may have been made"))
                .arg(number);
        alert.informativeText =
            Translations::TranslatePhrase(QStringLiteral("This goes once the telephony server answers"));
        alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
        AlertPresenter::shared().post(key, alert);
        return;
      }
      AlertPresenter::shared().withdraw(key);
      if (!outcome.ok()) alertNotMade(number, outcome);
    });
  };
}

OutcomeHandler alertIfNotDone(const QString &action) {
  return [action](const RequestOutcome &outcome) {
    if (outcome.ok()) return;
    MainQueue::post([action, outcome] {
      AlertRequest alert;
      alert.messageText = outcome.settled()
                              ? Translations::TranslatePhrase(QStringLiteral("%1 not done: %2"))
                                    .arg(Translations::TranslatePhrase(action), OutcomeText::reason(outcome))
                              : Translations::TranslatePhrase(QStringLiteral("%1 not confirmed: it may have been done"))
                                    .arg(Translations::TranslatePhrase(action));
      if (!outcome.settled()) alert.informativeText = OutcomeText::reason(outcome);
      alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
      AlertPresenter::shared().runModal(alert);
    });
  };
}

void alertNotMade(const QString &number, const RequestOutcome &outcome) {
  MainQueue::post([number, outcome] {
    AlertRequest alert;
    alert.messageText = Translations::TranslatePhrase(QStringLiteral("The call to %1 was not made")).arg(number);
    alert.informativeText = OutcomeText::reason(outcome);
    alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
    AlertPresenter::shared().runModal(alert);
  });
}

void dialWithAlert(const QString &number) { send(number, alertIfNotMade(number)); }

}  // namespace DialOutcome
