#include "telephony/OutcomeText.h"

#include "Translations/Translations.h"

namespace OutcomeText {

QString translated(const QString &reason) {
  if (reason.isEmpty()) return {};
  if (const auto whole = Translations::Lookup(reason)) return *whole;
  const qsizetype colon = reason.indexOf(QLatin1String(": "));
  if (colon <= 0) return Translations::TranslatePhrase(reason);
  return Translations::TranslatePhrase(reason.left(colon)) + reason.mid(colon);
}

QString reason(const RequestOutcome &outcome) {
  if (outcome.ok()) return {};
  if (!outcome.reason.isEmpty()) return translated(outcome.reason);
  return Translations::TranslatePhrase(outcome.status == RequestOutcome::Status::Refused
                                           ? QStringLiteral("The telephony server refused the request")
                                           : QStringLiteral("Not connected to the telephony server"));
}

QString notDone(const QString &action, const RequestOutcome &outcome) {
  // Late is not "not done": the server may still do it, or has.
  if (!outcome.settled())
    return Translations::TranslatePhrase(QStringLiteral("%1 not confirmed: it may have been done"))
        .arg(Translations::TranslatePhrase(action));
  return Translations::TranslatePhrase(QStringLiteral("%1 not done: %2"))
      .arg(Translations::TranslatePhrase(action), reason(outcome));
}

}  // namespace OutcomeText
