#pragma once
// A private session bus with its own Secret Service (gnome-keyring), so that
// keychain tests never touch the user's keyring. Started before the first
// D-Bus use of the process, stopped in the destructor.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

class PrivateSecretService {
public:
  // Empty when it started; else why not.
  QString start() {
    if (!dir_.isValid()) return QStringLiteral("no temporary folder");
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty()) return QStringLiteral("dbus-daemon is not installed");
    if (keyring.isEmpty()) return QStringLiteral("gnome-keyring-daemon is not installed");

    const QString runtime = dir_.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(dir_.filePath(QStringLiteral("home")));

    QFile conf(dir_.filePath(QStringLiteral("bus.conf")));
    if (!conf.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write the bus configuration");
    conf.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(dir_.path())
                   .toUtf8());
    conf.close();

    // Own sessions, so that nothing the daemons signal at shut-down reaches
    // the test's process group; they end with the test even if it crashes.
    for (QProcess *p : {&bus_, &keyring_})
      p->setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      });

    bus_.setProgram(daemon);
    bus_.setArguments({QStringLiteral("--config-file=") + conf.fileName(), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    bus_.setProcessChannelMode(QProcess::SeparateChannels);
    bus_.start();
    if (!bus_.waitForStarted(10000)) return QStringLiteral("dbus-daemon did not start");
    QDeadlineTimer deadline(15000);
    while (!bus_.canReadLine() && !deadline.hasExpired()) bus_.waitForReadyRead(200);
    const QByteArray address = bus_.readLine().trimmed();
    if (address.isEmpty()) return QStringLiteral("dbus-daemon gave no address");

    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("home/data")).toUtf8());
    qputenv("HOME", dir_.filePath(QStringLiteral("home")).toUtf8());

    keyring_.setProgram(keyring);
    keyring_.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                           QStringLiteral("--components=secrets")});
    keyring_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    keyring_.start();
    if (!keyring_.waitForStarted(10000)) return QStringLiteral("gnome-keyring-daemon did not start");
    // The daemon reads the password up to end of input; QProcess writes
    // only from an event loop or a wait, so flush before closing.
    keyring_.write("test-password");
    keyring_.waitForBytesWritten(5000);
    keyring_.closeWriteChannel();

    QDBusConnectionInterface *names = QDBusConnection::sessionBus().interface();
    if (!names) return QStringLiteral("cannot reach the private bus");
    while (!names->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) && !deadline.hasExpired())
      QThread::msleep(50);
    if (!names->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
      return QStringLiteral("the Secret Service did not come up: ") +
             QString::fromLocal8Bit(keyring_.readAllStandardError());
    return {};
  }

  ~PrivateSecretService() {
    // The keychain library's bus connection raises SIGTERM in this process
    // when the bus goes away; the tests are over by now.
    std::signal(SIGTERM, SIG_IGN);
    for (QProcess *p : {&keyring_, &bus_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }

private:
  QTemporaryDir dir_;
  QProcess bus_;
  QProcess keyring_;
};
