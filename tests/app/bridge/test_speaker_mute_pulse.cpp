// Speaker muting against a PulseAudio daemon with a null sink, started in a
// private runtime directory: a call mutes the default sink, its end unmutes
// it, and a missing device is logged.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "BridgeFixture.h"

using namespace BridgeTest;

namespace {
const QString kSink = QStringLiteral("orvalle_test_sink");
}

// One daemon serves all the tests, and Qt Test runs them in the order declared. noDeviceIsLogged
// removes the sink and noServer redirects PULSE_SERVER, and neither puts things back, so tests
// that need the sink must stand before them.
class TestSpeakerMutePulse : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  QProcess daemon;
  QString socket;

  // Used for both the daemon and pactl, so neither reads the user's own PulseAudio settings or
  // reaches the user's daemon. The socket path must be set before this is called.
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", dir.path());
    e.insert("XDG_RUNTIME_DIR", dir.path());
    e.insert("XDG_CONFIG_HOME", dir.path());
    e.insert("PULSE_SERVER", "unix:" + socket);
    return e;
  }
  // False when pactl cannot be started, takes over ten seconds or exits with an error; out is then
  // left untouched.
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
      // The flag is set before the bridge hears of the change, and the lock is dropped first, so
      // that code on the worker can take the same mutex.
      QMutexLocker lock(&f.telephony->mutex);
      f.telephony->inProgress = inProgress;
    }
    onWorker([&] { f.bridge->ConnectionChanged(leg(spec("U1", inProgress ? 2 : 0))); });
  }

private slots:
  void initTestCase() {
    const QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
    if (pulseaudio.isEmpty()) QSKIP("pulseaudio is not installed (packages pulseaudio, pulseaudio-utils)");
    QVERIFY(dir.isValid());
    socket = dir.filePath("native");
    daemon.setProcessEnvironment(env());
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    // With -n the default start-up script is skipped, so just the two modules named here are
    // loaded and the null sink is the only sink. The idle time of -1 keeps the daemon running
    // between clients.
    daemon.start(pulseaudio, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                              "--use-pid-file=no", "--log-target=stderr",
                              "-L", "module-null-sink sink_name=" + kSink,
                              "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
    QVERIFY(daemon.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 15000);
    // This process talks to that daemon only.
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    // The socket file may exist before the daemon can answer, so the tests wait for an actual
    // reply naming a device.
    QTRY_VERIFY_WITH_TIMEOUT(PulseSpeakerMute().defaultOutputDevice().has_value(), 15000);
  }
  void cleanupTestCase() {
    daemon.terminate();
    if (!daemon.waitForFinished(5000)) daemon.kill();
  }

  void defaultSink() {
    PulseSpeakerMute pulse;
    QCOMPARE(pulse.defaultOutputDevice(), std::optional<QString>(kSink));
    // An empty or unknown name is refused; it does not fall back to the default sink.
    QVERIFY(!pulse.setOutputDeviceMute(QString(), true));
    QVERIFY(!pulse.setOutputDeviceMute("no_such_sink", true));
  }

  void callMutesAndItsEndUnmutes() {
    Fixture f;
    SpeakerMute::setShared(nullptr);  // the real PulseAudio one
    f.defaults.setBool("QVMuteSpeakers", true);
    PulseSpeakerMute pulse;
    connectionChange(f, true);
    QCOMPARE(pulse.isMuted(kSink), std::optional<bool>(true));
    QString out;
    // Asked through pactl as well, so that the result does not rest on the class under test
    // reading its own work.
    QVERIFY(pactl({"get-sink-mute", kSink}, &out));
    QCOMPARE(out, QStringLiteral("Mute: yes"));
    connectionChange(f, false);
    QCOMPARE(pulse.isMuted(kSink), std::optional<bool>(false));
    QCOMPARE(f.telephony->read(&Telephony::log), QStringList());
  }

  void settingOffLeavesTheSinkAlone() {
    Fixture f;
    SpeakerMute::setShared(nullptr);
    PulseSpeakerMute pulse;
    // Muted beforehand, so that an unwanted unmute at the call's end would show. The last line
    // unmutes it again for the tests that follow.
    QVERIFY(pulse.setOutputDeviceMute(kSink, true));
    connectionChange(f, false);
    QCOMPARE(pulse.isMuted(kSink), std::optional<bool>(true));
    QVERIFY(pulse.setOutputDeviceMute(kSink, false));
  }

  void noDeviceIsLogged() {
    QVERIFY(pactl({"unload-module", "module-null-sink"}));  // no sink at all now
    Fixture f;
    SpeakerMute::setShared(nullptr);
    f.defaults.setBool("QVMuteSpeakers", true);
    QCOMPARE(PulseSpeakerMute().defaultOutputDevice(), std::nullopt);
    connectionChange(f, true);
    QCOMPARE(f.telephony->read(&Telephony::log),
             (QStringList{"Audio|Could not get audio device.", "Mute volume|Failed to change system sound."}));
  }

  void noServer() {
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath("gone")).toLocal8Bit());
    PulseSpeakerMute pulse(1000);
    QElapsedTimer t;
    t.start();
    QCOMPARE(pulse.defaultOutputDevice(), std::nullopt);
    // Both calls must fail, and together in under five seconds, when nothing listens at the
    // socket.
    QVERIFY(!pulse.setOutputDeviceMute(kSink, true));
    QVERIFY(t.elapsed() < 5000);
  }
};

QTEST_MAIN(TestSpeakerMutePulse)
#include "test_speaker_mute_pulse.moc"
