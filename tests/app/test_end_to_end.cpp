// The real program against the simulator: a first launch logs in and stays
// in the tray; a second launch with a telephone URL hands it over and exits
// at once, and the running one dials it from the local device. A launch
// with an empty store does the first-run set-up.
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <csignal>

#include "ZEZeda/SettingsKeys.h"
#include "platform/SystemAccount.h"
#include "platform/UserDefaults.h"
#include "telsim/TelSimServer.h"
#include "tests/common/ClosedPort.h"
#include "tests/common/RequireService.h"

namespace {

// A private session bus on which a Secret Service is there but never
// answers: the name is owned, every call waits for its time-out.
class SilentSecretService : public QDBusVirtualObject {
public:
  ~SilentSecretService() override {
    if (daemon_.state() != QProcess::NotRunning) {
      QDBusConnection::disconnectFromBus(QStringLiteral("silent-secrets"));
      daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }

  // The bus address, or "" when no bus could be started.
  QString start(const QString &folder) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return {};
    // The name is owned before the program starts: nothing else is started
    // for it on demand.
    daemon_.setWorkingDirectory(folder);
    daemon_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000)) return {};
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address.isEmpty()) return {};
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("silent-secrets"));
    if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.secrets")) ||
        !bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath))
      return {};
    return address;
  }

  QString introspect(const QString &) const override { return {}; }
  bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }  // no reply, ever

private:
  QProcess daemon_;
};

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanup();

  void secondLaunchDialsThroughTheFirst();
  void unwritableRuntimeFolderStillStarts();
  void hugeServerNameIsCutInTheTerminal();
  void firstRunWithAnEmptyStore();
  void startWithoutSessionBusWaitsOnNoCredentialStore_data();
  void startWithoutSessionBusWaitsOnNoCredentialStore();
  void damagedStoreIsKeptAside();

private:
  QProcessEnvironment environment() const;
  void writeSettings(const QString &text);
  QVariant setting(const QString &key) const;
  bool waitForStderr(QProcess &p, const QString &text, int timeoutMs);

  QString program;
  std::unique_ptr<QTemporaryDir> home;
  std::unique_ptr<TelSim::TelSimThread> sim;
  std::unique_ptr<QProcess> first;
  QByteArray firstErr;
};

void EndToEndTest::initTestCase() {
  program = qEnvironmentVariable("ORVALLE_BIN_DIR") + QStringLiteral("/Orvalle");
  QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
  QString error;
  QJsonObject scenario =
      TelSim::readScenarioFile(qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"),
                               &error);
  QVERIFY2(!scenario.isEmpty(), qPrintable(error));
  QJsonArray logins = scenario.value(QStringLiteral("logins")).toArray();
  logins.append(QJsonObject{{QStringLiteral("Mode"), 1}, {QStringLiteral("User"), SystemAccount::LoginName()},
                            {QStringLiteral("Extension"), QStringLiteral("201")}});
  scenario.insert(QStringLiteral("logins"), logins);
  sim = std::make_unique<TelSim::TelSimThread>(scenario);
  QVERIFY2(sim->ok(), qPrintable(sim->error()));
}

void EndToEndTest::cleanup() {
  if (first) {
    first->kill();
    first->waitForFinished(5000);
    first.reset();
  }
  firstErr.clear();
  home.reset();
}

QProcessEnvironment EndToEndTest::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home->filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home->filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home->filePath(QStringLiteral("runtime")));
  // No desktop services: the program must not need them.
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + home->filePath(QStringLiteral("no-bus")));
  return env;
}

void EndToEndTest::writeSettings(const QString &text) {
  home = std::make_unique<QTemporaryDir>();
  QDir().mkpath(home->filePath(QStringLiteral("config/Orvalle")));
  const QString runtime = home->filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile f(home->filePath(QStringLiteral("config/Orvalle/Orvalle.ini")));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
  // Chat photos from nowhere rather than from a file server of the machine.
  f.write(QStringLiteral("QVChatFileServerPort=%1\n").arg(closedPort()).toUtf8());
}

QVariant EndToEndTest::setting(const QString &key) const {
  SettingsUserDefaults store(home->filePath(QStringLiteral("config/Orvalle/Orvalle.ini")));
  return store.objectForKey(key);
}

bool EndToEndTest::waitForStderr(QProcess &p, const QString &text, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    firstErr += p.readAllStandardError();
    if (firstErr.contains(text.toUtf8())) return true;
    if (p.state() == QProcess::NotRunning) return false;
    p.waitForReadyRead(200);
  }
  return false;
}

void EndToEndTest::secondLaunchDialsThroughTheFirst() {
  writeSettings(QStringLiteral("[General]\nQVMainServer=127.0.0.1:%1\nQVMainExtension=201\nQVLogIn=1\n"
                               "QVMainEncryption=false\nQVINIT=true\n")
                    .arg((*sim)->port()));
  (*sim)->clearLog();
  first = std::make_unique<QProcess>();
  first->setProcessEnvironment(environment());
  first->start(program, {});
  QVERIFY(first->waitForStarted(10000));
  QVERIFY2(waitForStderr(*first, QStringLiteral("server state: LOGIN-SUCCEED"), 30000), firstErr.constData());
  QVERIFY((*sim)->waitForLog(QStringLiteral("evt SyncComplete"), 20000));

  QProcess second;
  second.setProcessEnvironment(environment());
  second.start(program, {QStringLiteral("tel:12%2034")});
  QVERIFY(second.waitForFinished(15000));
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  // The second launch started no session of its own.
  QVERIFY(!second.readAllStandardError().contains("server state:"));

  QVERIFY2((*sim)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ MakeCall .*Device=201.*Number=1234\\b")), 15000),
           qPrintable((*sim)->log().join(QLatin1Char('\n'))));
  QCOMPARE(first->state(), QProcess::Running);
  // The first start registered the telephone URL schemes for this user.
  QFile mimeApps(home->filePath(QStringLiteral("config/mimeapps.list")));
  QVERIFY(mimeApps.open(QIODevice::ReadOnly));
  QVERIFY(mimeApps.readAll().contains("x-scheme-handler/tel=orvalle.desktop"));
  QVERIFY(QFile::exists(home->filePath(QStringLiteral("data/applications/orvalle.desktop"))));

  // SIGINT (Ctrl-C in a terminal) ends it cleanly: the session is closed.
  (*sim)->clearLog();
  QVERIFY(::kill(pid_t(first->processId()), SIGINT) == 0);
  QVERIFY(first->waitForFinished(20000));
  QCOMPARE(first->exitStatus(), QProcess::NormalExit);
  QVERIFY2(first->exitCode() == 0, (firstErr + first->readAllStandardError()).right(6000).constData());
  QVERIFY2((*sim)->waitForLog(QRegularExpression(QStringLiteral("conn \\S+ closed")), 10000),
           qPrintable((*sim)->log().join(QLatin1Char('\n'))));
}

// With a runtime folder in which nothing can be made (/proc, also for
// root) the program says so and starts; the single instance lives in a
// folder of the user's own instead, so a second launch still dials
// through the first.
void EndToEndTest::unwritableRuntimeFolderStillStarts() {
  writeSettings(QStringLiteral("[General]\nQVMainServer=127.0.0.1:%1\nQVMainExtension=201\nQVLogIn=1\n"
                               "QVMainEncryption=false\nQVINIT=true\n")
                    .arg((*sim)->port()));
  QProcessEnvironment env = environment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/proc"));
  QDir().mkpath(home->filePath(QStringLiteral("tmp")));
  env.insert(QStringLiteral("TMPDIR"), home->filePath(QStringLiteral("tmp")));
  (*sim)->clearLog();
  first = std::make_unique<QProcess>();
  first->setProcessEnvironment(env);
  first->start(program, {});
  QVERIFY(first->waitForStarted(10000));
  QVERIFY2(waitForStderr(*first, QStringLiteral("server state: LOGIN-SUCCEED"), 30000), firstErr.constData());
  QVERIFY2(firstErr.contains("the runtime folder /proc is not writable"), firstErr.constData());
  QVERIFY(!firstErr.contains("another instance"));

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(program, {QStringLiteral("tel:55%200142")});
  QVERIFY(second.waitForFinished(15000));
  QCOMPARE(second.exitCode(), 0);
  QVERIFY2((*sim)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ MakeCall .*Device=201.*Number=550142\\b")), 15000),
           qPrintable((*sim)->log().join(QLatin1Char('\n'))));
  QCOMPARE(first->state(), QProcess::Running);
}

// A server name of 200,000 characters reaches the terminal cut as the log
// page cuts it (4096 characters and a note), not as one line of its size.
void EndToEndTest::hugeServerNameIsCutInTheTerminal() {
  const QString huge = QString(200000, QLatin1Char('q')) + QStringLiteral(".example:21000");
  writeSettings(QStringLiteral("[General]\nQVMainServer=%1\nQVMainExtension=201\nQVLogIn=1\n"
                               "QVMainEncryption=false\nQVINIT=true\n")
                    .arg(huge));
  first = std::make_unique<QProcess>();
  first->setProcessEnvironment(environment());
  first->start(program, {});
  QVERIFY(first->waitForStarted(10000));
  QVERIFY2(waitForStderr(*first, QStringLiteral("characters cut]"), 30000), firstErr.right(3000).constData());
  constexpr qsizetype kLongestLine = 4096 + 200;  // the cut text, its note and the line's prefix
  for (const QByteArray &line : firstErr.split('\n'))
    QVERIFY2(line.size() <= kLongestLine, line.left(300).constData());
  QVERIFY(firstErr.contains("qqqq"));
}

// A settings file that is no settings file (random bytes) is kept aside
// with its bytes, and the program starts as on a first run instead of
// overwriting it.
void EndToEndTest::damagedStoreIsKeptAside() {
  writeSettings(QString());
  QByteArray garbage(2048, Qt::Uninitialized);
  quint32 x = 88172645u;
  for (char &c : garbage) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  const QString ini = home->filePath(QStringLiteral("config/Orvalle/Orvalle.ini"));
  {
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(garbage);
  }
  first = std::make_unique<QProcess>();
  first->setProcessEnvironment(environment());
  first->start(program, {});
  QVERIFY(first->waitForStarted(10000));
  // Nothing here reads the file before the program moved it aside.
  const QDir folder(QFileInfo(ini).absolutePath());
  QTRY_VERIFY_WITH_TIMEOUT(!folder.entryList({QStringLiteral("Orvalle.ini.damaged-*")}).isEmpty(), 20000);
  QTRY_VERIFY_WITH_TIMEOUT(setting(SettingsKey::Initialised).toBool(), 20000);
  const QStringList aside = folder.entryList({QStringLiteral("Orvalle.ini.damaged-*")});
  QCOMPARE(aside.size(), 1);
  QFile kept(QFileInfo(ini).absolutePath() + QLatin1Char('/') + aside.first());
  QVERIFY(kept.open(QIODevice::ReadOnly));
  QCOMPARE(kept.readAll(), garbage);
  firstErr += first->readAllStandardError();
  QVERIFY(!firstErr.contains("server state:"));
  first->terminate();
  QVERIFY(first->waitForFinished(20000));
}

void EndToEndTest::firstRunWithAnEmptyStore() {
  writeSettings(QString());
  first = std::make_unique<QProcess>();
  first->setProcessEnvironment(environment());
  first->start(program, {});
  QVERIFY(first->waitForStarted(10000));
  QTRY_VERIFY_WITH_TIMEOUT(setting(SettingsKey::Initialised).toBool(), 20000);
  QCOMPARE(setting(SettingsKey::ShowPreview).toBool(), true);
  QCOMPARE(setting(SettingsKey::LogIn).toInt(), 2);
  QCOMPARE(first->state(), QProcess::Running);
  firstErr += first->readAllStandardError();
  QVERIFY(!firstErr.contains("server state:"));
  // SIGTERM (a desktop logging out) ends it as Quit does.
  first->terminate();
  QVERIFY(first->waitForFinished(20000));
  QCOMPARE(first->exitStatus(), QProcess::NormalExit);
  QCOMPARE(first->exitCode(), 0);
}

// Without a session bus, or with a credential store that never answers,
// the password and the bridge's identity are not waited for beyond a short
// while (the store's own time-out is a minute): the session logs in and the
// bridge listens soon. With the password login the password cannot be read:
// no login is sent with a password the store has not given (a server counts
// failed logins), and the program says so.
void EndToEndTest::startWithoutSessionBusWaitsOnNoCredentialStore_data() {
  QTest::addColumn<bool>("silentStore");
  QTest::addColumn<int>("loginMode");
  QTest::newRow("no bus, login by extension") << false << 1;
  QTest::newRow("no bus, login by name and password") << false << 2;
  QTest::newRow("silent store, login by extension") << true << 1;
  QTest::newRow("silent store, login by name and password") << true << 2;
}

void EndToEndTest::startWithoutSessionBusWaitsOnNoCredentialStore() {
  QFETCH(bool, silentStore);
  QFETCH(int, loginMode);
  quint16 bridgePort = 0;
  {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    bridgePort = probe.serverPort();
  }
  writeSettings(QStringLiteral("[General]\nQVMainServer=127.0.0.1:%1\nQVMainExtension=201\nQVLogIn=%2\n"
                               "QVMainUsername=reception\nQVMainEncryption=false\nQVINIT=true\n")
                    .arg((*sim)->port())
                    .arg(loginMode));
  (*sim)->clearLog();
  QProcessEnvironment env = environment();
  env.insert(QStringLiteral("ORVALLE_BRIDGE_PORT"), QString::number(bridgePort));
  SilentSecretService secrets;
  if (silentStore) {
    const QString address = secrets.start(home->path());
    ORVALLE_REQUIRE_SERVICE(!address.isEmpty(), "a private session bus (dbus-daemon, package dbus)");
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
  }
  first = std::make_unique<QProcess>();
  first->setProcessEnvironment(env);
  first->start(program, {});
  QVERIFY(first->waitForStarted(10000));
  // Well within the store's own minute.
  constexpr int kSoon = 20000;
  if (loginMode == 2) {
    QVERIFY2(waitForStderr(*first, QStringLiteral("no login is sent"), kSoon), firstErr.constData());
    QVERIFY2(!(*sim)->log().join(QLatin1Char('\n')).contains(QRegularExpression(QStringLiteral("req \\S+ Login "))),
             qPrintable((*sim)->log().join(QLatin1Char('\n'))));
    QCOMPARE(first->state(), QProcess::Running);
    return;
  }
  QVERIFY2((*sim)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ Login ")), kSoon),
           qPrintable((*sim)->log().join(QLatin1Char('\n'))));
  QVERIFY2(waitForStderr(*first, QStringLiteral("server state: LOGIN-SUCCEED"), kSoon), firstErr.constData());
  QTcpSocket bridge;
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        bridge.abort();
        bridge.connectToHost(QHostAddress::LocalHost, bridgePort);
        return bridge.waitForConnected(1000);
      }(),
      kSoon);
}

QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
