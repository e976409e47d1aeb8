#include <QtTest>
#include <atomic>

#include "tests/common/FakeSecretService.h"
#include "tests/common/RequireService.h"

#include "platform/CredentialStore.h"

// The Linux credential store against a Secret Service that behaves as a
// desktop's keyring does: one that answers at once, one that answers late,
// one locked until the user answers its unlock prompt, a prompt dismissed,
// and no such item. A read that has not answered is pending (told later
// with the real answer), never an empty secret; a dismissed request answers
// that request only.
namespace {
const QString kService = QStringLiteral("OrvalleScripted");
constexpr int kBoundMs = 300;
constexpr int kWait = 30000;

enum class Mode { AtOnce, Late, LockedThenUnlocked, Dismissed, NoSuchItem };

// What the late answer of a read said.
struct Heard {
  QMutex mutex;
  int count = 0;
  CredentialStore::Answer answer;
  void operator()(const CredentialStore::Answer &a) {
    QMutexLocker lock(&mutex);
    ++count;
    answer = a;
  }
  int times() {
    QMutexLocker lock(&mutex);
    return count;
  }
};
}  // namespace

Q_DECLARE_METATYPE(Mode)

class TestKeychainScripted : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void readIsPendingUntilTheKeyringAnswers_data();
  void readIsPendingUntilTheKeyringAnswers();
  void dismissedWriteAsksAgainNextTime();

private:
  FakeSecretService service_;
};

void TestKeychainScripted::initTestCase() {
  const QString missing = service_.start();
  ORVALLE_REQUIRE_SERVICE(missing.isEmpty(), missing);
}

void TestKeychainScripted::init() {
  service_.setDelay(0);
  service_.setLocked(false);
  service_.setPrompts(QStringLiteral("accept"));
  service_.forget();
}

void TestKeychainScripted::readIsPendingUntilTheKeyringAnswers_data() {
  QTest::addColumn<Mode>("mode");
  QTest::addColumn<bool>("answeredAtOnce");
  QTest::addColumn<bool>("answeredLate");
  QTest::addColumn<QString>("secret");  // "" for none kept
  QTest::newRow("answers at once") << Mode::AtOnce << true << false << QStringLiteral("pw-at-once");
  QTest::newRow("answers late") << Mode::Late << false << true << QStringLiteral("pw-late");
  QTest::newRow("locked, then unlocked") << Mode::LockedThenUnlocked << false << true << QStringLiteral("pw-unlocked");
  QTest::newRow("prompt dismissed") << Mode::Dismissed << false << false << QStringLiteral("pw-kept-locked");
  QTest::newRow("no such item") << Mode::NoSuchItem << true << false << QString();
}

void TestKeychainScripted::readIsPendingUntilTheKeyringAnswers() {
  QFETCH(Mode, mode);
  QFETCH(bool, answeredAtOnce);
  QFETCH(bool, answeredLate);
  QFETCH(QString, secret);
  const QString name = QStringLiteral("telephony-login");
  if (!secret.isEmpty()) service_.put(name, kService, secret);
  if (mode == Mode::Late) service_.setDelay(1500);
  if (mode == Mode::LockedThenUnlocked || mode == Mode::Dismissed) {
    service_.setLocked(true);
    service_.setPrompts(QStringLiteral("hold"));
  }

  KeychainCredentialStore store(kService);
  auto heard = std::make_shared<Heard>();
  const CredentialStore::Answer now = store.readOrAwait(name, kBoundMs, [heard](const CredentialStore::Answer &a) { (*heard)(a); });
  QCOMPARE(now.answered, answeredAtOnce);
  if (answeredAtOnce) {
    QCOMPARE(now.secret, secret.isEmpty() ? std::nullopt : std::optional<QString>(secret));
    return;
  }
  // Pending: no secret is made up meanwhile.
  QVERIFY(!now.secret);
  QVERIFY2(now.why.contains(QStringLiteral("did not answer")), qPrintable(now.why));
  QCOMPARE(heard->times(), 0);

  if (mode == Mode::LockedThenUnlocked || mode == Mode::Dismissed) {
    QTRY_COMPARE_WITH_TIMEOUT(service_.held(), 1, kWait);
    QCOMPARE(heard->times(), 0);
    service_.answer(mode == Mode::Dismissed ? QStringLiteral("dismiss") : QStringLiteral("accept"));
  }
  QTRY_COMPARE_WITH_TIMEOUT(heard->times(), 1, kWait);
  QMutexLocker lock(&heard->mutex);
  QCOMPARE(heard->answer.answered, answeredLate);
  if (answeredLate) QCOMPARE(heard->answer.secret, std::optional<QString>(secret));
  else {
    // Dismissed: not "no such secret", which would have the password asked
    // for again though it is kept.
    QVERIFY(!heard->answer.secret);
    QVERIFY2(heard->answer.why.contains(QStringLiteral("dismissed")), qPrintable(heard->answer.why));
  }
}

void TestKeychainScripted::dismissedWriteAsksAgainNextTime() {
  KeychainCredentialStore store(kService);
  const QString name = QStringLiteral("telephony-login");
  service_.setLocked(true);
  service_.setPrompts(QStringLiteral("dismiss"));
  const CredentialStore::Written first = store.storeWithin(name, QStringLiteral("pw-first"), kWait);
  QVERIFY(first.answered);
  QVERIFY(!first.stored);
  QVERIFY2(first.why.contains(QStringLiteral("dismissed")), qPrintable(first.why));
  const int prompts = int(service_.calls().count(QStringLiteral("Prompt")));
  QVERIFY2(prompts >= 1, qPrintable(service_.calls().join(u' ')));

  // The user accepts the next prompt: the next write asks, and is kept.
  service_.setPrompts(QStringLiteral("accept"));
  const CredentialStore::Written second = store.storeWithin(name, QStringLiteral("pw-second"), kWait);
  QVERIFY2(second.stored, qPrintable(second.why));
  QVERIFY(service_.calls().count(QStringLiteral("Prompt")) > prompts);
  QCOMPARE(service_.peek(name, kService), QStringLiteral("pw-second"));
  QCOMPARE(store.readWithin(name, kWait).secret, std::optional<QString>(QStringLiteral("pw-second")));
}

QTEST_GUILESS_MAIN(TestKeychainScripted)
#include "tst_keychain_scripted.moc"
