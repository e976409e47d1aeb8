#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <atomic>

#include "tests/common/RequireService.h"

#include "platform/CredentialStore.h"

// A keyring that holds a write (as one that must first be made holds it for
// the user's "choose a password"): a bounded write comes back unanswered in
// its bound, and its outcome is told when the keyring ends it. The Secret
// Service is python3-dbusmock's, on the test's own session bus
// (dbus-run-session), taking a while before it dismisses every session.
namespace {
const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kPath = QStringLiteral("/org/freedesktop/secrets");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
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
  QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
  ORVALLE_REQUIRE_SERVICE(bus != nullptr, "a private session bus (run under dbus-run-session, package dbus)");
  service_.setProgram(QStringLiteral("/usr/bin/python3"));
  service_.setArguments({"-m", "dbusmock", kService, kPath, "org.freedesktop.Secret.Service"});
  service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  service_.start();
  ORVALLE_REQUIRE_SERVICE(service_.waitForStarted(10000), "python3 (package python3-dbusmock)");
  QElapsedTimer t;
  t.start();
  while (!bus->isServiceRegistered(kService).value() && service_.state() == QProcess::Running && t.elapsed() < 15000)
    QTest::qWait(50);
  ORVALLE_REQUIRE_SERVICE(bus->isServiceRegistered(kService).value(), "python3-dbusmock's Secret Service");
  QDBusMessage add = QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("AddMethod"));
  add << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("OpenSession") << QStringLiteral("sv")
      << QStringLiteral("vo")
      << QStringLiteral("import time\ntime.sleep(%1)\n"
                        "raise dbus.exceptions.DBusException('the user dismissed the prompt', "
                        "name='org.freedesktop.DBus.Error.AccessDenied')")
             .arg(kHeldSeconds);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(add);
  QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void TestKeychainHeld::cleanupTestCase() {
  service_.terminate();
  if (!service_.waitForFinished(5000)) service_.kill();
}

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
