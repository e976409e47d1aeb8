#pragma once
// What several parts of the telephone system share: the longest chat or
// message body, reading a scenario's truth values, and telling numbers.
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

inline bool looksLikeNumber(const QString &s) {
  static const QRegularExpression re(QStringLiteral("^[0-9+()\\-\\s./]+$"));
  return re.match(s).hasMatch() && !digitsOf(s).isEmpty();
}

}  // namespace TelSim::PhoneSupport
