// Speaker muting against a PulseAudio daemon with a null sink, started in a
// private runtime directory: a call mutes the default sink, its end unmutes
// it, and a missing device is logged.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/common/RequireService.h"

#include "BridgeFixture.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "telsim/TelSimServer.h"

using namespace BridgeTest;

namespace {
// The daemon loads its one null sink under this name, so it is also the default sink that
// defaultSink() expects.
const QString kSink = QStringLiteral("orvalle_test_sink");
}

// Qt Test runs the slots in the order they are declared, and they share one daemon. A sink left
// muted would therefore reach the next test, so the tests that mute it also unmute it.
// noDeviceIsLogged unloads the sink and noServer points the process at a dead socket, so both have
// to stay at the end.
class TestSpeakerMutePulse : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // Runs in the foreground as a child of the test, so cleanupTestCase can end it.
  QProcess daemon;
  // Must be set before env() is first used, because env() builds PULSE_SERVER from it.
  QString socket;

  // Starts from the system environment so that programs are still found through PATH, then moves
  // home, runtime and configuration directories into the temporary one.
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", dir.path());
    e.insert("XDG_RUNTIME_DIR", dir.path());
    e.insert("XDG_CONFIG_HOME", dir.path());
    e.insert("PULSE_SERVER", "unix:" + socket);
    return e;
  }
  // False on a failed start, after ten seconds, or on a non-zero exit code; out is written on
  // success alone, trimmed so that it compares without its newline.
  bool pactl(const QStringList &args, QString *out = nullptr) {
    QProcess p;
    p.setProcessEnvironment(env());
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return false;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return true;
  }

  // A call in progress or not, through the bridge, from a worker thread.
  void connectionChange(Fixture &f, bool inProgress) {
    {
      // The inner block lets go of the mutex before the worker reports, so the report is not made
      // while this thread holds it.
      QMutexLocker lock(&f.telephony->mutex);
      f.telephony->inProgress = inProgress;
    }
    onWorker([&] { f.bridge->ConnectionChanged(leg(legValues("U1", inProgress ? 2 : 0))); });
  }

private slots:
  void initTestCase() {
    const QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
    ORVALLE_REQUIRE_SERVICE(!pulseaudio.isEmpty(), "pulseaudio (packages pulseaudio, pulseaudio-utils)");
    QVERIFY(dir.isValid());
    socket = dir.filePath("native");
    daemon.setProcessEnvironment(env());
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    // With -n the default start script is skipped and just the two modules named here are loaded;
    // the idle time of -1 keeps the daemon up between clients.
    daemon.start(pulseaudio, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                              "--use-pid-file=no", "--log-target=stderr",
                              "-L", "module-null-sink sink_name=" + kSink,
                              "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
    QVERIFY(daemon.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 15000);
    // This process talks to that daemon only.
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    // A socket file does not prove that clients are answered, so the default sink is asked for
    // until it has a name.
    QTRY_VERIFY_WITH_TIMEOUT(PulseSpeakerMute().defaultOutputDevice().has_value(), 15000);
  }
  void cleanupTestCase() {
    daemon.terminate();
    if (!daemon.waitForFinished(5000)) daemon.kill();
  }

  void defaultSink() {
    PulseSpeakerMute pulse;
    QCOMPARE(pulse.defaultOutputDevice(), std::optional<QString>(kSink));
    // An empty name must fail like an unknown one, not fall back to the default sink.
    QVERIFY(!pulse.setOutputDeviceMute(QString(), true));
    QVERIFY(!pulse.setOutputDeviceMute("no_such_sink", true));
  }

  void callMutesAndItsEndUnmutes() {
    Fixture f;
    SpeakerMute::setShared(nullptr);  // the real PulseAudio one
    f.defaults.setBool(SettingsKey::MuteSpeakers, true);
    PulseSpeakerMute pulse;
    connectionChange(f, true);
    QCOMPARE(pulse.isMuted(kSink), std::optional<bool>(true));
    QString out;
    // pactl asks the daemon directly, so the result does not rest on PulseSpeakerMute reading back
    // its own change.
    QVERIFY(pactl({"get-sink-mute", kSink}, &out));
    QCOMPARE(out, QStringLiteral("Mute: yes"));
    connectionChange(f, false);
    QCOMPARE(pulse.isMuted(kSink), std::optional<bool>(false));
    QCOMPARE(f.telephony->read(&Telephony::log), QStringList());
  }

  // MuteSpeakers is not set here. The sink is muted by hand first, so a bridge that unmuted at the
  // end of a call regardless of the setting would be caught.
  void settingOffLeavesTheSinkAlone() {
    Fixture f;
    SpeakerMute::setShared(nullptr);
    PulseSpeakerMute pulse;
    QVERIFY(pulse.setOutputDeviceMute(kSink, true));
    connectionChange(f, false);
    QCOMPARE(pulse.isMuted(kSink), std::optional<bool>(true));
    QVERIFY(pulse.setOutputDeviceMute(kSink, false));
  }

  // A call from the simulator, through the session, mutes the sink while it
  // is answered and unmutes it when it ends.
  void simulatedCall() {
    const QJsonObject office{
        {"Devices", QJsonArray{QJsonObject{{"ShortName", "201"}, {"Name", "Ann Archer"}, {"UserId", "U201"}}}},
        {"Users", QJsonArray{QJsonObject{{"ID", "U201"}, {"ShortName", "ann"}, {"Name", "Ann Archer"}}}},
        {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "ann"}, {"Password", "pw-ann"},
                                          {"Extension", "201"}, {"UserID", "U201"}}}},
        {"OutsideAnswerMs", -1}};
    TelSim::TelSimThread sim(office);
    QVERIFY2(sim.ok(), qPrintable(sim.error()));
    MemoryUserDefaults defaults;
    defaults.setBool(SettingsKey::MuteSpeakers, true);
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    Desktop desktop;
    SpeakerMute::setShared(nullptr);
    PulseSpeakerMute pulse;
    // Starts unmuted, so the mute seen later comes from the call.
    QVERIFY(pulse.setOutputDeviceMute(kSink, false));
    {
      // The bridge goes at the end of this block; what it queued is then drained while the desktop
      // and the defaults still exist.
      QVBackgroundHandler bridge;
      auto session = Session::ResetSharedSession();
      session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(sim->port()), "ann", "pw-ann", "201", false,
                                      2, 0, {}, {});
      QVERIFY(sim->waitForLog("LoginResult OK ext=201", 15000));
      QCOMPARE(sim->call("01632960123", "201"), QString());
      // The leg has to be ringing before the simulator is told to answer it.
      QVERIFY(sim->waitForLog("state=12", 15000));
      QCOMPARE(sim->answer("201"), QString());
      QTRY_COMPARE_WITH_TIMEOUT(pulse.isMuted(kSink), std::optional<bool>(true), 15000);
      QCOMPARE(sim->hangup("01632960123"), QString());
      QTRY_COMPARE_WITH_TIMEOUT(pulse.isMuted(kSink), std::optional<bool>(false), 15000);
      session->CloseSocket();
    }
    drainMainQueue();
    // The shared handler outlives this test, so it must let go of the local defaults.
    BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  }

  void noDeviceIsLogged() {
    QVERIFY(pactl({"unload-module", "module-null-sink"}));  // no sink at all now
    Fixture f;
    SpeakerMute::setShared(nullptr);
    f.defaults.setBool(SettingsKey::MuteSpeakers, true);
    QCOMPARE(PulseSpeakerMute().defaultOutputDevice(), std::nullopt);
    connectionChange(f, true);
    // The failed lookup and the change that could not be made each log a line, in that order.
    QCOMPARE(f.telephony->read(&Telephony::log),
             (QStringList{"Audio|Could not get audio device.", "Mute volume|Failed to change system sound."}));
  }

  void noServer() {
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath("gone")).toLocal8Bit());
    // Both give up (the test's time-out guards against a hang).
    PulseSpeakerMute pulse(1000);
    QCOMPARE(pulse.defaultOutputDevice(), std::nullopt);
    QVERIFY(!pulse.setOutputDeviceMute(kSink, true));
  }
};

QTEST_MAIN(TestSpeakerMutePulse)
#include "test_speaker_mute_pulse.moc"
