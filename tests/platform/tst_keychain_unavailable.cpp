/*
 * Points the process at a session bus that does not exist, then checks that storing, reading and
 * removing a secret each fail, and that no file readable under the temporary home contains the
 * secret's text.
 */
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/CredentialStore.h"

// Without a Secret Service the store reports failure and never falls back to
// keeping the secret in the clear.
class TestKeychainUnavailable : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void failuresAreReported();

private:
  QTemporaryDir home_;
};

void TestKeychainUnavailable::initTestCase() {
  QVERIFY(home_.isValid());
  // The socket lies in the fresh temporary home and nothing here creates it, so the user's real
  // session bus is out of reach.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.filePath("no-bus-here").toUtf8());
  qunsetenv("DISPLAY");
  qputenv("HOME", home_.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
  qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
}

void TestKeychainUnavailable::failuresAreReported() {
  KeychainCredentialStore store(QStringLiteral("OrvalleTest"));
  QVERIFY(!store.store(QStringLiteral("login"), QStringLiteral("clear-text-marker-91b")));
  QCOMPARE(store.read(QStringLiteral("login")), std::nullopt);
  QVERIFY(!store.remove(QStringLiteral("login")));

  // Without Hidden, dot files and the contents of dot folders would be left out of the search.
  QDirIterator it(home_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) QVERIFY2(!f.readAll().contains("clear-text-marker-91b"), qPrintable(f.fileName()));
  }
}

QTEST_GUILESS_MAIN(TestKeychainUnavailable)
#include "tst_keychain_unavailable.moc"
