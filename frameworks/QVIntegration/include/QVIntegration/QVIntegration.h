#pragma once
// Integration plug-ins: each provides one QVIntegration subclass and one
// settings view (QVIntegrationViewController subclass), exported as a Qt
// plug-in through QVIntegrationFactory.
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtPlugin>
#include <functional>
#include <memory>

#include "ZEZeda/Delegates.h"

class UserDefaults;
class QVIntegrationViewController;
class QWidget;

class QVIntegration {
public:
  QVIntegration();
  virtual ~QVIntegration();

  // What the plug-in's class answers.
  virtual QString GetIntegrationName() const = 0;   // type name
  virtual QString GetIntegrationID() const = 0;     // fixed type id
  virtual QImage GetIntegrationImage() const = 0;
  virtual bool AddressbookIntegration() const = 0;
  virtual bool MultipleInstances() const = 0;
  virtual bool IsHidden() const { return false; }
  // Answered by the base.
  virtual bool MultipleIntegrations() const { return false; }
  virtual bool CanSave() const { return false; }

  // The shared store (the hub's).
  UserDefaults *Defaults() const;
  // The instance dictionary's QVIntegrationEnabled (absent = enabled).
  virtual bool IntegrationEnabled(const QString &instanceId) const;
  // The instance's settings dictionary (under its id in the store).
  QVariantMap InstanceSettings(const QString &instanceId) const;
  // The instance's QVIntegrationName, else the type name.
  QString InstanceDisplayName(const QString &instanceId) const;
  // Marks contacts as found by this integration's instance: ForeignKey =
  // the type name, INTERNALIntegrationUUID, INTERNALIntegrationFoundIn.
  void TagContacts(const ContactList &contacts, const QString &instanceId);

  // The longest a search of an instance may take, every request of it
  // together: the caller's name is wanted while the telephone rings, and
  // a call is mostly answered by the third ring, about ten seconds in.
  static constexpr int SearchDeadlineMs = 10000;

  // Synchronous searches; run on a worker thread by the handler.
  virtual ContactList GetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &entry,
                                              const QString &instanceId);
  virtual ContactList GetContactsByTelephoneNumber(const QString &number, const QVariantMap &entry,
                                                   const QString &instanceId);
  // A search that could not be made, or ended before all of it was asked,
  // says why from inside GetContactsBySearchTerm, on the searching thread:
  // reason is an English phrase of the phrase table ("the server did not
  // answer in time"). The contacts returned are then what was found before
  // it failed. A search that reports nothing is taken as complete.
  static void ReportSearchFailure(const QString &reason);
  // What the calling thread's search reported since the last take; "" when
  // nothing (the handler clears it before each search).
  static QString TakeSearchFailure();
  // Runs the search on the calling thread, then one HandleReturnedGeneralContacts
  // (HandleFailedGeneralSearch when it reported a failure).
  virtual void AsyncGetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &entry,
                                            const QString &instanceId, const QString &callingUUID,
                                            ContactsReturnedDelegate *delegate);
  virtual void PopContact(const ContactPtr &contact, const QString &instanceId) {}
  virtual QVIntegrationViewController *GetSettingsView(const QString &instanceId, bool initialLoad,
                                                       QWidget *parent = nullptr) { return nullptr; }
  // Saves a contact into the instance; true on success.
  virtual bool SaveContact(const ContactPtr &contact, const QString &instanceId) { return false; }

  // The local device's state, for integrations that follow it. Called in
  // order, on one background thread of the handler.
  virtual void SetAvailabilityState(int availability, int deviceState, bool isForwarding, bool isDND,
                                    bool isMessage) {}
  virtual void SetAvailabilityText(const QString &text) {}

  // The folder the plug-in was loaded from ("" for built-in ones).
  QString BundlePath() const;
  void setBundlePath(const QString &path);

private:
  QString bundlePath_;
};

// The factory a plug-in library exports.
class QVIntegrationFactory {
public:
  virtual ~QVIntegrationFactory() = default;
  virtual std::unique_ptr<QVIntegration> create() = 0;
};
#define QVIntegrationFactory_iid "org.orvalle.QVIntegrationFactory/1.0"
Q_DECLARE_INTERFACE(QVIntegrationFactory, QVIntegrationFactory_iid)

// Receives the outcome of SaveContact, on a background thread.
class SaveContactDelegate {
public:
  virtual ~SaveContactDelegate() = default;
  virtual void ContactSaved(const ContactPtr &contact, const QString &instanceId, bool ok) {}
};

// A configured instance of an integration, as the integrations handler's
// walk over the configured list finds it.
struct ConfiguredInstance {
  QString id;                            // the key of the instance's own dictionary
  QString type;                          // the plug-in's type name
  QString name;                          // the name the user gave it, else the type
  QVariantMap entry;                     // its entry of the list
  QVIntegration *integration = nullptr;  // the loaded plug-in of its type, never null
};

// The registry of integration types and the runner of their searches. Made
// on first use, lives for the process, and loads the plug-ins then. Loading
// this library installs the telephony framework's integration search router
// (SetIntegrationSearchRouter), so contact searches reach the enabled
// instances through the handler.
class QVIntegrationsHandler {
public:
  static QVIntegrationsHandler *SharedIntegrationsHandler();

  // Loads every plug-in library of the plug-in folder once: the first of
  // $ORVALLE_PLUGIN_DIR, <app dir>/../lib/orvalle/plugins, <app dir>/plugins
  // and <app dir>/../plugins (the build tree) that exists. A library that
  // fails to load is logged (source "Integrations") and skipped; configured
  // instances are never touched.
  void LoadPlugins();
  void LoadPluginsFrom(const QString &folder);
  // The folders LoadPlugins considers, in order.
  static QStringList PluginFolders();
  // Adds an integration without a library (tests, built-ins). A second one
  // of a loaded type name is refused (false).
  bool RegisterIntegration(std::unique_ptr<QVIntegration> integration);

  QVIntegration *GetSingleIntegration(const QString &typeName) const;
  // 0: types listed normally; 1: the hidden ones. Load order.
  QStringList GetIntegrationNamesByVisibility(int visibility) const;
  // The QVIntegrations entries whose type is loaded and instance enabled.
  QVariantList EnabledInstances() const;

  // The configured instances in the order of the list (the stored one, or
  // the one given: a window's unsaved copy), each resolved to its loaded
  // plug-in. An entry with an empty type or id, or whose type no plug-in
  // provides, is left out, and so is one that keep (when given) refuses.
  // The plug-ins are loaded only once an entry names a type.
  using InstanceFilter = std::function<bool(const ConfiguredInstance &)>;
  static QList<ConfiguredInstance> ConfiguredInstances(const InstanceFilter &keep = {});
  static QList<ConfiguredInstance> ConfiguredInstances(const QVariantList &entries, const InstanceFilter &keep = {});
  // The enabled instances of address-book integrations.
  static QList<ConfiguredInstance> EnabledAddressBooks();

  void SaveContact(const ContactPtr &contact, const QString &instanceId, SaveContactDelegate *delegate);
  // Runs the search on every enabled instance matching source ("All"/"ALL"
  // or an instance id) on worker threads; each answers
  // delegate->HandleReturnedGeneralContacts with the instance's display
  // name and id; found contacts carry ForeignKey, INTERNALIntegrationUUID
  // and INTERNALIntegrationFoundIn. An instance whose search reported a
  // failure answers delegate->HandleFailedGeneralSearch instead, with what
  // it found and the reason.
  //
  // Each instance runs SearchesPerInstance searches at a time; the others
  // wait for them in order, so a slow instance holds up its own searches
  // only. A search's deadline (SearchDeadlineMs) counts from here: its
  // requests end by it and its abandon flag is set when it is cancelled
  // (SyncHttp's scopes on the searching thread); one whose deadline passes
  // while it waits answers "the server did not answer in time".
  void FindIntegrationsWithGeneralSearchTerm(const QVariantMap &term, const QString &source,
                                             const QString &uuid, ContactsReturnedDelegate *delegate);
  static constexpr int SearchesPerInstance = 2;
  // The asker replaced search uuid: what of it still waits is dropped, what
  // runs is abandoned (its requests end at once), and its delegate hears
  // nothing more of it. CancelIntegrationSearch of the telephony framework
  // comes here.
  void CancelSearch(const QString &uuid);
  // Tests: the deadline of searches started from now on.
  void setSearchDeadlineMs(int ms);
  // After these return, the delegate gets nothing more from searches or
  // saves already started (a delivery running on another thread is waited
  // for). Call before destroying a delegate passed here directly.
  void ForgetDelegate(ContactsReturnedDelegate *delegate);
  void ForgetDelegate(SaveContactDelegate *delegate);

  // The local device's state, handed on to every integration (in order, on
  // a background thread); RecallLastAvailabilityState sends the last state
  // and text again. LastAvailabilityState: {"Availability", "DeviceState",
  // "IsForwarding", "IsDND", "IsMessage", "Text"}, empty before the first.
  void SetAvailabilityState(int availability, int deviceState, bool isForwarding, bool isDND, bool isMessage);
  void SetAvailabilityText(const QString &text);
  void RecallLastAvailabilityState();
  QVariantMap LastAvailabilityState() const;

  struct Private;
private:
  QVIntegrationsHandler();
  std::unique_ptr<Private> d;
};
