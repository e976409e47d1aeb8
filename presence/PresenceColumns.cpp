#include "presence/PresenceColumns.h"

#include <QHash>

#include "presence/PresenceModelColumns.h"

using PresenceModelColumns::columnIds;

namespace {

// Header titles before the window translates them.
QString defaultTitle(const QString &id) {
  static const QHash<QString, QString> titles = {
      {QStringLiteral("TELEPHONE"), QStringLiteral("Telephone")},
      {QStringLiteral("NAME"), QStringLiteral("Name")},
      {QStringLiteral("DEPARTMENT"), QStringLiteral("Department")},
      {QStringLiteral("STATE"), QStringLiteral("State")},
      {QStringLiteral("DIRECTION"), QStringLiteral("Direction")},
      {QStringLiteral("USERSTATE"), QStringLiteral("User State")},
      {QStringLiteral("AGENTSTATE"), QStringLiteral("Agent State")},
      {QStringLiteral("VOICEMAIL"), QStringLiteral("Voice mail")},
      {QStringLiteral("DND"), QStringLiteral("DND")},
      {QStringLiteral("FORWARD"), QStringLiteral("Forward")},
      {QStringLiteral("DDI"), QStringLiteral("DDI")},
      {QStringLiteral("CONTACT"), QStringLiteral("Contact")},
      {QStringLiteral("MESSAGE"), QStringLiteral("Message")},
      {QStringLiteral("GROUP"), QStringLiteral("Group")},
      {QStringLiteral("AVAILABILITY"), QStringLiteral("Availability")},
      {QStringLiteral("EMAIL"), QStringLiteral("Email")},
      {QStringLiteral("MOBILE"), QStringLiteral("Mobile")},
      {QStringLiteral("SITE"), QStringLiteral("Site")},
  };
  return titles.value(id);
}

}  // namespace

PresenceColumns::PresenceColumns() {
  for (const QString &id : columnIds()) titles_ << defaultTitle(id);
}

int PresenceColumns::forIdentifier(const QString &id) {
  const QStringList &ids = columnIds();
  for (int c = 0; c < ids.size(); ++c)
    if (ids[c].compare(id, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

QString PresenceColumns::identifier(int column) { return columnIds().value(column); }

bool PresenceColumns::setTitle(int column, const QString &title) {
  if (column < 0 || column >= count() || titles_.at(column) == title) return false;
  titles_[column] = title;
  return true;
}

void PresenceColumns::applyLayout(const QMap<QString, QVariantMap> &layout) {
  const QStringList &ids = columnIds();
  layoutHidden_.clear();
  for (int c = 0; c < ids.size(); ++c) {
    auto it = layout.constFind(ids[c].toUpper());
    if (it != layout.constEnd()) {
      if (it->value(QStringLiteral("Hidden")).toInt() == 1) layoutHidden_.insert(c);
    } else if (ids[c] != PresenceCellValues::OutlineColumn && ids[c] != PresenceCellValues::ImageColumn) {
      // A column the layout does not list is gone for good.
      removed_.insert(c);
    }
  }
}

bool PresenceColumns::shows(int column, const QStringList &userHidden) const {
  if (column < 0 || column >= count() || unavailable(column)) return false;
  return !userHidden.contains(columnIds().at(column));
}

int PresenceColumns::groupTitleColumn(const QStringList &userHidden) const {
  const int name = PresenceModelColumns::nameColumn();
  if (shows(name, userHidden)) return name;
  const QStringList &ids = PresenceModelColumns::columnIds();
  for (int c = 0; c < count(); ++c) {
    if (ids.at(c) == PresenceCellValues::OutlineColumn || ids.at(c) == PresenceCellValues::ImageColumn) continue;
    if (shows(c, userHidden)) return c;
  }
  return name;
}
