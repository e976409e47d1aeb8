#include "telephony/OutcomeText.h"

#include <QStringList>

#include "Translations/Translations.h"

namespace OutcomeText {

QString Translated(const QString &reason) {
  const QStringList keys = {RequestReasons::NotLoggedIn,    RequestReasons::SessionEnded,  RequestReasons::ConnectionLost,
                            RequestReasons::NoAnswerInTime, RequestReasons::Refused,       RequestReasons::TooLarge,
                            RequestReasons::NotInTheBook,   RequestReasons::NoLocalDevice, RequestReasons::NoTarget};
  for (const QString &key : keys) {
    if (reason == key) return Translations::TranslatePhrase(key);
    if (reason.startsWith(key + QStringLiteral(": ")))
      return Translations::TranslatePhrase(key) + reason.mid(key.size());
  }
  return reason;
}

QString Why(const RequestOutcome &outcome) {
  if (outcome.ok()) return {};
  if (outcome.reason.isEmpty()) return Translations::TranslatePhrase(RequestReasons::Refused);
  return Translated(outcome.reason);
}

}  // namespace OutcomeText
