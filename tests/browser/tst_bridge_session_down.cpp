// Bridge clients while the session is not logged in, against the simulator,
// in each way the session goes down (server stopped, login refused, a Save
// in the preferences while the server is stopped, the simulator restarted):
// - a ringing call the client was told of is reported ended when the
//   session goes, and reported again at the login when it still rings; a
//   command for it meanwhile reaches nothing and is answered with why;
// - makecall while down is answered with a failure that says why, and
//   nothing reaches the server; the same makecall once logged in again
//   dials once;
// - a server that answers late: makecall, answer, hang up, hold and unhold
//   are answered once, with what the server did (no reply when it was
//   done; UNCONFIRMED when the connection went first, since the server may
//   have done it); one asked while not connected never leaves and is
//   answered FAILURE;
// - a Save in the preferences (the application restarts the session; the
//   Telephony page ends it itself first) tells a monitoring client of no
//   end of a call that goes on;
// - a call lost while the session is down is told ended once;
// - a client that starts monitoring while the session is down is told of
//   no call or device state of the session that is gone.
#include <QLineEdit>
#include <QMutex>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "BridgeClient.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "browser/QVWebSockets.h"
#include "preferences/PreferencesHooks.h"
#include "preferences/PreferencesTelephony.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "telephony/SessionStatus.h"
#include "widgets/core/QVAppServices.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"

using SessionDown::Way;

namespace {

constexpr int kWait = 15000;
const QString kOutside = QStringLiteral("01632960123");
const QString kDialled = QStringLiteral("01632960177");

QString field(const Packet &p, const QStringList &path) { return p.ReadValueFromNodeAtPath(path).value_or(QString()); }


auto ringingFrom(const QString &number) {
  return [number](const Packet &p) {
    return field(p, {"EntityName"}) == "CONNECTION" && field(p, {"Values", "CallerTel"}) == number &&
           field(p, {"Values", "State"}) == "RINGING";
  };
}

auto endOf(const QString &key) {
  return [key](const Packet &p) {
    return field(p, {"EntityName"}) == "CONNECTION" && field(p, {"Id"}) == key && field(p, {"Event"}) == "ENDED" &&
           !p.root().child("Values");
  };
}

// The session's log, to wait for what it says of a request.
struct SessionLog : LogDelegate {
  QMutex mutex;
  QStringList lines;
  void QVLogToHandler(const QString &, const QString &text) override {
    QMutexLocker lock(&mutex);
    lines << text;
  }
  bool has(const QString &part) {
    QMutexLocker lock(&mutex);
    for (const QString &l : lines)
      if (l.contains(part)) return true;
    return false;
  }
};

bool anyFrame(const QStringList &frames, const std::function<bool(const Packet &)> &wanted) {
  for (const QString &f : frames) {
    const std::optional<Packet> p = Packet::Parse(f.toUtf8());
    if (p && wanted(*p)) return true;
  }
  return false;
}

// How a command the server answers late ends.
enum class Ending { AnsweredLate, LostWhileLate, NotConnected };

auto replyTo(const QString &requestId) {
  return [requestId](const Packet &p) { return field(p, {"RequestId"}) == requestId; };
}

}  // namespace

class TestBridgeSessionDown : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  std::unique_ptr<QVWebSockets> bridge;
  std::unique_ptr<SessionDown::Fixture> fixture;
  SessionLog sessionLog;

  bool openMonitor(WSTest::BridgeClient &c) { return c.openMonitor(bridge->Port(), bridge->Certificate()); }
  static void command(WSTest::BridgeClient &c, const QString &text) { c.command(text); }
  // A call from outside rings at 201: its key, once the client was told.
  QString ringingCall(WSTest::EventReader &frames) {
    if (!fixture->server().call(kOutside, "201").isEmpty()) return {};
    const std::optional<Packet> ringing = frames.until(ringingFrom(kOutside));
    return ringing ? field(*ringing, {"Id"}) : QString();
  }

private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    qputenv("ORVALLE_RECONNECT_MS", "40");
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    QVAppServices::setStandardUserDefaults(&defaults);
    CredentialStore::setShared(&credentials);
    BackgroundHandler::SharedHandler()->SetLogDelegate(&sessionLog);
    QVWebSockets::Options o;
    o.port = 0;
    o.identityFolder = dir.path();
    o.credentials = &credentials;
    bridge = std::make_unique<QVWebSockets>(o);
  }
  void cleanupTestCase() {
    bridge.reset();
    BackgroundHandler::SharedHandler()->SetLogDelegate(nullptr);
    CredentialStore::setShared(nullptr);
    QVAppServices::setStandardUserDefaults(nullptr);
  }

  void init() {
    {
      // What an earlier test's session said is not this one's.
      QMutexLocker lock(&sessionLog.mutex);
      sessionLog.lines.clear();
    }
    fixture = std::make_unique<SessionDown::Fixture>(twoDeskOffice(), SessionDown::Login{"ann", "pw-ann", "201"});
    QString why;
    QVERIFY2(fixture->start(&why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(bridge->IsListening(), kWait);
  }
  void cleanup() {
    fixture->stop();
    fixture.reset();
    QTRY_COMPARE_WITH_TIMEOUT(bridge->ClientCount(), 0, kWait);
  }

  // The call either rings on, and is reported again at the login, or ends
  // while the session is down: then it is told ended once, whatever
  // reports its loss (the bridge when the session went, the session again
  // when the new login finds it gone).
  void ringingCallEndsWithTheSession_data() {
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("endsWhileDown");
    for (const bool ends : {false, true})
      for (Way w : SessionDown::allWays())
        QTest::newRow(qPrintable(QString::fromLatin1(SessionDown::nameOf(w)) +
                                 (ends ? QStringLiteral(", the call ends meanwhile") : QStringLiteral(", the call rings on"))))
            << w << ends;
  }
  void ringingCallEndsWithTheSession() {
    QFETCH(Way, way);
    QFETCH(bool, endsWhileDown);
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    WSTest::EventReader frames{c, {}};
    const QString key = ringingCall(frames);
    QVERIFY(!key.isEmpty());

    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    // The session that is gone reports no end: the bridge does.
    QVERIFY2(frames.until(endOf(key)), qPrintable(frames.seen.join('\n')));
    // A command for the call of the session that is gone reaches nothing.
    const int hangups = way == Way::SimulatorRestarted
                            ? 0
                            : SessionDown::count(fixture->server().log(), QRegularExpression("req \\S+ HangUp"));
    command(c, QStringLiteral("<Packet RequestId=\"h1\"><Command>hangup</Command><Id>%1</Id></Packet>").arg(key));
    // ... and is answered with why.
    const std::optional<Packet> refused = frames.until(replyTo("h1"));
    QVERIFY2(refused, qPrintable(frames.seen.join('\n')));
    QCOMPARE(field(*refused, {"Result"}), QStringLiteral("FAILURE"));
    QVERIFY2(field(*refused, {"Reason"}).startsWith(RequestReasons::NotLoggedIn), qPrintable(field(*refused, {"Reason"})));
    if (way != Way::SimulatorRestarted)
      QCOMPARE(SessionDown::count(fixture->server().log(), QRegularExpression("req \\S+ HangUp")), hangups);

    // (A simulator started anew knows the call no more.)
    if (endsWhileDown && way != Way::SimulatorRestarted) QCOMPARE(fixture->server().hangup(kOutside), QString());
    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    // A call ringing after the login marks the end of what the loss and the
    // login reported: the one that rang on, or a later one.
    const QString next = endsWhileDown ? QStringLiteral("01632960155") : kOutside;
    if (endsWhileDown || way == Way::SimulatorRestarted) QCOMPARE(fixture->server().call(next, "201"), QString());
    QVERIFY2(frames.until(ringingFrom(next)), qPrintable(frames.seen.join('\n')));
    int ends = 0;
    for (const QString &f : std::as_const(frames.seen)) {
      const std::optional<Packet> p = Packet::Parse(f.toUtf8());
      if (p && ends > 0 && ringingFrom(next)(*p)) break;
      ends += p && endOf(key)(*p) ? 1 : 0;
    }
    QVERIFY2(ends == 1, qPrintable(QStringLiteral("%1 ends of %2:\n").arg(ends).arg(key) + frames.seen.join('\n')));
    QCOMPARE(fixture->server().hangup(next), QString());
  }

  void makecallWhileDown_data() { SESSION_DOWN_ROWS(); }
  void makecallWhileDown() {
    QFETCH(Way, way);
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    WSTest::EventReader frames{c, {}};
    fixture->server().clearLog();
    const QRegularExpression dialled("req \\S+ MakeCall .*Number=" + kDialled);

    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    command(c, QStringLiteral("<Packet RequestId=\"m1\"><Command>makecall</Command><Destination>%1</Destination></Packet>")
                   .arg(kDialled));
    const std::optional<Packet> reply = frames.until(replyTo("m1"));
    QVERIFY2(reply, qPrintable(frames.seen.join('\n')));
    QCOMPARE(field(*reply, {"Result"}), QStringLiteral("FAILURE"));
    const QString reason = field(*reply, {"Reason"});
    QVERIFY2(reason.startsWith(RequestReasons::NotLoggedIn), qPrintable(reason));
    // The cause once, as the windows say it, not the system's words after
    // the session's own.
    QVERIFY2(reason.count(RequestReasons::NotLoggedIn) == 1 && !reason.contains(QLatin1String("Connection to the telephony server")),
             qPrintable(reason));
    if (way != Way::SimulatorRestarted) QCOMPARE(SessionDown::count(fixture->server().log(), dialled), 0);

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    command(c, QStringLiteral("<Packet RequestId=\"m2\"><Command>makecall</Command><Destination>%1</Destination></Packet>")
                   .arg(kDialled));
    QVERIFY2(fixture->server().waitForLog(dialled, kWait), qPrintable(fixture->server().log().join('\n')));
    const std::optional<Packet> call = frames.until([](const Packet &p) {
      return field(p, {"EntityName"}) == "CONNECTION" && field(p, {"Values", "CalledTel"}) == kDialled;
    });
    QVERIFY2(call, qPrintable(frames.seen.join('\n')));
    // Dialled once: the request made while down was not kept and sent later.
    QCOMPARE(SessionDown::count(fixture->server().log(), dialled), 1);
    for (const QString &f : frames.seen) QVERIFY2(!f.contains("<RequestId>m2</RequestId>"), qPrintable(f));
    QCOMPARE(fixture->server().hangup("201"), QString());
  }

  // ---- the server answers late ----

  // Each command that acts, for a call in the state it acts on (ringing for
  // answer and hang up, connected for hold, held for unhold) or a dial:
  // - answered late: no reply while it is overdue; the late answer is the
  //   call's change, done once, and no FAILURE (a page told FAILURE tries
  //   again);
  // - the connection lost while it is overdue: one UNCONFIRMED (the server
  //   took it and may have done it; this one forgets the request), and no
  //   FAILURE either;
  // - not connected when asked: it never left, and is answered FAILURE with
  //   why; nothing reaches the server.
  void commandAnsweredLate_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("endingNumber");
    for (const char *op : {"makecall", "answer", "hangup", "hold", "unhold"})
      for (auto [ending, name] : {std::pair{Ending::AnsweredLate, "answered late: done, no failure"},
                                  std::pair{Ending::LostWhileLate, "connection lost while overdue: one unconfirmed"},
                                  std::pair{Ending::NotConnected, "not connected: one failure, nothing sent"}})
        QTest::addRow("%s, %s", op, name) << QString::fromLatin1(op) << int(ending);
  }
  void commandAnsweredLate() {
    QFETCH(QString, op);
    QFETCH(int, endingNumber);
    const Ending ending = Ending(endingNumber);
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    WSTest::EventReader frames{c, {}};
    const bool dialling = op == QLatin1String("makecall");
    // The state the call is in before the command, and once it is done.
    const QString from = op == "hold"     ? QStringLiteral("CONNECTED")
                         : op == "unhold" ? QStringLiteral("HELD")
                                          : QStringLiteral("RINGING");
    const QString to = op == "answer" || op == "unhold" ? QStringLiteral("CONNECTED") : QStringLiteral("HELD");
    QString key;
    if (!dialling) {
      QCOMPARE(fixture->server().call(kOutside, "201"), QString());
      if (op == "hold" || op == "unhold") QCOMPARE(fixture->server().answer("201"), QString());
      if (op == "unhold") QVERIFY(fixture->server().command("hold 201").startsWith(QLatin1String("ok")));
      const std::optional<Packet> ready = frames.until([from](const Packet &p) {
        return field(p, {"EntityName"}) == "CONNECTION" && field(p, {"Values", "CallerTel"}) == kOutside &&
               field(p, {"Values", "State"}) == from;
      });
      QVERIFY2(ready, qPrintable(frames.seen.join('\n')));
      key = field(*ready, {"Id"});
    }
    fixture->server().clearLog();
    const QString type = dialling         ? QStringLiteral("MakeCall")
                         : op == "answer" ? QStringLiteral("Answer")
                         : op == "hangup" ? QStringLiteral("HangUp")
                         : op == "hold"   ? QStringLiteral("Hold")
                                          : QStringLiteral("Unhold");
    const QRegularExpression sent = dialling ? QRegularExpression("req \\S+ MakeCall .*Number=" + kDialled)
                                             : QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(type));
    const auto ask = [&] {
      if (dialling)
        command(c, QStringLiteral(
                       "<Packet RequestId=\"m1\"><Command>makecall</Command><Destination>%1</Destination></Packet>")
                       .arg(kDialled));
      else
        command(c, QStringLiteral("<Packet RequestId=\"m1\"><Command>%1</Command><Id>%2</Id></Packet>").arg(op, key));
    };
    const auto replies = [&] {
      int n = 0;
      for (const QString &f : frames.seen) n += f.contains("<RequestId>m1</RequestId>") ? 1 : 0;
      return n;
    };
    QString why;
    if (ending == Ending::NotConnected) {
      // The connection went before the command: the call's key finds
      // nothing and no dial can go, so it never leaves.
      QVERIFY2(fixture->down(Way::ServerStopped, &why), qPrintable(why));
      ask();
      const std::optional<Packet> reply = frames.until(replyTo("m1"));
      QVERIFY2(reply, qPrintable(frames.seen.join('\n')));
      QCOMPARE(field(*reply, {"Result"}), QStringLiteral("FAILURE"));
      QVERIFY2(field(*reply, {"Reason"}).startsWith(RequestReasons::NotLoggedIn),
               qPrintable(field(*reply, {"Reason"})));
      QVERIFY2(fixture->back(Way::ServerStopped, &why), qPrintable(why));
      QCOMPARE(SessionDown::count(fixture->server().log(), sent), 0);
      QCOMPARE(replies(), 1);
      if (!dialling) QCOMPARE(fixture->server().hangup(kOutside), QString());
      return;
    }

    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    ask();
    // (A makecall with the look-up of the number it starts.)
    QTRY_VERIFY_WITH_TIMEOUT(fixture->server().heldCount() >= 1, kWait);
    // Past the bound: the session says so, and waits on; the page is told nothing yet.
    QTRY_VERIFY_WITH_TIMEOUT(sessionLog.has(QStringLiteral("No answer to a %1 request").arg(type)), kWait);
    QVERIFY2(!anyFrame(frames.seen, replyTo("m1")), qPrintable(frames.seen.join('\n')));
    QCOMPARE(SessionDown::count(fixture->server().log(), sent), 1);
    if (ending == Ending::LostWhileLate) {
      fixture->server().dropAll();
      const std::optional<Packet> reply = frames.until(replyTo("m1"));
      QVERIFY2(reply, qPrintable(frames.seen.join('\n')));
      QCOMPARE(field(*reply, {"Result"}), QStringLiteral("UNCONFIRMED"));
      QCOMPARE(field(*reply, {"Reason"}), RequestReasons::NotConfirmed);
      QVERIFY(fixture->server().waitForLog(QStringLiteral("%1 rid=").arg(type)));
      QVERIFY(fixture->server().waitForLog(QStringLiteral("dropped: the connection is gone")));
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      // This server forgot it: nothing was done, and nothing was sent again.
      if (dialling) QCOMPARE(fixture->server().liveLegs("201").size(), 0);
      QCOMPARE(SessionDown::count(fixture->server().log(), sent), 1);
      // One reply for the one request.
      QCOMPARE(replies(), 1);
      if (!dialling) QCOMPARE(fixture->server().hangup(kOutside), QString());
      return;
    }
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    // What the server did, as the page sees it.
    std::optional<Packet> done;
    if (dialling)
      done = frames.until([](const Packet &p) {
        return field(p, {"EntityName"}) == "CONNECTION" && field(p, {"Values", "CalledTel"}) == kDialled;
      });
    else if (op == "hangup")
      done = frames.until(endOf(key));
    else
      done = frames.until([key, to](const Packet &p) {
        return field(p, {"Id"}) == key && field(p, {"Values", "State"}) == to;
      });
    QVERIFY2(done, qPrintable(frames.seen.join('\n')));
    // Done once, and no FAILURE: one sent when the answer was overdue
    // would have come before the call's change.
    QCOMPARE(SessionDown::count(fixture->server().log(), sent), 1);
    QVERIFY2(!anyFrame(frames.seen, replyTo("m1")), qPrintable(frames.seen.join('\n')));
    if (op != "hangup") QCOMPARE(fixture->server().hangup("201"), QString());
  }

  // ---- the application restarts the session (a Save) ----

  // A Save in the preferences window, or on the Telephony page (which ends
  // the session itself before the connect check), puts a new session in
  // the old one's place: a call that goes on is not told ended and
  // connected again.
  void saveDuringACall_data() {
    QTest::addColumn<bool>("telephonyPage");
    QTest::addColumn<bool>("loginRefused");  // the new session's
    for (const bool page : {false, true}) {
      const QString where = page ? QStringLiteral("Telephony page: ") : QStringLiteral("another page: ");
      QTest::newRow(qPrintable(where + "the new session logs in: no end for the call that goes on")) << page << false;
      QTest::newRow(qPrintable(where + "the new login is refused: the call is reported ended")) << page << true;
    }
  }
  void saveDuringACall() {
    QFETCH(bool, telephonyPage);
    QFETCH(bool, loginRefused);
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    WSTest::EventReader frames{c, {}};
    const QString key = ringingCall(frames);
    QVERIFY(!key.isEmpty());
    QCOMPARE(fixture->server().answer("201"), QString());
    const auto connected = [key](const Packet &p) { return field(p, {"Id"}) == key && field(p, {"Values", "State"}) == "CONNECTED"; };
    QVERIFY2(frames.until(connected), qPrintable(frames.seen.join('\n')));

    const QString extension = loginRefused ? fixture->login().refusedExtension : fixture->login().extension;
    const int logins = fixture->logged(QStringLiteral("req \\S+ Login "));
    frames.seen.clear();
    if (telephonyPage) {
      // The shell's connect check: a new session with what the page stored.
      PreferencesHooks::SetConnectCheck([this] {
        fixture->startSession(Session::ResetSharedSession(), defaults.stringForKey(SettingsKey::MainExtension));
      });
      const auto noCheck = qScopeGuard([] { PreferencesHooks::SetConnectCheck(nullptr); });
      PreferencesTelephony page;
      page.DisplayingForm();
      page.findChild<QRadioButton *>(QStringLiteral("LoginRow1"))->click();
      page.findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("127.0.0.1:%1").arg(fixture->port()));
      page.findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(extension);
      page.findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(fixture->login().user);
      page.findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(fixture->login().password);
      QVERIFY(page.SaveBtnPress());
      QTRY_VERIFY_WITH_TIMEOUT(fixture->logged(QStringLiteral("req \\S+ Login ")) > logins, kWait);
    } else {
      // What a Save on another page does: a new session in the old one's place.
      fixture->startSession(Session::ResetSharedSession(), extension);
    }
    QString why;
    if (loginRefused) {
      QVERIFY2(fixture->waitFor(SessionStatus::State::Refused, &why), qPrintable(why));
      QVERIFY2(frames.until(endOf(key)), qPrintable(frames.seen.join('\n')));
      return;
    }
    QVERIFY2(fixture->waitLoggedIn(&why), qPrintable(why));
    // The call goes on; its one end is the real one, when it ends, after the
    // new login reported the call live again.
    QCOMPARE(fixture->server().hangup(kOutside), QString());
    QVERIFY2(frames.until(endOf(key)), qPrintable(frames.seen.join('\n')));
    int ends = 0, liveBeforeTheEnd = 0;
    for (const QString &f : std::as_const(frames.seen)) {
      const std::optional<Packet> p = Packet::Parse(f.toUtf8());
      if (!p) continue;
      if (endOf(key)(*p)) ++ends;
      else if (ends == 0 && connected(*p)) ++liveBeforeTheEnd;
    }
    QVERIFY2(ends == 1 && liveBeforeTheEnd >= 1, qPrintable(frames.seen.join('\n')));
  }

  // ---- a client that starts monitoring while the session is down ----

  void monitorWhileDown_data() { SESSION_DOWN_ROWS(); }
  void monitorWhileDown() {
    QFETCH(Way, way);
    WSTest::BridgeClient first;
    QVERIFY(openMonitor(first));
    WSTest::EventReader firstFrames{first, {}};
    QCOMPARE(fixture->server().call(kOutside, "201"), QString());
    QVERIFY2(firstFrames.until(ringingFrom(kOutside)), qPrintable(firstFrames.seen.join('\n')));

    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    WSTest::BridgeClient late;
    QVERIFY(openMonitor(late));
    WSTest::EventReader frames{late, {}};
    late.command(QStringLiteral("<Packet><Command>monitor</Command><Entity>DEVICE</Entity></Packet>"));
    // A reply marks the end of what the monitors were sent.
    late.command(QStringLiteral("<Packet RequestId=\"mark\"><Command>makecall</Command><Destination>%1</Destination></Packet>")
                     .arg(kDialled));
    QVERIFY2(frames.until(replyTo("mark")), qPrintable(frames.seen.join('\n')));
    QVERIFY2(!anyFrame(frames.seen, [](const Packet &p) { return field(p, {"EntityName"}) == "CONNECTION"; }),
             qPrintable(frames.seen.join('\n')));
    QVERIFY2(!anyFrame(frames.seen, [](const Packet &p) { return field(p, {"EntityName"}) == "DEVICE"; }),
             qPrintable(frames.seen.join('\n')));

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    if (way == Way::SimulatorRestarted) QCOMPARE(fixture->server().call(kOutside, "201"), QString());
    // Once logged in, the live call and the device's state are reported.
    QVERIFY2(frames.until(ringingFrom(kOutside)), qPrintable(frames.seen.join('\n')));
    QVERIFY2(anyFrame(frames.seen, [](const Packet &p) { return field(p, {"EntityName"}) == "DEVICE"; }) ||
                 frames.until([](const Packet &p) { return field(p, {"EntityName"}) == "DEVICE"; }),
             qPrintable(frames.seen.join('\n')));
    QCOMPARE(fixture->server().hangup(kOutside), QString());
  }
};

QTEST_MAIN(TestBridgeSessionDown)
#include "tst_bridge_session_down.moc"
