#include "QVIntegration/Authenticator.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "QVIntegration/SyncHttp.h"
#include "platform/HandOff.h"
#include "platform/MainQueue.h"

namespace {
// Renew this long before the endpoint's lifetime runs out.
constexpr qint64 kExpirySlackSeconds = 60;

QString newVerifier() {
  // 32 random bytes → 43 characters of base64url, within RFC 7636's 43..128.
  QByteArray bytes(32, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Token requests run here, apart from the pool the searches may fill, so
// that one is never queued behind the work that waits for it.
struct TokenPool : QThreadPool {
  TokenPool() { setMaxThreadCount(4); }
  // Destroyed at exit: a token request still running ends first.
  ~TokenPool() override { waitForDone(); }
};
// Made on first use, waited for at exit.
TokenPool *tokenPool() {
  static TokenPool pool;
  return &pool;
}

bool readInteger(const QJsonValue &v, qint64 *out) {
  if (v.isDouble()) {
    *out = static_cast<qint64>(v.toDouble());
    return true;
  }
  if (v.isString()) {
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    if (ok) *out = n;
    return ok;
  }
  return false;
}
}  // namespace

// A token request on the token pool; the caller waits for `done` as long
// as its own time-out allows, the request itself a grace period longer.
// A standard mutex and condition variable: the thread checker sees them.
struct Authenticator::PendingExchange {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool ok = false;
  std::atomic<bool> abandoned{false};
};

Authenticator::Authenticator(QString clientID, QString refreshToken, QString serviceURI, QString redirectURI)
    : clientID_(std::move(clientID)), refreshToken_(std::move(refreshToken)), serviceURI_(std::move(serviceURI)),
      redirectURI_(std::move(redirectURI)) {
  // A token request runs on the token pool with `this`, posted by whichever
  // search thread renews. Under the thread sanitizer, the ordering from this
  // construction to that request is told here as well as by the post: the
  // tool has been seen to lose it when the posting thread was one it had
  // stopped tracking (it then no longer checked that thread's own accesses
  // either). Empty in other builds.
  handOffRelease(this);
}

Authenticator::~Authenticator() {
  QMutexLocker renew(&renewMutex_);
  // Every request still out holds `this`: each is stopped and waited for.
  for (const std::shared_ptr<PendingExchange> &left : leftOver_) {
    left->abandoned = true;
    std::unique_lock lock(left->mutex);
    left->finished.wait(lock, [&left] { return left->done; });
  }
  if (!inFlight_) return;
  inFlight_->abandoned = true;
  waitForLateExchange(/*bounded=*/false);
}

bool Authenticator::lockRenewal() {
  // As long as the caller's own work allows: a search over must not queue
  // up behind a renewal and then send one of its own.
  const QDeadlineTimer own = SyncHttp::currentDeadline();
  for (;;) {
    if (renewMutex_.tryLock(20)) return true;
    if (SyncHttp::currentThreadAbandoned() || own.hasExpired()) return false;
  }
}

#define QV_SETTER(name, member)                      \
  void Authenticator::name(const QString &value) {   \
    QMutexLocker lock(&mutex_);                      \
    member = value;                                  \
  }
#define QV_GETTER(name, member)        \
  QString Authenticator::name() const { \
    QMutexLocker lock(&mutex_);        \
    return member;                     \
  }
QV_SETTER(setKAuthServerURL, authServerURL_)
QV_SETTER(setKTokenEndpointURL, tokenEndpointURL_)
QV_SETTER(setIntGUID, intGUID_)
QV_SETTER(setRedirectURI, redirectURI_)
QV_GETTER(clientID, clientID_)
QV_GETTER(kAuthServerURL, authServerURL_)
QV_GETTER(kTokenEndpointURL, tokenEndpointURL_)
QV_GETTER(intGUID, intGUID_)
QV_GETTER(serviceURI, serviceURI_)
QV_GETTER(redirectURI, redirectURI_)
QV_GETTER(refreshToken, refreshToken_)
#undef QV_SETTER
#undef QV_GETTER

void Authenticator::setServiceURI(const QString &uri) {
  QMutexLocker lock(&mutex_);
  if (uri != serviceURI_) {
    // A token is for one resource.
    accessToken_.clear();
    accessExpiry_ = {};
  }
  serviceURI_ = uri;
}

void Authenticator::setRefreshToken(const QString &token) {
  QMutexLocker lock(&mutex_);
  refreshToken_ = token;
}

bool Authenticator::grantLost() const {
  QMutexLocker lock(&mutex_);
  return !refusedRefresh_.isEmpty() && refusedRefresh_ == refreshToken_;
}

void Authenticator::setGrantLostHandler(std::function<void(const QString &)> fn) {
  QMutexLocker lock(&mutex_);
  grantLostHandler_ = std::move(fn);
}

void Authenticator::setAccessToken(const QString &token, qint64 expiresInSeconds) {
  QMutexLocker lock(&mutex_);
  accessToken_ = token;
  accessExpiry_ = QDateTime::currentDateTimeUtc().addSecs(expiresInSeconds);
}

void Authenticator::setTimeoutMs(int ms) {
  QMutexLocker lock(&mutex_);
  timeoutMs_ = ms > 0 ? ms : 30000;
}

void Authenticator::setRefreshTokenChanged(std::function<void(const QString &, const QString &)> fn) {
  QMutexLocker lock(&mutex_);
  refreshTokenChanged_ = std::move(fn);
}

bool Authenticator::authorized() const {
  QMutexLocker lock(&mutex_);
  return !refreshToken_.isEmpty();
}

QDateTime Authenticator::accessTokenExpiry() const {
  QMutexLocker lock(&mutex_);
  return accessToken_.isEmpty() ? QDateTime() : accessExpiry_;
}

QByteArray Authenticator::formValue(const QString &value) {
  // Everything but the unreserved characters is encoded, so "&", "=", "+",
  // "%", ":" and "/" stay inside the value.
  return QUrl::toPercentEncoding(value);
}

QString Authenticator::codeChallengeFor(const QString &verifier) {
  const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl Authenticator::authRequestURLWithState(const QString &state) {
  QMutexLocker lock(&mutex_);
  codeVerifier_ = newVerifier();
  QUrl url(authServerURL_);
  QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
  auto add = [&query](const char *name, const QString &value) {
    if (!query.isEmpty()) query += '&';
    query += name;
    query += '=';
    query += formValue(value);
  };
  add("response_type", QStringLiteral("code"));
  add("client_id", clientID_);
  add("redirect_uri", redirectURI_);
  add("state", state);
  add("resource", serviceURI_);
  add("code_challenge", codeChallengeFor(codeVerifier_));
  add("code_challenge_method", QStringLiteral("S256"));
  url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
  return url;
}

QByteArray Authenticator::codeRequestBody(const QString &code) const {
  QMutexLocker lock(&mutex_);
  QByteArray body = "grant_type=authorization_code&client_id=" + formValue(clientID_) + "&code=" + formValue(code) +
                    "&redirect_uri=" + formValue(redirectURI_) + "&resource=" + formValue(serviceURI_);
  if (!codeVerifier_.isEmpty()) body += "&code_verifier=" + formValue(codeVerifier_);
  return body;
}

QByteArray Authenticator::refreshRequestBody() const {
  QMutexLocker lock(&mutex_);
  return "refresh_token=" + formValue(refreshToken_) + "&client_id=" + formValue(clientID_) +
         "&grant_type=refresh_token&resource=" + formValue(serviceURI_);
}

bool Authenticator::retrieveTokensWithCode(const QString &code) {
  if (code.isEmpty()) return false;
  if (!lockRenewal()) return false;
  std::unique_lock<QMutex> renew(renewMutex_, std::adopt_lock);
  if (!waitForLateExchange()) return false;
  const bool ok = exchange(Grant::Code, codeRequestBody(code));
  QMutexLocker lock(&mutex_);
  codeVerifier_.clear();  // a verifier serves one code
  return ok;
}

bool Authenticator::refreshAccessToken() {
  if (!lockRenewal()) return false;
  std::unique_lock<QMutex> renew(renewMutex_, std::adopt_lock);
  if (!waitForLateExchange()) return false;
  if (!authorized() || grantLost()) return false;
  return exchange(Grant::Refresh, refreshRequestBody());
}

QString Authenticator::accessTokenLocked(bool *expired) const {
  *expired = accessToken_.isEmpty() || !accessExpiry_.isValid() ||
             QDateTime::currentDateTimeUtc().addSecs(kExpirySlackSeconds) >= accessExpiry_;
  return accessToken_;
}

QString Authenticator::accessToken() {
  bool expired = true;
  {
    QMutexLocker lock(&mutex_);
    const QString token = accessTokenLocked(&expired);
    if (!expired) return token;
  }
  if (!lockRenewal()) return {};
  std::unique_lock<QMutex> renew(renewMutex_, std::adopt_lock);
  // A renewal the last caller gave up on is still the one to wait for: its
  // answer may carry the chain's next refresh token.
  if (!waitForLateExchange()) return {};
  {
    // Another thread may have renewed it while this one waited.
    QMutexLocker lock(&mutex_);
    const QString token = accessTokenLocked(&expired);
    if (!expired) return token;
    if (refreshToken_.isEmpty() || refusedRefresh_ == refreshToken_) return {};
  }
  if (!exchange(Grant::Refresh, refreshRequestBody())) return {};
  QMutexLocker lock(&mutex_);
  return accessToken_;
}

QString Authenticator::accessTokenAfterRejection(const QString &rejected) {
  if (!lockRenewal()) return {};
  std::unique_lock<QMutex> renew(renewMutex_, std::adopt_lock);
  if (!waitForLateExchange()) return {};
  {
    QMutexLocker lock(&mutex_);
    bool expired = true;
    const QString token = accessTokenLocked(&expired);
    // Renewed by another caller since: that one is tried first.
    if (!expired && token != rejected) return token;
    if (refreshToken_.isEmpty() || refusedRefresh_ == refreshToken_) return {};
    accessToken_.clear();
    accessExpiry_ = {};
  }
  if (!exchange(Grant::Refresh, refreshRequestBody())) return {};
  QMutexLocker lock(&mutex_);
  return accessToken_;
}

bool Authenticator::waitForLateExchange(bool bounded) {
  leftOver_.erase(std::remove_if(leftOver_.begin(), leftOver_.end(),
                                 [](const std::shared_ptr<PendingExchange> &p) {
                                   std::lock_guard lock(p->mutex);
                                   return p->done;
                                 }),
                  leftOver_.end());
  if (!inFlight_) return true;
  bool rotates = false;
  {
    QMutexLocker lock(&mutex_);
    rotates = rotates_;
  }
  if (bounded && !rotates) {
    // An endpoint that keeps the refresh token it was sent takes it again
    // as well: a request left hanging by work that gave up does not hold
    // up the next. It still runs its course, its answer applied if it comes.
    std::lock_guard lock(inFlight_->mutex);
    if (!inFlight_->done) {
      leftOver_.push_back(std::move(inFlight_));
      return true;
    }
  }
  const QDeadlineTimer own = bounded ? SyncHttp::currentDeadline() : QDeadlineTimer(QDeadlineTimer::Forever);
  std::unique_lock lock(inFlight_->mutex);
  // In slices, so that work abandoned by its owner stops waiting at once.
  while (!inFlight_->done) {
    if (bounded && (own.hasExpired() || SyncHttp::currentThreadAbandoned())) return false;
    inFlight_->finished.wait_for(lock, std::chrono::milliseconds(20));
  }
  lock.unlock();
  inFlight_.reset();
  return true;
}

bool Authenticator::exchange(Grant grant, const QByteArray &body) {
  QUrl endpoint;
  int timeoutMs = 30000;
  int graceMs = 0;
  QString sent;
  {
    QMutexLocker lock(&mutex_);
    endpoint = QUrl(tokenEndpointURL_);
    timeoutMs = timeoutMs_;
    // A code is exchanged while the user waits: only a refresh, whose
    // answer may carry the chain's next token, is waited out.
    graceMs = grant == Grant::Refresh ? kLateAnswerGraceMs : 0;
    sent = refreshToken_;
  }
  if (!SyncHttp::isSecureOrLoopback(endpoint)) return false;
  // Work that is over sends nothing more.
  if (SyncHttp::currentThreadAbandoned() || SyncHttp::currentDeadline().hasExpired()) return false;
  auto pending = std::make_shared<PendingExchange>();
  inFlight_ = pending;
  // The request outlives the caller's wait by the grace period; its answer
  // is applied whenever it comes, the caller still waiting or not. The
  // destructor waits for it, so `this` stays valid.
  GlobalQueue::postTo(tokenPool(), [this, pending, grant, endpoint, body, sent, total = timeoutMs + graceMs] {
    handOffAcquire(this);
    bool ok = false;
    {
      SyncHttp::AbandonScope scope(&pending->abandoned);
      const SyncHttp::Response reply = SyncHttp::post(
          endpoint, {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}, body,
          total);
      if (reply.ok) ok = applyAnswer(grant, reply.body, sent);
    }
    std::lock_guard lock(pending->mutex);
    pending->done = true;
    pending->ok = ok;
    pending->finished.notify_all();
  });
  // The caller's own deadline (a search's) bounds the wait too; the
  // request itself still runs its course for the token it may carry.
  if (const QDeadlineTimer own = SyncHttp::currentDeadline(); !own.isForever())
    timeoutMs = int(std::clamp<qint64>(own.remainingTime(), 0, timeoutMs));
  std::unique_lock lock(pending->mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // In slices, so that work abandoned by its owner stops waiting at once.
  while (!pending->done && std::chrono::steady_clock::now() < deadline && !SyncHttp::currentThreadAbandoned())
    pending->finished.wait_for(lock, std::chrono::milliseconds(20));
  if (!pending->done) return false;  // left to finish on its own
  const bool ok = pending->ok;
  lock.unlock();
  inFlight_.reset();
  return ok;
}

bool Authenticator::applyAnswer(Grant grant, const QByteArray &body, const QString &sent) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonObject answer = document.object();
  const QString refresh = answer.value(QStringLiteral("refresh_token")).toString();

  std::function<void(const QString &, const QString &)> changed;
  QString instanceId;
  bool refreshReplaced = false;
  if (grant == Grant::Refresh && !refresh.isEmpty()) {
    // Kept whatever else the answer says: a rotating endpoint has retired
    // the token that was sent the moment it made this one.
    QMutexLocker lock(&mutex_);
    if (refresh != refreshToken_) {
      refreshToken_ = refresh;
      refreshReplaced = true;
      rotates_ = true;
      changed = refreshTokenChanged_;
      instanceId = intGUID_;
    }
  }
  if (refreshReplaced && changed) changed(instanceId, refresh);

  if (answer.contains(QStringLiteral("error"))) {
    // The grant itself is gone (revoked, expired, replaced by a newer
    // sign-in): sending the same token again only collects refusals.
    if (grant == Grant::Refresh && !refreshReplaced &&
        answer.value(QStringLiteral("error")).toString() == u"invalid_grant") {
      std::function<void(const QString &)> lost;
      QString id;
      {
        QMutexLocker lock(&mutex_);
        // Only while the refused token is still the one held.
        if (sent == refreshToken_ && refusedRefresh_ != refreshToken_) {
          // An access token held still serves until it expires or is refused.
          refusedRefresh_ = refreshToken_;
          lost = grantLostHandler_;
          id = intGUID_;
        }
      }
      if (lost) lost(id);
    }
    return false;
  }
  // Without an access token the answer is of no use, whatever it says.
  const QString access = answer.value(QStringLiteral("access_token")).toString();
  if (access.isEmpty()) return false;
  qint64 expiresIn = 0;
  readInteger(answer.value(QStringLiteral("expires_in")), &expiresIn);
  QMutexLocker lock(&mutex_);
  if (grant == Grant::Code) refreshToken_ = refresh;
  accessToken_ = access;
  accessExpiry_ = QDateTime::currentDateTimeUtc().addSecs(expiresIn);
  return true;
}
