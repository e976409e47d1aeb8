/*
 * Holds the three fixed code lists once, as ordered pairs, and builds the nested map from those
 * same pairs, so the two views cannot disagree.
 */
#include "telephony/EventsDictionary.h"

QList<QPair<QString, QString>> EventsDictionary::OrderedEntries(const QString &vocabulary) {
  if (vocabulary == QLatin1String("Events"))
    return {{QStringLiteral("Ringing"), QStringLiteral("Ringing")},
            {QStringLiteral("Connected"), QStringLiteral("Connected")},
            {QStringLiteral("Completed"), QStringLiteral("Completed")},
            {QStringLiteral("Missed"), QStringLiteral("Missed")},
            {QStringLiteral("Button"), QStringLiteral("Button")}};
  // Only in this vocabulary do code and text differ: "I" is stored while "Incoming" is shown.
  if (vocabulary == QLatin1String("Directions"))
    return {{QStringLiteral("All"), QStringLiteral("All")},
            {QStringLiteral("I"), QStringLiteral("Incoming")},
            {QStringLiteral("O"), QStringLiteral("Outgoing")}};
  if (vocabulary == QLatin1String("Calls"))
    return {{QStringLiteral("All"), QStringLiteral("All")},
            {QStringLiteral("External"), QStringLiteral("External")},
            {QStringLiteral("Internal"), QStringLiteral("Internal")}};
  return {};
}

QVariantMap EventsDictionary::GetDictionary() {
  QVariantMap out;
  for (const char *name : {"Events", "Directions", "Calls"}) {
    QVariantMap codes;
    // QVariantMap sorts by key, so the list order is lost here: Events comes out as Button,
    // Completed, Connected, Missed, Ringing.
    for (const auto &[code, text] : OrderedEntries(QString::fromLatin1(name))) codes.insert(code, text);
    out.insert(QString::fromLatin1(name), codes);
  }
  return out;
}
