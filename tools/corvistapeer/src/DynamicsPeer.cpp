/*
 * Answers OAuth sign-in, token and Web API requests from records and token lists held in memory. A
 * request enters through handle(), which asks the override first and then picks authorize(),
 * token() or data() by path. authorize() hands out a code, token() trades it or a refresh token
 * for an access token, and data() serves records to bearers of such a token. The answers are made
 * on the server's thread while setters may run on another, so the shared state is guarded by
 * mutex_. That mutex is not recursive: issueTokens(), strictRefresh() and endlessPage() expect it
 * to be held, while issuedFor() takes it itself.
 */
#include "corvistapeer/DynamicsPeer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

namespace CorvistaPeer {

namespace {
HttpResponse odataError(int status, const QString &code, const QString &message) {
  return HttpResponse::json(
      QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                 QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}})
          .toJson(QJsonDocument::Compact),
      status);
}

// Reads a form-encoded body. Items without "=" are skipped, and the last of several equal names
// wins.
QMap<QString, QString> formFields(const QByteArray &body) {
  QMap<QString, QString> fields;
  for (const QByteArray &item : body.split('&')) {
    const qsizetype eq = item.indexOf('=');
    if (eq < 0) continue;
    QByteArray value = item.mid(eq + 1);
    // Has to come before percent decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a
    // b+c".
    value.replace('+', ' ');
    fields.insert(QUrl::fromPercentEncoding(item.left(eq)), QUrl::fromPercentEncoding(value));
  }
  return fields;
}

// Any "contains(field, 'text')" of an "or" filter holds (case ignored).
bool matchesFilter(const QJsonObject &record, const QString &filter) {
  if (filter.isEmpty()) return true;
  // The quoted part accepts doubled quotes, the OData way to write one quote: contains(fullname,
  // 'O''Neil') searches for O'Neil. A filter that is not empty but holds no such term matches no
  // record, and a field that is missing or no string never matches.
  static const QRegularExpression condition(QStringLiteral("contains\\((\\w+), '((?:[^']|'')*)'\\)"));
  auto it = condition.globalMatch(filter);
  while (it.hasNext()) {
    const auto m = it.next();
    QString text = m.captured(2);
    text.replace(QStringLiteral("''"), QStringLiteral("'"));
    const QJsonValue v = record.value(m.captured(1));
    if (v.isString() && v.toString().contains(text, Qt::CaseInsensitive)) return true;
  }
  return false;
}
}  // namespace

DynamicsPeer::DynamicsPeer() = default;

QString DynamicsPeer::defaultFixtureFolder() { return QStringLiteral(CORVISTAPEER_FIXTURES); }

// Stops at the first file that is missing or is no JSON array; the sets read before it stay
// loaded.
bool DynamicsPeer::loadFixtures(const QString &folder) {
  for (const char *set : {"accounts", "contacts", "leads", "systemusers"}) {
    QFile f(QDir(folder).filePath(QLatin1String(set) + QStringLiteral(".json")));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isArray()) return false;
    setRecords(QLatin1String(set), doc.array());
  }
  return true;
}

void DynamicsPeer::setRecords(const QString &entitySet, const QJsonArray &records) {
  QMutexLocker lock(&mutex_);
  records_.insert(entitySet, records);
  // The first user becomes the signed-in one only while none is chosen, so an earlier
  // setSignedInUser() wins and a later reload of the users does not change who WhoAmI names.
  if (entitySet == u"systemusers" && signedInUser_.isEmpty() && !records.isEmpty())
    signedInUser_ = records.first().toObject().value(QStringLiteral("systemuserid")).toString();
}

// The handler keeps a pointer to this peer and is called on the server's thread, so the peer must
// stay in place while the server runs.
bool DynamicsPeer::start(quint16 port, const QSslCertificate &cert, const QSslKey &key) {
  return server_.start([this](const HttpRequest &r) { return handle(r); }, port, cert, key);
}

void DynamicsPeer::setPageSize(int n) { QMutexLocker l(&mutex_); pageSize_ = n; }
void DynamicsPeer::setRotateRefreshTokens(bool on) { QMutexLocker l(&mutex_); rotate_ = on; }
void DynamicsPeer::setExpiresInAsText(bool on) { QMutexLocker l(&mutex_); expiresAsText_ = on; }
void DynamicsPeer::setSignedInUser(const QString &id) { QMutexLocker l(&mutex_); signedInUser_ = id; }
void DynamicsPeer::addRefreshToken(const QString &token) { QMutexLocker l(&mutex_); refreshTokens_ << token; }
// The function may return nullopt to let the normal answer through; an empty function switches the
// override off.
void DynamicsPeer::setOverride(std::function<std::optional<HttpResponse>(const HttpRequest &)> fn) {
  QMutexLocker l(&mutex_);
  override_ = std::move(fn);
}
QStringList DynamicsPeer::issuedAccessTokens() const { QMutexLocker l(&mutex_); return accessTokens_; }
void DynamicsPeer::setAccessTokenLifetime(int seconds) { QMutexLocker l(&mutex_); accessLifetime_ = seconds; }
void DynamicsPeer::setRevokeChainOnReuse(bool on) { QMutexLocker l(&mutex_); revokeChainOnReuse_ = on; }
// Takes a copy of the tokens issued so far: those are refused from now on, while a token issued
// later works again.
void DynamicsPeer::revokeAccessTokens() { QMutexLocker l(&mutex_); revokedAccessTokens_ = accessTokens_; }
void DynamicsPeer::setRefuseAllBearers(bool on) { QMutexLocker l(&mutex_); refuseAllBearers_ = on; }
void DynamicsPeer::setRefreshRefusedAfterRotation(const QString &error) {
  QMutexLocker l(&mutex_);
  refusedAfterRotation_ = error;
}
void DynamicsPeer::setRefreshAnswerDelayMs(int ms) { QMutexLocker l(&mutex_); refreshDelayMs_ = ms; }
void DynamicsPeer::setEndlessPaging(bool on) { QMutexLocker l(&mutex_); endlessPaging_ = on; }
void DynamicsPeer::setOneGrantPerUser(bool on) { QMutexLocker l(&mutex_); oneGrantPerUser_ = on; }
int DynamicsPeer::refusedRefreshCount() const { QMutexLocker l(&mutex_); return refusedRefreshes_; }

// Filtered from the server's log on each call, so refused requests and those the override answered
// are included.
QList<HttpRequest> DynamicsPeer::tokenRequests() const {
  QList<HttpRequest> out;
  for (const HttpRequest &r : const_cast<LoopbackHttpServer &>(server_).requests())
    if (r.path.endsWith(QStringLiteral("/oauth2/token"))) out << r;
  return out;
}

QList<HttpRequest> DynamicsPeer::dataRequests() const {
  QList<HttpRequest> out;
  for (const HttpRequest &r : const_cast<LoopbackHttpServer &>(server_).requests())
    if (r.path.startsWith(QStringLiteral("/api/data/"))) out << r;
  return out;
}

// Called on the server's thread for each logged request.
HttpResponse DynamicsPeer::handle(const HttpRequest &request) {
  std::function<std::optional<HttpResponse>(const HttpRequest &)> fn;
  {
    // The override is copied under the lock but called without it, so that it may use this peer's
    // own setters and getters without a deadlock.
    QMutexLocker l(&mutex_);
    fn = override_;
  }
  if (fn)
    if (std::optional<HttpResponse> r = fn(request)) return *r;
  if (request.path == u"/common/oauth2/authorize") return authorize(request);
  if (request.path == u"/common/oauth2/token") return token(request);
  if (request.path.startsWith(QStringLiteral("/api/data/v8.2/"))) {
    // data() takes and releases the lock itself, so it has to be finished before the lock is taken
    // here for the drip settings.
    HttpResponse answer = data(request);
    QMutexLocker l(&mutex_);
    // Compares the whole rest of the path: with "systemusers" in the list the set itself drips,
    // but a single systemusers(id) or WhoAmI does not. Error answers for a listed set drip as
    // well.
    if (dripMs_ > 0 && drippingSets_.contains(request.path.mid(QStringLiteral("/api/data/v8.2/").size())))
      answer.dripMs = dripMs_;
    return answer;
  }
  return HttpResponse{404, "text/plain", "not found", {}, false};
}

void DynamicsPeer::setDrippingEntitySets(const QStringList &sets, int msPerByte) {
  QMutexLocker l(&mutex_);
  drippingSets_ = sets;
  dripMs_ = msPerByte;
}

// Signs in without asking anyone: a well-formed request is sent straight back to its redirect
// address with a fresh code. Only http redirects are accepted, as used by a client that listens on
// loopback.
HttpResponse DynamicsPeer::authorize(const HttpRequest &request) {
  const QString redirect = request.queryValue(QStringLiteral("redirect_uri"));
  const QString state = request.queryValue(QStringLiteral("state"));
  const QUrl target(redirect);
  if (request.queryValue(QStringLiteral("response_type")) != u"code" || !target.isValid() ||
      target.scheme() != u"http")
    return HttpResponse{400, "text/plain", "bad authorisation request", {}, false};
  QString code;
  {
    QMutexLocker l(&mutex_);
    code = QStringLiteral("C%1").arg(++counter_);
    // Kept for token(), which compares the redirect as exact text and checks the challenge. A
    // request without a challenge stores an empty one, which switches that check off.
    codeChallenges_.insert(code, request.queryValue(QStringLiteral("code_challenge")));
    codeRedirects_.insert(code, redirect);
  }
  const QByteArray location = redirect.toUtf8() + "/?code=" + QUrl::toPercentEncoding(code) +
                              "&state=" + QUrl::toPercentEncoding(state);
  return HttpResponse::redirect(location);
}

// Needs the lock held and issuingFor_ set by token(). One counter numbers codes, access tokens,
// refresh tokens and chains, so no number is used twice.
QJsonObject DynamicsPeer::issueTokens(bool withRefresh, const QString &refreshToken) {
  const QString access = QStringLiteral("AT%1").arg(++counter_);
  accessTokens_ << access;
  // Remembers which resource the token was asked for; issuedFor() compares it when another peer
  // relies on this one as its issuer.
  tokenResources_.insert(access, issuingFor_);
  QJsonObject answer{{QStringLiteral("token_type"), QStringLiteral("Bearer")},
                     {QStringLiteral("access_token"), access}};
  // Some identity services send this number as a JSON string; the switch lets a client be tried
  // with both forms.
  answer.insert(QStringLiteral("expires_in"),
                expiresAsText_ ? QJsonValue(QString::number(accessLifetime_)) : QJsonValue(accessLifetime_));
  // Without a refresh token in the answer, the client has to go on using the one it has. The check
  // for an existing entry keeps the list free of duplicates, so one removal is enough to retire a
  // token.
  if (withRefresh) {
    answer.insert(QStringLiteral("refresh_token"), refreshToken);
    if (!refreshTokens_.contains(refreshToken)) refreshTokens_ << refreshToken;
  }
  return answer;
}

HttpResponse DynamicsPeer::token(const HttpRequest &request) {
  const QMap<QString, QString> form = formFields(request.body);
  const QString grant = form.value(QStringLiteral("grant_type"));
  auto bad = [](const char *error) {
    return HttpResponse::json(QByteArray("{\"error\":\"") + error + "\",\"error_description\":\"refused by peer\"}",
                              400);
  };
  // Held to the end of the method: issuingFor_ passes the resource to issueTokens() through a
  // member, and a second request must not change it in between.
  QMutexLocker l(&mutex_);
  issuingFor_ = form.value(QStringLiteral("resource"));
  if (grant == u"authorization_code") {
    const QString code = form.value(QStringLiteral("code"));
    if (!codeChallenges_.contains(code)) return bad("invalid_grant");
    // take() uses the code up before the checks below, so a failed exchange burns it and a second
    // try gets invalid_grant.
    const QString challenge = codeChallenges_.take(code);
    const QString redirect = codeRedirects_.take(code);
    if (redirect != form.value(QStringLiteral("redirect_uri"))) return bad("invalid_grant");
    if (!challenge.isEmpty()) {
      // This is the S256 method of PKCE: the SHA-256 of the verifier, in URL-safe base64 without
      // padding (43 characters), must equal the challenge sent to authorize().
      const QByteArray digest = QCryptographicHash::hash(form.value(QStringLiteral("code_verifier")).toLatin1(),
                                                         QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
      if (QString::fromLatin1(digest) != challenge) return bad("invalid_grant");
    }
    // A new sign-in ends the earlier grants. This has to happen before issueTokens(), or the new
    // access token would be in the revoked copy too.
    if (oneGrantPerUser_) {
      refreshTokens_.clear();
      revokedAccessTokens_ = accessTokens_;
    }
    const QString refresh = QStringLiteral("RT%1").arg(++counter_);
    return HttpResponse::json(QJsonDocument(issueTokens(true, refresh)).toJson(QJsonDocument::Compact));
  }
  if (grant == u"refresh_token") {
    const QString refresh = form.value(QStringLiteral("refresh_token"));
    if (!refreshTokens_.contains(refresh)) {
      ++refusedRefreshes_;
      // Only strictRefresh() fills the retired list, so a token the peer has never seen is refused
      // without harm to other grants. Example: RT2 was replaced by RT4 and that by RT6; showing
      // RT2 again also removes RT6, and the client must sign in anew. Access tokens already issued
      // stay valid.
      if (revokeChainOnReuse_ && retiredRefreshTokens_.contains(refresh)) {
        // Someone holds a copy of the chain: none of it is trusted any more.
        const int chain = chainOf_.value(refresh, -1);
        for (auto it = chainOf_.cbegin(); it != chainOf_.cend(); ++it)
          if (it.value() == chain) refreshTokens_.removeAll(it.key());
      }
      return bad("invalid_grant");
    }
    HttpResponse answer;
    // nullopt means that no strict setting is active, and one of the two simpler ways below
    // applies.
    if (std::optional<HttpResponse> strict = strictRefresh(refresh)) {
      answer = *strict;
    } else if (rotate_) {
      refreshTokens_.removeAll(refresh);
      answer = HttpResponse::json(
          QJsonDocument(issueTokens(true, QStringLiteral("RT%1").arg(++counter_))).toJson(QJsonDocument::Compact));
    } else {
      // Without rotation the same refresh token stays accepted and the answer carries no new one.
      answer = HttpResponse::json(QJsonDocument(issueTokens(false, {})).toJson(QJsonDocument::Compact));
    }
    // Set only for a refresh token that was accepted, including one that strictRefresh() answers
    // with an error; an unknown token is refused at once. The server does the waiting, so the lock
    // is not held meanwhile.
    answer.delayMs = refreshDelayMs_;
    return answer;
  }
  return bad("unsupported_grant_type");
}

std::optional<HttpResponse> DynamicsPeer::strictRefresh(const QString &refresh) {
  // Called with the lock held, for a refresh token the peer accepts.
  if (!rotate_ || (refusedAfterRotation_.isEmpty() && refreshDelayMs_ <= 0 && !revokeChainOnReuse_)) return std::nullopt;
  // A token seen for the first time starts a chain, and its successors inherit the number. On a
  // new peer, refreshing a preset token gives chain 1, then RT2 as the successor and AT3 as the
  // access token.
  const int chain = chainOf_.contains(refresh) ? chainOf_.value(refresh) : ++counter_;
  chainOf_.insert(refresh, chain);
  refreshTokens_.removeAll(refresh);
  retiredRefreshTokens_ << refresh;
  const QString next = QStringLiteral("RT%1").arg(++counter_);
  chainOf_.insert(next, chain);
  // Refuses the request although the token has already been rotated. The successor is named in the
  // error body and is the only one still accepted, so a client that ignores it there loses its
  // grant. It is registered here because issueTokens() is not called on this path.
  if (!refusedAfterRotation_.isEmpty()) {
    refreshTokens_ << next;
    const QJsonObject answer{{QStringLiteral("error"), refusedAfterRotation_},
                             {QStringLiteral("error_description"), QStringLiteral("refused by peer")},
                             {QStringLiteral("refresh_token"), next}};
    return HttpResponse::json(QJsonDocument(answer).toJson(QJsonDocument::Compact), 400);
  }
  return HttpResponse::json(QJsonDocument(issueTokens(true, next)).toJson(QJsonDocument::Compact));
}

HttpResponse DynamicsPeer::endlessPage(const HttpRequest &request, const QString &resource) {
  // One record a page, each naming the next, for ever.
  const int skip = request.queryValue(QStringLiteral("$skiptoken")).toInt();
  const QJsonObject record{{QStringLiteral("@odata.etag"), QStringLiteral("W/\"%1\"").arg(skip + 1)},
                           {QStringLiteral("fullname"), QStringLiteral("Page %1").arg(skip + 1)}};
  const QString next = baseUrl() + QStringLiteral("/api/data/v8.2/") + resource +
                       QStringLiteral("?$skiptoken=") + QString::number(skip + 1);
  const QJsonObject answer{{QStringLiteral("value"), QJsonArray{record}}, {QStringLiteral("@odata.nextLink"), next}};
  return HttpResponse::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// The issuer is not owned and must outlive its use here; null brings back this peer's own tokens.
void DynamicsPeer::setTokenIssuer(const DynamicsPeer *issuer) {
  QMutexLocker l(&mutex_);
  issuer_ = issuer;
}

// Called by this peer, or by another that has it as issuer; each peer locks only its own mutex. An
// empty resource skips the comparison of what the token was made for.
bool DynamicsPeer::issuedFor(const QString &accessToken, const QString &resource) const {
  QMutexLocker l(&mutex_);
  if (!accessTokens_.contains(accessToken) || revokedAccessTokens_.contains(accessToken)) return false;
  if (resource.isEmpty()) return true;
  QString made = tokenResources_.value(accessToken);
  while (made.endsWith(QLatin1Char('/'))) made.chop(1);
  return made == resource;
}

HttpResponse DynamicsPeer::data(const HttpRequest &request) {
  const QByteArray auth = request.headers.value("authorization");
  // Cuts off the seven characters of "Bearer "; whether they really were that is checked below,
  // before the result counts.
  const QString bearer = QString::fromLatin1(auth.mid(7));
  const DynamicsPeer *issuer = nullptr;
  {
    // The lock is let go again before issuedFor(), which locks the same mutex when this peer is
    // its own issuer.
    QMutexLocker l(&mutex_);
    issuer = issuer_;
  }
  // A token of another identity service counts only when it was made for
  // this organisation.
  const bool issued = issuer ? issuer->issuedFor(bearer, baseUrl()) : issuedFor(bearer, {});
  QMutexLocker l(&mutex_);
  if (!auth.startsWith("Bearer ") || !issued || refuseAllBearers_ || revokedAccessTokens_.contains(bearer))
    return odataError(401, QStringLiteral("0x80072560"), QStringLiteral("The user is not authenticated."));
  const QString resource = request.path.mid(QStringLiteral("/api/data/v8.2/").size());
  // Endless paging applies only to loaded sets, so WhoAmI, single users and unknown names are
  // answered as usual.
  if (endlessPaging_ && records_.contains(resource)) return endlessPage(request, resource);
  if (resource == u"WhoAmI")
    return HttpResponse::json(QJsonDocument(QJsonObject{{QStringLiteral("UserId"), signedInUser_},
                                                        {QStringLiteral("BusinessUnitId"), QStringLiteral("b1")},
                                                        {QStringLiteral("OrganizationId"), QStringLiteral("o1")}})
                                  .toJson(QJsonDocument::Compact));
  static const QRegularExpression single(QStringLiteral("^systemusers\\(([^)]*)\\)$"));
  // Must come before the lookup of sets, where "systemusers(id)" would be an unknown name. The id
  // is compared exactly, case included.
  if (const auto m = single.match(resource); m.hasMatch()) {
    for (const QJsonValue &v : records_.value(QStringLiteral("systemusers")))
      if (v.toObject().value(QStringLiteral("systemuserid")).toString() == m.captured(1))
        return HttpResponse::json(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return odataError(404, QStringLiteral("0x80040217"), QStringLiteral("systemuser does not exist"));
  }
  // A set that was loaded with no records is still known and gives an empty page, not this error.
  if (!records_.contains(resource))
    return odataError(404, QStringLiteral("0x8006088a"), QStringLiteral("Resource not found for the segment."));

  const QStringList select = request.queryValue(QStringLiteral("$select")).split(QLatin1Char(','), Qt::SkipEmptyParts);
  const QString filter = request.queryValue(QStringLiteral("$filter"));
  const int skip = request.queryValue(QStringLiteral("$skiptoken")).toInt();
  QJsonArray matching;
  for (const QJsonValue &v : records_.value(resource))
    if (matchesFilter(v.toObject(), filter)) matching.append(v);
  // Zero or less means everything on one page.
  const int size = pageSize_ > 0 ? pageSize_ : static_cast<int>(matching.size());
  QJsonArray page;
  // With five matches and a page size of 2, the pages start at 0, 2 and 4. The first two link on,
  // since 2 and 4 are less than 5; the last holds one record and has no link, since 4 + 2 is not
  // less than 5.
  for (int i = skip; i < matching.size() && i < skip + size; ++i) {
    const QJsonObject full = matching.at(i).toObject();
    QJsonObject out{{QStringLiteral("@odata.etag"), QStringLiteral("W/\"%1\"").arg(i + 1)}};
    // A chosen column that the record lacks is returned as null instead of being left out. With no
    // $select the record goes out just as it was loaded, without the added etag.
    for (const QString &column : select) out.insert(column, full.contains(column) ? full.value(column) : QJsonValue());
    if (select.isEmpty()) out = full;
    page.append(out);
  }
  QJsonObject answer{{QStringLiteral("@odata.context"), baseUrl() + QStringLiteral("/api/data/v8.2/$metadata#") + resource},
                     {QStringLiteral("value"), page}};
  if (skip + size < matching.size()) {
    // The next link repeats the query in its raw, still encoded form, so filter and columns hold
    // on later pages too. The old $skiptoken is dropped in both spellings, or queryValue() would
    // find it first and the client would get the same page for ever.
    QByteArray query;
    for (const QByteArray &item : request.rawQuery.split('&'))
      if (!item.isEmpty() && !item.startsWith("%24skiptoken=") && !item.startsWith("$skiptoken="))
        query += item + '&';
    query += "$skiptoken=" + QByteArray::number(skip + size);
    answer.insert(QStringLiteral("@odata.nextLink"),
                  baseUrl() + QStringLiteral("/api/data/v8.2/") + resource + QLatin1Char('?') + QString::fromLatin1(query));
  }
  return HttpResponse::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

}  // namespace CorvistaPeer
