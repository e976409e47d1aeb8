/*
 * Builds a temporary user or device per row, from a seeded generator or from given strings, and
 * returns the keys PresenceTree::MakeSortKey gives for them, in creation order and unsorted.
 */
#include "PresenceOrderingRows.h"

#include <QRandomGenerator>

namespace PresenceOrderingRows {

QList<PresenceTree::SortKey> RandomKeys(int count, quint32 seed, PresenceTree::Sorting sorting) {
  // The same arguments give the same rows again; adding, dropping or reordering a draw below
  // changes what a seed yields.
  QRandomGenerator rng(seed);
  const QStringList names = {"", "Ann", "ann", "Bob"}, departments = {"", "Sales", "Lab"},
                    telephones = {"", "0", "7", "12", "abc", " 12", "100", "+5x"};
  QList<PresenceTree::SortKey> keys;
  for (int i = 0; i < count; ++i) {
    const QString name = names[rng.bounded(names.size())];
    const QString department = departments[rng.bounded(departments.size())];
    // Users and devices share the ids 0 to 5, so more than six rows must repeat one.
    const QString id = QString::number(rng.bounded(6));
    const int state = int(rng.bounded(4));
    const QString tel = telephones[rng.bounded(telephones.size())];
    if (rng.bounded(3) == 0) {
      UserPtr u = User::New();
      u->setShortName(QStringLiteral("u%1").arg(rng.bounded(3)));
      u->setCurrentTel(tel);
      // An empty draw skips the setter, leaving the name as New() made it.
      if (!name.isEmpty()) u->setName(name);
      if (!department.isEmpty()) u->setDepartment(department);
      u->setID(id);
      u->setState(state);
      keys << PresenceTree::MakeSortKey(u, sorting);
    } else {
      DevicePtr d = Device::New();
      // The drawn number is a device's short name, but a user's current telephone.
      d->setShortName(tel);
      if (!name.isEmpty()) d->setName(name);
      if (!department.isEmpty()) d->setDepartment(department);
      d->setID(id);
      d->setState(state);
      keys << PresenceTree::MakeSortKey(d, sorting);
    }
  }
  return keys;
}

QList<PresenceTree::SortKey> DeviceKeys(const QList<QStringList> &devices, PresenceTree::Sorting sorting) {
  QList<PresenceTree::SortKey> keys;
  for (const QStringList &f : devices) {
    DevicePtr d = Device::New();
    // value() gives an empty string past the end, so {"12"} makes a device with short name 12, no
    // name set and an empty id.
    d->setShortName(f.value(0));
    if (!f.value(1).isEmpty()) d->setName(f.value(1));
    d->setID(f.value(2));
    keys << PresenceTree::MakeSortKey(d, sorting);
  }
  return keys;
}

}  // namespace PresenceOrderingRows
