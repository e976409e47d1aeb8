#include <QProcess>
#include <QtTest>
#include <atomic>

#include "MockSecretService.h"
#include "tests/common/RequireService.h"

#include "platform/CredentialStore.h"

// A keyring that holds a write (as one that must first be made holds it for
// the user's "choose a password"): a bounded write comes back unanswered in
// its bound, and its outcome is told when the keyring ends it; a dismissed
// write answers that request only, and the next one asks again. The Secret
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
  // The keyring ends the write (dismissed): told once.
  QTRY_COMPARE_WITH_TIMEOUT(told.load(), 1, 30000);
  QVERIFY(!stored.load());
  // The next write is offered to the keyring again: held as the first was,
  // not refused at once for the dismissed one.
  std::atomic<int> toldAgain{0};
  const CredentialStore::Written again = store.storeWithin(
      QStringLiteral("telephony-login"), QStringLiteral("held-password"), kBoundMs, [&](bool) { ++toldAgain; });
  QVERIFY2(!again.answered, qPrintable(again.why));
  QVERIFY2(again.why.contains(QStringLiteral("did not answer")), qPrintable(again.why));
  QTRY_COMPARE_WITH_TIMEOUT(toldAgain.load(), 1, 30000);
  QCOMPARE(told.load(), 1);
}

QTEST_GUILESS_MAIN(TestKeychainHeld)
#include "tst_keychain_held.moc"
