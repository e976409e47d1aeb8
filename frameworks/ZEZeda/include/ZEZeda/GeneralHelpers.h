#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

class QSslCipher;

namespace GeneralHelpers {
// The ASCII digits of text, in order ("" when none).
QString NumbersOnly(const QString &text);
// Dotted numeric comparison: version >= minVersion. Missing parts count as
// 0, a non-numeric part as 0 ("2.10" >= "2.9", "2" == "2.0").
bool SameOrNewer(const QString &version, const QString &minVersion);
// A new identifier: 36 characters, upper case, GUID form.
QString GenerateUUID();
// Case-insensitive containment; an empty search string is contained.
bool ContainsString(const QString &text, const QString &search);
QString base64String(const QString &text);           // of the UTF-8 bytes
QString stringFromBase64(const QString &base64);
// The TLS cipher suites used for the telephony server and the browser bridge.
QList<QSslCipher> CipherSuites();
// The text with every control character (newline, CR, ESC, …) written as an
// escape ("\n", "\x1b"), so that text from outside keeps to its log line and
// cannot drive a terminal.
QString PrintableForLog(const QString &text);
}  // namespace GeneralHelpers

// Names of device states 1–10 ("" for others), distinct for each state.
QString StringFromDeviceState(int state);
// Display names of connection states 0–14 ("Unknown" for others).
QString StringFromConnectionState(int state);
// Names of connection event codes.
QString StringFromEventType(int event);
