#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "tests/common/RequireService.h"

#include "platform/CredentialStore.h"

// A keyring that refuses (the user dismissed its prompt): the first secret
// is offered and refused, and the ones after it in the same run are not
// offered again, so the user is asked once. The Secret Service is
// python3-dbusmock's, on the test's own session bus (dbus-run-session),
// refusing every session it is asked to open and recording the requests.
namespace {
const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kPath = QStringLiteral("/org/freedesktop/secrets");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
}  // namespace

class TestKeychainRefused : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void askedOncePerRun();

private:
  int requests() const;
  QProcess service_;
};

void TestKeychainRefused::initTestCase() {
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
      << QStringLiteral("raise dbus.exceptions.DBusException('the user refused', "
                        "name='org.freedesktop.DBus.Error.AccessDenied')");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(add);
  QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

void TestKeychainRefused::cleanupTestCase() {
  service_.terminate();
  if (!service_.waitForFinished(5000)) service_.kill();
}

int TestKeychainRefused::requests() const {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("GetMethodCalls"));
  call << QStringLiteral("OpenSession");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  if (reply.type() != QDBusMessage::ReplyMessage) return -1;
  const QDBusArgument calls = reply.arguments().at(0).value<QDBusArgument>();
  int n = 0;
  calls.beginArray();
  while (!calls.atEnd()) {
    quint64 stamp;
    QVariantList args;
    calls.beginStructure();
    calls >> stamp >> args;
    calls.endStructure();
    ++n;
  }
  calls.endArray();
  return n;
}

void TestKeychainRefused::askedOncePerRun() {
  KeychainCredentialStore store(QStringLiteral("OrvalleTest"));
  QVERIFY(!store.refused());
  QVERIFY(!store.store(CredentialNames::telephonyLogin(), QStringLiteral("first-secret")));
  const int asked = requests();
  QVERIFY2(asked >= 1, "the keyring was never asked");
  QVERIFY(store.refused());

  // Later saves of the same run (preferences, the bridge's pass phrase).
  QVERIFY(!store.store(QStringLiteral("browser-bridge-identity"), QStringLiteral("second-secret")));
  QVERIFY(!store.store(CredentialNames::telephonyLogin(), QStringLiteral("third-secret")));
  QCOMPARE(requests(), asked);
}

QTEST_GUILESS_MAIN(TestKeychainRefused)
#include "tst_keychain_refused.moc"
