#include "telephony/RequestFailure.h"

#include <QPointer>

#include "Translations/Translations.h"
#include "telephony/OutcomeText.h"
#include "ZEZeda/Session.h"
#include "platform/AlertPresenter.h"
#include "platform/MainQueue.h"

namespace RequestFailure {

QString Reason(const RequestOutcome &outcome) {
  if (outcome.reason.isEmpty() && outcome.why.isEmpty())
    return Translations::TranslatePhrase(RequestReasons::Refused);
  return OutcomeText::reason(outcome);
}

QString WhyNoLocalDevice() {
  const QString why = Session::SharedSession()->WhyNotLoggedIn();
  return why.isEmpty() ? RequestReasons::NoLocalDevice : why;
}

OutcomeHandler OnMain(QObject *context, std::function<void(const RequestOutcome &)> then) {
  return [guard = QPointer<QObject>(context), then = std::move(then)](const RequestOutcome &outcome) {
    MainQueue::post([guard, then, outcome] {
      if (guard) then(outcome);
    });
  };
}

void Tell(const QString &title, const RequestOutcome &outcome) {
  AlertRequest alert;
  // Late is not "not done": the title of a failure would be untrue.
  alert.messageText = outcome.settled() ? title : Translations::TranslatePhrase(RequestReasons::NotConfirmed);
  alert.informativeText = outcome.settled() ? Reason(outcome) : QString();
  alert.defaultButton = Translations::TranslatePhrase(QStringLiteral("OK"));
  AlertPresenter::shared().runModal(alert);
}

OutcomeHandler TellIfNotDone(const QString &title) {
  return [title](const RequestOutcome &outcome) {
    if (outcome.ok()) return;
    MainQueue::post([title, outcome] { Tell(title, outcome); });
  };
}

}  // namespace RequestFailure
