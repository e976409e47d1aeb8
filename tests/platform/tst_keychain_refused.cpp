#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QtTest>

#include "MockSecretService.h"
#include "tests/common/RequireService.h"

#include "platform/CredentialStore.h"

// A keyring that refuses (the user dismissed its prompt): the first secret
// is offered and refused, and the ones after it in the same run are not
// offered again, so the user is asked once. The Secret Service is
// python3-dbusmock's, on the test's own session bus (dbus-run-session),
// refusing every session it is asked to open and recording the requests.
namespace {
using MockSecretService::kMock;
using MockSecretService::kPath;
using MockSecretService::kService;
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
  const QString missing = MockSecretService::start(service_);
  ORVALLE_REQUIRE_SERVICE(missing.isEmpty(), missing);
  const QString scripted = MockSecretService::scriptOpenSession(QStringLiteral(
      "raise dbus.exceptions.DBusException('the user refused', name='org.freedesktop.DBus.Error.AccessDenied')"));
  QVERIFY2(scripted.isEmpty(), qPrintable(scripted));
}

void TestKeychainRefused::cleanupTestCase() { MockSecretService::stop(service_); }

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
