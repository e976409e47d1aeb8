// The real program against the simulator: a first launch logs in and stays
// in the tray; a second launch with a telephone URL hands it over and exits
// at once, and the running one dials it from the local device. A launch
// with an empty store does the first-run set-up.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <csignal>

#include "platform/SystemAccount.h"
#include "platform/UserDefaults.h"
#include "telsim/TelSimServer.h"

class EndToEndTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanup();

  void secondLaunchDialsThroughTheFirst();
  void firstRunWithAnEmptyStore();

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
  QCOMPARE(first->exitCode(), 0);
  QVERIFY2((*sim)->waitForLog(QRegularExpression(QStringLiteral("conn \\S+ closed")), 10000),
           qPrintable((*sim)->log().join(QLatin1Char('\n'))));
}

void EndToEndTest::firstRunWithAnEmptyStore() {
  writeSettings(QString());
  first = std::make_unique<QProcess>();
  first->setProcessEnvironment(environment());
  first->start(program, {});
  QVERIFY(first->waitForStarted(10000));
  QTRY_VERIFY_WITH_TIMEOUT(setting(QStringLiteral("QVINIT")).toBool(), 20000);
  QCOMPARE(setting(QStringLiteral("QVShowPreview")).toBool(), true);
  QCOMPARE(setting(QStringLiteral("QVLogIn")).toInt(), 2);
  QCOMPARE(first->state(), QProcess::Running);
  firstErr += first->readAllStandardError();
  QVERIFY(!firstErr.contains("server state:"));
  // SIGTERM (a desktop logging out) ends it as Quit does.
  first->terminate();
  QVERIFY(first->waitForFinished(20000));
  QCOMPARE(first->exitStatus(), QProcess::NormalExit);
  QCOMPARE(first->exitCode(), 0);
}

QTEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
