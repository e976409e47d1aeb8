#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPluginLoader>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "QVIntegration/QVIntegration.h"
#include "QVIntegration/SyncHttp.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace {

const QString kLogSource = QStringLiteral("Integrations");

Q_LOGGING_CATEGORY(lcIntegrations, "orvalle.integrations")

// To the in-memory log the log page shows, and to the terminal.
void log(const QString &text) {
  qCInfo(lcIntegrations).noquote() << text;
  BackgroundHandler::SharedHandler()->AddItemToLog(kLogSource, text);
}

// The plug-ins built with the application, by file. They are loaded before
// any other file of the folder: a look-alike that claims one's name is then
// the one refused, whatever its file sorts as.
const QStringList kShippedPlugins = {QStringLiteral("libHelvane.so"), QStringLiteral("libCorvista.so")};

bool isAllSources(const QString &source) {
  return source.isEmpty() || source.compare(ContactSources::All, Qt::CaseInsensitive) == 0;
}

// One pending answer to one delegate. Forgetting the delegate cancels it,
// waiting for a delivery under way on another thread; the mutex is
// recursive so that a delegate may forget itself from inside its callback.
struct Ticket {
  explicit Ticket(void *d) : delegate(d) {}
  std::recursive_mutex mutex;
  void *delegate;
  bool cancelled = false;

  template <class F>
  void deliver(F f) {
    QMutexLocker lock(&mutex);
    if (!cancelled) f();
  }
};
using TicketPtr = std::shared_ptr<Ticket>;

// One instance's part of one search, from the moment it was asked.
struct SearchJob {
  QVIntegration *integration = nullptr;
  QVariantMap term, entry;
  QString instanceId, uuid;
  ContactsReturnedDelegate *delegate = nullptr;
  TicketPtr ticket;
  QDeadlineTimer deadline;  // counted from the asking: a wait in the queue is part of it
  std::atomic<bool> cancelled{false};
};
using SearchJobPtr = std::shared_ptr<SearchJob>;

// The searches of one instance: a few run at a time, the others wait in
// order, so that a slow instance holds its own searches only.
struct Lane {
  int running = 0;
  std::deque<SearchJobPtr> waiting;
};

}  // namespace

struct QVIntegrationsHandler::Private {
  mutable QMutex mutex;  // the registry below
  struct Entry {
    std::unique_ptr<QVIntegration> integration;
    QString typeName;
  };
  std::vector<Entry> entries;  // load order; never shrinks
  QSet<QString> loadedFiles;   // canonical paths
  bool defaultFoldersLoaded = false;

  QMutex ticketMutex;
  QMultiHash<void *, std::weak_ptr<Ticket>> tickets;

  mutable QMutex availabilityMutex;
  QVariantMap lastAvailability;

  QThreadPool searchPool;        // plug-in searches block on the network
  QThreadPool availabilityPool;  // one thread: state changes stay in order

  QMutex laneMutex;  // lanes, jobs
  QHash<QString, Lane> lanes;  // by instance id
  QMultiHash<QString, std::weak_ptr<SearchJob>> jobs;  // by search id, for a cancel
  int baseThreads = 4;
  std::atomic<int> searchDeadlineMs{QVIntegration::SearchDeadlineMs};

  Private() {
    baseThreads = qMax(4, QThread::idealThreadCount());
    searchPool.setMaxThreadCount(baseThreads);
    searchPool.setExpiryTimeout(30000);
    availabilityPool.setMaxThreadCount(1);
  }

  QVIntegration *findLocked(const QString &typeName) const {
    for (const Entry &e : entries)
      if (e.typeName == typeName) return e.integration.get();
    for (const Entry &e : entries)
      if (e.typeName.compare(typeName, Qt::CaseInsensitive) == 0) return e.integration.get();
    return nullptr;
  }

  bool addLocked(std::unique_ptr<QVIntegration> integration, const QString &origin) {
    const QString type = integration->GetIntegrationName();
    if (type.isEmpty()) {
      log(QStringLiteral("Skipped %1: the integration has no name").arg(origin));
      return false;
    }
    // Names are looked up in any letter case: one differing only in case
    // would hide the other.
    for (const Entry &e : entries)
      if (e.typeName.compare(type, Qt::CaseInsensitive) == 0) {
        log(QStringLiteral("Skipped %1: the integration \"%2\" is loaded already").arg(origin, e.typeName));
        return false;
      }
    entries.push_back({std::move(integration), type});
    return true;
  }

  // Every integration, the visible ones first.
  QList<QVIntegration *> all() const {
    QList<QVIntegration *> out;
    QMutexLocker lock(&mutex);
    for (const bool hidden : {false, true})
      for (const Entry &e : entries)
        if (e.integration->IsHidden() == hidden) out.append(e.integration.get());
    return out;
  }

  TicketPtr ticketFor(void *delegate) {
    auto t = std::make_shared<Ticket>(delegate);
    QMutexLocker lock(&ticketMutex);
    // Drop the finished ones of this delegate while here.
    for (auto it = tickets.find(delegate); it != tickets.end() && it.key() == delegate;) {
      if (it.value().expired())
        it = tickets.erase(it);
      else
        ++it;
    }
    tickets.insert(delegate, t);
    return t;
  }

  // Called with laneMutex held: every lane can run its share at once,
  // whatever the others hold.
  void fitPoolLocked() {
    const int wanted = qMax(baseThreads, int(lanes.size()) * QVIntegrationsHandler::SearchesPerInstance + 1);
    if (searchPool.maxThreadCount() < wanted) searchPool.setMaxThreadCount(wanted);
  }

  void enqueue(const SearchJobPtr &job) {
    QMutexLocker lock(&laneMutex);
    for (auto it = jobs.begin(); it != jobs.end();) it = it.value().expired() ? jobs.erase(it) : std::next(it);
    jobs.insert(job->uuid, job);
    Lane &lane = lanes[job->instanceId];
    fitPoolLocked();
    if (lane.running < QVIntegrationsHandler::SearchesPerInstance) {
      ++lane.running;
      dispatch(job);
    } else {
      lane.waiting.push_back(job);
    }
  }

  void dispatch(const SearchJobPtr &job) {
    GlobalQueue::postTo(&searchPool, [this, job] {
      run(*job);
      next(job->instanceId);
    });
  }

  // A job ended: the lane's next live one starts.
  void next(const QString &instanceId) {
    QMutexLocker lock(&laneMutex);
    Lane &lane = lanes[instanceId];
    --lane.running;
    while (!lane.waiting.empty() && lane.running < QVIntegrationsHandler::SearchesPerInstance) {
      SearchJobPtr job = std::move(lane.waiting.front());
      lane.waiting.pop_front();
      if (job->cancelled) continue;
      ++lane.running;
      dispatch(job);
    }
  }

  void cancel(const QString &uuid) {
    QMutexLocker lock(&laneMutex);
    for (const std::weak_ptr<SearchJob> &w : jobs.values(uuid))
      if (SearchJobPtr job = w.lock()) job->cancelled = true;
    jobs.remove(uuid);
    // Dropped from the queues at once: nothing of them is ever sent.
    for (Lane &lane : lanes)
      lane.waiting.erase(std::remove_if(lane.waiting.begin(), lane.waiting.end(),
                                        [](const SearchJobPtr &j) { return j->cancelled.load(); }),
                         lane.waiting.end());
  }

  void run(SearchJob &job) {
    if (job.cancelled) return;
    QVIntegration *integration = job.integration;
    const QString &id = job.instanceId;
    ContactList contacts;
    QString failure;
    if (job.deadline.hasExpired()) {
      // Its time passed while the instance's earlier searches ran.
      failure = QStringLiteral("the server did not answer in time");
    } else {
      // A reason left by an earlier search of this pool thread is not this one's.
      QVIntegration::TakeSearchFailure();
      SyncHttp::AbandonScope abandon(&job.cancelled);
      SyncHttp::DeadlineScope bound(job.deadline);
      try {
        contacts = integration->GetContactsBySearchTerm(job.term, job.entry, id);
        failure = QVIntegration::TakeSearchFailure();
      } catch (...) {
        log(QStringLiteral("The search of \"%1\" failed").arg(integration->InstanceDisplayName(id)));
        QVIntegration::TakeSearchFailure();
        failure = QStringLiteral("the search failed");
        contacts.clear();
      }
    }
    // Its asker has moved on: nothing more of it is told.
    if (job.cancelled) return;
    contacts.removeAll(ContactPtr());
    integration->TagContacts(contacts, id);
    const QString name = integration->InstanceDisplayName(id);
    ContactsReturnedDelegate *delegate = job.delegate;
    if (failure.isEmpty())
      job.ticket->deliver([&] { delegate->HandleReturnedGeneralContacts(contacts, job.uuid, name, id); });
    else
      job.ticket->deliver([&] { delegate->HandleFailedGeneralSearch(contacts, job.uuid, name, id, failure); });
  }

  void forget(void *delegate) {
    QList<TicketPtr> live;
    {
      QMutexLocker lock(&ticketMutex);
      for (const std::weak_ptr<Ticket> &w : tickets.values(delegate))
        if (TicketPtr t = w.lock()) live.append(t);
      tickets.remove(delegate);
    }
    for (const TicketPtr &t : live) {
      QMutexLocker lock(&t->mutex);
      t->cancelled = true;
    }
  }
};

QVIntegrationsHandler *QVIntegrationsHandler::SharedIntegrationsHandler() {
  // Never destroyed: searches may still run on its threads at exit.
  // The search router is installed when this library loads (below), so a
  // router a test installs later is not replaced here.
  static QVIntegrationsHandler *handler = [] {
    auto *h = new QVIntegrationsHandler;
    h->LoadPlugins();
    return h;
  }();
  return handler;
}

QVIntegrationsHandler::QVIntegrationsHandler() : d(std::make_unique<Private>()) {}

QStringList QVIntegrationsHandler::PluginFolders() {
  QStringList folders;
  const QString env = qEnvironmentVariable("ORVALLE_PLUGIN_DIR");
  if (!env.isEmpty()) folders << env;
  if (QCoreApplication::instance()) {
    const QString app = QCoreApplication::applicationDirPath();
    folders << QDir::cleanPath(app + QStringLiteral("/../lib/orvalle/plugins"))
            << QDir::cleanPath(app + QStringLiteral("/plugins"))
            << QDir::cleanPath(app + QStringLiteral("/../plugins"));
  }
  return folders;
}

void QVIntegrationsHandler::LoadPlugins() {
  {
    QMutexLocker lock(&d->mutex);
    if (d->defaultFoldersLoaded) return;
    d->defaultFoldersLoaded = true;
  }
  for (const QString &folder : PluginFolders()) {
    if (!QFileInfo(folder).isDir()) continue;
    LoadPluginsFrom(folder);
    return;
  }
  log(QStringLiteral("No plug-in folder found (looked in %1)").arg(PluginFolders().join(QStringLiteral(", "))));
}

void QVIntegrationsHandler::LoadPluginsFrom(const QString &folder) {
  const QDir dir(folder);
  QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
  std::stable_partition(files.begin(), files.end(),
                        [](const QFileInfo &file) { return kShippedPlugins.contains(file.fileName()); });
  for (const QFileInfo &file : files) {
    if (!QLibrary::isLibrary(file.fileName())) continue;
    const QString path = file.canonicalFilePath();
    {
      QMutexLocker lock(&d->mutex);
      if (d->loadedFiles.contains(path)) continue;
      d->loadedFiles.insert(path);
    }
    // Loaders are kept for the process: integration objects and their
    // contacts must never outlive their code.
    auto *loader = new QPluginLoader(path);
    // Bound now, so that a plug-in missing a symbol is refused here instead
    // of ending the process at its first call.
    loader->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    QObject *root = loader->instance();
    if (!root) {
      log(QStringLiteral("Skipped plug-in %1: %2").arg(file.fileName(), loader->errorString()));
      delete loader;
      continue;
    }
    auto *factory = qobject_cast<QVIntegrationFactory *>(root);
    if (!factory) {
      log(QStringLiteral("Skipped plug-in %1: it does not provide the integration interface").arg(file.fileName()));
      continue;  // an unknown plug-in may be shared with others: left loaded
    }
    // The plug-in's object belongs with the GUI like the rest of the host.
    if (QCoreApplication *app = QCoreApplication::instance(); app && root->thread() != app->thread())
      root->moveToThread(app->thread());

    std::unique_ptr<QVIntegration> integration;
    try {
      integration = factory->create();
    } catch (const std::exception &e) {
      log(QStringLiteral("Skipped plug-in %1: %2").arg(file.fileName(), QString::fromLocal8Bit(e.what())));
      continue;
    } catch (...) {
      log(QStringLiteral("Skipped plug-in %1: it failed while starting").arg(file.fileName()));
      continue;
    }
    if (!integration) {
      log(QStringLiteral("Skipped plug-in %1: it made no integration").arg(file.fileName()));
      continue;
    }
    integration->setBundlePath(file.absolutePath());
    const QString type = integration->GetIntegrationName();
    bool added = false;
    {
      QMutexLocker lock(&d->mutex);
      added = d->addLocked(std::move(integration), QStringLiteral("plug-in ") + file.fileName());
    }
    if (added) log(QStringLiteral("Loaded integration \"%1\" from %2").arg(type, file.fileName()));
  }
}

bool QVIntegrationsHandler::RegisterIntegration(std::unique_ptr<QVIntegration> integration) {
  if (!integration) return false;
  QMutexLocker lock(&d->mutex);
  return d->addLocked(std::move(integration), QStringLiteral("a built-in integration"));
}

QVIntegration *QVIntegrationsHandler::GetSingleIntegration(const QString &typeName) const {
  if (typeName.isEmpty()) return nullptr;
  QMutexLocker lock(&d->mutex);
  return d->findLocked(typeName);
}

QStringList QVIntegrationsHandler::GetIntegrationNamesByVisibility(int visibility) const {
  QStringList names;
  QMutexLocker lock(&d->mutex);
  for (const Private::Entry &e : d->entries) {
    const bool hidden = e.integration->IsHidden();
    if ((visibility == 1) == hidden) names << e.typeName;
  }
  return names;
}

QVariantList QVIntegrationsHandler::EnabledInstances() const {
  QVariantList out;
  for (const ConfiguredInstance &instance :
       ConfiguredInstances([](const ConfiguredInstance &i) { return i.integration->IntegrationEnabled(i.id); }))
    out.append(instance.entry);
  return out;
}

QList<ConfiguredInstance> QVIntegrationsHandler::ConfiguredInstances(const InstanceFilter &keep) {
  UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults();
  if (!defaults) return {};
  return ConfiguredInstances(defaults->arrayForKey(SettingsKey::Integrations), keep);
}

QList<ConfiguredInstance> QVIntegrationsHandler::ConfiguredInstances(const QVariantList &entries,
                                                                     const InstanceFilter &keep) {
  QList<ConfiguredInstance> out;
  UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults();
  for (const QVariant &v : entries) {
    ConfiguredInstance instance;
    instance.entry = v.toMap();
    instance.type = instance.entry.value(SettingsKey::IntegrationName).toString();
    instance.id = instance.entry.value(SettingsKey::IntegrationID).toString();
    if (instance.type.isEmpty() || instance.id.isEmpty()) continue;
    instance.integration = SharedIntegrationsHandler()->GetSingleIntegration(instance.type);
    if (!instance.integration) continue;
    const QString own =
        defaults ? defaults->dictionaryForKey(instance.id).value(SettingsKey::IntegrationName).toString() : QString();
    instance.name = own.isEmpty() ? instance.type : own;
    if (keep && !keep(instance)) continue;
    out.append(instance);
  }
  return out;
}

QList<ConfiguredInstance> QVIntegrationsHandler::EnabledAddressBooks() {
  return ConfiguredInstances([](const ConfiguredInstance &i) {
    return i.integration->AddressbookIntegration() && i.integration->IntegrationEnabled(i.id);
  });
}

void QVIntegrationsHandler::FindIntegrationsWithGeneralSearchTerm(const QVariantMap &term, const QString &source,
                                                                  const QString &uuid,
                                                                  ContactsReturnedDelegate *delegate) {
  if (!delegate) return;
  const bool all = isAllSources(source);
  for (const QVariant &v : EnabledInstances()) {
    const QVariantMap entry = v.toMap();
    const QString id = entry.value(SettingsKey::IntegrationID).toString();
    if (!all && id != source) continue;
    QVIntegration *integration = GetSingleIntegration(entry.value(SettingsKey::IntegrationName).toString());
    if (!integration) continue;
    auto job = std::make_shared<SearchJob>();
    job->integration = integration;
    job->term = term;
    job->entry = entry;
    job->instanceId = id;
    job->uuid = uuid;
    job->delegate = delegate;
    job->ticket = d->ticketFor(delegate);
    job->deadline = QDeadlineTimer(d->searchDeadlineMs.load());
    d->enqueue(job);
  }
}

void QVIntegrationsHandler::CancelSearch(const QString &uuid) {
  if (!uuid.isEmpty()) d->cancel(uuid);
}

void QVIntegrationsHandler::setSearchDeadlineMs(int ms) {
  d->searchDeadlineMs = ms > 0 ? ms : QVIntegration::SearchDeadlineMs;
}

void QVIntegrationsHandler::SaveContact(const ContactPtr &contact, const QString &instanceId,
                                        SaveContactDelegate *delegate) {
  QVIntegration *integration = nullptr;
  if (UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults()) {
    for (const QVariant &v : defaults->arrayForKey(SettingsKey::Integrations)) {
      const QVariantMap entry = v.toMap();
      if (entry.value(SettingsKey::IntegrationID).toString() != instanceId || instanceId.isEmpty()) continue;
      integration = GetSingleIntegration(entry.value(SettingsKey::IntegrationName).toString());
      break;
    }
  }
  TicketPtr ticket = delegate ? d->ticketFor(delegate) : nullptr;
  GlobalQueue::postTo(&d->searchPool, [integration, contact, instanceId, delegate, ticket] {
    bool ok = false;
    if (contact && integration && integration->CanSave()) {
      contact->setINTERNALIntegrationUUID(instanceId);
      try {
        ok = integration->SaveContact(contact, instanceId);
      } catch (...) {
        ok = false;
      }
      if (!ok) log(QStringLiteral("Saving a contact to \"%1\" failed").arg(integration->InstanceDisplayName(instanceId)));
    } else {
      log(QStringLiteral("No integration instance %1 takes contacts").arg(instanceId));
    }
    if (ticket) ticket->deliver([&] { delegate->ContactSaved(contact, instanceId, ok); });
  });
}

void QVIntegrationsHandler::ForgetDelegate(ContactsReturnedDelegate *delegate) { d->forget(delegate); }
void QVIntegrationsHandler::ForgetDelegate(SaveContactDelegate *delegate) { d->forget(delegate); }

void QVIntegrationsHandler::SetAvailabilityState(int availability, int deviceState, bool isForwarding, bool isDND,
                                                 bool isMessage) {
  {
    QMutexLocker lock(&d->availabilityMutex);
    d->lastAvailability.insert(QStringLiteral("Availability"), availability);
    d->lastAvailability.insert(QStringLiteral("DeviceState"), deviceState);
    d->lastAvailability.insert(QStringLiteral("IsForwarding"), isForwarding);
    d->lastAvailability.insert(QStringLiteral("IsDND"), isDND);
    d->lastAvailability.insert(QStringLiteral("IsMessage"), isMessage);
  }
  const QList<QVIntegration *> targets = d->all();
  GlobalQueue::postTo(&d->availabilityPool, [targets, availability, deviceState, isForwarding, isDND, isMessage] {
    for (QVIntegration *i : targets) i->SetAvailabilityState(availability, deviceState, isForwarding, isDND, isMessage);
  });
}

void QVIntegrationsHandler::SetAvailabilityText(const QString &text) {
  {
    QMutexLocker lock(&d->availabilityMutex);
    d->lastAvailability.insert(QStringLiteral("Text"), text);
  }
  const QList<QVIntegration *> targets = d->all();
  GlobalQueue::postTo(&d->availabilityPool, [targets, text] {
    for (QVIntegration *i : targets) i->SetAvailabilityText(text);
  });
}

void QVIntegrationsHandler::RecallLastAvailabilityState() {
  const QVariantMap last = LastAvailabilityState();
  if (last.contains(QStringLiteral("Availability")))
    SetAvailabilityState(last.value(QStringLiteral("Availability")).toInt(),
                         last.value(QStringLiteral("DeviceState")).toInt(),
                         last.value(QStringLiteral("IsForwarding")).toBool(),
                         last.value(QStringLiteral("IsDND")).toBool(), last.value(QStringLiteral("IsMessage")).toBool());
  if (last.contains(QStringLiteral("Text"))) SetAvailabilityText(last.value(QStringLiteral("Text")).toString());
}

QVariantMap QVIntegrationsHandler::LastAvailabilityState() const {
  QMutexLocker lock(&d->availabilityMutex);
  return d->lastAvailability;
}

// Searches started through the telephony framework reach the integrations
// as soon as this library is loaded, whether or not anything has asked for
// the handler yet.
namespace {
struct RouterInstaller {
  RouterInstaller() {
    SetIntegrationSearchCanceller(
        [](const QString &uniqueId) { QVIntegrationsHandler::SharedIntegrationsHandler()->CancelSearch(uniqueId); });
    SetIntegrationSearchRouter([](const QVariantMap &term, const QString &source, const QString &uniqueId,
                                  ContactsReturnedDelegate *delegate) {
      QVIntegrationsHandler::SharedIntegrationsHandler()->FindIntegrationsWithGeneralSearchTerm(term, source,
                                                                                                uniqueId, delegate);
    });
  }
} routerInstaller;
}  // namespace
