// Start at login: our own XDG autostart entry, and nothing else in the folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/AutostartEntry.h"

class AutostartTest : public QObject {
  Q_OBJECT
private slots:
  // Runs before each test and each data row. Replacing dir_ deletes the previous folder, and
  // XDG_CONFIG_HOME is set before a test makes its entry, so the entry lands here and not in the
  // user's own configuration.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());
    QDir().mkpath(dir_->filePath(QStringLiteral("autostart")));
    QFile other(dir_->filePath(QStringLiteral("autostart/other.desktop")));
    other.open(QIODevice::WriteOnly);
    other.write("[Desktop Entry]\nExec=/nonexistent/other\n");
  }
  void onOffLeavesOtherEntries();
  void entryReadsOff_data();
  void entryReadsOff();

private:
  // A file that cannot be opened reads as empty text, the same as an empty file, so absence is
  // checked with QFile::exists instead.
  QString read(const QString &name) {
    QFile f(dir_->filePath(QStringLiteral("autostart/") + name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  std::unique_ptr<QTemporaryDir> dir_;
};

void AutostartTest::onOffLeavesOtherEntries() {
  const QString program = QStringLiteral("/bin/sh");
  XdgAutostartEntry entry(QStringLiteral("orvalle.desktop"), program);
  QCOMPARE(entry.entryPath(), dir_->filePath(QStringLiteral("autostart/orvalle.desktop")));
  QVERIFY(!entry.isEnabled());
  QVERIFY(entry.setEnabled(true));
  QVERIFY(entry.isEnabled());
  const QString first = read(QStringLiteral("orvalle.desktop"));
  QVERIFY(first.contains(QStringLiteral("Exec=\"/bin/sh\"")));
  // Switching on twice succeeds and leaves the same text as before.
  QVERIFY(entry.setEnabled(true));
  QCOMPARE(read(QStringLiteral("orvalle.desktop")), first);
  QVERIFY(entry.setEnabled(false));
  QVERIFY(!entry.isEnabled());
  // Off means that the file is gone, not that it is marked hidden; switching off again with no
  // file still succeeds.
  QVERIFY(!QFile::exists(entry.entryPath()));
  QVERIFY(entry.setEnabled(false));
  // The other program's entry (whose program is gone) is untouched.
  QCOMPARE(read(QStringLiteral("other.desktop")), QStringLiteral("[Desktop Entry]\nExec=/nonexistent/other\n"));
  QCOMPARE(QDir(dir_->filePath(QStringLiteral("autostart"))).entryList(QDir::Files), QStringList{"other.desktop"});
}

// An entry counts as on when its [Desktop Entry] group has an Exec whose program exists and it is
// not hidden. The last row names /bin/sh, which exists, but under another group, so it reads off.
void AutostartTest::entryReadsOff_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("enabled");
  QTest::newRow("ours") << "[Desktop Entry]\nExec=\"/bin/sh\"\n" << true;
  QTest::newRow("hidden") << "[Desktop Entry]\nExec=\"/bin/sh\"\nHidden=true\n" << false;
  QTest::newRow("program gone") << "[Desktop Entry]\nExec=\"/nonexistent/Orvalle\"\n" << false;
  QTest::newRow("no Exec") << "[Desktop Entry]\nName=Orvalle\n" << false;
  QTest::newRow("Exec in another group") << "[Desktop Action x]\nExec=/bin/sh\n" << false;
}

void AutostartTest::entryReadsOff() {
  QFETCH(QString, text);
  QFETCH(bool, enabled);
  XdgAutostartEntry entry(QStringLiteral("orvalle.desktop"), QStringLiteral("/bin/sh"));
  QFile f(entry.entryPath());
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
  // Closed first, so that the buffered text is on disk when isEnabled() reads the file.
  f.close();
  QCOMPARE(entry.isEnabled(), enabled);
  // Switching on writes a working entry over a broken one.
  QVERIFY(entry.setEnabled(true));
  QVERIFY(entry.isEnabled());
}

QTEST_GUILESS_MAIN(AutostartTest)
#include "tst_autostart.moc"
