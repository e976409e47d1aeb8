#pragma once
// The vocabulary of the call-event editor: for "Events", "Directions" and
// "Calls", a map from the stored code to its display text (English; the
// editor translates it). The engine acts on these codes.
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

class EventsDictionary {
public:
  // {"Events": {code: text}, "Directions": {...}, "Calls": {...}}
  static QVariantMap GetDictionary();
  // The same entries in the order the editor lists them.
  static QList<QPair<QString, QString>> OrderedEntries(const QString &vocabulary);
  // The event code the editor preselects and stores for an empty choice:
  // the completed-call code, one code for the editor, the events page and
  // the engine. The engine also fires entries stored as "Complete" as
  // completed calls.
  static QString DefaultEventCode() { return QStringLiteral("Completed"); }
};
