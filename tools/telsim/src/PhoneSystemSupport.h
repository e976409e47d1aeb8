#pragma once
// What several parts of the telephone system share: the longest chat or
// message body, reading a scenario's truth values, and telling and
// matching numbers.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace TelSim::PhoneSupport {

inline constexpr int kMaxBody = 64 * 1024;

// The ASCII digits of a number, as numbers are compared.
inline QString digitsOf(const QString &number) {
  QString out;
  out.reserve(number.size());
  for (QChar c : number)
    if (c.isDigit() && c.unicode() < 128) out.append(c);
  return out;
}

inline bool truthy(const QVariant &v) {
  const QString s = v.toString().trimmed().toLower();
  return s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("on") ||
         s == QLatin1String("yes");
}

inline const QStringList kNumberKeys = {QStringLiteral("TelephoneNumberOne"), QStringLiteral("TelephoneNumberTwo"),
                                        QStringLiteral("TelephoneNumberThree"), QStringLiteral("DisplayTel"),
                                        QStringLiteral("Mobile")};

inline bool numberMatches(const QVariantMap &m, const QString &digits, bool exact) {
  if (digits.isEmpty()) return false;
  for (const QString &k : kNumberKeys) {
    const QString d = digitsOf(m.value(k).toString());
    if (d.isEmpty()) continue;
    if (exact) {
      if (d == digits) return true;
      // National and international forms of one number share their tail.
      const QString &shorter = d.size() < digits.size() ? d : digits;
      const QString &longer = d.size() < digits.size() ? digits : d;
      if (shorter.size() >= 7 && longer.endsWith(shorter.mid(1)) && shorter.startsWith(QLatin1Char('0')))
        return true;
    } else if (d.contains(digits)) {
      return true;
    }
  }
  return false;
}

// An address book entry with the fields the server adds when it sends one.
inline QVariantMap bookContactAsSent(const QVariantMap &entry) {
  QVariantMap m = entry;
  m[QStringLiteral("TYPE")] = QStringLiteral("Shared Address Book");
  if (!m.contains(QStringLiteral("ClassType"))) m[QStringLiteral("ClassType")] = QStringLiteral("CE");
  if (!m.contains(QStringLiteral("DisplayName")))
    m[QStringLiteral("DisplayName")] = m.value(QStringLiteral("ContactStr")).toString().isEmpty()
                                           ? m.value(QStringLiteral("Company"))
                                           : m.value(QStringLiteral("ContactStr"));
  m[QStringLiteral("isKnown")] = QStringLiteral("1");
  return m;
}

inline bool looksLikeNumber(const QString &s) {
  static const QRegularExpression re(QStringLiteral("^[0-9+()\\-\\s./]+$"));
  return re.match(s).hasMatch() && !digitsOf(s).isEmpty();
}

}  // namespace TelSim::PhoneSupport
