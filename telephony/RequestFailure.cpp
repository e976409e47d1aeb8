/*
 * Turns the outcome of a request into what the user reads. The handler from TellIfNotDone moves to
 * the GUI thread and sorts the outcome there: overdue, done, connection lost, or otherwise not
 * done. Overdue and lost outcomes are posted under a key made of action and target, which is how
 * Settled finds them again; Tell runs its alert modally, without a key.
 */
#include "telephony/RequestFailure.h"

#include <QPointer>

#include "Translations/Translations.h"
#include "telephony/OutcomeText.h"
#include "ZEZeda/Session.h"
#include "platform/AlertPresenter.h"
#include "platform/MainQueue.h"

namespace RequestFailure {

QString Reason(const RequestOutcome &outcome) {
  // The general refusal phrase stands in only when both texts are empty; either one alone goes to
  // OutcomeText.
  if (outcome.reason().isEmpty() && outcome.why.isEmpty())
    return Translations::TranslatePhrase(RequestReasons::Refused);
  return OutcomeText::reason(outcome);
}

QString WhyNoLocalDevice() {
  const QString why = Session::SharedSession()->WhyNotLoggedIn();
  return why.isEmpty() ? RequestReasons::NoLocalDevice : why;
}

OutcomeHandler OnMain(QObject *context, std::function<void(const RequestOutcome &)> then) {
  // The outcome is copied into the posted call, since the reference may not outlast this handler.
  // The guard is tested only when that call runs, so a context destroyed while it waited is
  // noticed; a null context drops every outcome.
  return [guard = QPointer<QObject>(context), then = std::move(then)](const RequestOutcome &outcome) {
    MainQueue::post([guard, then, outcome] {
      if (guard) then(outcome);
    });
  };
}

void Tell(const QString &title, const RequestOutcome &outcome) {
  if (!outcome.settled()) return;
  AlertRequest alert;
  alert.messageText = title;
  alert.informativeText = Reason(outcome);
  alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
  AlertPresenter::shared().runModal(alert);
}

namespace {
QString lateKey(const QString &action, const QString &target) {
  // Both placeholders are filled in one pass, so a "%2" inside action stays as it is. "Set Do Not
  // Disturb" with no target gives "late-request:Set Do Not Disturb:".
  return QStringLiteral("late-request:%1:%2").arg(action, target);
}
QString notConfirmed(const QString &action) {
  return Translations::TranslatePhrase(QStringLiteral("%1 not confirmed: it may have been done"))
      .arg(Translations::TranslatePhrase(action));
}
}  // namespace

void TellLate(const QString &action, const QString &target, const QString &below) {
  AlertRequest alert;
  alert.messageText = notConfirmed(action);
  alert.informativeText =
      !below.isEmpty() ? below
                       : Translations::TranslatePhrase(QStringLiteral("It is not offered again until the telephony server answers"));
  alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
  AlertPresenter::shared().post(lateKey(action, target), alert);
}

void Settled(const QString &action, const QString &target) {
  AlertPresenter::shared().withdraw(lateKey(action, target));
}

OutcomeHandler TellIfNotDone(const QString &title, const QString &action, const QString &target,
                             const QString &unconfirmedTitle) {
  return [title, action, target, unconfirmedTitle](const RequestOutcome &outcome) {
    MainQueue::post([title, action, target, unconfirmedTitle, outcome] {
      // Returns before Settled, so the late alert stays up until a settled outcome arrives.
      if (!outcome.settled()) {
        TellLate(action, target);
        return;
      }
      // Runs before the success check, so success also clears a late alert, and before the post
      // below, whose alert has the same key and would otherwise be withdrawn.
      Settled(action, target);
      if (outcome.ok()) return;
      if (outcome.status != RequestOutcome::Status::NoAnswer) {
        Tell(title, outcome);
        return;
      }
      // The server took it and the connection went before it answered: it
      // may have been done, and what it did shows once logged in again. Not
      // withdrawn by the login: it tells what the user may not have seen.
      AlertRequest alert;
      alert.messageText = unconfirmedTitle.isEmpty() ? notConfirmed(action) : unconfirmedTitle;
      alert.informativeText = Reason(outcome);
      alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
      AlertPresenter::shared().post(lateKey(action, target), alert);
    });
  };
}

}  // namespace RequestFailure
