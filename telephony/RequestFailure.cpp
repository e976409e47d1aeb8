#include "telephony/RequestFailure.h"

#include <QPointer>

#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "platform/AlertPresenter.h"
#include "platform/MainQueue.h"

namespace RequestFailure {

QString Reason(const RequestOutcome &outcome) {
  const QString reason = outcome.reason.isEmpty() ? RequestReasons::Refused : outcome.reason;
  for (const QString &phrase :
       {RequestReasons::NotLoggedIn, RequestReasons::SessionEnded, RequestReasons::ConnectionLost,
        RequestReasons::NoAnswerInTime, RequestReasons::NotConfirmed, RequestReasons::Refused, RequestReasons::TooLarge,
        RequestReasons::NotInTheBook, RequestReasons::NoLocalDevice, RequestReasons::NoTarget}) {
    if (reason.startsWith(phrase)) return Translations::TranslatePhrase(phrase) + reason.mid(phrase.size());
  }
  return reason;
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
