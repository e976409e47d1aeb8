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
  QStringList issuedAccessTokens() const;
  QList<HttpRequest> tokenRequests() const;
  QList<HttpRequest> dataRequests() const;

private:
  HttpResponse handle(const HttpRequest &request);
  HttpResponse authorize(const HttpRequest &request);
  HttpResponse token(const HttpRequest &request);
  HttpResponse data(const HttpRequest &request);
  QJsonObject issueTokens(bool withRefresh, const QString &refreshToken);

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
};

}  // namespace CorvistaPeer
