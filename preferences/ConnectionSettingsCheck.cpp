/*
 * Checks a typed server address and extension by their form alone and returns the first problem
 * found; nothing is looked up or contacted. Surrounding spaces are ignored in both.
 */
#include "preferences/ConnectionSettingsCheck.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

// The length limit keeps toUInt() from overflowing, and the digit test rules out signs. "00080"
// passes as 80; "0" and "65536" fail.
bool isPort(const QString &text) {
  if (text.isEmpty() || text.size() > 5) return false;
  for (QChar c : text)
    if (c < u'0' || c > u'9') return false;
  const uint value = text.toUInt();
  return value >= 1 && value <= 65535;
}

// A DNS name (letters, digits and hyphens in dot-separated labels) or a
// dotted IPv4 address.
bool isHostName(const QString &host) {
  // One to 63 characters (1 + 61 + 1), with no hyphen at either end.
  static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
  if (host.isEmpty() || host.size() > 253) return false;
  QString name = host;
  // One final dot is allowed, as in a fully qualified name; a second leaves an empty label, which
  // fails.
  if (name.endsWith(u'.')) name.chop(1);
  for (const QString &part : name.split(u'.'))
    if (!label.match(part).hasMatch()) return false;
  return true;
}

bool isIPv6(const QString &text) {
  QHostAddress address;
  return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

}  // namespace

ConnectionSettingsCheck::Problem ConnectionSettingsCheck::serverProblem(const QString &server) {
  const QString s = server.trimmed();
  if (s.isEmpty()) return Problem::ServerMissing;
  const Problem bad = Problem::ServerNotAHost;
  const Problem badPort = Problem::PortOutOfRange;
  // A URL or an address with a user is not a host.
  for (QChar c : s)
    if (c.isSpace() || c == u'/' || c == u'@') return bad;
  if (s.startsWith(u'[')) {
    // For "[::1]:5060", close is 4, the address is "::1" and the rest is ":5060", giving port
    // 5060.
    const qsizetype close = s.indexOf(u']');
    if (close < 0 || !isIPv6(s.mid(1, close - 1))) return bad;
    const QString rest = s.mid(close + 1);
    if (rest.isEmpty()) return Problem::None;
    if (!rest.startsWith(u':')) return bad;
    return isPort(rest.mid(1)) ? Problem::None : badPort;
  }
  // Several colons without brackets can only be a plain IPv6 address, so no port is split off.
  if (s.count(u':') > 1) return isIPv6(s) ? Problem::None : bad;
  const qsizetype colon = s.indexOf(u':');
  const QString host = colon < 0 ? s : s.left(colon);
  if (!isHostName(host)) return bad;
  // A colon with nothing after it counts as a bad port.
  if (colon >= 0 && !isPort(s.mid(colon + 1))) return badPort;
  return Problem::None;
}

ConnectionSettingsCheck::Problem ConnectionSettingsCheck::extensionProblem(const QString &extension) {
  const QString e = extension.trimmed();
  if (e.isEmpty()) return Problem::ExtensionMissing;
  // A lone question mark is accepted in place of digits.
  if (e == u"?") return Problem::None;
  for (QChar c : e)
    if (c < u'0' || c > u'9') return Problem::ExtensionNotDigits;
  return Problem::None;
}
