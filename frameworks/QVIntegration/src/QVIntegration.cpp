/*
 * Base behaviour shared by the integrations: settings are looked up per instance id, found
 * contacts are stamped with their origin, and a blocking search is turned into a delegate
 * callback. A search returns only contacts, so its failure reason travels beside them in a
 * per-thread slot that the caller empties before and after the search.
 */
#include "QVIntegration/QVIntegration.h"

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

#include <utility>

namespace {

// Stores written by hand or by older versions say YES/NO as often as true.
bool readFlag(const QVariant &v, bool fallback) {
  if (!v.isValid() || v.isNull()) return fallback;
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    if (s == u"yes" || s == u"true" || s == u"1") return true;
    if (s == u"no" || s == u"false" || s == u"0") return false;
    // Unknown text gives the fallback instead of going through toBool(): " Yes " is true, "0" is
    // false, and "maybe" leaves the default in force.
    return fallback;
  }
  return v.toBool();
}
// One slot per thread keeps parallel searches apart, so a reason must be reported on the thread
// that runs the search.
thread_local QString searchFailure;
}  // namespace

void QVIntegration::ReportSearchFailure(const QString &reason) {
  // The first reason is the one that ended the search; later ones follow from it.
  if (searchFailure.isEmpty()) searchFailure = reason.isEmpty() ? QStringLiteral("the search failed") : reason;
}

QString QVIntegration::TakeSearchFailure() { return std::exchange(searchFailure, QString()); }

QVIntegration::QVIntegration() = default;
QVIntegration::~QVIntegration() = default;

UserDefaults *QVIntegration::Defaults() const { return BackgroundHandler::SharedHandler()->GetUserDefaults(); }

QVariantMap QVIntegration::InstanceSettings(const QString &instanceId) const {
  UserDefaults *defaults = Defaults();
  if (!defaults || instanceId.isEmpty()) return {};
  return defaults->dictionaryForKey(instanceId);
}

bool QVIntegration::IntegrationEnabled(const QString &instanceId) const {
  // An instance without this setting counts as enabled.
  return readFlag(InstanceSettings(instanceId).value(SettingsKey::IntegrationEnabled), true);
}

QString QVIntegration::InstanceDisplayName(const QString &instanceId) const {
  const QString name = InstanceSettings(instanceId).value(SettingsKey::IntegrationName).toString();
  return name.isEmpty() ? GetIntegrationName() : name;
}

void QVIntegration::TagContacts(const ContactList &contacts, const QString &instanceId) {
  const QString type = GetIntegrationName();
  for (const ContactPtr &c : contacts) {
    if (!c) continue;
    c->setForeignKey(type);
    c->setINTERNALIntegrationUUID(instanceId);
    c->setINTERNALIntegrationFoundIn(this);
  }
}

ContactList QVIntegration::GetContactsBySearchTerm(const QVariantMap &, const QVariantMap &, const QString &) {
  return {};
}

ContactList QVIntegration::GetContactsByTelephoneNumber(const QString &, const QVariantMap &, const QString &) {
  return {};
}

void QVIntegration::AsyncGetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &entry,
                                                 const QString &instanceId, const QString &callingUUID,
                                                 ContactsReturnedDelegate *delegate) {
  // A leftover reason would win over this search's own, because the first one is kept.
  TakeSearchFailure();
  ContactList contacts = GetContactsBySearchTerm(term, entry, instanceId);
  const QString failure = TakeSearchFailure();
  TagContacts(contacts, instanceId);
  if (!delegate) return;
  // The search and this callback both run on the calling thread, before the method returns. A
  // failed search still hands over the contacts it returned.
  if (failure.isEmpty())
    delegate->HandleReturnedGeneralContacts(contacts, callingUUID, InstanceDisplayName(instanceId), instanceId);
  else
    delegate->HandleFailedGeneralSearch(contacts, callingUUID, InstanceDisplayName(instanceId), instanceId, failure);
}

QString QVIntegration::BundlePath() const { return bundlePath_; }
void QVIntegration::setBundlePath(const QString &path) { bundlePath_ = path; }
