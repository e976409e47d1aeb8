#include <QProcess>
#include <QtTest>
#include <atomic>

#include "MockSecretService.h"
#include "tests/common/RequireService.h"

#include "platform/CredentialStore.h"

// A keyring that holds a write (as one that must first be made holds it for
// the user's "choose a password"): a bounded write comes back unanswered in
// its bound, and its outcome is told when the keyring ends it. The Secret
// Service is python3-dbusmock's, on the test's own session bus
// (dbus-run-session), taking a while before it dismisses every session.
namespace {
constexpr int kHeldSeconds = 5;  // far beyond the write's bound below
constexpr int kBoundMs = 300;
}  // namespace

class TestKeychainHeld : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void heldWriteIsBoundedAndToldLater();

private:
  QProcess service_;
};

void TestKeychainHeld::initTestCase() {
  const QString missing = MockSecretService::start(service_);
  ORVALLE_REQUIRE_SERVICE(missing.isEmpty(), missing);
  const QString scripted = MockSecretService::scriptOpenSession(
      QStringLiteral("import time\ntime.sleep(%1)\n"
                     "raise dbus.exceptions.DBusException('the user dismissed the prompt', "
                     "name='org.freedesktop.DBus.Error.AccessDenied')")
          .arg(kHeldSeconds));
  QVERIFY2(scripted.isEmpty(), qPrintable(scripted));
}

void TestKeychainHeld::cleanupTestCase() { MockSecretService::stop(service_); }

void TestKeychainHeld::heldWriteIsBoundedAndToldLater() {
  KeychainCredentialStore store(QStringLiteral("OrvalleTest"));
  std::atomic<int> told{0};
  std::atomic<bool> stored{true};
  const CredentialStore::Written written = store.storeWithin(
      QStringLiteral("browser-bridge-identity"), QStringLiteral("held-secret"), kBoundMs, [&](bool ok) {
        stored = ok;
        ++told;
      });
  QVERIFY(!written.answered);
  QVERIFY(!written.stored);
  QVERIFY2(written.why.contains(QStringLiteral("did not answer")), qPrintable(written.why));
  QCOMPARE(told.load(), 0);
  // The keyring ends the write (dismissed): told once, and not asked again.
  QTRY_COMPARE_WITH_TIMEOUT(told.load(), 1, 30000);
  QVERIFY(!stored.load());
  QVERIFY(store.refused());
  QVERIFY(!store.storeWithin(QStringLiteral("telephony-login"), QStringLiteral("x"), kBoundMs).stored);
  QCOMPARE(told.load(), 1);
}

QTEST_GUILESS_MAIN(TestKeychainHeld)
#include "tst_keychain_held.moc"
