#pragma once
// Texts and addresses made from contacts and call records: the values that
// count as "no value", the one normalised form of a telephone number used on
// both sides of every comparison, durations and direction words, and the
// web, mail and map addresses the windows open (built with QUrl, never by
// joining text).
#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "ZEZeda/Model.h"

namespace ContactText {

// Absent, null, empty or "(NIL)".
bool isNil(const QVariant &value);
// The contact's text for key, "" when it has no value.
QString valueOf(const ContactPtr &contact, const QString &key);
QString valueOf(const Contact &contact, const QString &key);

// The number with every character but "+0123456789," dropped.
QString NormalisedNumber(const QString &number);
// The contact's three numbers that have a value, joined by " , "; right to
// left each is set apart, to read as written.
QString JoinedNumbers(const ContactPtr &contact);

// "True" in any letter case.
bool IsMissed(const QString &missed);
// "In", "Out", "Missed", "No ans", or "" without a direction.
QString DirectionWord(const QString &direction, const QString &missed);
// The image name of a direction word ("" for none).
QString DirectionImageName(const QString &word);

// Minutes and seconds with the translation service's unit texts (hour,
// minute, second), or "h", "m", "s" when it gives none: 45s, 1m 15s; the
// numbers in the language's locale.
QString ShortDuration(qint64 seconds, const QStringList &units);
// One number with its unit, in the language's locale; in a right-to-left
// language a no-break space joins them.
QString Amount(qint64 n, const QString &unit);
QStringList DurationUnits();
// The details window's form: "-" for none, "1 sec", "2 mins, 5 secs", and
// hours, minutes and seconds with the units from an hour on.
QString LongDuration(const QString &seconds);

// The web site's address: text without a scheme gets "http://"; only http
// and https addresses with a host are accepted (invalid otherwise).
QUrl WebSiteUrl(const QString &text);
// A mailto address for exactly one e-mail address (invalid otherwise).
QUrl MailUrl(const QString &address);
// The map search near a postal code on host (https, "/maps", "near").
QUrl MapSearchUrl(const QString &host, const QString &postalCode);
// The map host of the setting ContactMapSearchHost, "www.google.com" when unset.
QString MapSearchHost();

}  // namespace ContactText
