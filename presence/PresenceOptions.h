#pragma once
// What the presence rows are chosen, grouped and ordered by, as the user
// left it: the view, sort and group options, the customised list and the
// hidden columns, read from and written to the settings store (the column
// header's menu stores what it hides here, through the model). The search
// text and the group keys of the language are kept here too (not stored) so
// that a pass takes the options in one piece. GUI thread.
#include <QString>
#include <QStringList>

#include "presence/PresenceRows.h"

class UserDefaults;

class PresenceOptions {
public:
  // No store (null) keeps the options in memory only.
  explicit PresenceOptions(UserDefaults *defaults);

  const PresenceRows::Options &rows() const { return options_; }
  // No view is stored: the customised list is built until one is chosen,
  // and the stored options are read again as entities come.
  bool showAbsent() const { return showAbsent_; }

  // Starts over from the store: the customised list and the options; the
  // search text is emptied. True when there was search text.
  bool reload();
  // Reads the view, sort and group options again.
  void readStored();
  bool hasStoredView() const;
  QString storedView() const;

  // Each is stored as it is set (lower case).
  void setView(const QString &view);
  // The view is absent: the option stays empty and is not stored.
  void clearView();
  void setSort(const QString &sort);
  void setGroup(const QString &group);
  // False when the text is the same.
  bool setSearch(const QString &text);
  // The group keys of the language; false when they stay the same.
  bool setGroupKeys(const QString &noDepartment, const QString &unknown);

  bool inCustomList(const QString &shortName) const { return options_.customUsers.contains(shortName); }
  // Both store the list.
  void addCustomUsers(const QStringList &shortNames);
  void removeCustomUser(const QString &shortName);

  // The column identifiers the user hid.
  QStringList hiddenColumns() const;
  // Adds the identifier to the hidden ones (once) or takes it out; stored.
  void setColumnHidden(const QString &id, bool hidden);

private:
  void loadCustomList();
  void storeCustomList();

  UserDefaults *defaults_ = nullptr;
  PresenceRows::Options options_;
  bool showAbsent_ = false;
};
