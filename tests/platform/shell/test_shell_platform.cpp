// The Linux pieces under the application shell: one instance per user, the
// URL-scheme registration, sleep and wake from logind, the dock tile's badge
// and the application's strings tables. D-Bus pieces run against a private
// bus that the test starts (skipped when dbus-daemon is missing).
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include "tests/common/OwnThread.h"
#include "tests/common/RequireService.h"

#include "platform/BundleInfo.h"
#include "platform/DockTile.h"
#include "platform/InstalledEntries.h"
#include "platform/SingleInstance.h"
#include "platform/SleepWakeMonitor.h"
#include "platform/UrlSchemeRegistrar.h"

namespace {
// n request connections opened to the instance at path; *connected counts
// those that connected (the instance may close some at once).
std::vector<std::unique_ptr<QLocalSocket>> openConnectionsTo(const QString &path, int n, int *connected) {
  // The sockets are held by pointer because a QLocalSocket cannot be copied or moved. The caller
  // owns them, and clearing the vector closes them.
  std::vector<std::unique_ptr<QLocalSocket>> sockets;
  *connected = 0;
  for (int i = 0; i < n; ++i) {
    sockets.push_back(std::make_unique<QLocalSocket>());
    sockets.back()->connectToServer(path);
    *connected += sockets.back()->waitForConnected(5000);
  }
  return sockets;
}

// A file that cannot be opened reads as an empty string, so the callers' content checks fail on
// it.
QString readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}  // namespace

// Listens for the launcher's badge signal.
class ShellPlatformTest : public QObject {
  Q_OBJECT
private slots:
  // Qt Test runs initTestCase first, then the test slots in the order declared here, and
  // cleanupTestCase last. A slot ending in _data supplies rows, and its namesake runs once for
  // each row. The order matters: schemesRegistered compares the whole mimeapps file with its own
  // four entries, so it has to stay ahead of installedEntryIsNotShadowed, which registers a scheme
  // for the same user.
  void initTestCase();
  void cleanupTestCase();

  void secondLaunchHandsOverItsURLs_data();
  void secondLaunchHandsOverItsURLs();
  void reopen();
  void oversizeRequestRefusedWhole();
  void connectionsAreCapped();
  void idleConnectionsAreClosed();
  void busyConnectionsDoNotKeepALaunchOut();
  void unwritableRuntimeFolder_data();
  void unwritableRuntimeFolder();
  void overlongLinkIsReportedAsRefused();
  void onlyOneInstanceListens();
  void leftoverSocketIsReplaced();
  void keyFollowsSettingsFolder();
  void schemesRegistered();
  void installedEntryIsNotShadowed_data();
  void installedEntryIsNotShadowed();
  void mimeAppsKeepsOtherLines_data();
  void mimeAppsKeepsOtherLines();
  void execLineQuoting_data();
  void execLineQuoting();
  void noSystemBusNoRelay();
  void sleepAndWakeFromLogind();
  void badgeDrawnOnIcon();
  void stringsTable_data();
  void stringsTable();
  void resourcesStayInTheirFolder();

private:
  bool startBus();
  QTemporaryDir home;
  QString runtime;
  QProcess bus;
  QString busAddress;
};

void ShellPlatformTest::initTestCase() {
  QVERIFY(home.isValid());
  runtime = home.filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  // Owner-only access, mode 0700, is what the XDG base directory specification asks of a runtime
  // folder.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // These must be set before a SingleInstance or a registrar is made, so that the tests work in
  // the temporary folder and leave the user's own settings and sockets alone.
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
}

void ShellPlatformTest::cleanupTestCase() {
  if (bus.state() != QProcess::NotRunning) {
    bus.kill();
    bus.waitForFinished();
  }
}

// Starts the private bus at the first call and later returns true from the stored address. It
// returns false when the daemon is not installed, does not start, or prints no address within the
// waiting time.
bool ShellPlatformTest::startBus() {
  if (!busAddress.isEmpty()) return true;
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) return false;
  // --nofork keeps the daemon as a direct child, so that kill() in cleanupTestCase reaches it, and
  // --print-address writes the address to the output read below.
  bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                            QStringLiteral("--print-address")});
  if (!bus.waitForStarted(5000)) return false;
  // The address can arrive in pieces, so reading waits for a full line; the five seconds apply to
  // each wait for more output.
  while (!bus.canReadLine())
    if (!bus.waitForReadyRead(5000)) return false;
  busAddress = QString::fromUtf8(bus.readLine()).trimmed();
  return !busAddress.isEmpty();
}

void ShellPlatformTest::secondLaunchHandsOverItsURLs_data() {
  QTest::addColumn<QStringList>("urls");
  QTest::newRow("one") << QStringList{QStringLiteral("tel:12%2034")};
  // The second URL contains a line end although requests are separated by line ends, so it must be
  // encoded on the way and still arrive as one URL. The third mixes a non-ASCII letter with a
  // literal %25, which must not be decoded once too often.
  QTest::newRow("several, with odd characters")
      << QStringList{QStringLiteral("callto:201"), QStringLiteral("tel:1 2\n3"), QString::fromUtf8("dial:é%25")};
}

void ShellPlatformTest::secondLaunchHandsOverItsURLs() {
  QFETCH(QStringList, urls);
  const QString key = QStringLiteral("test-handover-%1").arg(QTest::currentDataTag());
  SingleInstance running(key);
  QVERIFY(running.listen());
  QStringList received;
  connect(&running, &SingleInstance::urlReceived, this, [&](const QString &u) { received << u; });
  // The second launch blocks while it waits, so it runs on a thread of its own.
  auto sent = startOnOwnThread([key, urls] { return SingleInstance(key).sendToRunning(urls); });
  // The waiting macros run this thread's event loop, which the instance needs to read the request
  // and answer it. Calling get() before the result is ready would block that loop.
  QTRY_COMPARE(received, urls);
  QTRY_VERIFY(isReady(sent));
  QVERIFY(sent.get());
}

void ShellPlatformTest::oversizeRequestRefusedWhole() {
  SingleInstance running(QStringLiteral("test-oversize"));
  QVERIFY(running.listen());
  QStringList received;
  connect(&running, &SingleInstance::urlReceived, this, [&](const QString &u) { received << u; });
  QLocalSocket client;
  client.connectToServer(running.path());
  QVERIFY(client.waitForConnected(5000));
  // A line over the limit, then a good one behind it: neither a piece of
  // the first nor anything after it is acted on.
  const QByteArray huge = "url tel:" + QByteArray(SingleInstance::MaxRequestLine + 10, '5') + '\n';
  // With its "url tel:" the first line is MaxRequestLine + 18 bytes long. Both lines go out in one
  // write, so the good one may already be there when the instance refuses the first.
  client.write(huge + SingleInstance::encodeUrl(QStringLiteral("tel:1")));
  QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 10000);
  QVERIFY2(received.isEmpty(), qPrintable(received.join(QLatin1Char(' ')).left(200)));
  // A line right at the limit is still taken.
  QLocalSocket again;
  again.connectToServer(running.path());
  QVERIFY(again.waitForConnected(5000));
  // Four characters are left for the "url " in front, and digits need no escaping. The encoded
  // line is therefore exactly MaxRequestLine bytes plus the line end, which the size check
  // subtracts.
  const QString atLimit(SingleInstance::MaxRequestLine - 4, QLatin1Char('7'));
  const QByteArray line = SingleInstance::encodeUrl(atLimit);
  QCOMPARE(line.size() - 1, SingleInstance::MaxRequestLine);
  again.write(line);
  // The list was empty until now, so equality also shows that nothing from the refused connection
  // arrived late.
  QTRY_COMPARE(received, QStringList{atLimit});
}

void ShellPlatformTest::connectionsAreCapped() {
  SingleInstance running(QStringLiteral("test-cap"));
  QVERIFY(running.listen());
  QStringList received;
  connect(&running, &SingleInstance::urlReceived, this, [&](const QString &u) { received << u; });
  int connected = 0;
  std::vector<std::unique_ptr<QLocalSocket>> idle = openConnectionsTo(running.path(), 40, &connected);
  QCOMPARE(connected, 40);
  // The server closes what is over its cap; the rest stay open.
  QTRY_VERIFY_WITH_TIMEOUT(std::count_if(idle.begin(), idle.end(), [](const auto &s) {
                             // Of 40 connections 16 may stay, so 24 have to end up unconnected.
                             return s->state() == QLocalSocket::UnconnectedState;
                           }) == 40 - 16,
                           10000);
  QCOMPARE(running.openConnections(), 16);
  // Once the idle ones are gone, a launch is heard again.
  idle.clear();
  QTRY_COMPARE(running.openConnections(), 0);
  auto sent = startOnOwnThread([] { return SingleInstance(QStringLiteral("test-cap")).sendToRunning({"tel:42"}); });
  QTRY_COMPARE(received, QStringList{"tel:42"});
  QTRY_VERIFY(isReady(sent));
  QVERIFY(sent.get());
}

// Connections that send nothing are closed after a short while, so that
// they cannot keep later launches out for as long as they stay.
void ShellPlatformTest::idleConnectionsAreClosed() {
  SingleInstance running(QStringLiteral("test-idle"));
  QVERIFY(running.listen());
  QStringList received;
  connect(&running, &SingleInstance::urlReceived, this, [&](const QString &u) { received << u; });
  int connected = 0;
  // 16 connections fill the cap exactly, so none is closed for being too many.
  std::vector<std::unique_ptr<QLocalSocket>> idle = openConnectionsTo(running.path(), 16, &connected);
  QCOMPARE(connected, 16);
  // Half a line does not count as one.
  idle.front()->write("url tel:12");
  // Wait first until all 16 have been accepted. The count can still be 0 here, and the next wait
  // would then succeed before the instance had seen a connection.
  QTRY_COMPARE(running.openConnections(), 16);
  QTRY_COMPARE_WITH_TIMEOUT(running.openConnections(), 0, 20000);
  for (const auto &s : idle) QTRY_COMPARE(s->state(), QLocalSocket::UnconnectedState);
  QVERIFY(received.isEmpty());
  auto sent = startOnOwnThread([] { return SingleInstance(QStringLiteral("test-idle")).sendToRunning({"tel:42"}); });
  QTRY_COMPARE(received, QStringList{"tel:42"});
  QTRY_VERIFY(isReady(sent));
  QVERIFY(sent.get());
}

// Connections that keep sending empty lines hold every place: each is
// closed at its one deadline all the same, and a launch that comes meanwhile
// waits its turn instead of giving up.
void ShellPlatformTest::busyConnectionsDoNotKeepALaunchOut() {
  SingleInstance running(QStringLiteral("test-busy"));
  QVERIFY(running.listen());
  QStringList received;
  connect(&running, &SingleInstance::urlReceived, this, [&](const QString &u) { received << u; });
  int connected = 0;
  std::vector<std::unique_ptr<QLocalSocket>> busy = openConnectionsTo(running.path(), 16, &connected);
  QCOMPARE(connected, 16);
  QTRY_COMPARE(running.openConnections(), 16);
  QTimer chatter;
  // Every 100 ms each open connection sends an empty line, so a deadline that restarted with
  // incoming data would never run out.
  chatter.setInterval(100);
  int lines = 0;
  connect(&chatter, &QTimer::timeout, this, [&] {
    for (const auto &s : busy)
      if (s->state() == QLocalSocket::ConnectedState) {
        s->write("\n");
        ++lines;
      }
  });
  chatter.start();
  auto sent = startOnOwnThread([] { return SingleInstance(QStringLiteral("test-busy")).sendToRunning({"tel:42"}); });
  // The chatter timer and the instance both run on this thread's loop while the sender waits on
  // its own. The limit is 20 seconds because a place has to be freed by a deadline first.
  QTRY_VERIFY_WITH_TIMEOUT(isReady(sent), 20000);
  QVERIFY(sent.get());
  // No waiting here: once the sender reports success, the URL must already have been handed out.
  QCOMPARE(received, QStringList{"tel:42"});
  for (const auto &s : busy) QTRY_COMPARE(s->state(), QLocalSocket::UnconnectedState);
  // One round writes 16 lines, so more than 16 takes at least a second round with a connection
  // still open.
  QVERIFY(lines > 16);  // they kept talking while they held the places
}

// A runtime folder in which nothing can be made (here /proc, also for
// root): the socket goes to a folder of the user's own in the temporary
// folder, with the reason said; when that cannot be made either, there is
// no socket and the start goes on without it.
void ShellPlatformTest::unwritableRuntimeFolder_data() {
  QTest::addColumn<bool>("tempWritable");
  QTest::newRow("a private folder instead") << true;
  QTest::newRow("none at all") << false;
}

void ShellPlatformTest::unwritableRuntimeFolder() {
  QFETCH(bool, tempWritable);
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedTemp = qgetenv("TMPDIR");
  const QString temp = home.filePath(QStringLiteral("tmp"));
  QDir().mkpath(temp);
  qputenv("XDG_RUNTIME_DIR", "/proc");
  qputenv("TMPDIR", tempWritable ? temp.toUtf8() : QByteArray("/proc"));
  // A failing QVERIFY returns from the function at once, so a guard restores the variables;
  // otherwise the later tests would look for their sockets under /proc.
  const auto restore = qScopeGuard([&] {
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTemp);
  });
  // Path and problem are read before listen() is called, so both variables must be set by now.
  SingleInstance first(QStringLiteral("test-noruntime"));
  QVERIFY2(first.problem().contains(QStringLiteral("/proc is not writable")), qPrintable(first.problem()));
  if (!tempWritable) {
    QVERIFY(first.path().isEmpty());
    QVERIFY2(first.problem().contains(QStringLiteral("without the single-instance socket")), qPrintable(first.problem()));
    QVERIFY(!first.listen());
    QVERIFY(!SingleInstance(QStringLiteral("test-noruntime")).sendToRunning({"tel:1"}));
    return;
  }
  const QString folder = QFileInfo(first.path()).absolutePath();
  QCOMPARE(QFileInfo(folder).absolutePath(), temp);
  QVERIFY2(first.problem().contains(folder), qPrintable(first.problem()));
  // The mask picks out the group and other permissions; the result must be empty, since the
  // temporary folder can be shared with other users.
  QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::WriteOther | QFile::ExeOther),
           QFile::Permissions());
  QVERIFY(first.listen());
  QStringList received;
  connect(&first, &SingleInstance::urlReceived, this, [&](const QString &u) { received << u; });
  // A second instance has to arrive at the same private folder by itself, with the folder already
  // there. It reads the same variables, so they must stay changed until the send is over.
  auto sent = startOnOwnThread([] { return SingleInstance(QStringLiteral("test-noruntime")).sendToRunning({"tel:7"}); });
  QTRY_COMPARE(received, QStringList{"tel:7"});
  QTRY_VERIFY(isReady(sent));
  QVERIFY(sent.get());
}

// A link over the limit is reported as refused, not as an instance that
// does not answer.
void ShellPlatformTest::overlongLinkIsReportedAsRefused() {
  SingleInstance running(QStringLiteral("test-overlong"));
  QVERIFY(running.listen());
  QStringList received;
  connect(&running, &SingleInstance::urlReceived, this, [&](const QString &u) { received << u; });
  // The text alone is four characters over the limit, and the "url " in front adds four more.
  const QString url = QStringLiteral("tel:") + QString(SingleInstance::MaxRequestLine, QLatin1Char('5'));
  auto sent = startOnOwnThread([url] {
    SingleInstance launch(QStringLiteral("test-overlong"));
    // lastSend() belongs to this object, so it is read here and returned together with the result
    // before the object goes out of scope.
    const bool ok = launch.sendToRunning({url});
    return std::make_pair(ok, launch.lastSend());
  });
  QTRY_VERIFY(isReady(sent));
  QCOMPARE(sent.get().first, false);
  QCOMPARE(sent.get().second, SingleInstance::SendResult::Refused);
  QVERIFY(received.isEmpty());
  // With no instance running it says so.
  SingleInstance launch(QStringLiteral("test-nobody-here"));
  QVERIFY(!launch.sendToRunning({"tel:1"}, 2000));
  QCOMPARE(launch.lastSend(), SingleInstance::SendResult::NotRunning);
}

void ShellPlatformTest::reopen() {
  SingleInstance running(QStringLiteral("test-reopen"));
  QVERIFY(running.listen());
  QSignalSpy reopens(&running, &SingleInstance::reopenReceived);
  // An empty list stands for a launch without a link and must arrive as a reopen signal.
  auto sent = startOnOwnThread([] { return SingleInstance(QStringLiteral("test-reopen")).sendToRunning({}); });
  QTRY_COMPARE(reopens.count(), 1);
  QTRY_VERIFY(isReady(sent));
  QVERIFY(sent.get());
}

void ShellPlatformTest::onlyOneInstanceListens() {
  SingleInstance first(QStringLiteral("test-one"));
  QVERIFY(first.listen());
  QVERIFY(QFileInfo(first.path()).absolutePath() == runtime);
  // Only the user may open the socket.
  QCOMPARE(QFileInfo(first.path()).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
  // This thread keeps handling events until the second attempt is over, so that the first instance
  // can answer a connection made to it.
  auto second = startOnOwnThread([] { return SingleInstance(QStringLiteral("test-one")).listen(); });
  while (!isReady(second)) QCoreApplication::processEvents();
  QVERIFY(!second.get());
  // Nobody listening: a launch finds no instance, at once.
  QVERIFY(!SingleInstance(QStringLiteral("test-nobody")).sendToRunning({}, 2000));
}

void ShellPlatformTest::leftoverSocketIsReplaced() {
  const QString path = SingleInstance::socketPath(QStringLiteral("test-stale"));
  // An ordinary file stands in for the socket a crashed instance leaves behind. Binding a Unix
  // socket fails when its path exists, so listen() has to clear it away first.
  QFile stale(path);
  QVERIFY(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance instance(QStringLiteral("test-stale"));
  QVERIFY(instance.listen());
  QVERIFY(instance.isListening());
}

void ShellPlatformTest::keyFollowsSettingsFolder() {
  const QString a = SingleInstance::defaultKey();
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("other")).toUtf8());
  const QString b = SingleInstance::defaultKey();
  // The variable is put back before the checks, so a failure cannot leave it changed. The last
  // check shows that the key is the same again once the folder is.
  qputenv("XDG_CONFIG_HOME", saved);
  QVERIFY(a != b);
  QCOMPARE(SingleInstance::defaultKey(), a);
}

void ShellPlatformTest::schemesRegistered() {
  XdgUrlSchemeRegistrar registrar(QStringLiteral("orvalle.desktop"), QStringLiteral("/opt/Orvalle/bin/Orvalle"),
                                  {QStringLiteral("qvdial"), QStringLiteral("dial"), QStringLiteral("callto"),
                                   QStringLiteral("tel")});
  for (const char *s : {"qvdial", "dial", "callto", "tel"}) QVERIFY(registrar.registerDefaultHandler(QLatin1String(s)));
  QCOMPARE(registrar.desktopEntryPath(), home.filePath(QStringLiteral("data/applications/orvalle.desktop")));
  const QString entry = readAll(registrar.desktopEntryPath());
  QVERIFY(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
  QVERIFY(entry.contains(QStringLiteral("\nExec=/opt/Orvalle/bin/Orvalle %u\n")));
  QVERIFY(entry.contains(QStringLiteral(
      "\nMimeType=x-scheme-handler/qvdial;x-scheme-handler/dial;x-scheme-handler/callto;x-scheme-handler/tel;\n")));
  const QString mimeApps = readAll(registrar.mimeAppsPath());
  QCOMPARE(mimeApps, QStringLiteral("[Default Applications]\n"
                                    "x-scheme-handler/qvdial=orvalle.desktop\n"
                                    "x-scheme-handler/dial=orvalle.desktop\n"
                                    "x-scheme-handler/callto=orvalle.desktop\n"
                                    "x-scheme-handler/tel=orvalle.desktop\n"));
  // At the next start nothing changes.
  for (const char *s : {"qvdial", "dial", "callto", "tel"}) QVERIFY(registrar.registerDefaultHandler(QLatin1String(s)));
  // Registering again must find the entries and leave the file the same byte for byte, with no
  // duplicates.
  QCOMPARE(readAll(registrar.mimeAppsPath()), mimeApps);
  // A scheme with a slash would not make a valid x-scheme-handler type, so it is refused.
  QVERIFY(!registrar.registerDefaultHandler(QStringLiteral("x/y")));
  // xdg-mime, where installed, agrees.
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (!xdgMime.isEmpty()) {
    QProcess query;
    // The child process inherits the XDG variables, so xdg-mime looks in the test's folders.
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/tel")});
    QVERIFY(query.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), QStringLiteral("orvalle.desktop"));
  }
}

void ShellPlatformTest::installedEntryIsNotShadowed_data() {
  QTest::addColumn<QString>("programFolder");  // where the running program is, under the test's folder
  QTest::addColumn<QString>("systemExec");     // the installed entry's Exec ("" = no installed entry)
  QTest::addColumn<bool>("staleUserCopy");     // a copy of ours left in the user's folder
  QTest::addColumn<bool>("userEntryWritten");
  QTest::newRow("not installed") << "bin" << "" << false << true;
  QTest::newRow("installed, this program") << "bin" << "@PROGRAM@ %u" << false << false;
  QTest::newRow("installed, this program, earlier copy removed") << "bin" << "@PROGRAM@ %u" << true << false;
  QTest::newRow("installed, quoted path") << "my apps/bin" << "\"@PROGRAM@\" %u" << false << false;
  QTest::newRow("installed, another program") << "bin" << "/nonexistent/Orvalle %u" << false << true;
}

// Lays out an installation in a temporary folder and checks whether registering "tel" writes a
// desktop entry for the user. None may remain when the installed entry starts this same program,
// because an entry in the user's folder takes precedence over the system's one.
void ShellPlatformTest::installedEntryIsNotShadowed() {
  QFETCH(QString, programFolder);
  QFETCH(QString, systemExec);
  QFETCH(bool, staleUserCopy);
  QFETCH(bool, userEntryWritten);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString program = dir.filePath(programFolder + QStringLiteral("/Orvalle"));
  QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
  QVERIFY(QFile::copy(QStringLiteral("/bin/true"), program));
  const QString system = dir.filePath(QStringLiteral("system"));
  QVERIFY(QDir().mkpath(system + QStringLiteral("/applications")));
  if (!systemExec.isEmpty()) {
    QFile entry(system + QStringLiteral("/applications/orvalle.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    QString exec = systemExec;
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Orvalle\nExec=%1\nIcon=orvalle\n")
                    .arg(exec.replace(QStringLiteral("@PROGRAM@"), program))
                    .toUtf8());
  }
  QVERIFY(QDir().mkpath(system + QStringLiteral("/icons/hicolor/48x48/apps")));
  const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
  // Replacing the whole search list keeps entries and icons really installed on the machine out of
  // the result.
  qputenv("XDG_DATA_DIRS", system.toUtf8());
  XdgUrlSchemeRegistrar registrar(QStringLiteral("orvalle.desktop"), program, {QStringLiteral("tel")});
  // schemesRegistered left an entry at this same path, which would make the later existence check
  // meaningless.
  QFile::remove(registrar.desktopEntryPath());
  if (staleUserCopy) {
    QDir().mkpath(QFileInfo(registrar.desktopEntryPath()).absolutePath());
    QFile copy(registrar.desktopEntryPath());
    QVERIFY(copy.open(QIODevice::WriteOnly));
    // The leftover has exactly the text this registrar produces, so it can be recognised as its
    // own.
    copy.write(registrar.desktopEntryText().toUtf8());
  }
  // The outcomes are stored here and checked after XDG_DATA_DIRS is restored, since a failing
  // check returns at once.
  const bool registered = registrar.registerDefaultHandler(QStringLiteral("tel"));
  const bool written = QFileInfo::exists(registrar.desktopEntryPath());
  // The theme's icon is found only once the installation put it there.
  const bool iconBefore = InstalledEntries::systemIconExists(QStringLiteral("orvalle"));
  QFile icon(system + QStringLiteral("/icons/hicolor/48x48/apps/orvalle.png"));
  QVERIFY(icon.open(QIODevice::WriteOnly));
  icon.close();
  const bool iconAfter = InstalledEntries::systemIconExists(QStringLiteral("orvalle"));
  qputenv("XDG_DATA_DIRS", savedDirs);
  QVERIFY(registered);
  QCOMPARE(written, userEntryWritten);
  QVERIFY(readAll(registrar.mimeAppsPath()).contains(QStringLiteral("x-scheme-handler/tel=orvalle.desktop")));
  QVERIFY(!iconBefore);
  QVERIFY(iconAfter);
  QFile::remove(registrar.desktopEntryPath());
}

void ShellPlatformTest::mimeAppsKeepsOtherLines_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("after");
  QTest::newRow("empty") << "" << "[Default Applications]\nx-scheme-handler/tel=orvalle.desktop\n";
  QTest::newRow("other group first")
      << "[Added Associations]\ntext/plain=editor.desktop;\n"
      << "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\nx-scheme-handler/tel=orvalle.desktop\n";
  QTest::newRow("replaces the old handler, keeps others")
      << "[Default Applications]\nx-scheme-handler/tel=other.desktop\ntext/html=browser.desktop\n\n[Removed Associations]\na=b\n"
      << "[Default Applications]\nx-scheme-handler/tel=orvalle.desktop\ntext/html=browser.desktop\n\n[Removed Associations]\na=b\n";
  // The new line goes in front of the blank line that ends the group, so the spacing between
  // groups stays.
  QTest::newRow("added at the group's end")
      << "[Default Applications]\ntext/html=browser.desktop\n\n[Removed Associations]\na=b\n"
      << "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/tel=orvalle.desktop\n\n[Removed Associations]\na=b\n";
}

void ShellPlatformTest::mimeAppsKeepsOtherLines() {
  QFETCH(QString, before);
  QFETCH(QString, after);
  QCOMPARE(XdgUrlSchemeRegistrar::setMimeAppsEntry(before, QStringLiteral("Default Applications"),
                                                   QStringLiteral("x-scheme-handler/tel"), QStringLiteral("orvalle.desktop")),
           after);
}

void ShellPlatformTest::execLineQuoting_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QString>("exec");
  QTest::newRow("plain") << "/usr/bin/Orvalle" << "/usr/bin/Orvalle";
  QTest::newRow("space") << "/home/a b/Orvalle" << "\"/home/a b/Orvalle\"";
  // Read as plain text, the expected line has two backslashes before the quote and two before the
  // dollar sign. Quoting an argument adds one, and the escaping of string values in desktop files
  // doubles it.
  QTest::newRow("quote and dollar") << "/tmp/x\"$y/Orvalle" << "\"/tmp/x\\\\\"\\\\$y/Orvalle\"";
  // A single percent sign would start a field code such as %u, so it is doubled; it needs no
  // quotes.
  QTest::newRow("percent") << "/tmp/100%/Orvalle" << "/tmp/100%%/Orvalle";
}

void ShellPlatformTest::execLineQuoting() {
  QFETCH(QString, program);
  QFETCH(QString, exec);
  QCOMPARE(XdgUrlSchemeRegistrar::quoteExec(program), exec);
}

void ShellPlatformTest::noSystemBusNoRelay() {
  SleepWakeMonitor monitor;
  QSignalSpy entering(&monitor, &SleepWakeMonitor::sleepEntering);
  QSignalSpy exiting(&monitor, &SleepWakeMonitor::sleepExiting);
  // No connection of this name was ever opened, so start() has nothing to listen on and must fail.
  QVERIFY(!monitor.start(QDBusConnection(QStringLiteral("not-connected"))));
  QVERIFY(!monitor.isListening());
  // The slot is called directly, which shows that it works without a bus: true signals sleep,
  // false signals waking.
  monitor.prepareForSleep(true);
  monitor.prepareForSleep(false);
  QCOMPARE(entering.count(), 1);
  QCOMPARE(exiting.count(), 1);
}

void ShellPlatformTest::sleepAndWakeFromLogind() {
  ORVALLE_REQUIRE_SERVICE(startBus(), "dbus-daemon (package dbus)");
  QDBusConnection monitorBus = QDBusConnection::connectToBus(busAddress, QStringLiteral("monitor-bus"));
  QDBusConnection logind = QDBusConnection::connectToBus(busAddress, QStringLiteral("logind-bus"));
  QVERIFY(monitorBus.isConnected() && logind.isConnected());
  QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
  SleepWakeMonitor monitor;
  QSignalSpy entering(&monitor, &SleepWakeMonitor::sleepEntering);
  QSignalSpy exiting(&monitor, &SleepWakeMonitor::sleepExiting);
  // The monitor has to subscribe before the signals are sent, since the bus does not keep them.
  QVERIFY(monitor.start(monitorBus));
  for (bool sleeping : {true, false}) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    QVERIFY(logind.send(signal));
  }
  QTRY_COMPARE(entering.count(), 1);
  QTRY_COMPARE(exiting.count(), 1);
  // Another sender of the same signal is not logind.
  QDBusConnection impostor = QDBusConnection::connectToBus(busAddress, QStringLiteral("impostor-bus"));
  QDBusMessage fake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                 QStringLiteral("org.freedesktop.login1.Manager"),
                                                 QStringLiteral("PrepareForSleep"));
  fake << true;
  QVERIFY(impostor.send(fake));
  // A signal that should not arrive cannot be waited for, so events run for 200 ms before the
  // count is checked. The impostor owns no service name, which is what tells it apart.
  QTest::qWait(200);
  QCOMPARE(entering.count(), 1);
}

void ShellPlatformTest::badgeDrawnOnIcon() {
  QImage icon(128, 128, QImage::Format_ARGB32);
  icon.fill(Qt::white);
  QCOMPARE(DockTile::composeBadge(icon, QString()), icon);
  const QImage badged = DockTile::composeBadge(icon, QStringLiteral("3"));
  QCOMPARE(badged.size(), icon.size());
  // Red in the upper right corner, the rest untouched.
  const QColor corner = badged.pixelColor(118, 12);
  // The icon's white would pass the red limit too; the green limit is what tells the badge from
  // it. The pixel lies near the right edge of the 128-pixel icon.
  QVERIFY(corner.red() > 150 && corner.green() < 100);
  QCOMPARE(badged.pixelColor(20, 100).toRgb(), QColor(Qt::white));
  DesktopDockTile tile(QStringLiteral("orvalle.desktop"));
  tile.setImage(icon);
  tile.setBadgeLabel(QStringLiteral("3"));
  QCOMPARE(tile.badgeLabel(), QStringLiteral("3"));
  QCOMPARE(tile.shownImage().pixelColor(118, 12), corner);
  QVERIFY(!QGuiApplication::windowIcon().isNull());
  tile.setBadgeLabel(QString());
  // The original comes back unchanged, so the badge must be drawn on a copy and never into the
  // stored icon.
  QCOMPARE(tile.shownImage(), icon);
}

void ShellPlatformTest::stringsTable_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QVariantMap>("strings");
  QTest::newRow("plain") << "\"a\" = \"b\";" << QVariantMap{{"a", "b"}};
  QTest::newRow("comments and escapes") << "// x\n/* y */ \"k\" = \"l1\\nl2 \\\"q\\\" \\\\\";\n\"m\"=\"n\""
                                        << QVariantMap{{"k", "l1\nl2 \"q\" \\"}, {"m", "n"}};
  // What was read before the broken entry is kept; "c" has no value and is dropped.
  QTest::newRow("broken stops") << "\"a\" = \"b\"; \"c\" = " << QVariantMap{{"a", "b"}};
}

void ShellPlatformTest::stringsTable() {
  QFETCH(QString, text);
  QFETCH(QVariantMap, strings);
  QCOMPARE(BundleInfo::parseStringsTable(text), strings);
}

void ShellPlatformTest::resourcesStayInTheirFolder() {
  QTemporaryDir dir;
  QFile(dir.filePath(QStringLiteral("a.png"))).open(QIODevice::WriteOnly);
  // The file exists one level above the resource folder, so the empty result comes from refusing
  // the way out and not from a missing file.
  BundleInfo::setResourceDirectoryForTesting(dir.filePath(QStringLiteral("sub")));
  // The folder itself must exist, or a path leading through it and back up would not resolve
  // anyway.
  QDir().mkpath(dir.filePath(QStringLiteral("sub")));
  QCOMPARE(BundleInfo::pathForResource(QStringLiteral("../a"), QStringLiteral("png")), QString());
  BundleInfo::setResourceDirectoryForTesting(dir.path());
  QCOMPARE(BundleInfo::pathForResource(QStringLiteral("a"), QStringLiteral("png")), dir.filePath(QStringLiteral("a.png")));
  // The folder was set through static calls and would otherwise outlast this test.
  BundleInfo::resetForTesting();
}

QTEST_MAIN(ShellPlatformTest)
#include "test_shell_platform.moc"
