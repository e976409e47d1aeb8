#pragma once
// python3-dbusmock's Secret Service on the test's own session bus (the test
// runs under dbus-run-session), with its OpenSession scripted in Python.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

namespace MockSecretService {

inline const QString kService = QStringLiteral("org.freedesktop.secrets");
inline const QString kPath = QStringLiteral("/org/freedesktop/secrets");
inline const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

// Starts it in service; "" once it owns its name, else what is missing.
inline QString start(QProcess &service) {
  QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
  if (!bus) return QStringLiteral("a private session bus (run under dbus-run-session, package dbus)");
  service.setProgram(QStringLiteral("/usr/bin/python3"));
  service.setArguments({"-m", "dbusmock", kService, kPath, "org.freedesktop.Secret.Service"});
  service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  service.start();
  if (!service.waitForStarted(10000)) return QStringLiteral("python3 (package python3-dbusmock)");
  QElapsedTimer t;
  t.start();
  while (!bus->isServiceRegistered(kService).value() && service.state() == QProcess::Running && t.elapsed() < 15000)
    QTest::qWait(50);
  return bus->isServiceRegistered(kService).value() ? QString() : QStringLiteral("python3-dbusmock's Secret Service");
}

// Every OpenSession runs code; "" when the mock took it, else its error.
inline QString scriptOpenSession(const QString &code) {
  QDBusMessage add = QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("AddMethod"));
  add << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("OpenSession") << QStringLiteral("sv")
      << QStringLiteral("vo") << code;
  const QDBusMessage reply = QDBusConnection::sessionBus().call(add);
  return reply.type() == QDBusMessage::ReplyMessage ? QString() : reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

inline void stop(QProcess &service) {
  service.terminate();
  if (!service.waitForFinished(5000)) service.kill();
}

}  // namespace MockSecretService
