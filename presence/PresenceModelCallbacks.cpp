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
    everyRowChanged();
  }
  reloadData();
}

void PresenceOutlineViewModel::addCustomPeers(const QStringList &shortNames) {
  options_.addCustomUsers(shortNames);
  reloadData();
}

void PresenceOutlineViewModel::languageChanged() {
  rows_.cellContext().words = PresenceCellValues::Words::Translated();
  const bool keysChanged = options_.setGroupKeys(PresenceTree::NoDepartmentKey(), PresenceTree::UnknownStateKey());
  rows_.forgetCells();
  everyRowChanged();
  if (keysChanged) reloadData();
}
