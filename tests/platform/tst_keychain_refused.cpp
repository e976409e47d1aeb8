#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QtTest>

#include "MockSecretService.h"
#include "tests/common/RequireService.h"

#include "platform/CredentialStore.h"

// A keyring that refuses (the user dismissed its prompt): a refusal answers
// that one request, so every later secret of the run is offered again (the
// desktop decides whether to prompt), each with the keyring's own reason.
// The Secret Service is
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
  void everySecretIsOfferedAgain_data();
  void everySecretIsOfferedAgain();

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

void TestKeychainRefused::everySecretIsOfferedAgain_data() {
  QTest::addColumn<QStringList>("names");
  QTest::newRow("the login password twice")
      << QStringList{CredentialNames::telephonyLogin(), CredentialNames::telephonyLogin()};
  QTest::newRow("the bridge's pass phrase, then the login password")
      << QStringList{QStringLiteral("browser-bridge-identity"), CredentialNames::telephonyLogin()};
  QTest::newRow("three saves") << QStringList{CredentialNames::telephonyLogin(), CredentialNames::sysaid("H7"),
                                              CredentialNames::telephonyLogin()};
}

void TestKeychainRefused::everySecretIsOfferedAgain() {
  QFETCH(QStringList, names);
  KeychainCredentialStore store(QStringLiteral("OrvalleTest"));
  int asked = requests();
  for (const QString &name : names) {
    const CredentialStore::Written written = store.storeWithin(name, QStringLiteral("secret-of-") + name, 30000);
    QVERIFY(written.answered);
    QVERIFY(!written.stored);
    // The keyring's own reason, not a refusal remembered from earlier; its
    // bus words are kept for the terminal, the reason a user reads has none.
    QVERIFY2(written.detail.contains(QStringLiteral("the user refused")), qPrintable(written.detail));
    QVERIFY2(!written.why.contains(QStringLiteral("org.freedesktop")) && !written.why.contains(QStringLiteral("GDBus")),
             qPrintable(written.why));
    // Offered to the keyring again, not refused by the store itself.
    const int now = requests();
    QVERIFY2(now > asked, qPrintable(QStringLiteral("%1 was not offered (%2 requests)").arg(name).arg(now)));
    asked = now;
  }
}

QTEST_GUILESS_MAIN(TestKeychainRefused)
#include "tst_keychain_refused.moc"
