// The start-up order, telephone URLs, the
// log delegate, the in-memory log, the message callbacks and the services.
#include <QtTest>

#include "ShellTestSupport.h"
#include "tests/common/OwnThread.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UsageReporter.h"
#include "tests/platform/fakes/FakeStatusItem.h"

class StartupTest : public QObject {
  Q_OBJECT
private slots:
  void init() { f = std::make_unique<ShellFixture>(); }
  // The delegates are locals of the test functions, so they are gone before the fixture they were
  // made from is destroyed here.
  void cleanup() { f.reset(); }

  void startUpStartsTheSession();
  void numberFromTelephoneURL_data();
  void numberFromTelephoneURL();
  void urlDialsFromLocalDeviceOnly();
  void launchURLWaitsForLocalDevice();
  void userLogGoesVerbatimToSystemLog_data();
  void userLogGoesVerbatimToSystemLog();
  void logKeepsOrderAndSnapshots();
  void logUnderConcurrentWriters();
  void logIsBounded_data();
  void logIsBounded();
  void messageCallbacks();
  void uuidsAreNewAndWellFormed();
  void versionText();
  void imageNameSplit_data();
  void imageNameSplit();
  void sleepAndWakeReachTheHub();
  void terminationClosesTheSocket();
  void reportingSecretFromConfiguration();
  void withoutATrayTheDockWindowOpensAtLogin_data();
  void withoutATrayTheDockWindowOpensAtLogin();

private:
  std::unique_ptr<ShellFixture> f;
};

void StartupTest::startUpStartsTheSession() {
  // Both settings are stored before the launch, so the one session start counted below has a
  // server and an extension to work with.
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
  f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));
  auto delegate = f->makeDelegate();
  delegate->applicationDidFinishLaunching();
  QVERIFY(delegate->startedSession());
  QVERIFY(delegate->BackgroundEventHandler());
  QCOMPARE(f->session.startList().size(), 1);
  QVERIFY(!f->schemes.schemes().isEmpty());
  // A comparison of addresses: the hub must hold the very same defaults object as the fixture, not
  // one with equal contents. The cast gives QCOMPARE two operands of one type.
  QCOMPARE(BackgroundHandler::SharedHandler()->GetUserDefaults(), static_cast<UserDefaults *>(&f->defaults));
  // An alert that was queued rather than shown at once gets its chance to appear before the list
  // is checked for being empty.
  QCoreApplication::processEvents();
  QVERIFY(f->alerts.alerts().isEmpty());
  // The tray carries the dock menu.
  QCOMPARE(f->tray.menu(), delegate->DockMenuReference());
}

void StartupTest::numberFromTelephoneURL_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<QVariant>("number");  // invalid: dials nothing
  QTest::newRow("tel") << "tel:1234" << QVariant("1234");
  QTest::newRow("callto") << "callto:1234" << QVariant("1234");
  QTest::newRow("dial") << "dial:1234" << QVariant("1234");
  QTest::newRow("qvdial //") << "qvdial://1234" << QVariant("1234");
  QTest::newRow("escaped space") << "tel:12%2034" << QVariant("1234");
  // One decoding turns %25 into %, leaving 12%2034; decoding that again gives the space. Unlike
  // the space in the row above, this one is still there in the result.
  QTest::newRow("space escaped twice stays") << "tel:12%252034" << QVariant("12 34");
  QTest::newRow("plain spaces") << "tel:+44 20 7946 0201" << QVariant("+442079460201");
  QTest::newRow("after a second colon dropped") << "tel:1:2" << QVariant("1");
  QTest::newRow("escaped digits") << "tel:%31%32%33%34" << QVariant("1234");
  // %C3%A9 is the letter é. A letter makes the whole number invalid; it is not skipped to leave
  // 1234.
  QTest::newRow("escaped utf-8 letter: no number") << "tel:%C3%A91234" << QVariant();
  // Invisible format characters as well: the rule the clipboard follows.
  QTest::newRow("format characters dropped") << "tel:%E2%80%AD12%E2%80%AE34%E2%80%8B5" << QVariant("12345");
  // %0A, %0D and %1B are line feed, carriage return and escape. They go without refusing the
  // number, so 12, 34 and 5 join to 12345.
  QTest::newRow("control characters dropped") << "tel:12%0A34%0D%1B5" << QVariant("12345");
  QTest::newRow("empty") << "" << QVariant();
  QTest::newRow("no number") << "tel:" << QVariant();
  QTest::newRow("no colon") << "1234" << QVariant();
  // Here and in the next two rows a broken escape refuses the whole URL, although the digits 12
  // could be picked out. In the last of them %C3 opens a two-byte sequence that %28 cannot
  // continue.
  QTest::newRow("bad escape") << "tel:%zz12" << QVariant();
  QTest::newRow("cut escape") << "tel:12%2" << QVariant();
  QTest::newRow("invalid utf-8") << "tel:%C3%2812" << QVariant();
  // Only the schemes the application registers, and only what a number holds.
  QTest::newRow("scheme in capitals") << "TEL:1234" << QVariant("1234");
  // %2B decodes to a plus sign, which is kept in the middle of the number just as it is at the
  // start.
  QTest::newRow("dialling characters") << "tel:*21*%2B44(20)7946-0201#" << QVariant("*21*+44(20)7946-0201#");
  QTest::newRow("pause") << "callto:01632960123,,5" << QVariant("01632960123,,5");
  QTest::newRow("parameters dropped") << "tel:+44-20-7946-0201;phone-context=example.org" << QVariant("+44-20-7946-0201");
  QTest::newRow("javascript") << "javascript:alert(1)" << QVariant();
  // What follows the colon would be a valid number, so it is the scheme alone that refuses this
  // one.
  QTest::newRow("javascript with digits") << "javascript:1234" << QVariant();
  QTest::newRow("web address") << "http://1234" << QVariant();
  QTest::newRow("sms") << "sms:01632960123" << QVariant();
  QTest::newRow("letters after tel") << "tel:alert(1)" << QVariant();
  // These characters are all allowed in a number, but at least one digit has to be among them.
  QTest::newRow("no digit") << "tel:+*#" << QVariant();
}

void StartupTest::numberFromTelephoneURL() {
  QFETCH(QString, url);
  QFETCH(QVariant, number);
  const std::optional<QString> got = QVAppDelegate::NumberFromTelephoneURL(url);
  // No number is told apart from an empty one: an invalid QVariant demands an empty optional, and
  // an optional holding an empty string would fail here.
  QCOMPARE(got.has_value(), number.isValid());
  if (got) QCOMPARE(*got, number.toString());
}

void StartupTest::urlDialsFromLocalDeviceOnly() {
  auto delegate = f->makeDelegate();
  delegate->handleURLEvent(QStringLiteral("tel:1234"));
  // With no local device the request is dropped, not kept. Its number is the same as the one
  // dialled below, so a later replay would show as a second 1234 in the final list.
  QVERIFY(f->session.dialList().isEmpty());
  f->session.setDevice(makeDevice(QStringLiteral("201")));
  delegate->handleURLEvent(QStringLiteral("tel:12%2034"));
  delegate->handleURLEvent(QString());
  delegate->handleURLEvent(QStringLiteral("tel:"));
  // A link of a scheme the application does not register, handed on by a
  // second start or a desktop that asks any handler, dials nothing.
  delegate->handleURLEvent(QStringLiteral("javascript:alert(1)"));
  delegate->handleURLEvent(QStringLiteral("sms:01632960123"));
  QCOMPARE(f->session.dialList(), QStringList{QStringLiteral("1234")});
}

void StartupTest::launchURLWaitsForLocalDevice() {
  auto delegate = f->makeDelegate();
  delegate->handleLaunchURLs({QStringLiteral("tel:555")});
  QVERIFY(f->session.dialList().isEmpty());
  f->session.setDevice(makeDevice(QStringLiteral("201")));
  // The held URL is dialled on this notification, possibly only once the event loop runs, hence
  // the waiting comparison that follows.
  delegate->myDeviceChanged();
  QTRY_COMPARE(f->session.dialList(), QStringList{QStringLiteral("555")});
  // A further device change, as after a reconnect, must not dial the launch URL again. The events
  // are processed so that a queued second call would be counted.
  delegate->myDeviceChanged();
  QCoreApplication::processEvents();
  QCOMPARE(f->session.dialList().size(), 1);
}

void StartupTest::userLogGoesVerbatimToSystemLog_data() {
  QTest::addColumn<QString>("type");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("written");
  QTest::addColumn<QString>("line");  // as it is written
  // Used as a format string, this text would make a printf-style call read, and with %n write,
  // through arguments that were never passed. It has to come out unchanged.
  QTest::newRow("format characters") << "USER_LOG" << "%s%n%@ 100% %x" << true << "%s%n%@ 100% %x";
  // The line feed, carriage return and escape byte each become visible text, such as a backslash
  // and an n, so a server cannot start a new log line or send the terminal a control sequence.
  QTest::newRow("server's control characters escaped") << "USER_LOG" << "refused: a\nb\r\x1b[2Jc" << true
                                                          << "refused: a\\nb\\r\\x1b[2Jc";
  // The type decides whether the system log gets the line, and it is matched with its case: of
  // these rows only those with USER_LOG are written.
  QTest::newRow("session line") << "SESSION" << "closed" << false << "closed";
  QTest::newRow("lower case type") << "user_log" << "x" << false << "x";
}

void StartupTest::userLogGoesVerbatimToSystemLog() {
  QFETCH(QString, type);
  QFETCH(QString, text);
  QFETCH(bool, written);
  QFETCH(QString, line);
  auto delegate = f->makeDelegate();
  delegate->QVLogToHandler(type, text);
  QCOMPARE(f->systemLog.lines(), written ? QStringList{line} : QStringList{});
  // Every line reaches the in-memory log too (the log page shows why a
  // connection dropped).
  const QVariantList log = delegate->GetLog();
  QCOMPARE(log.size(), 1);
  QCOMPARE(log.first().toMap().value("QVText").toString(), line);
}

void StartupTest::logKeepsOrderAndSnapshots() {
  auto delegate = f->makeDelegate();
  QVERIFY(delegate->GetLog().isEmpty());
  for (int i = 0; i < 3; ++i) {
    delegate->AddItemToLog(QStringLiteral("src%1").arg(i), QStringLiteral("text%1").arg(i));
    // The clock moves on between entries, so the times checked below come from different moments
    // and must not run backwards.
    f->clock.advance(5);
  }
  const QVariantList log = delegate->GetLog();
  QCOMPARE(log.size(), 3);
  QDateTime previous;
  for (int i = 0; i < 3; ++i) {
    const QVariantMap e = log.at(i).toMap();
    QCOMPARE(e.value("QVSource").toString(), QStringLiteral("src%1").arg(i));
    QCOMPARE(e.value("QVText").toString(), QStringLiteral("text%1").arg(i));
    // The stored type is checked itself, because toDateTime() would also convert a string in a
    // date format and hide the difference.
    QCOMPARE(e.value("QVTime").typeId(), QMetaType::QDateTime);
    QVERIFY(!previous.isValid() || e.value("QVTime").toDateTime() >= previous);
    previous = e.value("QVTime").toDateTime();
  }
  // The list fetched earlier is a snapshot: an entry added now must leave its size at 3.
  delegate->AddItemToLog(QStringLiteral("later"), QStringLiteral("x"));
  QCOMPARE(log.size(), 3);
  // Through the hub, as the other components reach it.
  delegate->applicationDidFinishLaunching();
  BackgroundHandler::SharedHandler()->AddItemToLog(QStringLiteral("Audio"), QStringLiteral("Could not get audio device."));
  const QVariantList viaHub = BackgroundHandler::SharedHandler()->GetLog();
  // The last entry is checked, not the only one, since the launch may have logged lines of its
  // own.
  QCOMPARE(viaHub.last().toMap().value("QVSource").toString(), QStringLiteral("Audio"));
}

void StartupTest::logUnderConcurrentWriters() {
  auto delegate = f->makeDelegate();
  // Done before the first writer starts, so the shared clock does not change while threads are
  // adding entries.
  Clock::setShared(nullptr);
  std::vector<std::future<void>> writers;
  for (int t = 0; t < 8; ++t)
    writers.push_back(onOwnThread([&delegate, t] {
      // Each writer uses its own number as the source and counts upwards in the text, which lets
      // the check at the end tell the writers apart. Eight writers of 500 entries make the 4000
      // expected.
      for (int i = 0; i < 500; ++i) delegate->AddItemToLog(QString::number(t), QString::number(i));
    }));
  // Reads while the writers are still adding: a snapshot may be of any length up to the final
  // 4000, but never longer.
  for (int i = 0; i < 50; ++i) QVERIFY(delegate->GetLog().size() <= 4000);
  for (auto &w : writers) w.wait();
  const QVariantList log = delegate->GetLog();
  QCOMPARE(log.size(), 4000);
  QHash<QString, int> last;
  for (const QVariant &v : log) {
    const QVariantMap e = v.toMap();
    const int n = e.value("QVText").toInt();
    // Writers may interleave freely, but the numbers of one source must rise; the default of -1
    // lets its first entry, 0, pass. As each source can hold at most 500 rising numbers, a total
    // of 4000 means that no entry was lost or doubled.
    QVERIFY(n > last.value(e.value("QVSource").toString(), -1));
    last[e.value("QVSource").toString()] = n;
  }
}

// A flood of lines (a server that sends a 10 MB name again and again) keeps
// the last entries only, each cut to a few KB with a mark.
void StartupTest::logIsBounded_data() {
  QTest::addColumn<int>("lines");
  QTest::addColumn<int>("length");
  QTest::addColumn<int>("kept");
  QTest::addColumn<int>("keptLength");  // of the last entry's text
  const int max = int(LogList::MaxEntries), cut = int(LogList::MaxTextChars);
  // The mark is added after the cut text, so a shortened entry is longer than the limit by the
  // size of the mark. That size depends on how many digits the count of removed characters has, so
  // it is measured on the same text.
  const int marked = cut + int(QStringLiteral(" … [%1 more characters cut]").arg(10 * 1024 * 1024 - cut).size());
  // The oldest 1500 lines are pushed out, so the first one left is number 1500.
  QTest::newRow("short lines beyond the count") << max + 1500 << 20 << max << 20;
  QTest::newRow("10 MB lines") << 10 << 10 * 1024 * 1024 << 10 << marked;
  // A text of exactly the limit is neither cut nor marked.
  QTest::newRow("a line just at the cut") << 1 << cut << 1 << cut;
}

void StartupTest::logIsBounded() {
  QFETCH(int, lines);
  QFETCH(int, length);
  QFETCH(int, kept);
  QFETCH(int, keptLength);
  auto delegate = f->makeDelegate();
  delegate->applicationDidFinishLaunching();
  // The eight digits added to each line bring it to exactly the length wanted: for 20 that is 12
  // times x and then, for the fourth line, 00000003. The length must therefore be at least 8.
  const QString before = QStringLiteral("x").repeated(length - 8);
  for (int i = 0; i < lines; ++i)
    BackgroundHandler::SharedHandler()->AddItemToLog(QStringLiteral("Session"), before + QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')));
  const QVariantList all = BackgroundHandler::SharedHandler()->GetLog();
  // The limit covers the whole log, start-up lines included, so it is checked before those are
  // filtered out.
  QVERIFY(all.size() <= LogList::MaxEntries);
  QVariantList log;  // without the lines of the start-up itself
  for (const QVariant &e : all)
    if (e.toMap().value("QVSource").toString() == QLatin1String("Session")) log << e;
  QCOMPARE(log.size(), kept);
  const QString last = log.last().toMap().value("QVText").toString();
  QCOMPARE(last.size(), keptLength);
  if (length <= LogList::MaxTextChars) {
    // The newest lines stay, in order.
    QVERIFY(last.endsWith(QStringLiteral("%1").arg(lines - 1, 8, 10, QLatin1Char('0'))));
    QVERIFY(log.first().toMap().value("QVText").toString().endsWith(QStringLiteral("%1").arg(lines - kept, 8, 10, QLatin1Char('0'))));
  } else {
    // The line's number stood at the end and was cut away with the rest, so only the mark can be
    // checked.
    QVERIFY(last.endsWith(QStringLiteral(" more characters cut]")));
  }
}

void StartupTest::messageCallbacks() {
  auto delegate = f->makeDelegate();
  delegate->StartHandler();
  const MessagePtr message = Message::New();
  delegate->MessagesReturned({message}, QStringLiteral("id"));
  delegate->DestinationConfirmed(true, QStringLiteral("id"));
  delegate->MessagesCleared();
  delegate->RefreshAllMessages();
  // Returned, confirmed, cleared and refreshed messages are silent; only a newly received one
  // plays a sound.
  QCOMPARE(f->sounds.load(), 0);
  delegate->MessageReceived(message);
  QCOMPARE(f->sounds.load(), 1);
}

void StartupTest::uuidsAreNewAndWellFormed() {
  // Capitals only, and anchored at both ends, so the braces that QUuid::toString() adds by default
  // would not match.
  const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
  const QString a = QVAppDelegate::GetUUID();
  const QString b = QVAppDelegate::GetUUID();
  QVERIFY(form.match(a).hasMatch());
  QVERIFY(form.match(b).hasMatch());
  QVERIFY(a != b);
}

void StartupTest::versionText() { QCOMPARE(QVAppDelegate::Version(), QStringLiteral("2.4.1 (1187)")); }

void StartupTest::imageNameSplit_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("found");
  // A dot before the last one is part of the file's name and must not keep the image from being
  // found.
  QTest::newRow("two dots") << "a.b.png" << true;
  QTest::newRow("one dot") << "plain.png" << true;
  QTest::newRow("no dot") << "a" << false;
  QTest::newRow("missing") << "missing.png" << false;
  QTest::newRow("outside the folder") << "../a.b.png" << false;
}

void StartupTest::imageNameSplit() {
  QFETCH(QString, name);
  QFETCH(bool, found);
  QTemporaryDir dir;
  QImage red(4, 4, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QVERIFY(red.save(dir.filePath(QStringLiteral("a.b.png"))));
  QVERIFY(red.save(dir.filePath(QStringLiteral("plain.png"))));
  BundleInfo::setResourceDirectoryForTesting(dir.path());
  QImage image = QVAppDelegate::GetImageFromMainBundle(name);
  QCOMPARE(!image.isNull(), found);
  if (found) {
    // A copy: changing it leaves the next load as it was.
    image.fill(Qt::blue);
    QCOMPARE(QVAppDelegate::GetImageFromMainBundle(name).pixelColor(0, 0), QColor(Qt::red));
  }
}

// Counts the hub's calls, so a test can tell one notification from none or from several.
class SleepRecorder : public SleepDelegate {
public:
  void SleepEntering() override { ++entering; }
  void SleepExiting() override { ++exiting; }
  int entering = 0;
  int exiting = 0;
};

void StartupTest::sleepAndWakeReachTheHub() {
  SleepRecorder recorder;
  // The hub is given the address of a local object, so the recorder is taken off again before the
  // function ends.
  BackgroundHandler::SharedHandler()->AddSleepDelegate(&recorder);
  auto delegate = f->makeDelegate();
  delegate->appWillSleep();
  // The notification may arrive after the call returns. Waiting for it before the wake keeps the
  // two events apart.
  QTRY_COMPARE(recorder.entering, 1);
  delegate->appWillWake();
  QTRY_COMPARE(recorder.exiting, 1);
  BackgroundHandler::SharedHandler()->RemoveSleepDelegate(&recorder);
}

void StartupTest::terminationClosesTheSocket() {
  auto delegate = f->makeDelegate();
  delegate->applicationWillTerminate();
  QCOMPARE(f->session.socketCloses, 1);
}

void StartupTest::reportingSecretFromConfiguration() {
  // Whether reporting has started is kept for the whole process, so it is cleared before each of
  // the two launches; otherwise the result of an earlier one would be read.
  UsageReporter::resetForTesting();
  auto delegate = f->makeDelegate();
  delegate->applicationDidFinishLaunching();
  QVERIFY(!UsageReporter::isStarted());  // no secret configured
  UsageReporter::resetForTesting();
  qputenv("ORVALLE_USAGE_REPORTING_SECRET", "0F3A5C1E-1111-2222-3333-444455556666");
  auto second = f->makeDelegate();
  second->applicationDidFinishLaunching();
  // Removed before the checks, because a failing QVERIFY leaves the function at once and the
  // variable would stay set for the tests that follow.
  qunsetenv("ORVALLE_USAGE_REPORTING_SECRET");
  QVERIFY(UsageReporter::isStarted());
  QCOMPARE(UsageReporter::services(), (QStringList{QStringLiteral("Analytics"), QStringLiteral("Crashes")}));
}

namespace {
// A desktop whose tray has no host.
class NoTrayStatusItem : public FakeStatusItem {
public:
  bool isAvailable() const override { return false; }
};
}  // namespace

// Without a tray the application would show nothing once logged in: the
// window chosen for the dock icon opens at the first login, and only then.
void StartupTest::withoutATrayTheDockWindowOpensAtLogin_data() {
  QTest::addColumn<bool>("tray");
  // With 0 the test stores no setting at all, so that row shows what happens when the user never
  // chose a window.
  QTest::addColumn<int>("dockOpenWindow");  // 0: the default choice
  QTest::addColumn<QList<WindowHandler::Kind>>("expected");
  QTest::newRow("tray") << true << 0 << QList<WindowHandler::Kind>{};
  QTest::newRow("no tray") << false << 0 << QList<WindowHandler::Kind>{WindowHandler::Kind::Presence};
  QTest::newRow("no tray, make-call chosen") << false << int(WindowHandler::MakeCallWindowKind)
                                             << QList<WindowHandler::Kind>{WindowHandler::Kind::MakeCall};
}

void StartupTest::withoutATrayTheDockWindowOpensAtLogin() {
  QFETCH(bool, tray);
  QFETCH(int, dockOpenWindow);
  QFETCH(QList<WindowHandler::Kind>, expected);
  // Declared before the delegate and so destroyed after it: the tray outlives the delegate that
  // was launched with it.
  NoTrayStatusItem noTray;
  if (!tray) StatusItem::setShared(&noTray);
  if (dockOpenWindow) f->defaults.setInteger(SettingsKey::DockOpenWindow, dockOpenWindow);
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
  f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));
  auto delegate = f->makeDelegate();
  delegate->applicationDidFinishLaunching();
  QCoreApplication::processEvents();
  // The launch by itself opens nothing, even without a tray; the window waits for the login.
  QVERIFY(f->made.isEmpty());
  // The login, then a reconnect's login.
  for (int i = 0; i < 2; ++i) {
    BackgroundHandler::SharedHandler()->PostServerState(ServerStates::LoginSucceed);
    // Handling one event may post another, so several rounds run before the result is read.
    for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
  }
  // Two logins have been posted, yet the list holds one window at most: opening it again on the
  // reconnect would add a second entry.
  QCOMPARE(f->made, expected);
  // The fixture's tray is put back while noTray still exists, so the shared pointer is not left on
  // a destroyed object.
  StatusItem::setShared(&f->tray);
}

// Supplies main() with the application object the tests need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(StartupTest)
#include "test_startup.moc"
