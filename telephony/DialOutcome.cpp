/*
 * Sends dials through the shared session's local device and turns their outcomes into a window's
 * line or an alert. A place without a window goes through dialWithAlert, which files the dial
 * under a key of place and number; its handler can run twice, for a late answer and then for the
 * final one. Alerts about one late dial share an alert key, so the handler can replace or withdraw
 * what it posted before. Handlers move to the main queue before they touch alerts, because
 * outcomes are heard on the session's thread.
 */
#include "telephony/DialOutcome.h"

#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "platform/AlertPresenter.h"
#include "platform/MainQueue.h"
#include "telephony/OutcomeText.h"
#include "telephony/PendingRequests.h"
#include "telephony/RequestFailure.h"

namespace DialOutcome {

namespace {
const QString kAction = QStringLiteral("Make Call");
}  // namespace

void send(const QString &number, OutcomeHandler done) {
  const std::shared_ptr<Session> session = Session::SharedSession();
  // Without a session, or with one that has no local device, done is still handed an outcome, so a
  // caller waiting for it is not left hanging.
  if (const DevicePtr local = session ? session->localDevice() : nullptr)
    local->MakeCall(number, std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), RequestFailure::WhyNoLocalDevice());
}

// An overdue outcome stands in for NoAnswer, so the text reads as not confirmed instead of not
// done; other outcomes that are not ok reach the last line as they are.
QString line(const RequestOutcome &outcome) {
  if (outcome.ok()) return {};
  // The dial went and no answer will come: the call may have been made.
  if (outcome.status == RequestOutcome::Status::NoAnswer)
    return OutcomeText::notDone(kAction, RequestOutcome::overdue());
  return OutcomeText::notDone(kAction, outcome);
}

QString notSentAgain(const QString &number) {
  return Translations::TranslatePhrase(QStringLiteral("Make Call not sent again: the call to %1 is still on its way"))
      .arg(number);
}

QString untilAnswered() { return Translations::TranslatePhrase(QStringLiteral("This goes once the telephony server answers")); }

namespace {

// One alert per dial: a later word about the same dial replaces it.
void postAboutDial(const QString &alertKey, const QString &messageText, const QString &informativeText) {
  AlertRequest alert;
  alert.messageText = messageText;
  alert.informativeText = informativeText;
  alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
  AlertPresenter::shared().post(alertKey, alert);
}

OutcomeHandler alertAboutDial(const QString &alertKey, const QString &number) {
  return [alertKey, number](const RequestOutcome &outcome) {
    MainQueue::post([alertKey, number, outcome] {
      const QString mayHaveBeenMade =
          Translations::TranslatePhrase(QStringLiteral("The call to %1 is not confirmed: it may have been made")).arg(number);
      // Not settled means a final outcome is still to come, so the alert stays up until that call
      // reaches the withdraw below.
      if (!outcome.settled()) {
        postAboutDial(alertKey, mayHaveBeenMade, untilAnswered());
        return;
      }
      // Withdrawn first on a final outcome, so a call that was made leaves no alert behind; the
      // NoAnswer branch then posts anew under the same key.
      AlertPresenter::shared().withdraw(alertKey);
      // Sent, and the connection lost before the answer: not "not made".
      if (outcome.status == RequestOutcome::Status::NoAnswer)
        postAboutDial(alertKey, mayHaveBeenMade, OutcomeText::reason(outcome));
      else if (!outcome.ok())
        alertNotMade(number, outcome);
    });
  };
}

}  // namespace

bool dialWithAlert(const QString &place, const QString &number, const Sender &sender) {
  const PendingRequests::Key key = PendingRequests::Key::dial(place, number);
  const QString alertKey = QStringLiteral("late-dial:") + key.id;
  const bool sent = PendingRequests::shared()->sendUnder(
      key,
      [number, sender](OutcomeHandler done) {
        if (sender)
          sender(number, std::move(done));
        else
          send(number, std::move(done));
      },
      alertAboutDial(alertKey, number));
  // The refusal uses the first dial's alert key, so that dial's final answer takes this text down
  // as well.
  if (!sent) postAboutDial(alertKey, notSentAgain(number), untilAnswered());
  return sent;
}

OutcomeHandler alertIfNotDone(const QString &action, const QString &target) {
  return [action, target](const RequestOutcome &outcome) {
    MainQueue::post([action, target, outcome] {
      if (!outcome.settled()) {
        RequestFailure::TellLate(action, target, untilAnswered());
        return;
      }
      // Clears the late notice before a result is shown; NoAnswer then puts one back, this time
      // with the reason.
      RequestFailure::Settled(action, target);
      if (outcome.ok()) return;
      // Sent, and the connection lost before the answer: it may have been done.
      if (outcome.status == RequestOutcome::Status::NoAnswer) {
        RequestFailure::TellLate(action, target, OutcomeText::reason(outcome));
        return;
      }
      AlertRequest alert;
      alert.messageText = Translations::TranslatePhrase(QStringLiteral("%1 not done: %2"))
                              .arg(Translations::TranslatePhrase(action), OutcomeText::reason(outcome));
      alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
      AlertPresenter::shared().runModal(alert);
    });
  };
}

void alertNotMade(const QString &number, const RequestOutcome &outcome) {
  // Number and outcome are captured by value, because the caller's references may be gone when the
  // task runs.
  MainQueue::post([number, outcome] {
    AlertRequest alert;
    alert.messageText = Translations::TranslatePhrase(QStringLiteral("The call to %1 was not made")).arg(number);
    alert.informativeText = OutcomeText::reason(outcome);
    alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
    AlertPresenter::shared().runModal(alert);
  });
}

}  // namespace DialOutcome
