/*
 * Turns raw contact and call values into display text and into addresses that can be opened.
 * Values pass through isNil, so the marker "(NIL)" does not reach the user as text where valueOf
 * is used. Durations take their number format, units and joining character from the current
 * translation language at each call. The address functions return an empty QUrl for input they
 * refuse, so callers must test the result before opening it.
 */
#include "contacts/ContactText.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "widgets/core/IsolatedText.h"

namespace ContactText {

// The marker is matched exactly: "(nil)" and a single space both count as values.
bool isNil(const QVariant &value) {
  if (!value.isValid() || value.isNull()) return true;
  const QString text = value.toString();
  return text.isEmpty() || text == QLatin1String("(NIL)");
}

QString valueOf(const Contact &contact, const QString &key) {
  const QVariant v = contact.value(key);
  return isNil(v) ? QString() : v.toString();
}

QString valueOf(const ContactPtr &contact, const QString &key) { return contact ? valueOf(*contact, key) : QString(); }

// Only the ASCII digits are kept, not digits of other scripts. "+1 (555) 01,2" becomes
// "+155501,2", and a text without any kept character becomes empty, so two such texts compare
// equal.
QString NormalisedNumber(const QString &number) {
  QString out;
  out.reserve(number.size());
  for (QChar c : number)
    if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char(',')) out += c;
  return out;
}

QString JoinedNumbers(const ContactPtr &contact) {
  QStringList numbers;
  for (const char *key : {"TelephoneNumberOne", "TelephoneNumberTwo", "TelephoneNumberThree"}) {
    const QString n = valueOf(contact, QLatin1String(key));
    if (!n.isEmpty()) numbers << IsolatedText::Number(n);
  }
  return numbers.join(QStringLiteral(" , "));
}

bool IsMissed(const QString &missed) { return missed.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

// Any direction other than "I" that is not empty counts as outbound. The words are fixed English
// ones, and DirectionImageName compares against them, so it must be given the word before
// translation.
QString DirectionWord(const QString &direction, const QString &missed) {
  if (direction.isEmpty()) return {};
  const bool inbound = direction == QLatin1String("I");
  if (IsMissed(missed)) return inbound ? QStringLiteral("Missed") : QStringLiteral("No ans");
  return inbound ? QStringLiteral("In") : QStringLiteral("Out");
}

QString DirectionImageName(const QString &word) {
  const QString w = word.toUpper();
  if (w == QLatin1String("IN")) return QStringLiteral("DirectionIn");
  if (w == QLatin1String("OUT")) return QStringLiteral("DirectionOut");
  if (w == QLatin1String("MISSED")) return QStringLiteral("DirectionMissed");
  if (w == QLatin1String("NO ANS")) return QStringLiteral("DirectionNoAns");
  return {};
}

QStringList DurationUnits() {
  const QStringList units = Translations::HMS();
  // Callers index hour, minute and second as 0, 1 and 2, so a shorter list is replaced as a whole.
  if (units.size() >= 3) return units;
  return {QStringLiteral("h"), QStringLiteral("m"), QStringLiteral("s")};
}

QString Amount(qint64 n, const QString &unit) {
  // Digits against letters of the other direction read apart: there a
  // no-break space joins the two, and keeps them on one line.
  const QString join = Translations::RTLState() ? QString(QChar(0x00A0)) : QString();
  return Translations::Locale().toString(n) + join + unit;
}

// Hours are not split off: 3725 gives "62m 5s" with the default units. A negative count is shown
// as 0 seconds.
QString ShortDuration(qint64 n, const QStringList &units0) {
  const QStringList units = units0.size() >= 3 ? units0 : QStringList{QStringLiteral("h"), QStringLiteral("m"), QStringLiteral("s")};
  if (n < 0) n = 0;
  if (n < 60) return Amount(n, units[2]);
  return Amount(n / 60, units[1]) + QLatin1Char(' ') + Amount(n % 60, units[2]);
}

// Text that is not a whole number converts to 0 and so gives "-", like an empty or negative one.
// In English, 60 gives "1 min, 0 secs"; 3725 leaves 125 seconds after the hour and, with the
// default units, gives "1h 2m 5s".
QString LongDuration(const QString &seconds) {
  const qint64 n = seconds.trimmed().toLongLong();
  if (seconds.trimmed().isEmpty() || n <= 0) return QStringLiteral("-");
  auto word = [](const char *phrase) {
    // The phrases are translated with their number placeholder, which is then cut out, leaving the
    // bare unit for amount to put after the number.
    return Translations::TranslatePhrase(QLatin1String(phrase)).remove(QStringLiteral("<1> "));
  };
  const QString min = word("<1> min"), mins = word("<1> mins"), sec = word("<1> sec"), secs = word("<1> secs");
  // Each number with its unit; right to left joined by a no-break space.
  const QLocale locale = Translations::Locale();
  const QChar join = Translations::RTLState() ? QChar(0x00A0) : QLatin1Char(' ');
  auto amount = [&locale, join](qint64 v, const QString &unit) { return locale.toString(v) + join + unit; };
  if (n < 60) return amount(n, n == 1 ? sec : secs);
  if (n < 3600) {
    const qint64 m = n / 60, s = n % 60;
    return QStringLiteral("%1, %2").arg(amount(m, m == 1 ? min : mins), amount(s, s == 1 ? sec : secs));
  }
  const QStringList units = DurationUnits();
  return QStringLiteral("%1 %2 %3").arg(Amount(n / 3600, units[0]), Amount((n % 3600) / 60, units[1]), Amount(n % 60, units[2]));
}

QUrl WebSiteUrl(const QString &text0) {
  const QString text = text0.trimmed();
  if (text.isEmpty()) return {};
  const QString full = text.contains(QStringLiteral("://")) ? text : QStringLiteral("http://") + text;
  // Strict parsing makes malformed text invalid instead of repairing it. Text that already has
  // another scheme, such as ftp, is kept as typed above and refused by the scheme test below.
  const QUrl url(full, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    return {};
  return url;
}

QUrl MailUrl(const QString &address0) {
  const QString address = address0.trimmed();
  // One address: a local part and a domain, nothing that would add
  // recipients, headers or a body.
  static const QRegularExpression one(QStringLiteral("^[^\\s@,;:<>?&/\\\\\"()\\[\\]]+@[^\\s@,;:<>?&/\\\\\"()\\[\\]]+$"));
  if (!one.match(address).hasMatch()) return {};
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  // setPath takes the address as plain text, so a percent sign in it is a character to be encoded
  // and not the start of an escape.
  url.setPath(address);
  return url.isValid() ? url : QUrl();
}

// A blank postal code or host gives an empty address. The host must be a bare name: one with a
// scheme or a path in it makes the QUrl invalid.
QUrl MapSearchUrl(const QString &host, const QString &postalCode) {
  if (postalCode.trimmed().isEmpty() || host.trimmed().isEmpty()) return {};
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host.trimmed());
  url.setPath(QStringLiteral("/maps"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("near"), postalCode.trimmed());
  url.setQuery(query);
  return url.isValid() ? url : QUrl();
}

// The setting is read at each call, so a change applies to the next search. Missing defaults and a
// blank setting both lead to the standard host.
QString MapSearchHost() {
  UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults();
  const QString host = defaults ? defaults->stringForKey(SettingsKey::ContactMapSearchHost) : QString();
  return host.trimmed().isEmpty() ? QStringLiteral("www.google.com") : host.trimmed();
}

}  // namespace ContactText
