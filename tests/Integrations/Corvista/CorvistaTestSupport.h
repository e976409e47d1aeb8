#pragma once
// Shared set-up of the Dynamics 365 plug-in tests: in-memory settings,
// credential store and system log, and the loopback stand-in of the
// identity service and the organisation (plain http, or https with a
// throw-away certificate the client is told to trust).
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "QVIntegration/Authenticator.h"
#include "QVIntegration/SyncHttp.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "corvistapeer/DynamicsPeer.h"
#include "platform/CredentialStore.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "telsim/TestCertificate.h"

namespace CorvistaTest {

// Plays the browser at the authorise page: the redirect it answers with.
inline QByteArray redirectLocation(const QUrl &url, const QList<QSslCertificate> &trusted) {
  QNetworkAccessManager nam;
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(trusted);
  request.setSslConfiguration(tls);
  QNetworkReply *reply = nam.get(request);
  QSignalSpy done(reply, &QNetworkReply::finished);
  done.wait(10000);
  const QByteArray location = reply->rawHeader("Location");
  reply->deleteLater();
  return location;
}

// The page the loopback listener shows the browser at the redirect.
inline QByteArray visitPage(const QString &url, int waitMs) {
  QNetworkAccessManager nam;
  QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(url)));
  QSignalSpy done(reply, &QNetworkReply::finished);
  if (!reply->isFinished()) done.wait(waitMs);
  const QByteArray page = reply->readAll();
  reply->deleteLater();
  return page;
}

struct Environment {
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  MemorySystemLog log;

  Environment() {
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    CredentialStore::setShared(&credentials);
    SystemLog::setShared(&log);
  }
  ~Environment() {
    SystemLog::setShared(nullptr);
    CredentialStore::setShared(nullptr);
    BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  }
  // The endpoints of the plug-in point at the stand-in.
  void useEndpointsOf(const CorvistaPeer::DynamicsPeer &peer) {
    defaults.setString(SettingsKey::CorvistaAuthServerURL, peer.authorizeUrl());
    defaults.setString(SettingsKey::CorvistaTokenEndpointURL, peer.tokenUrl());
  }
};

// Starts the peer with the shipped fixtures; with tls, on https with a
// certificate the client trusts. Fails the test when it cannot.
inline bool startPeer(CorvistaPeer::DynamicsPeer &peer, bool tls = false, QTemporaryDir *certDir = nullptr) {
  if (!peer.loadFixtures(CorvistaPeer::DynamicsPeer::defaultFixtureFolder())) {
    qWarning("fixtures unreadable");
    return false;
  }
  if (!tls) return peer.start();
  const TelSim::TestCertificate cert = TelSim::makeTestCertificate(certDir->path());
  if (!cert.ok()) {
    qWarning("%s", qPrintable(cert.error + QStringLiteral(" (the openssl program is needed)")));
    return false;
  }
  QFile keyFile(cert.keyFile);
  if (!keyFile.open(QIODevice::ReadOnly)) return false;
  SyncHttp::setExtraCaCertificates({cert.certificate});
  return peer.start(0, cert.certificate, QSslKey(keyFile.readAll(), QSsl::Ec));
}

inline std::shared_ptr<Authenticator> authFor(CorvistaPeer::DynamicsPeer &peer, const QString &refresh = "RT1") {
  peer.addRefreshToken(refresh);
  auto auth = std::make_shared<Authenticator>(QStringLiteral("cid"), refresh, peer.baseUrl(), QString());
  auth->setKTokenEndpointURL(peer.tokenUrl());
  auth->setKAuthServerURL(peer.authorizeUrl());
  return auth;
}

inline QVariantMap who(const QString &w) { return {{QStringLiteral("Who"), w}}; }
inline QVariantMap advanced(const QString &w, const QString &what, const QString &where) {
  return {{QStringLiteral("Who"), w}, {QStringLiteral("What"), what}, {QStringLiteral("Where"), where}};
}

// No line of the log holds any token the peer handed out.
inline bool logFreeOfTokens(const MemorySystemLog &log, const CorvistaPeer::DynamicsPeer &peer,
                            const QStringList &more = {}) {
  const QStringList tokens = peer.issuedAccessTokens() + more;
  for (const QString &line : log.lines())
    for (const QString &t : tokens)
      if (line.contains(t)) return false;
  return true;
}

}  // namespace CorvistaTest
