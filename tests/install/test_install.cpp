// What `cmake --install` puts on a machine: the program, our libraries and
// plug-ins in lib/orvalle, the launcher entry, the icon at the theme's sizes,
// the AppStream description, the copyright notice, the changelog and the
// manual page, and nothing of the tests or tools. The installed program,
// started from a folder outside the tree with nothing pointing back into the
// build, logs in to the simulator and loads both integration plug-ins. The
// Debian package made from the build keeps Debian's policy as lintian reads
// it, and the AppStream release date is the version's own.
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "platform/SystemAccount.h"
#include "telsim/TelSimServer.h"
#include "tests/common/ClosedPort.h"
#include "tests/common/RequireService.h"

namespace {
// Stages one install of the build under a temporary folder and then examines that tree from many
// sides. initTestCase() runs cmake and sets root and buildDir, which the later tests read through
// installed(), so nothing works before it has passed. Short-lived tools go through run(), which
// waits for them and returns their output; the installed program is started by hand, because its
// output has to be read while it runs. The Debian package is a second product, made from the build
// folder rather than from the staged tree, and its report is kept for the rows that share it.
const QString kPrefix = QStringLiteral("/usr");

// An empty env means the child inherits this process's environment. Both output channels are
// merged, so the returned text also holds a failing tool's error messages, ready for QVERIFY2.
// exitCode is written on every path and must not be null.
QString run(const QString &program, const QStringList &args, int *exitCode, const QProcessEnvironment &env = {}) {
  QProcess p;
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  // False after two minutes, and also when the program could not be started at all; both end as
  // exit code -1 with a "did not finish" text.
  if (!p.waitForFinished(120000)) {
    p.kill();
    // Waits for the killed child to be gone, so that the QProcess is not destroyed while it still
    // runs.
    p.waitForFinished();
    *exitCode = -1;
    return QStringLiteral("%1 did not finish").arg(program);
  }
  *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAll());
}
}  // namespace

// Qt Test runs the private slots in the order of declaration, initTestCase() first, and calls a
// slot ending in _data to fill the rows of its namesake. lintianReport() and installed() are not
// slots, so they are not run as tests.
class InstallTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void layout_data();
  void layout();
  void nothingButTheApplication();
  void runPathsStayInsideThePrefix();
  void desktopFilesValidate_data();
  void desktopFilesValidate();
  void installedProgramLogsInWithBothPlugins();
  void releaseDateIsTheVersions();
  void packageKeepsDebianPolicy_data();
  void packageKeepsDebianPolicy();

private:
  // lintian's report on the package cpack makes from the build, made once.
  QString lintianReport();
  // Empty means no report has been made yet; lintianReport() fills it only after lintian has run.
  QString lintianReport_;
  // Holds the .deb that cpack writes; it lives as long as the test object, so the package is there
  // for lintian and removed at the end.
  QTemporaryDir packageDir;
  // Takes a path relative to the prefix without a leading slash: "bin/Orvalle" becomes root +
  // "/usr/bin/Orvalle". Usable only once initTestCase() has set root.
  QString installed(const QString &relative) const { return root + kPrefix + QLatin1Char('/') + relative; }

  QTemporaryDir destdir;
  QString root;
  QString buildDir;
};

// A failure here makes Qt Test skip the other tests, so none of them needs to ask whether the
// install worked.
void InstallTest::initTestCase() {
  QVERIFY(destdir.isValid());
  root = destdir.path();
  buildDir = qEnvironmentVariable("ORVALLE_BUILD_DIR");
  // Catches an unset or wrong ORVALLE_BUILD_DIR before cmake is started: with no variable the path
  // tested is just "/CMakeCache.txt".
  QVERIFY2(QFileInfo(buildDir + QStringLiteral("/CMakeCache.txt")).isFile(), qPrintable(buildDir));
  const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
  QVERIFY2(!cmake.isEmpty(), "cmake is not on PATH");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // cmake puts DESTDIR in front of the absolute prefix, so it installs as if to /usr while the
  // files land in root + "/usr". The real /usr is not written to.
  env.insert(QStringLiteral("DESTDIR"), root);
  int rc = 0;
  const QString out = run(cmake, {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), kPrefix}, &rc, env);
  QVERIFY2(rc == 0, qPrintable(out));
}

// One row for each file, so a missing one is reported by name and the rest are still checked.
void InstallTest::layout_data() {
  QTest::addColumn<QString>("path");
  QTest::newRow("program") << "bin/Orvalle";
  // Each name serves as row title and file name: "Areas" stands for lib/orvalle/libAreas.so.
  for (const char *lib : {"orvalle_platform", "Translations", "QVClientFramework", "Areas", "ZEZeda", "QVIntegration",
                          "orvalle_widgets", "orvalle_telephony", "orvalle_presence", "orvalle_calls", "orvalle_contacts",
                          "orvalle_messaging", "orvalle_browser", "orvalle_preferences", "orvalle_app"})
    QTest::newRow(lib) << QStringLiteral("lib/orvalle/lib%1.so").arg(QLatin1String(lib));
  QTest::newRow("SysAid plug-in") << "lib/orvalle/plugins/libHelvane.so";
  QTest::newRow("Dynamics plug-in") << "lib/orvalle/plugins/libCorvista.so";
  QTest::newRow("SysAid image") << "lib/orvalle/plugins/Resources/SysAid.jpg";
  QTest::newRow("Dynamics image") << "lib/orvalle/plugins/Resources/dynamics.png";
  QTest::newRow("launcher entry") << "share/applications/orvalle.desktop";
  QTest::newRow("AppStream") << "share/metainfo/org.orvalle.Orvalle.metainfo.xml";
  QTest::newRow("copyright") << "share/doc/orvalle/copyright";
  QTest::newRow("changelog") << "share/doc/orvalle/changelog.gz";
  QTest::newRow("manual page") << "share/man/man1/Orvalle.1.gz";
  // Size 48 gives share/icons/hicolor/48x48/apps/orvalle.png; layout() reads the number back out
  // of this path.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    QTest::addRow("icon %d", size) << QStringLiteral("share/icons/hicolor/%1x%1/apps/orvalle.png").arg(size);
}

void InstallTest::layout() {
  QFETCH(QString, path);
  QVERIFY2(QFileInfo(installed(path)).isFile(), qPrintable(path));
  if (path.startsWith(QLatin1String("share/icons/"))) {
    // Counted from 0, part 3 of the path is the size folder: "48x48", cut at the 'x', leaves 48.
    const int size = path.section(QLatin1Char('/'), 3, 3).section(QLatin1Char('x'), 0, 0).toInt();
    const QImage icon(installed(path));
    // An icon that cannot be decoded is a null image of size 0x0, so this comparison fails for it
    // as well.
    QCOMPARE(icon.size(), QSize(size, size));
  }
}

void InstallTest::nothingButTheApplication() {
  // Tests, benchmarks, the simulator, the peers and static libraries stay in the build.
  QStringList stray;
  // Starts at root and not at root + "/usr", so a file installed outside the prefix is found too;
  // Hidden adds the dot files.
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  // Allows any file name directly in lib/orvalle, plugins or plugins/Resources, but no deeper
  // folder. A new library needs no change here, while a new kind of file elsewhere does.
  static const QRegularExpression wanted(
      QStringLiteral("^/usr/(bin/Orvalle|lib/orvalle/(plugins/(Resources/)?)?[^/]+|share/applications/orvalle\\.desktop|"
                     "share/metainfo/[^/]+\\.metainfo\\.xml|share/icons/hicolor/[0-9]+x[0-9]+/apps/orvalle\\.png|"
                     "share/doc/orvalle/(copyright|changelog\\.gz)|share/man/man1/Orvalle\\.1\\.gz)$"));
  while (it.hasNext()) {
    // Cutting off root leaves the leading slash, as in "/usr/bin/Orvalle", which the pattern
    // expects.
    const QString rel = it.next().mid(root.size());
    // The suffix is tested separately because a static library in lib/orvalle would match the
    // pattern.
    if (!wanted.match(rel).hasMatch() || rel.endsWith(QLatin1String(".a"))) stray << rel;
  }
  QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QLatin1Char('\n'))));
  // An empty tree has no stray files either; asking for the program itself keeps the test from
  // passing on nothing.
  QVERIFY(QDir(installed(QStringLiteral("bin"))).entryList(QDir::Files) == QStringList{QStringLiteral("Orvalle")});
}

// Reads the dynamic section of the program and of each library, plug-ins included. An absolute
// path left in one of them could make an installed file load libraries from the build folder, and
// the test would then prove nothing about the install.
void InstallTest::runPathsStayInsideThePrefix() {
  const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
  QVERIFY2(!readelf.isEmpty(), "readelf (binutils) is not on PATH");
  QStringList files{installed(QStringLiteral("bin/Orvalle"))};
  QDirIterator it(installed(QStringLiteral("lib/orvalle")), {QStringLiteral("*.so")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  for (const QString &file : files) {
    int rc = 0;
    const QString dyn = run(readelf, {QStringLiteral("-d"), file}, &rc);
    QVERIFY2(rc == 0, qPrintable(dyn));
    // Accepts the newer RUNPATH and the older RPATH entry, which readelf labels "Library runpath:"
    // and "Library rpath:". The capture is the text between the square brackets.
    static const QRegularExpression runpath(QStringLiteral("\\((?:RUNPATH|RPATH)\\)\\s+Library r(?:un)?path: \\[([^\\]]*)\\]"));
    const QRegularExpressionMatch m = runpath.match(dyn);
    QVERIFY2(m.hasMatch(), qPrintable(file + QStringLiteral(": no run path")));
    // Each part between colons is judged alone, so "$ORIGIN:/build/lib" fails on its second part.
    // An empty part fails too, since it does not start with $ORIGIN.
    for (const QString &entry : m.captured(1).split(QLatin1Char(':')))
      QVERIFY2(entry.startsWith(QLatin1String("$ORIGIN")), qPrintable(file + QStringLiteral(": ") + m.captured(1)));
  }
}

void InstallTest::desktopFilesValidate_data() {
  QTest::addColumn<QString>("tool");
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("file");
  QTest::newRow("launcher entry") << "desktop-file-validate" << QStringList{} << "share/applications/orvalle.desktop";
  // With --no-net appstreamcli does not look up the links in the file, so the result does not
  // depend on a network.
  QTest::newRow("AppStream") << "appstreamcli" << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net")}
                             << "share/metainfo/org.orvalle.Orvalle.metainfo.xml";
}

void InstallTest::desktopFilesValidate() {
  QFETCH(QString, tool);
  QFETCH(QStringList, args);
  QFETCH(QString, file);
  const QString program = QStandardPaths::findExecutable(tool);
  ORVALLE_REQUIRE_SERVICE(!program.isEmpty(), tool + QStringLiteral(" (scripts/deps installs it)"));
  int rc = 0;
  // The file name goes last, after the tool's own arguments, as in "validate --no-net" followed by
  // the path.
  const QString out = run(program, args << installed(file), &rc);
  QVERIFY2(rc == 0, qPrintable(out));
  // The entry starts the installed program and declares the four schemes.
  if (file.endsWith(QLatin1String(".desktop"))) {
    // Read by hand: QSettings takes ';' for the start of a comment.
    QFile entryFile(installed(file));
    QVERIFY(entryFile.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> entry;
    // Splits at the first '=', so a value may contain more of them. Group headings and blank lines
    // have no '=' and are skipped. All groups share the one map, so a key repeated further down
    // replaces the earlier value.
    for (const QString &line : QString::fromUtf8(entryFile.readAll()).split(QLatin1Char('\n')))
      if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0) entry.insert(line.left(eq), line.mid(eq + 1));
    // The path is the final one under /usr, without the staging folder; %u is where the desktop
    // puts the one link to open.
    QCOMPARE(entry.value(QStringLiteral("Exec")), kPrefix + QStringLiteral("/bin/Orvalle %u"));
    QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("orvalle"));
    // Lists in desktop entries end with ';', which would otherwise leave an empty last element.
    const QStringList mime = entry.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char *scheme : {"tel", "callto", "dial", "qvdial"})
      QVERIFY2(mime.contains(QStringLiteral("x-scheme-handler/") + QLatin1String(scheme)), scheme);
  }
}

// Runs the staged program against a simulator inside this process, with a home folder of its own,
// and judges it by what it prints. The settings file and the simulator have to be ready before the
// start, since the file names the simulator's port.
void InstallTest::installedProgramLogsInWithBothPlugins() {
  QString error;
  QJsonObject scenario = TelSim::readScenarioFile(
      qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"), &error);
  QVERIFY2(!scenario.isEmpty(), qPrintable(error));
  QJsonArray logins = scenario.value(QStringLiteral("logins")).toArray();
  // Adds a login for whatever account runs the test, a name that differs between machines and so
  // cannot stand in the scenario file. Extension 201 is the one the settings file below asks for.
  logins.append(QJsonObject{{QStringLiteral("Mode"), 1}, {QStringLiteral("User"), SystemAccount::LoginName()},
                            {QStringLiteral("Extension"), QStringLiteral("201")}});
  // toArray() gave a copy, so the longer list has to be put back into the scenario.
  scenario.insert(QStringLiteral("logins"), logins);
  TelSim::TelSimThread sim(scenario);
  QVERIFY2(sim.ok(), qPrintable(sim.error()));

  QTemporaryDir home;
  QVERIFY(home.isValid());
  // QFile does not create folders, so the one for the settings file must exist before it is opened
  // for writing.
  QDir().mkpath(home.filePath(QStringLiteral("config/Orvalle")));
  const QString runtime = home.filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  // XDG_RUNTIME_DIR has to be accessible to its owner alone; Qt complains about wider permissions.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  {
    // The enclosing block closes the file, and so writes it out, before the program is started.
    QFile ini(home.filePath(QStringLiteral("config/Orvalle/Orvalle.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[General]\nQVMainServer=127.0.0.1:%1\nQVMainExtension=201\nQVLogIn=1\n"
                             "QVMainEncryption=false\nQVINIT=true\nQVChatFileServerPort=%2\n")
                  .arg(sim->port())
                  .arg(closedPort())
                  .toUtf8());
  }

  // Starts from the full environment so that things like PATH stay as they are; single variables
  // are then removed or redirected.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Nothing may lead the installed program back into the build tree.
  for (const char *name : {"ORVALLE_PLUGIN_DIR", "ORVALLE_SOURCE_DIR", "ORVALLE_BIN_DIR", "ORVALLE_BUILD_DIR",
                           "LD_LIBRARY_PATH", "QT_PLUGIN_PATH", "DBUS_SESSION_BUS_ADDRESS"})
    env.remove(QLatin1String(name));
  // The offscreen platform lets the program open its windows on a machine without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  // No socket exists at this path, so the program cannot reach the machine's real system bus.
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));

  QProcess app;
  app.setProcessEnvironment(env);
  app.setWorkingDirectory(home.path());
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(installed(QStringLiteral("bin/Orvalle")), {});
  QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
  QByteArray out;
  // Matches against everything printed since the start, so a line that arrived during an earlier
  // call still counts and the order of the messages does not matter. Each call has 60 seconds of
  // its own. Output is read before the state is tested, so the last lines of a program that has
  // ended are still seen.
  const auto seen = [&](const QRegularExpression &re) {
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
      out += app.readAll();
      if (re.match(QString::fromUtf8(out)).hasMatch()) return true;
      if (app.state() == QProcess::NotRunning) return false;
      // No event loop runs here; this wait is what lets QProcess take in new output and notice the
      // end of the program.
      app.waitForReadyRead(200);
    }
    return false;
  };
  const bool loggedIn = seen(QRegularExpression(QStringLiteral("server state: LOGIN-SUCCEED")));
  // The && skips the wait when the step before has failed, so a failed login costs one timeout and
  // not three.
  const bool helvane = loggedIn && seen(QRegularExpression(QStringLiteral("Loaded integration .* from libHelvane\\.so")));
  const bool corvista = helvane && seen(QRegularExpression(QStringLiteral("Loaded integration .* from libCorvista\\.so")));
  // QVERIFY2 leaves the function on failure, so the program is ended before anything is checked.
  app.kill();
  app.waitForFinished(10000);
  QVERIFY2(loggedIn, out.constData());
  QVERIFY2(helvane && corvista, out.constData());
  // The plug-ins came from the installed folder, not from the build.
  QVERIFY2(!out.contains(buildDir.toUtf8() + "/plugins"), out.constData());
}

// The release date the AppStream description gives is the date of the
// version's changelog entry, not the day it was built: each build of one
// version describes the same release.
void InstallTest::releaseDateIsTheVersions() {
  QFile changelog(qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/resources/package/changelog"));
  QVERIFY2(changelog.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(changelog.fileName()));
  const QString text = QString::fromUtf8(changelog.readAll());
  // Without the multiline option ^ matches only at the start of the text, so this takes the
  // version of the topmost entry.
  static const QRegularExpression head(QStringLiteral("^orvalle \\(([^)]+)\\) "));
  // Two blanks separate the maintainer from the date in a changelog trailer. With the multiline
  // option ^ matches at each line, and the first hit is the trailer of the topmost entry, the one
  // head took the version from.
  static const QRegularExpression trailer(QStringLiteral("^ -- .+  (\\w{3}, \\d{1,2} \\w{3} \\d{4}) "),
                                          QRegularExpression::MultilineOption);
  const QRegularExpressionMatch version = head.match(text);
  const QRegularExpressionMatch dated = trailer.match(text);
  QVERIFY2(version.hasMatch() && dated.hasMatch(), qPrintable(text.left(200)));
  // The C locale reads the English day and month names whatever language the machine is set to.
  const QDate date = QLocale::c().toDate(dated.captured(1), QStringLiteral("ddd, d MMM yyyy"));
  QVERIFY2(date.isValid(), qPrintable(dated.captured(1)));

  QFile metainfo(installed(QStringLiteral("share/metainfo/org.orvalle.Orvalle.metainfo.xml")));
  QVERIFY(metainfo.open(QIODevice::ReadOnly | QIODevice::Text));
  const QString xml = QString::fromUtf8(metainfo.readAll());
  static const QRegularExpression release(QStringLiteral("<release version=\"([^\"]+)\" date=\"([^\"]+)\"/>"));
  const QRegularExpressionMatch m = release.match(xml);
  QVERIFY2(m.hasMatch(), qPrintable(xml));
  QCOMPARE(m.captured(1), version.captured(1));
  // The changelog spells the month as a word while AppStream writes year-month-day, so both are
  // compared in the ISO form.
  QCOMPARE(m.captured(2), date.toString(Qt::ISODate));
}

// Returns one of three things: an empty text when a tool or the folder is missing, a line starting
// with "E: cpack" when no single package came out, or lintian's report headed by its exit code.
// The caller tells them apart by these forms.
QString InstallTest::lintianReport() {
  // Only a finished lintian run is kept; after a cpack failure the next row tries again.
  if (!lintianReport_.isEmpty()) return lintianReport_;
  const QString cpack = QStandardPaths::findExecutable(QStringLiteral("cpack"));
  const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
  if (cpack.isEmpty() || lintian.isEmpty() || !packageDir.isValid()) return {};
  int rc = 0;
  // The -B option sends the package to packageDir instead of the build folder, so a package left
  // from earlier cannot be picked up.
  const QString made = run(cpack, {QStringLiteral("--config"), buildDir + QStringLiteral("/CPackConfig.cmake"),
                                   QStringLiteral("-B"), packageDir.path()},
                           &rc);
  if (rc != 0) return QStringLiteral("E: cpack failed: ") + made;
  const QStringList debs = QDir(packageDir.path()).entryList({QStringLiteral("orvalle_*.deb")}, QDir::Files);
  if (debs.size() != 1) return QStringLiteral("E: cpack made %1 packages: %2").arg(debs.size()).arg(made);
  // Every tag, the overridden ones too (marked "O:"), so that a failure
  // shows the whole report.
  const QString report = run(lintian, {QStringLiteral("--show-overrides"), QStringLiteral("--tag-display-limit"),
                                       QStringLiteral("0"), packageDir.filePath(debs.first())},
                             &rc);
  // lintian also exits with an error when it merely finds faults, so the code is noted here and
  // not judged. The heading also keeps the report from being empty when lintian prints nothing,
  // which the caller would take for a missing cpack.
  lintianReport_ = QStringLiteral("(lintian exit %1)\n").arg(rc) + report;
  return lintianReport_;
}

void InstallTest::packageKeepsDebianPolicy_data() {
  // The tags lintian gives for each rule the package once broke; the last
  // row: no error or warning at all is left (an override, with its reason,
  // where a warning does not apply).
  QTest::addColumn<QString>("tags");
  QTest::newRow("a copyright file") << "no-copyright-file";
  QTest::newRow("a changelog") << "no-changelog|debian-changelog-file-missing|changelog-file-missing";
  // The libraries in lib/orvalle are found by run path, as runPathsStayInsideThePrefix() demands,
  // so the system's library cache has no part in it.
  QTest::newRow("no ldconfig for private libraries")
      << "package-has-unnecessary-activation-of-ldconfig-trigger|maintscript-calls-ldconfig|"
         "postinst-has-useless-call-to-ldconfig|postrm-has-useless-call-to-ldconfig";
  QTest::newRow("description lines of 80 columns") << "extended-description-line-too-long";
  QTest::newRow("a manual page") << "no-manual-page|binary-without-manpage";
  // An empty text switches packageKeepsDebianPolicy() to the pattern that matches any error or
  // warning line.
  QTest::newRow("no other error or warning") << "";
}

// Each row turns its tags, joined by '|', into one pattern and passes when no line of the report
// matches. Overridden tags start with "O:" and so do not count.
void InstallTest::packageKeepsDebianPolicy() {
  QFETCH(QString, tags);
  ORVALLE_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty(),
                          QStringLiteral("lintian (scripts/deps installs it)"));
  const QString report = lintianReport();
  QVERIFY2(!report.isEmpty(), "cpack is not on PATH");
  // "E: orvalle: no-copyright-file", "W: orvalle: no-manual-page usr/bin/Orvalle"
  const QRegularExpression found(tags.isEmpty() ? QStringLiteral("^[EW]: ")
                                                : QStringLiteral("^[EW]: \\S+: (%1)\\b").arg(tags),
                                 QRegularExpression::MultilineOption);
  QVERIFY2(!found.match(report).hasMatch(), qPrintable(report));
  // "E: cpack failed: ..." has no colon straight after its second word, so the tag patterns miss
  // it; without this check a failed package would pass those rows.
  QVERIFY2(!report.startsWith(QLatin1String("E: cpack")), qPrintable(report));
}

// A core application is enough here: icons are only decoded, and the program with windows runs as
// a separate process.
QTEST_GUILESS_MAIN(InstallTest)
#include "test_install.moc"
