#include "CorvistaIntegration.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ContactsCache.h"
#include "platform/MainQueue.h"
#include "CorvistaExports.h"
#include "CorvistaView.h"
#include "TokenChains.h"
#include "QVIntegration/Authenticator.h"
#include "QVIntegration/QVIntegration.h"
#include "WebAPI.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/Workspace.h"

namespace {

const QStringList kAddressFields = {
    QStringLiteral("address1_line1"),   QStringLiteral("address1_line2"), QStringLiteral("address1_line3"),
    QStringLiteral("address1_country"), QStringLiteral("address1_city"),  QStringLiteral("address1_postalcode")};

struct FieldGroups {
  QStringList names, details, telephones;
};

FieldGroups groupsFor(const QString &entity) {
  const QStringList personNames = {QStringLiteral("firstname"), QStringLiteral("middlename"),
                                   QStringLiteral("lastname"), QStringLiteral("fullname")};
  if (entity == u"accounts")
    return {{QStringLiteral("name")},
            {QStringLiteral("websiteurl"), QStringLiteral("description"), QStringLiteral("emailaddress1")},
            {QStringLiteral("telephone1"), QStringLiteral("telephone2"), QStringLiteral("telephone3")}};
  if (entity == u"contacts" || entity == u"leads")
    return {personNames,
            {QStringLiteral("websiteurl"), QStringLiteral("description"), QStringLiteral("emailaddress1"),
             entity == u"contacts" ? QStringLiteral("company") : QStringLiteral("companyname")},
            {QStringLiteral("mobilephone"), QStringLiteral("telephone1"), QStringLiteral("telephone2"),
             QStringLiteral("telephone3")}};
  if (entity == u"systemusers")
    return {personNames,
            {QStringLiteral("internalemailaddress"), QStringLiteral("personalemailaddress")},
            {QStringLiteral("mobilephone"), QStringLiteral("homephone")}};
  return {};
}

QString condition(const QString &field, const QString &text) {
  // The text as the content of an OData string literal.
  QString literal = text;
  literal.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QStringLiteral("contains(%1, '%2')").arg(field, literal);
}

// The threads that ask an organisation's entity sets side by side and
// refresh its cache, one set per instance: a slow organisation fills its
// own, never another's. Room for the searches the host runs of an
// instance at once, four sets each, and its refresh. Never destroyed: a
// set's request may still be ending at exit.
QThreadPool *setPool(const QString &instanceId) {
  static QMutex mutex;
  static QHash<QString, QThreadPool *> pools;
  QMutexLocker lock(&mutex);
  QThreadPool *&pool = pools[instanceId];
  if (!pool) {
    pool = new QThreadPool;
    pool->setMaxThreadCount(QVIntegrationsHandler::SearchesPerInstance * 4 + 1);
    pool->setExpiryTimeout(30000);
  }
  return pool;
}

// Work handed to the pool and waited for until a deadline; what is not done
// by then is told to stop (its requests end at once) and left to end alone.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  int left = 0;
  std::atomic<bool> abandoned{false};
};

QDeadlineTimer nearer(QDeadlineTimer a, QDeadlineTimer b) {
  if (a.isForever()) return b;
  if (b.isForever()) return a;
  return a < b ? a : b;
}

// Waits for the pending work until the deadline (in slices, so that a
// search its owner abandons stops waiting at once); true when all of it
// ended. What is not done by then is abandoned, unless others share it.
bool waitFor(const std::shared_ptr<Pending> &pending, QDeadlineTimer deadline, bool abandonOnEnd = true) {
  std::unique_lock lock(pending->mutex);
  while (pending->left > 0 && !deadline.hasExpired() && !SyncHttp::currentThreadAbandoned())
    pending->changed.wait_for(lock, std::chrono::milliseconds(std::clamp<qint64>(deadline.remainingTime(), 1, 20)));
  const bool all = pending->left == 0;
  lock.unlock();
  if (abandonOnEnd) pending->abandoned = true;
  return all;
}

// The refresh of the instance's stale lists: the one under way, else a new
// one on the instance's pool; null when no list is stale. One refresh at a
// time, whatever the number of searches: each waits for it, none holds a
// thread of the pool for it.
std::shared_ptr<Pending> sharedRefresh(const std::shared_ptr<ContactsCache> &cache, const QStringList &entities,
                                       const QString &instanceId) {
  static std::mutex mutex;
  static QHash<const ContactsCache *, std::weak_ptr<Pending>> running;
  std::lock_guard lock(mutex);
  if (std::shared_ptr<Pending> under = running.value(cache.get()).lock()) {
    std::lock_guard done(under->mutex);
    if (under->left > 0) return under;
  }
  if (!cache->anyStale(entities)) return nullptr;
  auto pending = std::make_shared<Pending>();
  pending->left = 1;
  for (auto it = running.begin(); it != running.end();) it = it.value().expired() ? running.erase(it) : std::next(it);
  running.insert(cache.get(), pending);
  GlobalQueue::postTo(setPool(instanceId), [held = cache, entities, pending]() mutable {
    held->updateCaches(entities);
    // Let go before telling: a cache (and its chain) the settings drop
    // must not live on in a finished task.
    held.reset();
    std::lock_guard told(pending->mutex);
    --pending->left;
    pending->changed.notify_all();
  });
  return pending;
}

QString normalisedService(const QString &uri) {
  QString s = uri.trimmed();
  while (s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}
}  // namespace

CorvistaIntegration::CorvistaIntegration() { BackgroundHandler::SharedHandler()->AddIntegrationsDelegate(this); }

CorvistaIntegration::~CorvistaIntegration() {
  BackgroundHandler::SharedHandler()->RemoveIntegrationsDelegate(this);
}

QImage CorvistaIntegration::GetIntegrationImage() const {
  return QImage(QStringLiteral("%1/Resources/dynamics.png").arg(BundlePath()));
}

QVIntegrationViewController *CorvistaIntegration::GetSettingsView(const QString &instanceId, bool initialLoad,
                                                                  QWidget *parent) {
  return new CorvistaView(instanceId, initialLoad, parent);
}

void CorvistaIntegration::IntegrationsChanged() {
  // Every save of the preferences lands here; only the instances whose
  // address or token changed (or that are gone) lose their cache.
  QHash<QString, std::shared_ptr<ContactsCache>> cached;
  {
    QMutexLocker lock(&cacheMutex_);
    cached = cachedResults_;
  }
  QStringList stale;
  for (auto it = cached.cbegin(); it != cached.cend(); ++it) {
    const QVariantMap settings = InstanceSettings(it.key());
    const std::shared_ptr<Authenticator> auth = it.value()->auth();
    if (settings.isEmpty() || normalisedService(settings.value(SettingsKey::IntegrationServiceURI).toString()) != auth->serviceURI() ||
        storedRefreshToken(it.key(), settings) != auth->refreshToken())
      stale << it.key();
  }
  QMutexLocker lock(&cacheMutex_);
  for (const QString &id : stale)
    if (cachedResults_.value(id) == cached.value(id)) cachedResults_.remove(id);
}

int CorvistaIntegration::cachedInstanceCount() const {
  QMutexLocker lock(&cacheMutex_);
  return static_cast<int>(cachedResults_.size());
}

QString CorvistaIntegration::storedRefreshToken(const QString &instanceId, const QVariantMap &settings) {
  if (instanceId.isEmpty()) return {};
  // Bounded: a store that does not answer must not hold every look-up.
  if (std::optional<QString> token =
          CredentialStore::shared().readWithin(CredentialNames::dynamics(instanceId), CredentialStore::kStartUpWaitMs).secret;
      token && !token->isEmpty())
    return *token;
  return settings.value(SettingsKey::IntegrationRefreshTokenLegacy).toString();
}

std::shared_ptr<Authenticator> CorvistaIntegration::createAuthenticatorWithSettings(const QString &instanceId,
                                                                                   const QVariantMap &settings) {
  const QString token = storedRefreshToken(instanceId, settings);
  if (token.isEmpty()) return nullptr;
  // The settings view of the instance presents the same one.
  return TokenChains::forInstance(instanceId, normalisedService(settings.value(SettingsKey::IntegrationServiceURI).toString()), token);
}

std::shared_ptr<ContactsCache> CorvistaIntegration::cachedResults(const QString &instanceId,
                                                                  const QVariantMap &settings) {
  const QString service = normalisedService(settings.value(SettingsKey::IntegrationServiceURI).toString());
  // A sign-in that succeeded since the cache was made gave the instance a
  // new chain: the searches move to it at once, whatever the settings
  // view did afterwards (a Cancel included).
  const std::shared_ptr<Authenticator> live = TokenChains::current(instanceId);
  const bool liveUsable = live && live->serviceURI() == service && live->authorized() && !live->grantLost();
  {
    QMutexLocker lock(&cacheMutex_);
    auto it = cachedResults_.find(instanceId);
    if (it != cachedResults_.end()) {
      if (it.value()->auth()->serviceURI() == service && (!liveUsable || it.value()->auth() == live))
        return it.value();
      cachedResults_.erase(it);  // made for another organisation, or another chain
    }
  }
  if (liveUsable) {
    auto cache = std::make_shared<ContactsCache>(live);
    cache->setClock(cacheClock_);
    QMutexLocker lock(&cacheMutex_);
    auto it = cachedResults_.find(instanceId);
    if (it != cachedResults_.end() && it.value()->auth() == live) return it.value();
    cachedResults_.insert(instanceId, cache);
    return cache;
  }
  // The credential store is asked outside the lock: it may take a while.
  std::shared_ptr<Authenticator> auth = createAuthenticatorWithSettings(instanceId, settings);
  if (!auth) return nullptr;
  auto cache = std::make_shared<ContactsCache>(auth);
  cache->setClock(cacheClock_);
  QMutexLocker lock(&cacheMutex_);
  auto it = cachedResults_.find(instanceId);
  if (it != cachedResults_.end() && it.value()->auth()->serviceURI() == service) return it.value();
  cachedResults_.insert(instanceId, cache);
  return cache;
}

ContactList CorvistaIntegration::GetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &,
                                                         const QString &instanceId) {
  const QVariantMap settings = InstanceSettings(instanceId);
  if (settings.isEmpty()) return {};
  // A disabled instance is not searched, whoever asks.
  if (!IntegrationEnabled(instanceId)) return {};
  const QStringList entities = settings.value(SettingsKey::IntegrationSearchEntities).toStringList();
  const QString mode = settings.value(SettingsKey::IntegrationSearchMode).toString();

  std::shared_ptr<ContactsCache> cache = cachedResults(instanceId, settings);
  if (!cache) return {};
  const QDeadlineTimer deadline = nearer(QDeadlineTimer(searchDeadlineMs_.load()), SyncHttp::currentDeadline());

  // A refused grant is not sent again; the user is told where they look.
  const bool grantLost = cache->auth()->grantLost();
  ContactList results;
  QString failure;
  if (grantLost) {
    failure = QStringLiteral("the sign-in is no longer valid; sign in again in the settings");
    if (mode != u"live") results = cache->heldMatches(term, entities);
  } else if (mode == u"live") {
    results = liveSearch(term, entities, cache->auth(), &failure, int(std::max<qint64>(deadline.remainingTime(), 0)));
  } else {
    // Stale lists are fetched by one refresh of the instance, which every
    // search meanwhile waits for; past the deadline the search answers
    // from what is held while the fetch goes on for the next one.
    if (std::shared_ptr<Pending> refresh = sharedRefresh(cache, entities, instanceId);
        refresh && !waitFor(refresh, deadline, /*abandonOnEnd=*/false))
      failure = QStringLiteral("the records are still being loaded");
    results = cache->heldMatches(term, entities);
    if (failure.isEmpty() && cache->auth()->grantLost())
      failure = QStringLiteral("the sign-in is no longer valid; sign in again in the settings");
  }
  if (!failure.isEmpty()) ReportSearchFailure(failure);
  TagContacts(results, instanceId);
  return results;
}

ContactList CorvistaIntegration::liveSearch(const QVariantMap &term, const QStringList &entities,
                                            const std::shared_ptr<Authenticator> &auth, QString *failure,
                                            int deadlineMs) {
  if (failure) failure->clear();
  if (!auth) return {};
  const QDeadlineTimer deadline = nearer(QDeadlineTimer(std::max(deadlineMs, 0)), SyncHttp::currentDeadline());
  const QString service = auth->serviceURI();
  struct SetAnswer {
    QString entity;
    std::optional<RecordList> records;
    QString failure;
    bool ended = false;
  };
  auto pending = std::make_shared<Pending>();
  auto answers = std::make_shared<std::vector<SetAnswer>>();
  for (const QString &entity : entities)
    if (entity == u"accounts" || entity == u"contacts" || entity == u"leads" || entity == u"systemusers")
      answers->push_back({entity, std::nullopt, {}, false});
  pending->left = int(answers->size());
  QThreadPool *pool = setPool(auth->intGUID());
  // Each set on its own thread: a slow organisation costs one deadline, not
  // one per set.
  for (size_t i = 0; i < answers->size(); ++i) {
    const QString entity = answers->at(i).entity;
    const QString filter = filterStringFor(entity, term);
    GlobalQueue::postTo(pool, [pending, answers, i, entity, filter, auth = auth, deadline]() mutable {
      std::optional<RecordList> records;
      QString why;
      {
        SyncHttp::AbandonScope abandon(&pending->abandoned);
        SyncHttp::DeadlineScope bound(deadline);
        WebAPI api(auth);
        if (entity == u"accounts")
          records = api.queryAccountsWithFilter(filter);
        else if (entity == u"contacts")
          records = api.queryContactsWithFilter(filter);
        else if (entity == u"leads")
          records = api.queryLeadsWithFilter(filter);
        else
          records = api.querySystemUsersWithFilter(filter);
        if (!records) why = api.failure().isEmpty() ? QStringLiteral("the search failed") : api.failure();
      }
      auth.reset();
      std::lock_guard lock(pending->mutex);
      SetAnswer &answer = (*answers)[i];
      answer.records = std::move(records);
      answer.failure = why;
      answer.ended = true;
      --pending->left;
      pending->changed.notify_all();
    });
  }
  waitFor(pending, deadline);

  ContactList results;
  QString firstFailure;
  std::lock_guard lock(pending->mutex);
  for (const SetAnswer &answer : *answers) {
    if (!answer.ended || !answer.records) {
      if (firstFailure.isEmpty())
        firstFailure = answer.ended ? answer.failure : QStringLiteral("the server did not answer in time");
      continue;
    }
    void (*copy)(const Record &, Contact &, const QString &) = answer.entity == u"accounts"   ? &WebAPI::copyAccount
                                                               : answer.entity == u"contacts" ? &WebAPI::copyContact
                                                               : answer.entity == u"leads"    ? &WebAPI::copyLead
                                                                                              : &WebAPI::copySystemUser;
    for (const Record &r : *answer.records) {
      ContactPtr c = Contact::New();
      copy(r, *c, service);
      results.append(c);
    }
  }
  if (failure) *failure = firstFailure;
  return results;
}

QString CorvistaIntegration::filterStringFor(const QString &entity, const QVariantMap &term) {
  const FieldGroups groups = groupsFor(entity);
  const QStringList address = groups.names.isEmpty() ? QStringList() : kAddressFields;
  const QString who = term.value(QStringLiteral("Who")).toString();
  const QString what = term.value(QStringLiteral("What")).toString();
  const QString where = term.value(QStringLiteral("Where")).toString();
  QStringList conditions;
  auto add = [&conditions](const QStringList &fields, const QString &text) {
    for (const QString &f : fields) conditions << condition(f, text);
  };
  if (what.isEmpty() && where.isEmpty()) {
    add(groups.names, who);
    add(groups.details, who);
    add(address, who);
    const QString digits = GeneralHelpers::NumbersOnly(who);
    if (!digits.isEmpty()) add(groups.telephones, digits);
  } else {
    if (!who.isEmpty()) add(groups.names, who);
    if (!what.isEmpty()) {
      add(groups.details, what);
      const QString digits = GeneralHelpers::NumbersOnly(what);
      if (!digits.isEmpty()) add(groups.telephones, digits);
    }
    if (!where.isEmpty()) add(address, where);
  }
  return conditions.join(QStringLiteral(" or "));
}

QUrl CorvistaIntegration::recordPageURL(const QString &foreignID, const QString &instanceServiceURI) {
  // Split from the right: the service address may itself hold "::" (IPv6).
  const qsizetype idAt = foreignID.lastIndexOf(QStringLiteral("::"));
  if (idAt <= 0) return {};
  const qsizetype etnAt = foreignID.lastIndexOf(QStringLiteral("::"), idAt - 1);
  if (etnAt <= 0) return {};
  const QString service = normalisedService(foreignID.left(etnAt));
  const QString etn = foreignID.mid(etnAt + 2, idAt - etnAt - 2);
  const QString id = foreignID.mid(idAt + 2);
  if (etn.isEmpty() || id.isEmpty()) return {};
  // Only a record of this instance's own organisation, over https.
  const QUrl serviceUrl(service, QUrl::StrictMode);
  if (!serviceUrl.isValid() || serviceUrl.scheme() != u"https" || serviceUrl.host().isEmpty()) return {};
  if (service.compare(normalisedService(instanceServiceURI), Qt::CaseInsensitive) != 0) return {};
  const QByteArray page = serviceUrl.toEncoded() + "/main.aspx?etn=" + QUrl::toPercentEncoding(etn) +
                          "&pagetype=entityrecord&id=%7B" + QUrl::toPercentEncoding(id) + "%7D";
  return QUrl::fromEncoded(page, QUrl::StrictMode);
}

void CorvistaIntegration::PopContact(const ContactPtr &contact, const QString &instanceId) {
  if (!contact || instanceId.isEmpty()) return;
  const QString service = InstanceSettings(instanceId).value(SettingsKey::IntegrationServiceURI).toString();
  const QUrl page = recordPageURL(contact->ForeignID(), service);
  if (page.isValid()) Workspace::shared().openURL(page);
}

// The plug-in's entry point for the integrations handler.
class CorvistaFactory : public QObject, public QVIntegrationFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QVIntegrationFactory_iid)
  Q_INTERFACES(QVIntegrationFactory)
public:
  std::unique_ptr<QVIntegration> create() override { return std::make_unique<CorvistaIntegration>(); }
};

#include "CorvistaIntegration.moc"
