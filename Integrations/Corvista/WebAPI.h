#pragma once
// Client of a Dynamics 365 organisation's Web API (OData 4.0, API 8.2): the
// four entity sets the plug-in searches, the signed-in user, and the copy of
// a record into a Contact. Requests block the calling thread (a worker) with
// a time-out; one WebAPI serves one piece of work.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "QVIntegration/SyncHttp.h"
#include "ZEZeda/Model.h"

class Authenticator;

using Record = QJsonObject;
using RecordList = QList<Record>;

class WebAPI {
public:
  explicit WebAPI(std::shared_ptr<Authenticator> auth);

  std::shared_ptr<Authenticator> auth() const { return auth_; }

  // nullopt on failure; filter "" means none.
  std::optional<RecordList> queryAccountsWithFilter(const QString &filter = {});
  std::optional<RecordList> queryContactsWithFilter(const QString &filter = {});
  std::optional<RecordList> queryLeadsWithFilter(const QString &filter = {});
  std::optional<RecordList> querySystemUsersWithFilter(const QString &filter = {});

  // Parameters: ordered (name, value) pairs; a value is a text or a list of
  // texts (joined with ","). Every page, or nullopt when any page fails.
  using Params = QList<QPair<QString, QVariant>>;
  std::optional<RecordList> queryEntityList(const QString &entitySet, const Params &params);
  static QString makeQueryStringForParams(const Params &params);
  std::optional<QJsonObject> doGET(const QUrl &url);
  // The signed-in user's systemusers record.
  std::optional<Record> whoAmI();

  static void copyAccount(const Record &r, Contact &c, const QString &serviceURI);
  static void copyContact(const Record &r, Contact &c, const QString &serviceURI);
  static void copyLead(const Record &r, Contact &c, const QString &serviceURI);
  static void copySystemUser(const Record &r, Contact &c, const QString &serviceURI);
  static void copyAddress1(const Record &r, Contact &c);

  static QStringList columnsFor(const QString &entitySet);

  // Bounds of a query: the pages followed at most, and the time all its
  // pages may take together; and the time allowed per request. The
  // defaults let an organisation of 100,000 records through even at 500
  // records a page (the service's own page is 5,000), and stop a service
  // that pages without end.
  static constexpr int kDefaultMaxPages = 200;
  static constexpr int kDefaultMaxQueryMs = 120000;
  void setMaxPages(int pages) { maxPages_ = pages; }
  void setMaxQueryMs(int ms) { maxQueryMs_ = ms; }
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  // The last query was stopped by a bound (not by a failure).
  bool stoppedByBound() const { return stoppedByBound_; }
  // The number of GETs made (tests, diagnostics).
  int requestCount() const { return requests_; }
  // The organisation refused the access token, renewed once, again.
  bool refusedAccess() const { return refusedAccess_; }
  // Why the last failed request or query failed, an English phrase of the
  // phrase table for the user ("the answer could not be read"); "" after
  // one that did not fail.
  QString failure() const { return failure_; }

private:
  std::optional<RecordList> query(const QString &entitySet, const QString &filter);
  bool sameOrigin(const QUrl &url) const;
  SyncHttp::Response get(const QUrl &url, const QString &token);

  std::shared_ptr<Authenticator> auth_;
  int maxPages_ = kDefaultMaxPages;
  int maxQueryMs_ = kDefaultMaxQueryMs;
  bool stoppedByBound_ = false;
  int timeoutMs_ = 30000;
  int requests_ = 0;
  bool refusedAccess_ = false;
  QString failure_;
  std::nullopt_t fail(const char *reason);
};
