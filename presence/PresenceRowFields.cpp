/*
 * Works with bit masks of entity fields and of columns: what a build has to read under the current
 * options, and which cells a set of changed slots can touch. PresenceRows passes the first kind to
 * Fields() when it reads entities for a build, and uses the second when a pass refreshes a row in
 * place. The functions share no state and can be called in any order.
 */
#include "presence/PresenceRowFields.h"

#include <array>

#include "presence/PresenceCellValues.h"

using namespace PresenceCellValues;
using namespace PresenceTree;

namespace PresenceRowFields {

quint32 deviceBuildKeys(Grouping grouping, Sorting sorting, bool searching) {
  if (searching) return kDeviceKeys;
  // These are read under any options: the short name is what the custom list is matched against,
  // and the user state decides whether the row is bold.
  quint32 m = bit(Device::fShortName) | bit(Device::fState) | bit(Device::fUserState);
  if (grouping == Grouping::Department || sorting == Sorting::Department) m |= bit(Device::fDepartment);
  if (sorting == Sorting::Name) m |= bit(Device::fName);
  return m;
}

quint32 userBuildKeys(Grouping grouping, Sorting sorting, bool searching) {
  if (searching) return kUserKeys;
  quint32 m = bit(User::fShortName) | bit(User::fCurrentTel) | bit(User::fState) | bit(User::fUserState);
  if (grouping == Grouping::Department || sorting == Sorting::Department) m |= bit(User::fDepartment);
  if (sorting == Sorting::Name) m |= bit(User::fName);
  return m;
}

quint32 deviceColumns(quint32 changedSlots) {
  static const std::array<quint32, Device::FieldCount> columns = [] {
    std::array<quint32, Device::FieldCount> c{};
    c[Device::fShortName] = bit(TelephoneCol);
    c[Device::fName] = bit(NameCol);
    c[Device::fDepartment] = bit(DepartmentCol);
    c[Device::fState] = bit(StateCol);
    c[Device::fUserState] = bit(UserStateCol);
    c[Device::fUserStateStr] = bit(UserStateCol);
    c[Device::fAgentStateStr] = bit(AgentStateCol);
    c[Device::fForwardState] = bit(ForwardCol);
    c[Device::fDNDState] = bit(DndCol);
    c[Device::fContactState] = bit(ContactCol);
    c[Device::fAbsenceText] = bit(MessageCol);
    c[Device::fMessageState] = bit(VoicemailCol);
    c[Device::fDDI] = bit(DdiCol);
    c[Device::fGroup] = bit(GroupCol);
    c[Device::fAvailabilityStr] = bit(AvailabilityCol);
    c[Device::fEmail] = bit(EmailCol);
    c[Device::fMobile] = bit(MobileCol);
    c[Device::fSite] = bit(SiteCol);
    c[Device::fDirectionState] = bit(DirectionCol);
    return c;
  }();
  quint32 out = 0;
  // A change of fState and fDDI gives the bits of StateCol and DdiCol together, while fUserState
  // and fUserStateStr lead to the same single bit.
  for (int i = 0; i < Device::FieldCount; ++i)
    if (changedSlots & bit(i)) out |= columns[size_t(i)];
  return out;
}

quint32 userColumns(quint32 changedSlots) {
  static const std::array<quint32, User::FieldCount> columns = [] {
    // An unlisted slot stays zero and touches no column: a change of fUserState alone answers 0,
    // and takeFields then reports it just when it flips the bold flag.
    std::array<quint32, User::FieldCount> c{};
    c[User::fCurrentTel] = bit(TelephoneCol);
    c[User::fName] = bit(NameCol);
    c[User::fDepartment] = bit(DepartmentCol);
    c[User::fState] = bit(StateCol);
    c[User::fUserStateStr] = bit(UserStateCol);
    c[User::fAbsenceText] = bit(MessageCol);
    c[User::fDirectionState] = bit(DirectionCol);
    c[User::fAvailabilityStr] = bit(AvailabilityCol);
    return c;
  }();
  quint32 out = 0;
  for (int i = 0; i < User::FieldCount; ++i)
    if (changedSlots & bit(i)) out |= columns[size_t(i)];
  return out;
}

}  // namespace PresenceRowFields
