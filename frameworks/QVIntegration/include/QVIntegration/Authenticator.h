#pragma once
// OAuth 2.0 client state of one integration instance: authorisation-code
// grant with PKCE (S256) and a loopback redirect, access tokens renewed with
// the refresh token. Thread-safe: searches on several threads share one
// authenticator; a renewal runs once while the others wait for it.
//
// Tokens never reach a log; token requests use SyncHttp (time-out, no
// redirects) and go only to an https endpoint or one on this machine.
#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class Authenticator {
public:
  Authenticator(QString clientID, QString refreshToken, QString serviceURI, QString redirectURI);
  // Waits for a token request still out (abandoned first).
  ~Authenticator();
  Authenticator(const Authenticator &) = delete;
  Authenticator &operator=(const Authenticator &) = delete;

  void setKAuthServerURL(const QString &url);
  void setKTokenEndpointURL(const QString &url);
  void setIntGUID(const QString &instanceId);
  void setServiceURI(const QString &uri);
  void setRedirectURI(const QString &uri);
  void setRefreshToken(const QString &token);
  void setAccessToken(const QString &token, qint64 expiresInSeconds);
  void setTimeoutMs(int ms);
  // Called (on the exchanging thread) when the token endpoint hands out a
  // new refresh token in place of the one held.
  void setRefreshTokenChanged(std::function<void(const QString &instanceId, const QString &token)> fn);

  QString clientID() const;
  QString kAuthServerURL() const;
  QString kTokenEndpointURL() const;
  QString intGUID() const;
  QString serviceURI() const;
  QString redirectURI() const;
  QString refreshToken() const;
  // Holds a refresh token.
  bool authorized() const;
  // The token endpoint refused the held refresh token (invalid_grant): no
  // refresh is sent with it again; only a new sign-in (a different refresh
  // token) helps.
  bool grantLost() const;
  // Called (on the exchanging thread) once when the grant is lost.
  void setGrantLostHandler(std::function<void(const QString &instanceId)> fn);
  // When the held access token expires (invalid when there is none).
  QDateTime accessTokenExpiry() const;

  // The authorisation endpoint's URL for a code request with this state:
  // client id, redirect and service URIs, and a new PKCE challenge whose
  // verifier the next retrieveTokensWithCode sends.
  QUrl authRequestURLWithState(const QString &state);

  // Exchanges an authorisation code; true when the endpoint gave an access
  // token (and then also the refresh token it gave, or none). Failures
  // leave the tokens as they were.
  bool retrieveTokensWithCode(const QString &code);
  // A new access token from the refresh token; a refresh token in the
  // answer replaces the held one.
  bool refreshAccessToken();
  // A valid access token, renewed first when there is none or it is about
  // to expire; "" when none can be had.
  QString accessToken();
  // A new access token after the service refused `rejected`: renewed once,
  // unless another caller has renewed it since; "" when none can be had.
  QString accessTokenAfterRejection(const QString &rejected);

  // The form bodies of the two token requests (what is POSTed).
  QByteArray codeRequestBody(const QString &code) const;
  QByteArray refreshRequestBody() const;

  // PKCE S256: base64url(SHA-256(verifier)) without padding.
  static QString codeChallengeFor(const QString &verifier);
  static QByteArray formValue(const QString &value);

private:
  // How long a token request is kept open after the caller has given up on
  // it: a late answer still delivers the refresh token it carries, which
  // the endpoint may already have put in place of the one sent.
  static constexpr int kLateAnswerGraceMs = 30000;
  enum class Grant { Code, Refresh };
  struct PendingExchange;
  bool exchange(Grant grant, const QByteArray &body);
  // sent: the refresh token a refresh presented.
  bool applyAnswer(Grant grant, const QByteArray &body, const QString &sent);
  // Called with renewMutex_ held: a token request the last caller gave up
  // on has ended (and its answer is applied) before the next one is sent.
  // Bounded by the calling thread's deadline and abandon flag (false: it
  // has not ended by then, and nothing may be sent).
  bool waitForLateExchange(bool bounded = true);
  // Takes renewMutex_ within the calling thread's deadline and abandon flag.
  bool lockRenewal();
  QString accessTokenLocked(bool *expired) const;

  mutable QMutex mutex_;   // the state below
  QMutex renewMutex_;      // one renewal at a time
  QString clientID_, refreshToken_, serviceURI_, redirectURI_;
  QString authServerURL_, tokenEndpointURL_, intGUID_;
  QString accessToken_;
  QDateTime accessExpiry_;
  QString codeVerifier_;
  int timeoutMs_ = 30000;
  std::shared_ptr<PendingExchange> inFlight_;  // under renewMutex_
  // Requests of an endpoint that does not rotate, given up on and not
  // waited for by the next renewal (under renewMutex_).
  std::vector<std::shared_ptr<PendingExchange>> leftOver_;
  // The endpoint has handed out a new refresh token in place of the one
  // sent: a renewal given up on may carry the chain's next token, and the
  // next renewal waits for it rather than present a retired one.
  bool rotates_ = false;
  std::function<void(const QString &, const QString &)> refreshTokenChanged_;
  std::function<void(const QString &)> grantLostHandler_;
  QString refusedRefresh_;  // the refresh token the endpoint refused
};
