/*
 * Keeps four lists of contacts in memory and answers searches by scanning text prepared from them.
 * A search first goes through updateCaches and refresh, which fetch a list that is due and swap in
 * a new snapshot, then through heldMatches, which scans the snapshots. In an EntityCache, mutex_
 * guards the snapshot pointer and the times for moments, while fetchMutex is held for a whole
 * fetch, so the old list stays readable meanwhile. Where both are held, fetchMutex is taken first.
 */
#include "ContactsCache.h"

#include <algorithm>
#include <cstring>

#include "QVIntegration/Authenticator.h"
#include "WebAPI.h"
#include "platform/Clock.h"

namespace {
constexpr char kFieldSep = '\x1f';   // between fields: a match never spans two
constexpr char kRecordSep = '\x1e';  // after each contact

using FieldList = std::initializer_list<QString (Contact::*)() const>;
// These groups feed both buildIndex and contactMatches, so a field added here changes the bulk
// scan and the single test alike.
const FieldList kSimpleFields = {&Contact::CountryCode,        &Contact::Town,
                                 &Contact::Street,             &Contact::Email,
                                 &Contact::Company,            &Contact::WebAddress,
                                 &Contact::TelephoneNumberOne, &Contact::TelephoneNumberTwo,
                                 &Contact::TelephoneNumberThree, &Contact::ContactStr};
const FieldList kWhoFields = {&Contact::ContactStr};
const FieldList kWhatFields = {&Contact::Email, &Contact::WebAddress, &Contact::TelephoneNumberOne,
                               &Contact::TelephoneNumberTwo, &Contact::TelephoneNumberThree};
const FieldList kWhereFields = {&Contact::Town, &Contact::Street, &Contact::PostalCode, &Contact::CountryCode};

QString termValue(const QVariantMap &term, const char *key) { return term.value(QLatin1String(key)).toString(); }
// Who alone makes a simple search over all of kSimpleFields. With What or Where filled in, the
// same Who is looked for in ContactStr only.
bool isAdvanced(const QVariantMap &term) {
  return !termValue(term, "What").isEmpty() || !termValue(term, "Where").isEmpty();
}

// Index text and needle both pass through here, so a plain byte comparison ignores case.
std::string folded(const QString &text) {
  const QByteArray bytes = text.toCaseFolded().toUtf8();
  std::string out(bytes.constData(), static_cast<size_t>(bytes.size()));
  // The separators cannot come from a field.
  std::replace(out.begin(), out.end(), kFieldSep, ' ');
  std::replace(out.begin(), out.end(), kRecordSep, ' ');
  return out;
}

void buildIndex(EntityCache::Snapshot::Index &index, const ContactList &contacts, const FieldList &fields) {
  index.starts.reserve(static_cast<size_t>(contacts.size()));
  for (const ContactPtr &c : contacts) {
    // Taken before the fields are appended, so it is the offset of this contact's first byte; mark
    // relies on the offsets rising and on the first being 0.
    index.starts.push_back(static_cast<quint32>(index.text.size()));
    for (auto field : fields) {
      index.text += folded(((*c).*field)());
      index.text += kFieldSep;
    }
    index.text += kRecordSep;
  }
}

// Marks every contact of the index whose segment holds needle.
void mark(const EntityCache::Snapshot::Index &index, const QString &search, std::vector<char> &hits) {
  // An empty part of a term marks nothing; memmem would find an empty needle everywhere.
  if (search.isEmpty() || index.starts.empty()) return;
  const std::string needle = folded(search);
  if (needle.empty()) return;
  const char *begin = index.text.data();
  const char *end = begin + index.text.size();
  const char *from = begin;
  while (from < end) {
    // glibc's memmem: the fastest scan for short needles.
    const auto *found = static_cast<const char *>(
        memmem(from, static_cast<size_t>(end - from), needle.data(), needle.size()));
    if (!found) break;
    const auto offset = static_cast<quint32>(found - begin);
    // The segment holding the hit is the one before the first start beyond it. With starts 0, 40,
    // 95 and a hit at 52, upper_bound gives 95 (index 2), so the record is 1 and the scan resumes
    // at 95. As the first start is 0, the result is past begin() and the subtraction cannot wrap.
    const auto it = std::upper_bound(index.starts.begin(), index.starts.end(), offset);
    const size_t record = static_cast<size_t>(it - index.starts.begin()) - 1;
    hits[record] = 1;
    // On to the next contact's segment.
    from = it == index.starts.end() ? end : begin + *it;
  }
}
}  // namespace

// --- EntityCache ----------------------------------------------------------

std::shared_ptr<const EntityCache::Snapshot> EntityCache::snapshot() const {
  QMutexLocker lock(&mutex_);
  return snapshot_;
}

ContactList EntityCache::cache() const { return snapshot()->contacts; }

QDateTime EntityCache::lastCache() const {
  QMutexLocker lock(&mutex_);
  return lastCache_;
}

bool EntityCache::needUpdate(const QDateTime &now, qint64 retryAfterFailure) const {
  QMutexLocker lock(&mutex_);
  const bool stale = !lastCache_.isValid() || lastCache_.secsTo(now) >= kStaleSeconds;
  if (!stale) return false;
  // The longer wait wins: with 60 asked for and 900 noted, a failure 300 seconds old still holds
  // the fetch back; with 0 noted, 60 seconds are enough.
  return !lastFailure_.isValid() || lastFailure_.secsTo(now) >= std::max(retryAfterFailure, failureRetryAfter_);
}

std::shared_ptr<const EntityCache::Snapshot> EntityCache::makeSnapshot(const ContactList &contacts) {
  auto snap = std::make_shared<Snapshot>();
  snap->contacts = contacts;
  buildIndex(snap->simple, contacts, kSimpleFields);
  buildIndex(snap->who, contacts, kWhoFields);
  buildIndex(snap->what, contacts, kWhatFields);
  buildIndex(snap->where, contacts, kWhereFields);
  return snap;
}

void EntityCache::updateWithArray(const ContactList &contacts, const QDateTime &now) {
  // Indexing runs before the lock is taken, so readers wait only for the pointer swap. A search
  // still holding the old snapshot keeps it alive through its shared_ptr.
  std::shared_ptr<const Snapshot> snap = makeSnapshot(contacts);
  QMutexLocker lock(&mutex_);
  snapshot_ = std::move(snap);
  lastCache_ = now;
  lastFailure_ = {};
  failureRetryAfter_ = 0;
}

// The snapshot and lastCache_ stay as they were, so the list remains stale and is due again once
// the wait is over. A later failure replaces the noted wait, even with 0.
void EntityCache::noteFailure(const QDateTime &now, qint64 retryAfterSeconds) {
  QMutexLocker lock(&mutex_);
  lastFailure_ = now;
  failureRetryAfter_ = retryAfterSeconds;
}

// --- ContactsCache --------------------------------------------------------

ContactsCache::ContactsCache(std::shared_ptr<Authenticator> auth) : auth_(std::move(auth)) {}

QDateTime ContactsCache::now() const { return (clock_ ? *clock_ : Clock::shared()).now(); }

// The pointer is to a member and lives no longer than this object. An unknown name gives null,
// which callers skip.
EntityCache *ContactsCache::cacheFor(const QString &entity) {
  if (entity == u"accounts") return &accountsCache_;
  if (entity == u"contacts") return &contactsCache_;
  if (entity == u"leads") return &leadsCache_;
  if (entity == u"systemusers") return &usersCache_;
  return nullptr;
}

void ContactsCache::updateCaches(const QStringList &entities) {
  WebAPI api(auth_);
  api.setTimeoutMs(timeoutMs_);
  api.setMaxPages(maxPages_);
  api.setMaxQueryMs(maxQueryMs_);
  for (const QString &entity : entities)
    if (EntityCache *cache = cacheFor(entity)) refresh(entity, *cache, api);
}

bool ContactsCache::anyStale(const QStringList &entities) {
  const QDateTime at = now();
  for (const QString &entity : entities)
    if (EntityCache *cache = cacheFor(entity); cache && cache->needUpdate(at, kRetryAfterFailureSeconds)) return true;
  return false;
}

void ContactsCache::refresh(const QString &entity, EntityCache &cache, WebAPI &api) {
  // Checked before fetchMutex too, so that a search with a fresh list never waits behind another
  // thread's fetch.
  if (!cache.needUpdate(now(), kRetryAfterFailureSeconds)) return;
  QMutexLocker fetching(&cache.fetchMutex);
  // Another search may have fetched it while this one waited.
  if (!cache.needUpdate(now(), kRetryAfterFailureSeconds)) return;

  using Query = std::optional<RecordList> (WebAPI::*)(const QString &);
  using Copy = void (*)(const Record &, Contact &, const QString &);
  // The starting pair serves accounts, since callers pass only names cacheFor knows. Query and
  // copy must be changed together, or records would be read as the wrong kind.
  Query query = &WebAPI::queryAccountsWithFilter;
  Copy copy = &WebAPI::copyAccount;
  if (entity == u"contacts") {
    query = &WebAPI::queryContactsWithFilter;
    copy = &WebAPI::copyContact;
  } else if (entity == u"leads") {
    query = &WebAPI::queryLeadsWithFilter;
    copy = &WebAPI::copyLead;
  } else if (entity == u"systemusers") {
    query = &WebAPI::querySystemUsersWithFilter;
    copy = &WebAPI::copySystemUser;
  }
  // No value means the fetch failed; an empty list is a valid answer for accounts, contacts and
  // leads and replaces what was held.
  const std::optional<RecordList> records = (api.*query)(QString());
  if (!records) {
    // A passing failure must not empty the list for an hour; a list a
    // bound stopped keeps its old contents for longer than a minute.
    cache.noteFailure(now(), api.stoppedByBound() ? kRetryAfterBoundSeconds : 0);
    return;
  }
  if (entity == u"systemusers" && records->isEmpty()) {
    // An organisation always has users: an empty answer is a failure.
    cache.noteFailure(now());
    return;
  }
  const QString service = auth_ ? auth_->serviceURI() : QString();
  ContactList contacts;
  contacts.reserve(records->size());
  for (const Record &r : *records) {
    ContactPtr c = Contact::New();
    copy(r, *c, service);
    contacts.append(c);
  }
  // The time is read again after the fetch, so the hour counts from its end: begun at 10:00:00 and
  // done at 10:00:25, the list is fresh until 11:00:25.
  cache.updateWithArray(contacts, now());
}

bool ContactsCache::stringContains(const QString &field, const QString &search) {
  // QString::contains is true for an empty search, hence the test before it.
  return !search.isEmpty() && field.contains(search, Qt::CaseInsensitive);
}

bool ContactsCache::contactMatches(const Contact &c, const QVariantMap &term) {
  auto any = [&c](const FieldList &fields, const QString &search) {
    if (search.isEmpty()) return false;
    for (auto field : fields)
      if (stringContains((c.*field)(), search)) return true;
    return false;
  };
  if (!isAdvanced(term)) return any(kSimpleFields, termValue(term, "Who"));
  // The parts are alternatives: Who "Smith" with Where "Paris" also accepts a contact in Paris of
  // another name.
  return any(kWhoFields, termValue(term, "Who")) || any(kWhatFields, termValue(term, "What")) ||
         any(kWhereFields, termValue(term, "Where"));
}

ContactList ContactsCache::search(const QVariantMap &term, const QStringList &entities) {
  updateCaches(entities);
  return heldMatches(term, entities);
}

ContactList ContactsCache::heldMatches(const QVariantMap &term, const QStringList &entities) const {
  ContactList found;
  const bool advanced = isAdvanced(term);
  for (const QString &entity : entities) {
    // cacheFor is not const, but only the const snapshot() is called on its result.
    const EntityCache *cache = const_cast<ContactsCache *>(this)->cacheFor(entity);
    if (!cache) continue;
    // Held for the whole scan, so contacts and index stay of one generation even if a refresh
    // swaps the list.
    const std::shared_ptr<const EntityCache::Snapshot> snap = cache->snapshot();
    // One flag per contact: the three marks below add up as "or", and a contact hit by several
    // groups is still given once. An entity named twice in the request does give its contacts
    // twice.
    std::vector<char> hits(static_cast<size_t>(snap->contacts.size()), 0);
    if (!advanced) {
      mark(snap->simple, termValue(term, "Who"), hits);
    } else {
      mark(snap->who, termValue(term, "Who"), hits);
      mark(snap->what, termValue(term, "What"), hits);
      mark(snap->where, termValue(term, "Where"), hits);
    }
    for (size_t i = 0; i < hits.size(); ++i)
      if (hits[i]) found.append(snap->contacts[static_cast<qsizetype>(i)]->copy());
  }
  return found;
}
