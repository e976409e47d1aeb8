// What the feed brings to the GUI thread besides changes: the policy, the
// language and short names for the customised list
#include "presence/PresenceOutlineViewModel.h"

#include "ZEZeda/BackgroundHandler.h"

using namespace PresenceTree;

void PresenceOutlineViewModel::policyChanged() {
  userPolicy_ = BackgroundHandler::SharedHandler()->UserPolicy();
  const bool availability = userPolicy_ && userPolicy_->Availability();
  if (availability != rows_.cellContext().policyAvailability) {
    rows_.cellContext().policyAvailability = availability;
    rows_.forgetCells();
    const int rows = rowCount();
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
  }
  reloadData();
}

void PresenceOutlineViewModel::addCustomPeers(const QStringList &shortNames) {
  for (const QString &name : shortNames)
    if (!name.isEmpty() && !options_.customUsers.contains(name)) options_.customUsers << name;
  storeCustomList();
  reloadData();
}

void PresenceOutlineViewModel::languageChanged() {
  rows_.cellContext().words = PresenceCellValues::Words::Translated();
  const QString none = PresenceTree::NoDepartmentKey();
  const QString unknown = PresenceTree::UnknownStateKey();
  const bool keysChanged = none != options_.noDepartmentKey || unknown != options_.unknownKey;
  options_.noDepartmentKey = none;
  options_.unknownKey = unknown;
  rows_.forgetCells();
  const int rows = rowCount();
  if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
  if (keysChanged) reloadData();
}
