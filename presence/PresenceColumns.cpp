/*
 * Holds the fixed table of the presence list's columns and decides which of them show. Identifiers
 * and starting titles both come from that table, so a position means the same column everywhere. A
 * layout feeds two sets, removed and hidden, and shows() combines them with the user's own hidden
 * list.
 */
#include "presence/PresenceColumns.h"

#include <span>
#include <utility>

namespace {

// Every column's identifier and its header title before the window
// translates it, by position.
std::span<const std::pair<QString, QString>> table() {
  static const std::pair<QString, QString> columns[] = {
      {PresenceColumns::OutlineColumn, QString()},
      {PresenceColumns::ImageColumn, QString()},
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
  // This catches a missing or extra row but not a wrong order: two swapped rows still compile, yet
  // each would answer to the other's Column value.
  static_assert(sizeof(columns) / sizeof(columns[0]) == PresenceColumns::ColumnCount, "one row per column");
  return columns;
}

}  // namespace

const QStringList &PresenceColumns::identifiers() {
  static const QStringList ids = [] {
    QStringList l;
    for (const auto &column : table()) l << column.first;
    return l;
  }();
  return ids;
}

PresenceColumns::PresenceColumns() {
  for (const auto &column : table()) titles_ << column.second;
}

int PresenceColumns::forIdentifier(const QString &id) {
  const QStringList &ids = identifiers();
  for (int c = 0; c < ids.size(); ++c)
    if (ids[c].compare(id, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

QString PresenceColumns::identifier(int column) { return identifiers().value(column); }

bool PresenceColumns::setTitle(int column, const QString &title) {
  if (column < 0 || column >= count() || titles_.at(column) == title) return false;
  titles_[column] = title;
  return true;
}

void PresenceColumns::applyLayout(const QMap<QString, QVariantMap> &layout) {
  const QStringList &ids = identifiers();
  // Hidden flags start afresh with each layout, but removed_ is kept: if one layout omits "SITE"
  // and the next lists it, the column stays unavailable.
  layoutHidden_.clear();
  for (int c = 0; c < ids.size(); ++c) {
    // Keys are looked up in upper case, so the outline column is found under "OUTLINECOLUMN";
    // leaving it out does not remove it.
    auto it = layout.constFind(ids[c].toUpper());
    if (it != layout.constEnd()) {
      // An entry without a "Hidden" flag reads as 0 and leaves the column available.
      if (it->value(QStringLiteral("Hidden")).toInt() == 1) layoutHidden_.insert(c);
    } else if (c != OutlineCol && c != ImageCol) {
      // A column the layout does not list is gone for good.
      removed_.insert(c);
    }
  }
}

bool PresenceColumns::shows(int column, const QStringList &userHidden) const {
  if (column < 0 || column >= count() || unavailable(column)) return false;
  // This comparison is case-sensitive, so the user's list must hold identifiers exactly as the
  // table writes them.
  return !userHidden.contains(identifiers().at(column));
}

int PresenceColumns::groupTitleColumn(const QStringList &userHidden) const {
  const int name = NameCol;
  if (shows(name, userHidden)) return name;
  // With NAME hidden, the search starts at TELEPHONE (2) and goes up; if no text column shows, the
  // name column is returned although it is hidden.
  for (int c = 0; c < count(); ++c) {
    if (c == OutlineCol || c == ImageCol) continue;
    if (shows(c, userHidden)) return c;
  }
  return name;
}
