#pragma once
// What a presence row keeps of its device or user (the fields its group,
// order and search depend on; the cells are worked out from the entity when
// asked for), what a build reads, and which columns a change of fields can
// touch.
#include <QtGlobal>

#include "presence/PresenceTree.h"

namespace PresenceRowFields {

constexpr quint32 bit(int i) { return 1u << i; }
// The identifier is not kept: it only breaks ties of the order, and is read
// for the rare rows that need it.
inline constexpr quint32 kDeviceKeys = bit(Device::fShortName) | bit(Device::fName) | bit(Device::fDepartment) |
                                       bit(Device::fAbsenceText) | bit(Device::fState) | bit(Device::fUserState);
inline constexpr quint32 kUserKeys = bit(User::fShortName) | bit(User::fName) | bit(User::fDepartment) |
                                     bit(User::fAbsenceText) | bit(User::fCurrentTel) | bit(User::fState) |
                                     bit(User::fUserState);

// What a build reads of each entity: the fields the options group, order
// and search by (a search reads all four texts). Fewer fields read is less
// of each entity's memory touched, which is most of a build's time.
quint32 deviceBuildKeys(PresenceTree::Grouping grouping, PresenceTree::Sorting sorting, bool searching);
quint32 userBuildKeys(PresenceTree::Grouping grouping, PresenceTree::Sorting sorting, bool searching);

// The columns whose value can change when the given slots change.
quint32 deviceColumns(quint32 changedSlots);
quint32 userColumns(quint32 changedSlots);

}  // namespace PresenceRowFields
