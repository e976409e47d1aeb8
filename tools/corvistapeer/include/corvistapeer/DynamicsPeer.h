#pragma once
// A stand-in for the two services the Dynamics 365 plug-in talks to, on one
// loopback server: the identity service's authorisation and token endpoints
// (authorisation code with PKCE S256, refresh token) and an organisation's
// Web API (OData entity sets from JSON fixtures with server-driven paging,
// "contains(...) or ..." filters, WhoAmI and systemusers(id)).
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <functional>
#include <optional>

#include "corvistapeer/LoopbackHttpServer.h"

namespace CorvistaPeer {

class DynamicsPeer {
public:
  DynamicsPeer();

  // Loads accounts.json, contacts.json, leads.json and systemusers.json
  // (each a JSON list of records) from folder; false when one is unreadable.
  bool loadFixtures(const QString &folder);
  void setRecords(const QString &entitySet, const QJsonArray &records);
  // The fixtures that ship with the peer.
  static QString defaultFixtureFolder();

  bool start(quint16 port = 0, const QSslCertificate &cert = QSslCertificate(), const QSslKey &key = QSslKey());
  void stop() { server_.stop(); }
  QString baseUrl() const { return server_.baseUrl(); }
  QString authorizeUrl() const { return baseUrl() + QStringLiteral("/common/oauth2/authorize"); }
  QString tokenUrl() const { return baseUrl() + QStringLiteral("/common/oauth2/token"); }
  LoopbackHttpServer &server() { return server_; }

  // Records per page (server-driven paging); 0: all on one page.
  void setPageSize(int n);
  // Gives a new refresh token with each refresh answer.
  void setRotateRefreshTokens(bool on);
  // Answers "expires_in" as a text (as the identity service does) or a number.
  void setExpiresInAsText(bool on);
  // The user WhoAmI names (a systemusers record id).
  void setSignedInUser(const QString &systemUserId);
  // Tried before the peer's own routes; an answer replaces them.
  void setOverride(std::function<std::optional<HttpResponse>(const HttpRequest &)> fn);

  // Refresh tokens the peer has issued and still accepts.
  void addRefreshToken(const QString &token);

  // Strict behaviours of real identity services and organisations.
  // The lifetime handed out with access tokens (3599 unless set).
  void setAccessTokenLifetime(int seconds);
  // With rotation: a retired refresh token presented again revokes every
  // token of its chain (reuse detection).
  void setRevokeChainOnReuse(bool on);
  // Every access token handed out so far is refused with a 401 from now on.
  void revokeAccessTokens();
  // Every bearer token is refused with a 401 (an organisation that has
  // withdrawn the user's access).
  void setRefuseAllBearers(bool on);
  // Refresh answers rotate the token and carry the new one, but refuse the
  // request with this error and give no access token ("" : off).
  void setRefreshRefusedAfterRotation(const QString &error);
  // Refresh answers (the rotation done) are held back this long, on their
  // own connection (the peer answers other requests meanwhile).
  void setRefreshAnswerDelayMs(int ms);
  // Every page of an entity set names a next page.
  void setEndlessPaging(bool on);
  // A new sign-in (a code exchanged) revokes every refresh and access token
  // handed out before it, as a service that keeps one grant per user does.
  void setOneGrantPerUser(bool on);
  // The named entity sets answer one byte every msPerByte (an organisation
  // at the end of a very slow line); the others as usual. 0: none drip.
  void setDrippingEntitySets(const QStringList &sets, int msPerByte);
  // The organisation accepts the access tokens issuer hands out for it
  // (its resource, this peer's address) instead of its own: two
  // organisations signed in at one identity service.
  void setTokenIssuer(const DynamicsPeer *issuer);
  // The access token was handed out here, for resource when one is given.
  bool issuedFor(const QString &accessToken, const QString &resource) const;
  // Refresh token requests answered with invalid_grant so far.
  int refusedRefreshCount() const;
  QStringList issuedAccessTokens() const;
  QList<HttpRequest> tokenRequests() const;
  QList<HttpRequest> dataRequests() const;

private:
  HttpResponse handle(const HttpRequest &request);
  HttpResponse authorize(const HttpRequest &request);
  HttpResponse token(const HttpRequest &request);
  HttpResponse data(const HttpRequest &request);
  QJsonObject issueTokens(bool withRefresh, const QString &refreshToken);
  std::optional<HttpResponse> strictRefresh(const QString &refresh);
  HttpResponse endlessPage(const HttpRequest &request, const QString &resource);

  LoopbackHttpServer server_;
  mutable QMutex mutex_;
  QMap<QString, QJsonArray> records_;
  QMap<QString, QString> codeChallenges_;  // code → challenge
  QMap<QString, QString> codeRedirects_;   // code → redirect_uri
  QStringList refreshTokens_, accessTokens_;
  std::function<std::optional<HttpResponse>(const HttpRequest &)> override_;
  int pageSize_ = 2;
  bool rotate_ = false;
  bool expiresAsText_ = true;
  QString signedInUser_;
  int counter_ = 0;
  int accessLifetime_ = 3599;
  bool revokeChainOnReuse_ = false;
  bool refuseAllBearers_ = false;
  QString refusedAfterRotation_;
  int refreshDelayMs_ = 0;
  bool endlessPaging_ = false;
  bool oneGrantPerUser_ = false;
  QStringList drippingSets_;
  int dripMs_ = 0;
  int refusedRefreshes_ = 0;
  QStringList retiredRefreshTokens_;
  QMap<QString, int> chainOf_;  // refresh token → chain
  QStringList revokedAccessTokens_;
  QMap<QString, QString> tokenResources_;  // access token → the resource it was asked for
  QString issuingFor_;
  const DynamicsPeer *issuer_ = nullptr;
};

}  // namespace CorvistaPeer
