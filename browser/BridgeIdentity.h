#pragma once
// The TLS identity of the browser bridge. A PKCS#12 file named by the
// setting QVBridgeIdentityFile, or else a per-install key and self-signed
// certificate made at the first start (owner-only file in the application's
// configuration folder). Pass phrases live in the credential store only.
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <functional>

class CredentialStore;
class UserDefaults;

struct BridgeIdentity {
  QSslKey key;
  QSslCertificate certificate;
  QList<QSslCertificate> chain;
  QString error;    // why there is none
  QString notice;   // something worth a log line even on success
  bool renewable = false;  // the per-install identity, made anew when it runs out
  // New, with its pass phrase still on its way into a credential store that
  // has not answered: kept once it has.
  bool storePending = false;
  // Made for this run because the store has not answered a read of the
  // pass phrase (a keyring locked at start): Load's answered is called once
  // when it does, and a Load then takes the kept identity.
  bool readPending = false;
  bool ok() const { return !key.isNull() && !certificate.isNull(); }

  // Renewed this many days before the certificate runs out.
  static constexpr int kRenewDays = 30;
  // Whether the certificate has run out or does so within kRenewDays (on
  // the shared clock).
  static bool ExpiresSoon(const QSslCertificate &certificate);
  // "expired on <date>" or "expires on <date>".
  static QString ExpiryText(const QSslCertificate &certificate);

  static QString credentialName() { return QStringLiteral("browser-bridge-identity"); }
  // Written beside the per-install identity, for browsers to trust.
  static QString certificateFileName() { return QStringLiteral("browser-bridge-certificate.pem"); }
  static QString defaultPeerName() { return QStringLiteral("localhost"); }

  // Loads (or at first use makes) the identity. defaultFolder holds the
  // per-install file; empty means the settings file's folder. Waits at most
  // CredentialStore::kStartUpWaitMs for each read and for the write; told
  // gets what became of a pending identity (storePending) when the store
  // answers, on another thread; answered is called (on another thread)
  // when a read that did not answer in time (readPending) is answered.
  static BridgeIdentity Load(UserDefaults *defaults, CredentialStore &store, const QString &defaultFolder = {},
                             std::function<void(const QString &)> told = {}, std::function<void()> answered = {});

  // A new key (P-256) and self-signed certificate for peerName, 127.0.0.1 and
  // ::1, as PKCS#12 protected by passPhrase. Empty with *error set on failure.
  static QByteArray Generate(const QString &peerName, const QString &passPhrase, QString *error);
  // Reads PKCS#12 bytes.
  static BridgeIdentity Import(const QByteArray &pkcs12, const QString &passPhrase);
};
