/*
 * Makes, reads and keeps the key and self-signed certificate that the browser bridge presents to
 * browsers. Load drives everything: a file named in the settings is imported as it is, otherwise
 * the identity kept in the settings folder is used, and when that is unreadable or near its expiry
 * Generate packs a new one, which Import reads back. The PKCS#12 file lies on disk while its pass
 * phrase lies in the credential store, so neither is of use without the other. For that reason a
 * new file is written only once the store has taken the phrase; until then the identity lives in
 * memory for this run.
 */
#include "browser/BridgeIdentity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <memory>

#include "ZEZeda/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

namespace {

// Binds an OpenSSL free function into the type, so each alias below releases its object on every
// early return without storing a function pointer.
template <class T, void (*F)(T *)>
struct Deleter {
  void operator()(T *p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using P12 = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

constexpr long kValidDays = 825;  // the longest that browsers accept for a server certificate

// Builds one extension from OpenSSL's text syntax and adds it at the end of the list. X509_add_ext
// stores a copy, so the local one is still freed here.
bool addExtension(X509 *cert, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is given as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// 32 random bytes (256 bits) from the system's generator become 44 Base64 characters. Plain ASCII
// means that toUtf8 gives the same bytes when packing and when importing.
QString newPassPhrase() {
  QByteArray bytes(32, Qt::Uninitialized);
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  return QString::fromLatin1(bytes.toBase64());
}

// Accepts 1 to 253 characters (1 + 251 + 1) that begin and end with a letter or digit: "a" and
// "pbx-1.lan" pass, "-pbx" and "pbx." do not. Generate also relies on this to keep commas and
// colons out of the subject alternative name text, where they would start further entries.
bool validPeerName(const QString &name) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
  return re.match(name).hasMatch();
}

QString settingsFolder() { return QFileInfo(SettingsUserDefaults::defaultFilePath()).absolutePath(); }

// Replaces the file as a whole or leaves the old one as it was. The folder is closed to other
// users as well, with the execute bit kept so that the owner can enter it. The error pointer must
// not be null, unlike the one of Generate.
bool writeOwnerOnly(const QString &path, const QByteArray &bytes, QString *error) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile::setPermissions(QFileInfo(path).absolutePath(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *error = file.errorString();
    return false;
  }
  // Set before the write, so that the private key is never in a file with wider permissions.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(bytes);
  // A failed write shows up here too: QSaveFile remembers it and commit then returns false without
  // touching the old file.
  if (!file.commit()) {
    *error = file.errorString();
    return false;
  }
  return true;
}

// The certificate alone (public), for the user to trust in a browser.
void exportCertificate(const QString &folder, const QSslCertificate &certificate) {
  QSaveFile file(QDir(folder).filePath(BridgeIdentity::certificateFileName()));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(certificate.toPem());
  file.commit();
}

}  // namespace

// Also true for a certificate that has already expired, as its date then lies before today plus
// kRenewDays.
bool BridgeIdentity::ExpiresSoon(const QSslCertificate &certificate) {
  return certificate.expiryDate() <= Clock::shared().now().addDays(kRenewDays);
}

// Gives a phrase without a subject, for the notices in Load to put after "certificate".
QString BridgeIdentity::ExpiryText(const QSslCertificate &certificate) {
  const QString date = certificate.expiryDate().toUTC().toString(Qt::ISODate);
  return certificate.expiryDate() <= Clock::shared().now() ? QStringLiteral("expired on %1").arg(date)
                                                           : QStringLiteral("expires on %1").arg(date);
}

// Returns the packed PKCS#12 bytes, or an empty array on any failure, with the reason in error if
// that is not null. Nothing is written to disk or to the store here.
QByteArray BridgeIdentity::Generate(const QString &peerName, const QString &passPhrase, QString *error) {
  auto failed = [error](const QString &why) {
    if (error) *error = why;
    return QByteArray();
  };
  const QString peer = peerName.trimmed().isEmpty() ? defaultPeerName() : peerName.trimmed();
  if (!validPeerName(peer)) return failed(QStringLiteral("the peer name is not a host name"));

  PKey key(EVP_EC_gen("P-256"));
  if (!key) return failed(QStringLiteral("no key could be made"));
  Cert cert(X509_new());
  // Version numbers count from zero, so 2 means X.509 v3, the version that allows the extensions
  // added below.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return failed(QStringLiteral("no certificate could be made"));
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return failed(QStringLiteral("no random serial"));
  // Clears the top bit, which keeps the serial positive within its 16 bytes; 127 random bits
  // remain, so two certificates made for the same name practically never share a serial.
  serial[0] &= 0x7F;
  Big bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
    return failed(QStringLiteral("no serial"));
  time_t now = time_t(Clock::shared().now().toSecsSinceEpoch());
  // Valid from an hour ago, so that a browser whose clock is a little behind does not refuse a
  // fresh certificate.
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -3600, &now);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), int(kValidDays), 0, &now);
  X509_set_pubkey(cert.get(), key.get());
  // This points into the certificate itself: the entries are added in place and the name must not
  // be freed.
  X509_NAME *name = X509_get_subject_name(cert.get());
  const QByteArray cn = peer.toLatin1();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Orvalle browser bridge"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn.constData()), -1,
                             -1, 0);
  // Issuer and subject are the same in a self-signed certificate. The name is copied, so this has
  // to come after both entries are in it.
  X509_set_issuer_name(cert.get(), name);
  // Browsers match the host against these entries and not against the CN. For the peer "pbx.lan"
  // the list holds pbx.lan, localhost and the two loopback addresses; for "localhost" the name is
  // entered once. The last entry has three colons because the IPv6 address itself starts with two.
  QByteArray san = "DNS:" + cn;
  if (cn != "localhost") san += ",DNS:localhost";
  san += ",IP:127.0.0.1,IP:::1";
  if (!addExtension(cert.get(), NID_subject_alt_name, san.constData()) ||
      !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !addExtension(cert.get(), NID_ext_key_usage, "serverAuth"))
    return failed(QStringLiteral("the certificate's extensions could not be set"));
  // Signing comes last because the signature covers all the fields and extensions set above. The
  // call returns the signature's length, hence the test for zero or less.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return failed(QStringLiteral("the certificate could not be signed"));

  const QByteArray pass = passPhrase.toUtf8();
  // OpenSSL 3's defaults: AES-256 and PBKDF2, which every current reader takes.
  P12 p12(PKCS12_create(pass.constData(), "Orvalle browser bridge", key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0));
  if (!p12) return failed(QStringLiteral("the identity could not be packed"));
  // The first call only measures; the second writes into a buffer of that size.
  const int length = i2d_PKCS12(p12.get(), nullptr);
  if (length <= 0) return failed(QStringLiteral("the identity could not be written"));
  QByteArray out(length, Qt::Uninitialized);
  // i2d_PKCS12 moves the pointer it is given past the written bytes, so it gets one of its own and
  // out stays intact.
  auto *cursor = reinterpret_cast<unsigned char *>(out.data());
  i2d_PKCS12(p12.get(), &cursor);
  return out;
}

// Reads an identity from memory, both for files and for bytes just made by Generate. The result
// either passes ok() or carries an error.
BridgeIdentity BridgeIdentity::Import(const QByteArray &pkcs12, const QString &passPhrase) {
  BridgeIdentity id;
  // QBuffer needs an array it may modify, so the input is copied.
  QByteArray bytes = pkcs12;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  if (!QSslCertificate::importPkcs12(&buffer, &id.key, &id.certificate, &id.chain, passPhrase.toUtf8()) || !id.ok()) {
    // A failed import may have filled some of the fields; starting afresh leaves no half identity
    // behind.
    id = BridgeIdentity();
    id.error = QStringLiteral("the identity file could not be read (damaged, or a wrong pass phrase)");
  }
  return id;
}

// A result with an error has no usable identity, while one with a notice can be used and has
// something to tell the user. Both callbacks may be empty, and both may run after this has
// returned: answered when a late pass phrase can be read, told when a late store has settled
// whether the new identity is kept.
BridgeIdentity BridgeIdentity::Load(UserDefaults *defaults, CredentialStore &store, const QString &defaultFolder,
                                    std::function<void(const QString &)> told, std::function<void()> answered) {
  const QString configured = defaults ? defaults->stringForKey(SettingsKey::BridgeIdentityFile).trimmed() : QString();
  const QString passName = credentialName();
  // A store that is not there or does not answer holds nothing up for long;
  // one that answers later is told of, so that the kept identity is taken
  // then.
  auto readPass = [&store, &passName, answered] {
    // The inner callback holds its own copy of answered, since it can run when Load's locals are
    // gone.
    return store.readOrAwait(passName, CredentialStore::kStartUpWaitMs, [answered](const CredentialStore::Answer &) {
      if (answered) answered();
    });
  };
  // A configured file is the only source tried: if it fails, the error is returned and no identity
  // is generated in its place.
  if (!configured.isEmpty()) {
    QFile file(configured);
    if (!file.open(QIODevice::ReadOnly)) {
      BridgeIdentity id;
      id.error = QStringLiteral("the identity file %1 cannot be opened: %2").arg(configured, file.errorString());
      return id;
    }
    const CredentialStore::Answer pass = readPass();
    // With no stored phrase an empty one is tried, so a file without a pass phrase still opens.
    BridgeIdentity id = Import(file.readAll(), pass.secret.value_or(QString()));
    if (!id.ok()) {
      id.error = QStringLiteral("%1: %2").arg(configured, id.error);
      if (!pass.answered) {
        id.error += QStringLiteral(" (its pass phrase could not be read: %1)").arg(pass.why);
        // The store may answer later (a keyring unlocked after the start):
        // the file is read again then.
        id.readPending = true;
      }
    } else if (ExpiresSoon(id.certificate)) {
      // The user's own identity is theirs to replace.
      id.notice = QStringLiteral("The browser bridge's certificate from %1 %2; browsers refuse it once it has expired.")
                      .arg(configured, ExpiryText(id.certificate));
    }
    return id;
  }

  const QString folder = defaultFolder.isEmpty() ? settingsFolder() : defaultFolder;
  const QString path = QDir(folder).filePath(QStringLiteral("browser-bridge-identity.p12"));
  const QString certificatePath = QDir(folder).filePath(certificateFileName());
  QString notice;
  // Stays true when the kept file exists but cannot be opened: the store has not been asked then,
  // and storeWithin below finds out whether it answers.
  bool storeAnswers = true;
  if (QFile::exists(path)) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      const CredentialStore::Answer pass = readPass();
      storeAnswers = pass.answered;
      // Without a secret the identity stays empty, fails ok() and falls through to making a new
      // one. Whether that may replace the file depends on storeAnswers.
      BridgeIdentity id = pass.secret ? Import(file.readAll(), *pass.secret) : BridgeIdentity();
      if (id.ok() && !ExpiresSoon(id.certificate)) {
        // Kept owner-only even if someone widened it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Written again on each load, which restores the exported copy if it was deleted.
        exportCertificate(folder, id.certificate);
        id.renewable = true;
        return id;
      }
      if (id.ok())
        notice = QStringLiteral("The browser bridge's certificate %1; a new one was made.").arg(ExpiryText(id.certificate));
      else if (!storeAnswers)
        notice = QStringLiteral("The browser bridge's identity could not be read, as %1.").arg(pass.why);
    }
    // Reached with an empty notice when the file could not be opened, or when the store answered
    // but the phrase was missing or did not fit.
    if (notice.isEmpty()) notice = QStringLiteral("The browser bridge's identity could not be read; a new one was made.");
  } else {
    // Nothing to read, but the store must take the new pass phrase: one
    // that does not answer is found out here, in a bounded time.
    const CredentialStore::Answer probe = readPass();
    storeAnswers = probe.answered;
    if (!storeAnswers) notice = QStringLiteral("The browser bridge's pass phrase cannot be kept, as %1.").arg(probe.why);
  }

  const QString peer = defaults ? defaults->stringForKey(SettingsKey::BridgePeerName, defaultPeerName())
                                : defaultPeerName();
  const QString pass = newPassPhrase();
  QString error;
  const QByteArray bytes = Generate(peer, pass, &error);
  if (bytes.isEmpty()) {
    BridgeIdentity id;
    id.error = QStringLiteral("no identity could be made: %1").arg(error);
    return id;
  }
  // Reading the new bytes back gives the key and certificate as Qt types and proves that the file
  // will open with this phrase before either is stored.
  BridgeIdentity id = Import(bytes, pass);
  if (!id.ok()) return id;
  id.renewable = true;
  // Without a credential store the identity lasts for this run only, and
  // the one kept on disk (if any) is left for a run that can read it.
  const QString runOnly = QStringLiteral("The browser bridge's certificate is new for this run and is not kept.");
  // Returning before storeWithin matters: a new phrase stored under the same name would make the
  // kept file unreadable. The notice is never empty here, as both ways to a silent store set it.
  if (!storeAnswers) {
    // The kept identity (if any) stays on disk, untouched, for when the
    // store answers.
    id.readPending = true;
    id.notice = notice + u' ' + runOnly;
    return id;
  }
  // A store that must first make a keyring waits for the user to choose its
  // password: written with the same bound as the reads, so that the bridge
  // opens at once with this run's identity, which is kept when the store
  // has taken its pass phrase.
  auto keep = [path, bytes, folder, certificatePath, certificate = id.certificate, told](bool stored) {
    QString why;
    QString text;
    if (!stored)
      text = QStringLiteral("The credential store did not take the browser bridge's pass phrase: its certificate was "
                            "for that run only.");
    else if (!writeOwnerOnly(path, bytes, &why))
      text = QStringLiteral("The browser bridge's identity could not be saved: %1").arg(why);
    else {
      exportCertificate(folder, certificate);
      text = QStringLiteral("The credential store took the browser bridge's pass phrase: its certificate is kept, in %1 "
                            "for browsers to trust.")
                 .arg(certificatePath);
    }
    if (told) told(text);
  };
  const CredentialStore::Written written = store.storeWithin(passName, pass, CredentialStore::kStartUpWaitMs, keep);
  // Neither stored nor refused yet, so nothing is written here; keep finishes the work when the
  // answer comes.
  if (!written.answered) {
    id.storePending = true;
    id.notice = (notice.isEmpty() ? QString() : notice + u' ') +
                QStringLiteral("The browser bridge is waiting for the credential store (%1; it may be asking for a "
                               "password for a new keyring). The bridge is open with a certificate for this run, which "
                               "is kept once the store has answered.")
                    .arg(written.why);
    return id;
  }
  // The store refused in time. Writing the file now would leave one that no later run could open.
  if (!written.stored) {
    id.notice = (notice.isEmpty() ? QString() : notice + u' ') +
                QStringLiteral("The credential store is not available: ") + runOnly;
    return id;
  }
  if (!writeOwnerOnly(path, bytes, &error)) {
    id.notice = QStringLiteral("The browser bridge's identity could not be saved: %1").arg(error);
  } else {
    exportCertificate(folder, id.certificate);
    // The notice is empty when there was no earlier identity, so a first run says nothing; after a
    // replacement, browsers that trusted the old certificate need to be told of the new one.
    if (!notice.isEmpty())
      id.notice = QStringLiteral("%1 The new certificate %2 and is in %3: browsers must be told to trust it again.")
                      .arg(notice, ExpiryText(id.certificate), certificatePath);
  }
  return id;
}
