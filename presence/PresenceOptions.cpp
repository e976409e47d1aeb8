/*
 * Holds the options in one structure that a pass reads through rows(), and copies each stored
 * setting to the settings store as it changes. Without a store the setters still change the
 * structure and the reads from the store are skipped. A flag for the absent view decides whether
 * reading the store may touch the view option. The setters do not rebuild rows; the model does
 * that after calling them.
 */
#include "presence/PresenceOptions.h"

#include <QVariant>

#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

PresenceOptions::PresenceOptions(UserDefaults *defaults) : defaults_(defaults) {}

bool PresenceOptions::reload() {
  loadCustomList();
  const bool hadSearch = !options_.search.isEmpty();
  options_.search.clear();
  // Set before readStored(), which goes by this flag to decide whether the view option may be
  // filled in.
  showAbsent_ = defaults_ && !defaults_->hasKey(SettingsKey::PresenceViewOption);
  readStored();
  return hadSearch;
}

void PresenceOptions::readStored() {
  if (!defaults_) return;
  options_.sort = defaults_->stringForKey(SettingsKey::PresenceSortOption, QStringLiteral("telephone"));
  options_.group = defaults_->stringForKey(SettingsKey::PresenceGroupOption, QStringLiteral("department"));
  // While the view is absent and still has no key, the option is left alone; otherwise the default
  // "extensions" would replace the empty option left by clearView(). Once a view is stored, it is
  // read here even though the flag is still set.
  if (!showAbsent_ || defaults_->hasKey(SettingsKey::PresenceViewOption))
    options_.show = defaults_->stringForKey(SettingsKey::PresenceViewOption, QStringLiteral("extensions"));
}

bool PresenceOptions::hasStoredView() const { return defaults_ && defaults_->hasKey(SettingsKey::PresenceViewOption); }

QString PresenceOptions::storedView() const {
  return defaults_ ? defaults_->stringForKey(SettingsKey::PresenceViewOption) : QString();
}

void PresenceOptions::setView(const QString &view) {
  options_.show = view.toLower();
  showAbsent_ = false;
  if (!defaults_) return;
  // An empty view takes the key out instead of storing empty text, since hasStoredView() goes by
  // the key alone.
  if (options_.show.isEmpty()) defaults_->removeObjectForKey(SettingsKey::PresenceViewOption);
  else defaults_->setString(SettingsKey::PresenceViewOption, options_.show);
}

void PresenceOptions::clearView() {
  options_.show.clear();
  showAbsent_ = true;
}

void PresenceOptions::setSort(const QString &sort) {
  options_.sort = sort.toLower();
  if (defaults_) defaults_->setString(SettingsKey::PresenceSortOption, options_.sort);
}

void PresenceOptions::setGroup(const QString &group) {
  options_.group = group.toLower();
  if (defaults_) defaults_->setString(SettingsKey::PresenceGroupOption, options_.group);
}

bool PresenceOptions::setSearch(const QString &text) {
  if (text == options_.search) return false;
  options_.search = text;
  return true;
}

bool PresenceOptions::setGroupKeys(const QString &noDepartment, const QString &unknown) {
  // Compared before the assignments below, which overwrite the old keys.
  const bool changed = noDepartment != options_.noDepartmentKey || unknown != options_.unknownKey;
  options_.noDepartmentKey = noDepartment;
  options_.unknownKey = unknown;
  return changed;
}

// Names keep the order in which they were added. With "a" in the list, adding "a", "b", "" and "b"
// gives "a", "b".
void PresenceOptions::addCustomUsers(const QStringList &shortNames) {
  for (const QString &name : shortNames)
    if (!name.isEmpty() && !options_.customUsers.contains(name)) options_.customUsers << name;
  storeCustomList();
}

void PresenceOptions::removeCustomUser(const QString &shortName) {
  if (!shortName.isEmpty()) options_.customUsers.removeAll(shortName);
  storeCustomList();
}

QStringList PresenceOptions::hiddenColumns() const {
  return defaults_ ? defaults_->stringArrayForKey(SettingsKey::PresenceHiddenColumns) : QStringList();
}

void PresenceOptions::setColumnHidden(const QString &id, bool hidden) {
  if (id.isEmpty()) return;
  QStringList ids = hiddenColumns();
  // Already as asked: the identifier is not added twice and the store is not written.
  if (hidden == ids.contains(id)) return;
  if (hidden) ids << id;
  else ids.removeAll(id);
  if (!defaults_) return;
  defaults_->setObject(SettingsKey::PresenceHiddenColumns, ids);
  defaults_->synchronize();
}

// The list is emptied first, so without a store a reload leaves it empty.
void PresenceOptions::loadCustomList() {
  options_.customUsers.clear();
  if (!defaults_) return;
  const QVariant stored = defaults_->objectForKey(SettingsKey::PresenceCustomList);
  // A list of short names; anything else (an archive from another
  // platform, a damaged value) is an empty list.
  if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList ||
      stored.typeId() == QMetaType::QString) {
    // A single string becomes a list of one name.
    const QStringList names = stored.toStringList();
    for (const QString &name : names)
      if (!name.isEmpty() && !options_.customUsers.contains(name)) options_.customUsers << name;
  }
}

void PresenceOptions::storeCustomList() {
  if (!defaults_) return;
  defaults_->setObject(SettingsKey::PresenceCustomList, options_.customUsers);
  defaults_->synchronize();
}
