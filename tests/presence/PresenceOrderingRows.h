#pragma once
// Sort keys of random presence rows, made by code built without libstdc++'s
// debug mode (the rows are model objects, which hold Qt maps) and handed
// over in a Qt list, which does not depend on that mode.
#include <QList>

#include "presence/PresenceTree.h"

namespace PresenceOrderingRows {
// Rows over small value sets, so that ties are common; about a third users.
QList<PresenceTree::SortKey> RandomKeys(int count, quint32 seed, PresenceTree::Sorting sorting);
// Devices (short name, name or "", id) → their keys.
QList<PresenceTree::SortKey> DeviceKeys(const QList<QStringList> &devices, PresenceTree::Sorting sorting);
}  // namespace PresenceOrderingRows
