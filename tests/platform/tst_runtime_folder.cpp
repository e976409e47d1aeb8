#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "tests/common/RequireService.h"

#include "platform/SingleInstance.h"

// A runtime folder that cannot hold the lock file or the socket: full,
// read-only, missing, or a relative path (ignored, as the base-directory
// rules say, even when it names a folder of the working folder). The instance falls back to a folder of the user's
// own in the temporary folder, as for a read-only folder, and says which
// folder and why; a full folder (where an empty file can still be made)
// is found out by writing what the lock file holds. The full and read-only
// folders are small file systems of the test's own, mounted in a mount
// namespace of its own (made in main, before any thread).
namespace {
QString g_full, g_readOnly, g_namespaceProblem;

bool write(const QString &path, const QByteArray &text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Mounts a small file system at each folder; "" when both are ready.
QString mountFolders(const QString &base) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return QStringLiteral("no mount namespace: %1").arg(std::strerror(errno));
  // As the same user inside: root of the namespace only for the mounts.
  write(QStringLiteral("/proc/self/setgroups"), "deny");
  write(QStringLiteral("/proc/self/uid_map"), QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1");
  write(QStringLiteral("/proc/self/gid_map"), QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1");
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return QStringLiteral("mount --make-rprivate");
  g_full = base + QStringLiteral("/full");
  g_readOnly = base + QStringLiteral("/readonly");
  QDir().mkpath(g_full);
  QDir().mkpath(g_readOnly);
  if (::mount("tmpfs", QFile::encodeName(g_full).constData(), "tmpfs", 0, "size=16k,mode=0700") != 0)
    return QStringLiteral("a small tmpfs: %1").arg(std::strerror(errno));
  if (::mount("tmpfs", QFile::encodeName(g_readOnly).constData(), "tmpfs", MS_RDONLY, "size=16k,mode=0700") != 0)
    return QStringLiteral("a read-only tmpfs: %1").arg(std::strerror(errno));
  // Filled to the last block; an empty file can still be made there.
  QFile fill(g_full + QStringLiteral("/filler"));
  if (!fill.open(QIODevice::WriteOnly)) return QStringLiteral("the filler file");
  const QByteArray block(4096, 'f');
  while (fill.write(block) > 0 && fill.flush()) {
  }
  fill.close();
  QFile empty(g_full + QStringLiteral("/empty"));
  if (!empty.open(QIODevice::WriteOnly)) return QStringLiteral("an empty file in the full folder");
  return {};
}
}  // namespace

class TestRuntimeFolder : public QObject {
  Q_OBJECT
  QTemporaryDir temp_;
  QTemporaryDir working_;  // the working folder, which holds the relative one
  QByteArray savedRuntime_, savedTemp_;
  QString savedWorking_;

private slots:
  void initTestCase() {
    ORVALLE_REQUIRE_SERVICE(g_namespaceProblem.isEmpty(), g_namespaceProblem);
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    savedTemp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp_.path().toUtf8());
    savedWorking_ = QDir::currentPath();
    QVERIFY(QDir(working_.path()).mkpath(QStringLiteral("run-here")));
    QVERIFY(QDir::setCurrent(working_.path()));
  }
  void cleanupTestCase() {
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    qputenv("TMPDIR", savedTemp_);
    QDir::setCurrent(savedWorking_);
  }

  void fallsBackAndSaysWhy_data() {
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("cause");
    QTest::newRow("full") << g_full << QStringLiteral("No space left on device");
    QTest::newRow("read-only") << g_readOnly << QStringLiteral("Read-only file system");
    QTest::newRow("missing") << temp_.filePath(QStringLiteral("gone")) << QStringLiteral("does not exist");
    QTest::newRow("relative, naming a folder that exists") << QStringLiteral("run-here") << QStringLiteral("relative");
  }
  void fallsBackAndSaysWhy() {
    QFETCH(QString, runtime);
    QFETCH(QString, cause);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    SingleInstance first(QStringLiteral("test-runtime"));
    // Named: the folder and the cause.
    QVERIFY2(first.problem().contains(runtime), qPrintable(first.problem()));
    QVERIFY2(first.problem().contains(cause), qPrintable(first.problem()));
    const QString folder = QFileInfo(first.path()).absolutePath();
    QCOMPARE(QFileInfo(folder).absolutePath(), QDir(temp_.path()).absolutePath());
    QVERIFY2(first.problem().contains(folder), qPrintable(first.problem()));
    // It runs, and a second launch finds it there.
    QVERIFY(first.listen());
    SingleInstance second(QStringLiteral("test-runtime"));
    QCOMPARE(second.path(), first.path());
    QVERIFY(!second.listen());
  }
};

int main(int argc, char **argv) {
  static QTemporaryDir base;
  g_namespaceProblem = mountFolders(base.path());
  QCoreApplication app(argc, argv);
  TestRuntimeFolder test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_runtime_folder.moc"
