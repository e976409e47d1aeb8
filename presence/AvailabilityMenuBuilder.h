#pragma once
// The availability menu: one item per availability the user may choose, in
// the order of the availabilities table. Used by the presence window's
// forward menu and by the application's main and dock menus.
#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class QMenu;
class QWidget;
class QAction;

class AvailabilityMenuBuilder {
public:
  // Property of each item holding the entry's position in the table.
  static constexpr const char *PositionProperty = "availabilityPosition";

  // A new menu (owned by the caller, or by parent when given) titled with
  // the translated "Availability". Each item's data() is the availability
  // name to send; its icon a 16 x 16 image. Items carry no target: callers
  // connect QMenu::triggered and read the name from the item's data.
  static QMenu *Build(QWidget *parent = nullptr);

  // The same from an explicit table and version check (tests, other tables).
  static QMenu *Build(const QMap<QString, QVariantMap> &table,
                      const std::function<bool(const QString &minVersion)> &versionMet,
                      QWidget *parent = nullptr);

  // The table's names in menu order: by "Position", ties and gaps resolved
  // by name, so a table with repeated or missing positions loses nothing.
  static QStringList GetAvailOrder(const QMap<QString, QVariantMap> &table);

  // The availability name an item of a built menu stands for.
  static QString AvailabilityName(const QAction *item);
};
