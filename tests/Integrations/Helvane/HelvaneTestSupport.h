#pragma once
// The scripted SOAP peer over HTTPS with a certificate from a throw-away
// authority, which the client side of the test trusts; and a recorder of
// the in-memory log.
#include <QMutex>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "SoapPeer.h"
#include "TestAuthority.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Delegates.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "tests/common/LogRecorder.h"
#include "tests/common/RequireService.h"


struct PeerFixture {
  QTemporaryDir dir;
  SoapPeerTools::TestAuthority authority;
  std::unique_ptr<SoapPeerTools::SoapPeerHost> host;
  QString problem;  // why the fixture could not start

  // Makes the authority and starts the peer; trusts the authority for the
  // rest of the process unless told not to.
  bool start(bool trust = true) {
    authority = SoapPeerTools::makeTestAuthority(dir.path());
    if (!authority.ok()) {
      problem = QStringLiteral("openssl is needed for the test authority: ") + authority.error;
      return false;
    }
    host = std::make_unique<SoapPeerTools::SoapPeerHost>(authority.certFile, authority.keyFile);
    if (!host->ok()) {
      problem = QStringLiteral("the SOAP peer did not start: ") + host->errorString();
      return false;
    }
    if (!trust) return true;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificate(authority.ca);
    QSslConfiguration::setDefaultConfiguration(conf);
    return true;
  }
  SoapPeerTools::SoapPeer *peer() const { return host->peer(); }
  QString url() const { return host->accountURL(); }
};

// A missing openssl fails the test under CI and skips it elsewhere.
#define START_PEER_OR_GIVE_UP(fixture) START_PEER_OR_GIVE_UP_TRUSTED(fixture, true)
#define START_PEER_OR_GIVE_UP_TRUSTED(fixture, trust) \
  ORVALLE_REQUIRE_SERVICE((fixture).start(trust), (fixture).problem)

// A SysAid instance's entry in the list of configured integrations.
inline QVariantMap sysAidEntry(const QString &id) {
  return {
      {SettingsKey::IntegrationName, "SysAid"}, {SettingsKey::IntegrationID, id}, {SettingsKey::IntegrationLabel, ""}};
}

// The settings of an enabled instance of the account the peer knows, as its
// settings view saves them (the password is in the credential store).
inline QVariantMap sysAidInstance(const QString &name, const QString &accountUrl) {
  return {{SettingsKey::IntegrationName, name},
          {SettingsKey::IntegrationUsername, "agent"},
          {SettingsKey::IntegrationAccountId, "ALDERBY"},
          {SettingsKey::IntegrationAccountURL, accountUrl},
          {SettingsKey::IntegrationEnabled, true}};
}

// One instance of the account the peer knows, as its settings view saves it,
// and the peer as it starts: default users, the right credentials, no script.
inline void resetInstanceAndPeer(MemoryUserDefaults &defaults, MemoryCredentialStore &credentials, const QString &id,
                                 const PeerFixture &fixture) {
  defaults.removePersistentDomain();
  defaults.setObject(id, sysAidInstance("Alderby help desk", fixture.url()));
  credentials.store(CredentialNames::sysaid(id), "secret");
  fixture.peer()->clearRequests();
  fixture.peer()->setScript({});
  fixture.peer()->setLoginFaultText(QStringLiteral("Login failed"));
  fixture.peer()->setUsers(SoapPeerTools::SoapPeer::defaultUsers());
  fixture.peer()->setCredentials("ALDERBY", "agent", "secret");
  fixture.peer()->setLockAfterFailedLogins(0);
}
