/*
 * Stateless helpers for texts: picking digits, comparing versions, Base64, escaping for the log,
 * and names for numeric states. It also picks the TLS cipher suites to offer from those the
 * platform supports. Unusable input yields a fallback value or an empty result rather than an
 * error.
 */
#include "ZEZeda/GeneralHelpers.h"

#include <QSslCipher>
#include <QSslConfiguration>
#include <QUuid>

namespace GeneralHelpers {

// Only ASCII digits are kept, so digits of other scripts are dropped: "+44 20-7" becomes "44207".
QString NumbersOnly(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (c >= u'0' && c <= u'9') out.append(c);
  return out;
}

namespace {
// A part's leading ASCII digits as a number; none counts as 0.
qint64 versionPart(const QString &part) {
  qint64 n = 0;
  for (QChar c : part.trimmed()) {
    if (c < u'0' || c > u'9') break;
    // Subtracting 9 leaves room for the largest digit, so the next step cannot overflow.
    if (n > (std::numeric_limits<qint64>::max() - 9) / 10) break;  // absurdly long: keep what fits
    n = n * 10 + (c.unicode() - u'0');
  }
  return n;
}
}  // namespace

// Parts are compared as numbers from the left, and missing ones count as 0. "1.10" is newer than
// "1.9" because 10 > 9, and "2" equals "2.0", which gives true.
bool SameOrNewer(const QString &version, const QString &minVersion) {
  const QStringList a = version.split(u'.');
  const QStringList b = minVersion.split(u'.');
  const qsizetype n = std::max(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const qint64 x = i < a.size() ? versionPart(a.at(i)) : 0;
    const qint64 y = i < b.size() ? versionPart(b.at(i)) : 0;
    if (x != y) return x > y;
  }
  return true;
}

QString GenerateUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

bool ContainsString(const QString &text, const QString &search) {
  if (search.isEmpty()) return true;
  return text.contains(search, Qt::CaseInsensitive);
}

// Goes through UTF-8 so that characters outside Latin-1 survive; stringFromBase64 takes the same
// steps backwards.
QString base64String(const QString &text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

QString stringFromBase64(const QString &base64) {
  // Decoding is strict: one invalid character rejects the whole text instead of yielding a damaged
  // part of it. Surrounding blanks are trimmed first for that reason. An empty result can
  // therefore mean empty or invalid input.
  const auto decoded =
      QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  return QString::fromUtf8(*decoded);
}

QString PrintableForLog(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\n') {
      out += QStringLiteral("\\n");
    } else if (u == u'\r') {
      out += QStringLiteral("\\r");
    } else if (u == u'\t') {
      out += QStringLiteral("\\t");
    } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
      // The remaining control characters, including DEL and the range 0x80 to 0x9f, become two hex
      // digits: an escape character is written as \x1b.
      out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

QList<QSslCipher> CipherSuites() {
  // Forward-secret AEAD suites only; TLS 1.3 suites are always offered.
  static const char *const names[] = {
      "TLS_AES_256_GCM_SHA384",
      "TLS_CHACHA20_POLY1305_SHA256",
      "TLS_AES_128_GCM_SHA256",
      "ECDHE-ECDSA-AES256-GCM-SHA384",
      "ECDHE-RSA-AES256-GCM-SHA384",
      "ECDHE-ECDSA-CHACHA20-POLY1305",
      "ECDHE-RSA-CHACHA20-POLY1305",
      "ECDHE-ECDSA-AES128-GCM-SHA256",
      "ECDHE-RSA-AES128-GCM-SHA256",
  };
  const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
  QList<QSslCipher> out;
  // The outer loop runs over our names, so the result keeps their order and not the library's.
  // Names it does not support are left out, and the list can end up empty.
  for (const char *name : names) {
    for (const QSslCipher &c : supported) {
      if (c.name() == QLatin1String(name)) {
        out.append(c);
        break;
      }
    }
  }
  return out;
}

}  // namespace GeneralHelpers

QString StringFromDeviceState(int state) {
  switch (state) {
  case 1: return QStringLiteral("Ringing");
  case 2: return QStringLiteral("Alerting");
  case 3: return QStringLiteral("Off Hook");
  case 4: return QStringLiteral("Held");
  case 5: return QStringLiteral("Online");
  case 6: return QStringLiteral("On Hook");
  case 7: return QStringLiteral("Offline");
  case 8: return QStringLiteral("Not Monitored");
  case 9: return QStringLiteral("Missing");
  case 10: return QStringLiteral("Failed");
  // Unlisted states, 0 among them, give an empty text, whereas the two functions below return a
  // visible word.
  default: return {};
  }
}

// These numbers are separate from the device states: "Held" is 7 here but 4 there, so the two must
// not be mixed.
QString StringFromConnectionState(int state) {
  switch (state) {
  case 0: return QStringLiteral("Completed");
  case 1: return QStringLiteral("Conferenced");
  case 2: return QStringLiteral("Connected");
  case 3: return QStringLiteral("Dialling");
  case 4: return QStringLiteral("Dial Tone");
  case 5: return QStringLiteral("Dial Back");
  case 6: return QStringLiteral("Disconnected");
  case 7: return QStringLiteral("Held");
  case 8: return QStringLiteral("Held For Transfer");
  case 9: return QStringLiteral("Network");
  case 10: return QStringLiteral("Parked");
  case 11: return QStringLiteral("Ring Back");
  case 12: return QStringLiteral("Ringing");
  case 13: return QStringLiteral("Unknown");
  case 14: return QStringLiteral("Busy");
  default: return QStringLiteral("Unknown");
  }
}

QString StringFromEventType(int event) {
  switch (event) {
  case 0: return QStringLiteral("None");
  case 1: return QStringLiteral("Changed");
  case 2: return QStringLiteral("Ended");
  case 3: return QStringLiteral("New");
  case 4: return QStringLiteral("Transferred");
  // The number is kept in the text, so an unlisted event can still be told apart: 9 gives "Event
  // 9".
  default: return QStringLiteral("Event %1").arg(event);
  }
}
