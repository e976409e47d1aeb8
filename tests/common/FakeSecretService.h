#pragma once
// The scripted Secret Service (tests/common/fake_secret_service.py) on the
// test's own session bus (the test runs under dbus-run-session): it can
// answer late, stay locked until the test answers its unlock prompt, have
// the prompt dismissed, or keep no such item. Started before the process's
// first keychain use; the control calls go over the same bus.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <QtTest>

class FakeSecretService {
public:
  static inline const QString kName = QStringLiteral("org.freedesktop.secrets");

  ~FakeSecretService() { stop(); }

  // "" once it owns its name, else what is missing.
  QString start() {
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus) return QStringLiteral("a private session bus (run under dbus-run-session, package dbus)");
    const QString script = qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tests/common/fake_secret_service.py");
    if (!QFile::exists(script)) return QStringLiteral("the fake Secret Service script (ORVALLE_SOURCE_DIR)");
    process_.setProgram(QStringLiteral("/usr/bin/python3"));
    process_.setArguments({script});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(10000)) return QStringLiteral("python3 with python3-dbus and python3-gi");
    if (!QTest::qWaitFor([&] { return bus->isServiceRegistered(kName).value() || process_.state() != QProcess::Running; },
                         20000) ||
        !bus->isServiceRegistered(kName).value())
      return QStringLiteral("the fake Secret Service did not come up (python3-dbus, python3-gi)");
    return {};
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  // Every later answer of the service comes this late.
  void setDelay(int ms) { call(QStringLiteral("SetDelay"), {ms}); }
  void setLocked(bool locked) { call(QStringLiteral("SetLocked"), {locked}); }
  // Whether a default collection exists (a first start has none).
  void setCollection(bool present) { call(QStringLiteral("SetCollection"), {present}); }
  // Every item written is refused with an error of the service's own.
  void setRefuseWrites(bool refuse) { call(QStringLiteral("SetRefuseWrites"), {refuse}); }
  // "accept", "dismiss" or "hold" (until answer()).
  void setPrompts(const QString &how) { call(QStringLiteral("SetPrompts"), {how}); }
  // The user answers every prompt shown: "accept" or "dismiss".
  void answer(const QString &how) { call(QStringLiteral("Answer"), {how}); }
  int held() { return call(QStringLiteral("Held"), {}).value(0).toInt(); }
  QStringList calls() { return call(QStringLiteral("Calls"), {}).value(0).toStringList(); }
  // A secret as the keychain keeps it: its name and service.
  void put(const QString &name, const QString &service, const QString &secret) {
    call(QStringLiteral("Put"), {name, service, secret});
  }
  QString peek(const QString &name, const QString &service) {
    return call(QStringLiteral("Peek"), {name, service}).value(0).toString();
  }
  void forget() { call(QStringLiteral("Forget"), {}); }
  // Unlocked, keeping nothing, writes taken and prompts accepted.
  void reset() {
    forget();
    setLocked(false);
    setRefuseWrites(false);
    setPrompts(QStringLiteral("accept"));
  }

private:
  QVariantList call(const QString &method, const QVariantList &args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kName, QStringLiteral("/org/orvalle/test/FakeSecrets"),
                                                    QStringLiteral("org.orvalle.test.FakeSecrets"), method);
    m.setArguments(args);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage)
      qWarning("fake Secret Service %s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    return reply.arguments();
  }
  QProcess process_;
};
