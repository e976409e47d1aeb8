/*
 * Turns the address text a user typed into a host and a port, or into an error text with valid
 * left false. The colons choose the shape: a leading bracket is looked for first, then more than
 * one colon, exactly one, or none. The host checks at the end are shared by all four shapes and
 * come before valid is set.
 */
#include "SessionAddress.h"

#include <QHostAddress>

namespace SessionAddress {

namespace {
// Writes *port only on success, so a failed parse leaves the default in place. The digit check
// comes first so that "+80" or " 80" fails; 0 and 70000 are digits but fail the range check.
bool parsePort(const QString &text, quint16 *port) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (!c.isDigit() || c.unicode() > 127) return false;
  bool ok = false;
  const uint value = text.toUInt(&ok);
  if (!ok || value == 0 || value > 65535) return false;
  *port = quint16(value);
  return true;
}

Address invalid(const QString &why) {
  Address a;
  a.error = why;
  return a;
}
}  // namespace

Address parse(const QString &server) {
  const QString s = server.trimmed();
  if (s.isEmpty()) return invalid(QStringLiteral("no server address"));

  Address a;
  if (s.startsWith(QLatin1Char('['))) {
    const qsizetype close = s.indexOf(QLatin1Char(']'));
    if (close < 0) return invalid(QStringLiteral("unclosed \"[\" in the server address"));
    // For "[::1]:5000" close is 4, so the host is the 3 characters "::1" and rest is ":5000".
    a.host = s.mid(1, close - 1);
    const QString rest = s.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(QLatin1Char(':')) || !parsePort(rest.mid(1), &a.port))
        return invalid(QStringLiteral("bad port in the server address"));
    }
    QHostAddress check;
    if (!check.setAddress(a.host) || check.protocol() != QAbstractSocket::IPv6Protocol)
      return invalid(QStringLiteral("not an IPv6 address between \"[\" and \"]\""));
  } else if (s.count(QLatin1Char(':')) > 1) {
    // A bare IPv6 address: no room for a port.
    QHostAddress check;
    if (!check.setAddress(s)) return invalid(QStringLiteral("bad server address"));
    a.host = s;
  } else if (s.contains(QLatin1Char(':'))) {
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    a.host = s.left(colon);
    if (!parsePort(s.mid(colon + 1), &a.port)) return invalid(QStringLiteral("bad port in the server address"));
  } else {
    a.host = s;
  }
  if (a.host.isEmpty()) return invalid(QStringLiteral("no host in the server address"));
  for (QChar c : a.host)
    if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('@'))
      return invalid(QStringLiteral("bad host name in the server address"));
  a.valid = true;
  return a;
}

}  // namespace SessionAddress
