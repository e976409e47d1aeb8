/*
 * Checks the in-memory credential store and the switch that decides which store the program
 * shares. The store is tried alone for its answers on absent, empty and removed secrets, then from
 * several threads at once. The shared store is replaced by a fake and put back; the keychain store
 * behind it is compared by type and address, with no secret read or written there.
 */
#include <QThread>
#include <QtTest>

#include "platform/CredentialStore.h"

class TestCredentialStore : public QObject {
  Q_OBJECT
private slots:
  void memoryStoreRoundTrip();
  void memoryStoreFromManyThreads();
  void sharedIsReplaceableAndRestorable();
};

void TestCredentialStore::memoryStoreRoundTrip() {
  MemoryCredentialStore store;
  const QString name = CredentialNames::sysaid(QStringLiteral("1234"));
  QCOMPARE(store.read(name), std::nullopt);
  QVERIFY(store.store(name, QStringLiteral("s3cret")));
  QCOMPARE(store.read(name), std::optional<QString>(QStringLiteral("s3cret")));
  // An empty secret is a stored value, not an absent one.
  QVERIFY(store.store(name, QString()));
  QCOMPARE(store.read(name), std::optional<QString>(QString()));
  QVERIFY(store.remove(name));
  QCOMPARE(store.read(name), std::nullopt);
  QVERIFY(store.remove(name));  // removing what is gone is not an error
  QVERIFY(!store.store(QString(), QStringLiteral("x")));
  QVERIFY(CredentialNames::sysaid(QStringLiteral("a")) != CredentialNames::dynamics(QStringLiteral("a")));
}

// Each thread writes its own name 500 times and reads its neighbour's: thread 3 writes n3 and
// reads n0, since (3 + 1) % 4 is 0. The last value written is 499 for every name.
void TestCredentialStore::memoryStoreFromManyThreads() {
  MemoryCredentialStore store;
  QList<QThread *> threads;
  for (int t = 0; t < 4; ++t) {
    threads.append(QThread::create([&store, t] {
      for (int i = 0; i < 500; ++i) {
        store.store(QStringLiteral("n%1").arg(t), QString::number(i));
        store.read(QStringLiteral("n%1").arg((t + 1) % 4));
      }
    }));
    threads.last()->start();
  }
  for (QThread *th : threads) {
    QVERIFY(th->wait(30000));
    delete th;
  }
  for (int t = 0; t < 4; ++t) QCOMPARE(store.read(QStringLiteral("n%1").arg(t)), std::optional<QString>("499"));
}

void TestCredentialStore::sharedIsReplaceableAndRestorable() {
  CredentialStore &original = CredentialStore::shared();
  QVERIFY(dynamic_cast<KeychainCredentialStore *>(&original));
  MemoryCredentialStore fake;
  // The fake lives on this stack, so the shared store must be set back before the test returns.
  CredentialStore::setShared(&fake);
  QCOMPARE(&CredentialStore::shared(), static_cast<CredentialStore *>(&fake));
  QVERIFY(CredentialStore::shared().store(CredentialNames::telephonyLogin(), QStringLiteral("pw")));
  QCOMPARE(fake.read(CredentialNames::telephonyLogin()), std::optional<QString>("pw"));
  CredentialStore::setShared(nullptr);
  QCOMPARE(&CredentialStore::shared(), &original);
}

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
