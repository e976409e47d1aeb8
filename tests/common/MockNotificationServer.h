#pragma once
// A freedesktop notification server on the test's session bus (run the test
// under dbus-run-session): python3-dbusmock's notification template, which
// records every Notify call and can emit the server's signals.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

class MockNotificationServer {
public:
  static inline const QString Service = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");

  struct NotifyCall {
    QString appName;
    uint replaces = 0;
    QString summary, body;
    QStringList actions;
    QVariantMap hints;
  };

  ~MockNotificationServer() { stop(); }

  static QDBusConnection bus() { return QDBusConnection::sessionBus(); }

  // Starts a server offering the capabilities (space separated) and waits
  // for it to own its name; a running one is replaced.
  bool start(const QString &capabilities) {
    stop();
    server_.setProgram(QStringLiteral("/usr/bin/python3"));
    server_.setArguments({"-m", "dbusmock", "--template", "notification_daemon", "-p",
                          QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities)});
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start();
    // Generous: python starts slowly on a machine busy with the whole suite.
    if (!server_.waitForStarted(30000)) return false;
    QElapsedTimer t;
    t.start();
    while (!bus().interface()->isServiceRegistered(Service).value()) {
      if (t.elapsed() > 60000 || server_.state() != QProcess::Running) return false;
      QTest::qWait(50);
    }
    return true;
  }

  // Ends the server and waits until its name is free, so that the next one
  // can own it (a busy machine is slow to end python).
  void stop() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(30000)) {
      server_.kill();
      server_.waitForFinished(30000);
    }
    QElapsedTimer t;
    t.start();
    while (bus().interface()->isServiceRegistered(Service).value() && t.elapsed() < 30000) QTest::qWait(20);
  }

  bool isRegistered() const { return bus().interface()->isServiceRegistered(Service).value(); }

  // Every Notify call the server received, oldest first.
  QList<NotifyCall> notifyCalls() const {
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, "org.freedesktop.DBus.Mock", "GetMethodCalls");
    call << QStringLiteral("Notify");
    QDBusMessage reply = bus().call(call);
    QList<NotifyCall> out;
    if (reply.type() != QDBusMessage::ReplyMessage) return out;
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      quint64 stamp;
      QVariantList args;
      arg.beginStructure();
      arg >> stamp >> args;
      arg.endStructure();
      NotifyCall c;
      c.appName = args.value(0).toString();
      c.replaces = args.value(1).toUInt();
      c.summary = args.value(3).toString();
      c.body = args.value(4).toString();
      c.actions = qdbus_cast<QStringList>(args.value(5));
      c.hints = qdbus_cast<QVariantMap>(args.value(6));
      out << c;
    }
    arg.endArray();
    return out;
  }

  // Emits a signal of the server (ActionInvoked, NotificationReplied, …);
  // the D-Bus error text when it could not.
  QString emitSignal(const QString &name, const QString &signature, const QVariantList &args) const {
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, "org.freedesktop.DBus.Mock", "EmitSignal");
    call << Service << name << signature << QVariant::fromValue(args);
    QDBusMessage reply = bus().call(call);
    return reply.type() == QDBusMessage::ReplyMessage ? QString() : reply.errorMessage() + QStringLiteral(" ");
  }

private:
  QProcess server_;
};
