/*
 * Runs the keychain-backed store against a keyring service started once for the whole class, so
 * secrets left by one test are still there for the next. The tests therefore keep apart by service
 * or secret name, or remove what they need absent. They cover replacing and removing secrets,
 * separation by name and service, use from a second thread, what reaches the disk, and reads that
 * may be answered later.
 */
#include <QDirIterator>
#include <QThread>
#include <atomic>
#include <QtTest>

#include "tests/common/RequireService.h"

#include "PrivateSecretService.h"
#include "platform/CredentialStore.h"

// The Linux credential store against a real Secret Service on a private bus.
class TestKeychainService : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void roundTrip();
  void namesAndServicesAreSeparate();
  void worksFromAWorkerThread();
  void secretNeverLandsInAFile();
  void unlockedKeyringAnswersAtOnce_data();
  void unlockedKeyringAnswersAtOnce();

private:
  PrivateSecretService service_;
};

// start() gives an empty string on success and otherwise the reason, which goes into the message
// of the requirement. It comes before any store is made.
void TestKeychainService::initTestCase() {
  const QString why = service_.start();
  ORVALLE_REQUIRE_SERVICE(why.isEmpty(), QStringLiteral("a private Secret Service (package gnome-keyring): ") + why);
}

void TestKeychainService::roundTrip() {
  KeychainCredentialStore store(QStringLiteral("OrvalleTest"));
  const QString name = CredentialNames::dynamics(QStringLiteral("A1"));
  QCOMPARE(store.read(name), std::nullopt);
  QVERIFY(store.store(name, QStringLiteral("refresh-token-1")));
  QCOMPARE(store.read(name), std::optional<QString>(QStringLiteral("refresh-token-1")));
  QVERIFY(store.store(name, QString::fromUtf8("zweites Geheimnis – ü")));
  QCOMPARE(store.read(name), std::optional<QString>(QString::fromUtf8("zweites Geheimnis – ü")));
  QVERIFY(store.remove(name));
  QCOMPARE(store.read(name), std::nullopt);
  QVERIFY(store.remove(name));
}

// The same name under another service finds nothing, and removing "one" leaves "two" in place.
void TestKeychainService::namesAndServicesAreSeparate() {
  KeychainCredentialStore a(QStringLiteral("OrvalleTestA"));
  KeychainCredentialStore b(QStringLiteral("OrvalleTestB"));
  QVERIFY(a.store(QStringLiteral("one"), QStringLiteral("1")));
  QVERIFY(a.store(QStringLiteral("two"), QStringLiteral("2")));
  QCOMPARE(b.read(QStringLiteral("one")), std::nullopt);
  QCOMPARE(a.read(QStringLiteral("two")), std::optional<QString>("2"));
  QVERIFY(a.remove(QStringLiteral("one")));
  QCOMPARE(a.read(QStringLiteral("two")), std::optional<QString>("2"));
}

void TestKeychainService::worksFromAWorkerThread() {
  KeychainCredentialStore store(QStringLiteral("OrvalleTest"));
  bool stored = false;
  std::optional<QString> back;
  QThread *worker = QThread::create([&] {
    stored = store.store(QStringLiteral("worker"), QStringLiteral("from a worker"));
    back = store.read(QStringLiteral("worker"));
  });
  worker->start();
  // The worker writes to stored and back, which live on this stack; they may be read only once
  // wait() has seen the thread end.
  QVERIFY(worker->wait(60000));
  delete worker;
  QVERIFY(stored);
  QCOMPARE(back, std::optional<QString>(QStringLiteral("from a worker")));
  QCOMPARE(store.read(QStringLiteral("worker")), back);
}

void TestKeychainService::secretNeverLandsInAFile() {
  KeychainCredentialStore store(QStringLiteral("OrvalleTest"));
  const QByteArray secret = "plain-text-marker-7f3a";
  QVERIFY(store.store(QStringLiteral("marker"), QString::fromLatin1(secret)));
  // The keyring file is encrypted; nothing under the private home holds
  // the secret as it stands.
  QDirIterator it(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  // The Hidden filter also takes the walk into dot folders, where a home keeps most program data.
  // Files that cannot be opened are passed over.
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) QVERIFY2(!f.readAll().contains(secret), qPrintable(f.fileName()));
  }
}

// The real keyring, unlocked: a read that may wait answers at once, with
// the secret or with none kept (not taken for a keyring that stayed
// locked), and tells nothing later.
void TestKeychainService::unlockedKeyringAnswersAtOnce_data() {
  QTest::addColumn<QString>("kept");  // "" for none
  QTest::newRow("kept") << QStringLiteral("pw-Ellis-020-7946-0011");
  QTest::newRow("none kept") << QString();
}

void TestKeychainService::unlockedKeyringAnswersAtOnce() {
  QFETCH(QString, kept);
  KeychainCredentialStore store(QStringLiteral("OrvalleTestWait"));
  const QString name = CredentialNames::telephonyLogin();
  // The "kept" row leaves its secret in the keyring, so the "none kept" row must clear the name
  // first. Removing a name that is not there succeeds as well.
  QVERIFY(store.remove(name));
  if (!kept.isEmpty()) QVERIFY(store.store(name, kept));
  // Atomic, so that the count holds whichever thread makes the late call.
  std::atomic<int> late{0};
  const CredentialStore::Answer answer =
      store.readOrAwait(name, 30000, [&late](const CredentialStore::Answer &) { ++late; });
  QVERIFY2(answer.answered, qPrintable(answer.why));
  QVERIFY(!answer.pending);
  // An empty kept stands for no stored secret, so that row expects nullopt and not an empty
  // string.
  QCOMPARE(answer.secret, kept.isEmpty() ? std::nullopt : std::optional<QString>(kept));
  QCOMPARE(late.load(), 0);
}

QTEST_GUILESS_MAIN(TestKeychainService)
#include "tst_keychain_service.moc"
