#pragma once
// The per-instance cache of a Dynamics 365 organisation's accounts,
// contacts, leads and users, for searches that do not go to the service.
// An entity list is fetched in full when it is stale (no fetch yet, or an
// hour old) by the search that finds it so; a failed fetch keeps the list
// held and is retried a minute later. Lists are immutable snapshots with a
// case-folded index, so searches on many threads run without locks held
// while matching; found contacts are handed out as copies.
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <string>
#include <vector>

#include "ZEZeda/Model.h"

#include "WebAPI.h"

class Authenticator;
class Clock;

class EntityCache {
public:
  // One fetched list with its search index.
  struct Snapshot {
    ContactList contacts;
    // Per match group (simple; advanced Who, What, Where): the case-folded
    // UTF-8 fields of every contact, one segment per contact.
    struct Index {
      std::string text;
      std::vector<quint32> starts;  // segment offsets, one per contact
    };
    Index simple, who, what, where;
  };

  static constexpr qint64 kStaleSeconds = 3600;

  std::shared_ptr<const Snapshot> snapshot() const;
  ContactList cache() const;
  QDateTime lastCache() const;
  // Stale (never fetched, or kStaleSeconds or more ago) and no failed fetch
  // within the last retryAfterFailure seconds.
  bool needUpdate(const QDateTime &now, qint64 retryAfterFailure) const;
  void updateWithArray(const ContactList &contacts, const QDateTime &now);
  // A failed fetch; with retryAfterSeconds, the next fetch waits at least
  // that long (a bound stopped it: an immediate retry would stop again).
  void noteFailure(const QDateTime &now, qint64 retryAfterSeconds = 0);

  QMutex fetchMutex;  // one fetch of the list at a time

  static std::shared_ptr<const Snapshot> makeSnapshot(const ContactList &contacts);

private:
  mutable QMutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_ = std::make_shared<Snapshot>();
  QDateTime lastCache_;
  QDateTime lastFailure_;
  qint64 failureRetryAfter_ = 0;
};

class ContactsCache {
public:
  explicit ContactsCache(std::shared_ptr<Authenticator> auth);

  std::shared_ptr<Authenticator> auth() const { return auth_; }

  // Refreshes the stale lists among entities, then gives copies of the
  // matching contacts in the order of entities, then of each list.
  ContactList search(const QVariantMap &term, const QStringList &entities);
  // The same matching over the lists held now, refreshing none.
  ContactList heldMatches(const QVariantMap &term, const QStringList &entities) const;
  void updateCaches(const QStringList &entities);
  // Some list among entities would be fetched by updateCaches now.
  bool anyStale(const QStringList &entities);

  EntityCache *cacheFor(const QString &entity);
  // The matching test of one contact (what the index answers in bulk).
  static bool contactMatches(const Contact &contact, const QVariantMap &term);
  static bool stringContains(const QString &field, const QString &search);

  // The time source for staleness (the application's clock by default).
  void setClock(const Clock *clock) { clock_ = clock; }
  // Applied to the WebAPI of each refresh.
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  void setMaxPages(int pages) { maxPages_ = pages; }
  void setMaxQueryMs(int ms) { maxQueryMs_ = ms; }
  // How long a list whose fetch a bound stopped keeps its old contents.
  static constexpr qint64 kRetryAfterBoundSeconds = 900;
  // How long after a failed fetch a list is fetched again.
  static constexpr qint64 kRetryAfterFailureSeconds = 60;

private:
  void refresh(const QString &entity, EntityCache &cache, WebAPI &api);
  QDateTime now() const;

  std::shared_ptr<Authenticator> auth_;
  EntityCache accountsCache_, contactsCache_, leadsCache_, usersCache_;
  const Clock *clock_ = nullptr;
  int timeoutMs_ = 30000;
  int maxPages_ = WebAPI::kDefaultMaxPages;
  int maxQueryMs_ = WebAPI::kDefaultMaxQueryMs;
};
