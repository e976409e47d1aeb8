// Every request ends in exactly one outcome, told to whoever waits for it,
// against the in-process simulator: not sent (with the reason) while no
// session is logged in, held while a login is under way, refused with the
// server's reason, no answer when the connection goes; a late answer is
// told overdue first and then settles the request; and a failure nobody
// waits for is logged.
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QThreadPool>
#include <QtTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "RequestRouter.h"
#include "SessionRecorder.h"
#include "ZEZeda/RequestOutcome.h"
#include "platform/MainQueue.h"
#include "telsim/TelSimServer.h"
#include "tests/common/TwoDeskOffice.h"

namespace {
// Upper bound in milliseconds for the waits below. They end as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int kWait = 10000;
const QString kOutside = QStringLiteral("01632960155");

// The two desks plus what the requests refer to: "Lunch" and thread T1 are the defaults in
// issue(). "Nap" and "T404" are left out of what is added here, and the refusal tests depend on
// the server not knowing them.
QJsonObject office() {
  QJsonObject o = twoDeskOffice();
  o["Availabilities"] = QJsonArray{"Available", "Lunch"};
  o["ChatThreads"] = QJsonArray{QJsonObject{{"ThreadID", "T1"}, {"Participants", QJsonArray{"U201", "U202"}}}};
  return o;
}

// What one request's caller heard, from whichever thread it came.
struct Heard {
  // Outcomes arrive on other threads while the test polls, so the list is read and written under
  // this lock; it is mutable so that the const readers can take it.
  mutable QMutex mutex;
  QList<RequestOutcome> outcomes;
  bool onGuiThread = false;

  // The handler shares ownership of the record. A failing check returns from the test early, and
  // an outcome that comes after that still has a live object to write to.
  static OutcomeHandler into(const std::shared_ptr<Heard> &heard) {
    return [heard](const RequestOutcome &outcome) {
      QMutexLocker lock(&heard->mutex);
      heard->outcomes << outcome;
      // Once set, the flag stays set, so a single outcome on the application's thread is enough to
      // fail the later check.
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) heard->onGuiThread = true;
    };
  }
  int count() const {
    QMutexLocker lock(&mutex);
    return int(outcomes.size());
  }
  RequestOutcome first() const {
    QMutexLocker lock(&mutex);
    // With nothing heard yet this gives a default-constructed outcome, so callers wait for count()
    // to reach 1 before they read it.
    return outcomes.value(0);
  }
};

// Readable names for the messages of failed checks; an enum value outside the list gives "?".
const char *statusName(RequestOutcome::Status s) {
  switch (s) {
  case RequestOutcome::Status::Done: return "done";
  case RequestOutcome::Status::Refused: return "refused";
  case RequestOutcome::Status::NotSent: return "not sent";
  case RequestOutcome::Status::NoAnswer: return "no answer";
  case RequestOutcome::Status::Overdue: return "overdue";
  }
  return "?";
}

// Holds the simulator's thread still: what clients send waits unread in
// its sockets until release(), which first runs `then` on that thread.
class Freeze {
public:
  // Posts a blocking task to the simulator's thread and returns only once that task is running.
  // From then on nothing more is read or answered there. It must be called from another thread,
  // since the task could not start while its own thread waits here.
  explicit Freeze(TelSim::TelSimServer *server) {
    MainQueue::postTo(
        server,
        [this] {
          std::unique_lock lock(mutex_);
          frozen_ = true;
          changed_.notify_all();
          // The wait gives up the mutex, which lets the constructor see frozen_ and release() set
          // released_. The predicate guards against spurious wake-ups.
          changed_.wait(lock, [this] { return released_; });
          // Runs on the simulator's thread before it returns to its event loop, hence before it
          // can read what clients sent meanwhile. The mutex is held here, so the function must not
          // call release() on this object.
          if (then_) then_();
          done_ = true;
          changed_.notify_all();
        });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return frozen_; });
  }
  // The posted task uses this object's members, so the object may not go before the task has
  // finished; release() waits for that. It also frees the simulator when a failed check leaves the
  // test early.
  ~Freeze() { release(); }
  void release(std::function<void()> then = {}) {
    std::unique_lock lock(mutex_);
    // A second call does nothing, and a function passed to it is not run. This is what lets the
    // destructor follow an explicit release().
    if (released_) return;
    then_ = std::move(then);
    released_ = true;
    changed_.notify_all();
    // Returning only after done_ means that `then` has completed: a caller can rely on the server
    // being stopped or its connections dropped.
    changed_.wait(lock, [this] { return done_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool frozen_ = false, released_ = false, done_ = false;
  std::function<void()> then_;
};

// The requests that issue() can send; typeOf() gives the name each has in the packets.
enum class Req { Availability, SaveContact, SendChat, HangUp };
// What settles a request whose answer is overdue.
enum class Late { Answered, ConnectionLost, SessionClosed };
// Ways for a session not to be logged in. The first three concern the connection or the login. In
// the last two a new session has replaced the old one, which is either still held by the test or
// let go, leaving only its device and leg.
enum class Down { ServerStopped, NeverReached, Refused, EndedSessionHeld, EndedSessionGone };

// The request's type as it stands in the packets and in the simulator's log. The log searches and
// answerLate() use it, so it has to match exactly.
const char *typeOf(Req r) {
  switch (r) {
  case Req::Availability: return "SetAvailability";
  case Req::SaveContact: return "SaveContact";
  case Req::SendChat: return "SendChat";
  case Req::HangUp: return "HangUp";
  }
  return "?";
}
}  // namespace

// Needed for these enums to be used as test data columns with addColumn and QFETCH.
Q_DECLARE_METATYPE(Req)
Q_DECLARE_METATYPE(Down)
Q_DECLARE_METATYPE(Late)

class TestSessionOutcomes : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();

  void notLoggedInIsNotSent_data();
  void notLoggedInIsNotSent();
  void heldWhileLoggingIn_data();
  void heldWhileLoggingIn();
  void writtenThenDropped_data();
  void writtenThenDropped();
  void serverErrorIsRefused_data();
  void serverErrorIsRefused();
  void lateAnswerSettles_data();
  void lateAnswerSettles();
  void overdueRequestsAreBounded();
  void overdueLookUpsGiveUpNoDial();
  void unheardFailureIsLogged_data();
  void unheardFailureIsLogged();
  void tooLargeIsNotSent();
  void closingSessionTakesNoRequest();

private:
  std::shared_ptr<Session> start(const QString &password = QStringLiteral("pw-ann"));
  bool loggedIn(int times = 1) const;
  // Takes the logged-in session *first down the way; *target is then the
  // session requests are made on (none when only its objects remain).
  bool goDown(Down down, std::shared_ptr<Session> *first, std::shared_ptr<Session> *target);
  // A call from outside rings at 201: its leg, once the session has it.
  ConnectionPtr ringingLeg(const std::shared_ptr<Session> &s);
  // Sends one request of the kind through the session's (or, without one,
  // the given objects') public operations.
  static void issue(Req req, const std::shared_ptr<Session> &session, const DevicePtr &device,
                    const ConnectionPtr &leg, OutcomeHandler done, const QString &argument = {});
  // Whether a request of the type reached the simulator (since its log was
  // last cleared).
  bool reachedSimulator(const QString &type) const;
  bool packetOut(const QString &type) const;
  // Every outcome that is still to come has come: the sessions are closed
  // and the pool has run what they left.
  static void settle();

  std::unique_ptr<TelSim::TelSimThread> sim;
  std::unique_ptr<SessionRecorder> rec;
};

void TestSessionOutcomes::initTestCase() {
  // Set before the first session is started and kept for the whole run, as several tests wait for
  // a second login after a drop.
  qputenv("ORVALLE_RECONNECT_MS", "40");
  qRegisterMetaType<Req>();
  qRegisterMetaType<Down>();
  qRegisterMetaType<Late>();
}

// Each test row gets its own recorder and simulator, so state counts and logs start empty;
// loggedIn() depends on that.
void TestSessionOutcomes::init() {
  rec = std::make_unique<SessionRecorder>();
  sim = std::make_unique<TelSim::TelSimThread>(office());
  QVERIFY2(sim->ok(), qPrintable(sim->error()));
}

// The session is closed first, while the simulator and the recorder still exist. Packet logging
// and the request timeout are process-wide and are put back here, so that a test which changed
// them does not affect the next one.
void TestSessionOutcomes::cleanup() {
  Session::SharedSession()->CloseSocket();
  Session::SetPacketLogging(false);
  qunsetenv("ORVALLE_REQUEST_TIMEOUT_MS");
  sim.reset();
  rec.reset();
}

// Replaces the shared session and logs the new one in as ann at 201. A session started earlier in
// the same test thereby becomes an ended one, even if the test still holds it. It does not wait
// for the login: call loggedIn() for that.
std::shared_ptr<Session> TestSessionOutcomes::start(const QString &password) {
  auto s = Session::ResetSharedSession();
  s->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim)->port()), QStringLiteral("ann"), password,
                            QStringLiteral("201"), false, 2);
  return s;
}

// Counts successful logins since init(), over all sessions of the test. loggedIn(2) therefore
// means one more login after the first, whether by the same session reconnecting or by a new one.
bool TestSessionOutcomes::loggedIn(int times) const {
  return QTest::qWaitFor([&] { return rec->countState(ServerStates::LoginSucceed) >= times; }, kWait);
}

// Expects that the first login has already been counted, because the ended-session cases wait for
// a total of two. False means that the state was not reached in time.
bool TestSessionOutcomes::goDown(Down down, std::shared_ptr<Session> *first, std::shared_ptr<Session> *target) {
  *target = *first;
  switch (down) {
  case Down::ServerStopped:
    (*sim)->stop();
    return QTest::qWaitFor([this] { return rec->countState(ServerStates::Reconnecting) >= 1; }, kWait);
  case Down::NeverReached:
    (*sim)->stop();
    // The new session is pointed at the port of the simulator just stopped, so its connection
    // attempts fail. Waiting for a recorded failure makes sure that the reason is known before a
    // request is made.
    first->reset();
    *target = start();
    return QTest::qWaitFor([target] { return !(*target)->LastFailure().isEmpty(); }, kWait);
  case Down::Refused:
    first->reset();
    *target = start(QStringLiteral("not-the-password"));
    return QTest::qWaitFor([this] { return rec->lastState() == ServerStates::LoginFailed; }, kWait);
  // The new session logs in while *target goes on pointing to the one it replaced.
  case Down::EndedSessionHeld: start(); return loggedIn(2);
  case Down::EndedSessionGone:
    // Both references are dropped before the new session starts, so that the test itself no longer
    // keeps the old one alive. Requests then have to go through the device or the leg taken
    // earlier.
    first->reset();
    target->reset();
    start();
    return loggedIn(2);
  }
  return false;
}

// Null when the simulator refuses the call (it returns an error text, empty on success) or when no
// ringing leg shows up in time. The session learns of the call on its own thread, hence the
// polling.
ConnectionPtr TestSessionOutcomes::ringingLeg(const std::shared_ptr<Session> &s) {
  if (!(*sim)->call(kOutside, QStringLiteral("201")).isEmpty()) return nullptr;
  ConnectionPtr found;
  const bool rang = QTest::qWaitFor(
      [&] {
        for (const ConnectionPtr &c : s->Connections()->GetCopyOfEntities())
          if (c->State() == ConnectionRinging) found = c;
        return bool(found);
      },
      kWait);
  return rang ? found : nullptr;
}

// Preconditions depend on the kind: SaveContact and SendChat need a session, HangUp needs a leg,
// and Availability needs a session or else a device. The argument replaces the default
// availability name or thread; the other two kinds ignore it.
void TestSessionOutcomes::issue(Req req, const std::shared_ptr<Session> &session, const DevicePtr &device,
                                const ConnectionPtr &leg, OutcomeHandler done, const QString &argument) {
  switch (req) {
  case Req::Availability: {
    const QString name = argument.isEmpty() ? QStringLiteral("Lunch") : argument;
    if (session)
      session->AvailabilityItemClick(name, std::move(done));
    else
      device->SetAvailability(name, std::move(done));
    return;
  }
  case Req::SaveContact: {
    auto contact = Contact::New();
    contact->setContactStr(QStringLiteral("Nell Quarry"));
    contact->setTelephoneNumberOne(QStringLiteral("01632960177"));
    session->SaveAddressBookContact(contact, true, std::move(done));
    return;
  }
  case Req::SendChat:
    session->Chats()->SendMessageToThread(QStringLiteral("See you at ten"),
                                          argument.isEmpty() ? QStringLiteral("T1") : argument, std::move(done));
    return;
  case Req::HangUp: leg->HangUp(std::move(done)); return;
  }
}

bool TestSessionOutcomes::reachedSimulator(const QString &type) const {
  // Matches lines such as "req c1 SendChat ...". The blank after the type keeps a longer type with
  // the same beginning from matching.
  const QRegularExpression line(QStringLiteral("^req c\\d+ %1 ").arg(type));
  for (const QString &l : (*sim)->log())
    if (line.match(l).hasMatch()) return true;
  return false;
}

// Looks in the session's own log, not the simulator's, so it can tell that a request was written
// even while the simulator is frozen. It finds nothing unless SetPacketLogging(true) was called
// before.
bool TestSessionOutcomes::packetOut(const QString &type) const {
  const QString attribute = QStringLiteral("Type=\"%1\"").arg(type);
  for (const QString &line : rec->logCopy())
    if (line.contains(QLatin1String("Packet out: ")) && line.contains(attribute)) return true;
  return false;
}

// Called before the final counts: an outcome told twice would often come only when the session
// closes, and counting earlier could miss it.
void TestSessionOutcomes::settle() {
  Session::SharedSession()->CloseSocket();
  QThreadPool::globalInstance()->waitForDone(kWait);
}

// ---- not logged in: not sent at once, with the reason ------------------------

void TestSessionOutcomes::notLoggedInIsNotSent_data() {
  QTest::addColumn<Down>("down");
  QTest::addColumn<Req>("req");
  // The reason starts so; "" is the session's own end.
  QTest::addColumn<QString>("reasonStart");
  QTest::addColumn<QString>("reasonHas");
  // The status text is followed by a colon and a cause, and the rows check for both parts.
  const QString notConnected = RequestReasons::NotLoggedIn + QStringLiteral(": ");
  const QString ended = RequestReasons::SessionEnded;
  struct Way {
    const char *name;
    Down down;
    QString start, has;
  };
  const QList<Way> ways{
      {"server stopped", Down::ServerStopped, notConnected, QStringLiteral("telephony server")},
      {"never reached", Down::NeverReached, notConnected, QStringLiteral("telephony server")},
      {"login refused", Down::Refused, notConnected, QStringLiteral("refused the login")},
      {"ended session, held", Down::EndedSessionHeld, ended, ended},
      {"ended session, gone", Down::EndedSessionGone, ended, ended},
  };
  for (const Way &w : ways) {
    // Five ways with four requests each make 20 combinations; the two skipped below leave 18 rows.
    for (Req r : {Req::Availability, Req::SaveContact, Req::SendChat, Req::HangUp}) {
      // Of a session nobody holds, only its objects remain.
      if (w.down == Down::EndedSessionGone && (r == Req::SaveContact || r == Req::SendChat)) continue;
      // The leg held is the first session's: after a new session it is one
      // of an ended session.
      const bool oldLeg = r == Req::HangUp && w.down != Down::ServerStopped;
      QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(w.name), QLatin1String(typeOf(r)))))
          << w.down << r << (oldLeg ? ended : w.start) << (oldLeg ? ended : w.has);
    }
  }
}

void TestSessionOutcomes::notLoggedInIsNotSent() {
  QFETCH(Down, down);
  QFETCH(Req, req);
  QFETCH(QString, reasonStart);
  QFETCH(QString, reasonHas);

  std::shared_ptr<Session> first = start();
  QVERIFY(loggedIn());
  // The device and the leg are fetched while the session is logged in, because they are the only
  // handles left for requests once it is gone.
  const DevicePtr device = first->localDevice();
  QVERIFY(device);
  const ConnectionPtr leg = ringingLeg(first);
  QVERIFY(leg);

  std::shared_ptr<Session> target;
  QVERIFY(goDown(down, &first, &target));
  (*sim)->clearLog();

  auto heard = std::make_shared<Heard>();
  issue(req, target, device, leg, Heard::into(heard));
  QTRY_VERIFY_WITH_TIMEOUT(heard->count() >= 1, kWait);
  const RequestOutcome outcome = heard->first();
  QVERIFY2(outcome.status == RequestOutcome::Status::NotSent, statusName(outcome.status));
  QVERIFY2(outcome.reason().startsWith(reasonStart), qPrintable(outcome.reason()));
  // A reason that is only the prefix would name no cause, so it must be longer than reasonStart.
  // The session-ended text is complete in itself and is exempt.
  QVERIFY2(outcome.reason().size() > reasonStart.size() || reasonStart == RequestReasons::SessionEnded,
           qPrintable(outcome.reason()));
  QVERIFY2(outcome.reason().contains(reasonHas), qPrintable(outcome.reason()));
  // The request was never sent, so there can be no server answer attached.
  QVERIFY(!outcome.answer);

  // Once: also when the session ends and everything it held is let go.
  target.reset();
  // Closing the session and draining the pool gives a second outcome its chance to arrive before
  // the count is checked.
  settle();
  QCOMPARE(heard->count(), 1);
  QVERIFY2(!heard->onGuiThread, "an outcome came on the GUI thread");
  // Being told "not sent" has to be true on the server's side too: the simulator's log, cleared
  // after the session went down, shows no such request.
  QVERIFY(!reachedSimulator(QLatin1String(typeOf(req))));
}

// ---- held while a login is under way ------------------------------------------

void TestSessionOutcomes::heldWhileLoggingIn_data() {
  QTest::addColumn<Req>("req");
  QTest::addColumn<bool>("loginAnswered");
  QTest::newRow("save contact, login answered") << Req::SaveContact << true;
  QTest::newRow("send chat, login answered") << Req::SendChat << true;
  QTest::newRow("save contact, server stops first") << Req::SaveContact << false;
  QTest::newRow("send chat, server stops first") << Req::SendChat << false;
}

void TestSessionOutcomes::heldWhileLoggingIn() {
  QFETCH(Req, req);
  QFETCH(bool, loginAnswered);
  const QString type = QLatin1String(typeOf(req));
  Session::SetPacketLogging(true);
  // Frozen before the session starts, so the login is written but stays unread. That keeps the
  // session between login and answer for as long as the test needs.
  auto freeze = std::make_unique<Freeze>(sim->server());
  std::shared_ptr<Session> s = start();
  auto heard = std::make_shared<Heard>();
  // No device and no leg are passed: before the login is answered the test has neither, and these
  // two requests need only the session.
  issue(req, s, nullptr, nullptr, Heard::into(heard));
  // The login went out; the request waits for its answer.
  QTRY_VERIFY_WITH_TIMEOUT(packetOut(QStringLiteral("Login")), kWait);
  // The login is already out at this point, so the request's absence means that it is being held
  // back, not that nothing has been written yet.
  QVERIFY(!packetOut(type));
  QCOMPARE(heard->count(), 0);

  if (loginAnswered) {
    freeze->release();
    QTRY_VERIFY_WITH_TIMEOUT(heard->count() >= 1, kWait);
    const RequestOutcome outcome = heard->first();
    QVERIFY2(outcome.ok(), qPrintable(QStringLiteral("%1: %2").arg(statusName(outcome.status), outcome.reason())));
    QVERIFY(outcome.answer);
    // Sent once, after the login's answer.
    const QStringList log = (*sim)->log();
    auto lineOf = [&log](const QRegularExpression &pattern) {
      for (qsizetype i = 0; i < log.size(); ++i)
        if (pattern.match(log[i]).hasMatch()) return i;
      return qsizetype(-1);
    };
    const qsizetype login = lineOf(QRegularExpression(QStringLiteral("^ans c\\d+ LoginResult OK")));
    const qsizetype request = lineOf(QRegularExpression(QStringLiteral("^req c\\d+ %1 ").arg(type)));
    QVERIFY2(login >= 0 && request > login, qPrintable(log.join(u'\n')));
    // Exactly one line: releasing the held request must not send it twice.
    QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^req c\\d+ %1 ").arg(type))).size(), 1);
  } else {
    TelSim::TelSimServer *server = sim->server();
    // The server stops on its own thread before it can read the waiting login. The login is thus
    // never answered, and the held request ends as not sent instead of unanswered, since it was
    // never written.
    freeze->release([server] { server->stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(heard->count() >= 1, kWait);
    const RequestOutcome outcome = heard->first();
    QVERIFY2(outcome.status == RequestOutcome::Status::NotSent, statusName(outcome.status));
    QVERIFY2(outcome.reason().startsWith(RequestReasons::NotLoggedIn + QStringLiteral(": ")), qPrintable(outcome.reason()));
    QVERIFY(!reachedSimulator(type));
    QVERIFY(!packetOut(type));
  }
  s.reset();
  settle();
  QCOMPARE(heard->count(), 1);
}

// ---- written, then the connection goes ---------------------------------------

void TestSessionOutcomes::writtenThenDropped_data() {
  QTest::addColumn<Req>("req");
  QTest::newRow("availability") << Req::Availability;
  QTest::newRow("send chat") << Req::SendChat;
  QTest::newRow("hang up") << Req::HangUp;
}

void TestSessionOutcomes::writtenThenDropped() {
  QFETCH(Req, req);
  std::shared_ptr<Session> s = start();
  QVERIFY(loggedIn());
  // The leg has to ring before the freeze, because the simulator must be running to place the call
  // and announce it.
  const ConnectionPtr leg = req == Req::HangUp ? ringingLeg(s) : nullptr;
  QVERIFY(req != Req::HangUp || leg);
  Session::SetPacketLogging(true);
  Freeze freeze(sim->server());
  auto heard = std::make_shared<Heard>();
  issue(req, s, nullptr, leg, Heard::into(heard));
  // The drop must come after the request was written. Before that the right outcome would be
  // NotSent; after it the session cannot know whether the server acted, so it is NoAnswer.
  QTRY_VERIFY_WITH_TIMEOUT(packetOut(QLatin1String(typeOf(req))), kWait);
  TelSim::TelSimServer *server = sim->server();
  // Connections are dropped before the simulator reads the request, so its log must not show it.
  // If it does at the end, it was sent again after the reconnect.
  freeze.release([server] { server->dropAll(); });
  QTRY_VERIFY_WITH_TIMEOUT(heard->count() >= 1, kWait);
  const RequestOutcome outcome = heard->first();
  QVERIFY2(outcome.status == RequestOutcome::Status::NoAnswer, statusName(outcome.status));
  QCOMPARE(outcome.reason(), RequestReasons::ConnectionLost);
  // The session comes back; the request is not sent again behind the
  // user's back.
  QVERIFY(loggedIn(2));
  s.reset();
  settle();
  QCOMPARE(heard->count(), 1);
  QVERIFY(!reachedSimulator(QLatin1String(typeOf(req))));
}

// ---- the server refuses --------------------------------------------------------

void TestSessionOutcomes::serverErrorIsRefused_data() {
  QTest::addColumn<Req>("req");
  QTest::addColumn<QString>("argument");
  QTest::addColumn<QString>("reason");  // as the server's answer starts
  // The expected reasons are the beginnings of the server's own texts, so these rows also show
  // that the text reaches the caller.
  QTest::newRow("availability it does not know") << Req::Availability << "Nap" << "Unknown availability Nap";
  QTest::newRow("chat to a thread it does not hold") << Req::SendChat << "T404" << "Unknown thread T404";
  QTest::newRow("hang up a leg that ended") << Req::HangUp << "" << "Unknown connection";
}

void TestSessionOutcomes::serverErrorIsRefused() {
  QFETCH(Req, req);
  QFETCH(QString, argument);
  QFETCH(QString, reason);
  std::shared_ptr<Session> s = start();
  QVERIFY(loggedIn());
  ConnectionPtr leg;
  if (req == Req::HangUp) {
    leg = ringingLeg(s);
    QVERIFY(leg);
    // The outside party hangs up, which ends the call on the server. The test then waits until the
    // session has seen the end, while it still holds the leg, and asks to hang up a connection
    // that the server no longer knows.
    QCOMPARE((*sim)->hangup(kOutside), QString());
    QTRY_COMPARE_WITH_TIMEOUT(leg->Event(), int(ConnectionEventEnded), kWait);
  }
  auto heard = std::make_shared<Heard>();
  issue(req, s, nullptr, leg, Heard::into(heard), argument);
  QTRY_VERIFY_WITH_TIMEOUT(heard->count() >= 1, kWait);
  const RequestOutcome outcome = heard->first();
  QVERIFY2(outcome.status == RequestOutcome::Status::Refused, statusName(outcome.status));
  QVERIFY2(outcome.reason().startsWith(reason), qPrintable(outcome.reason()));
  // Unlike an outcome that was not sent, a refusal carries the server's answer.
  QVERIFY(outcome.answer);
  QVERIFY(reachedSimulator(QLatin1String(typeOf(req))));
  s.reset();
  settle();
  QCOMPARE(heard->count(), 1);
}

// ---- a late answer: overdue, then settled by what came -------------------------

void TestSessionOutcomes::lateAnswerSettles_data() {
  QTest::addColumn<Req>("req");
  QTest::addColumn<QString>("argument");
  QTest::addColumn<Late>("late");
  QTest::addColumn<int>("finalStatus");
  QTest::addColumn<QString>("reasonStart");  // of the final outcome
  // Kept as int in the data table, since RequestOutcome::Status is not declared as a metatype
  // here, as the three enums above are.
  const int done = int(RequestOutcome::Status::Done), refused = int(RequestOutcome::Status::Refused),
            noAnswer = int(RequestOutcome::Status::NoAnswer);
  QTest::newRow("availability, answered late") << Req::Availability << "Lunch" << Late::Answered << done << "";
  QTest::newRow("chat line, answered late") << Req::SendChat << "T1" << Late::Answered << done << "";
  QTest::newRow("availability it does not know, refused late")
      << Req::Availability << "Nap" << Late::Answered << refused << "Unknown availability Nap";
  QTest::newRow("chat to a thread it does not hold, refused late")
      << Req::SendChat << "T404" << Late::Answered << refused << "Unknown thread T404";
  QTest::newRow("availability, connection lost while overdue")
      << Req::Availability << "Lunch" << Late::ConnectionLost << noAnswer << RequestReasons::ConnectionLost;
  QTest::newRow("chat line, session closed while overdue")
      << Req::SendChat << "T1" << Late::SessionClosed << noAnswer << RequestReasons::ConnectionLost;
}

void TestSessionOutcomes::lateAnswerSettles() {
  QFETCH(Req, req);
  QFETCH(QString, argument);
  QFETCH(Late, late);
  QFETCH(int, finalStatus);
  QFETCH(QString, reasonStart);
  // Set before the session starts. The request becomes overdue after 300 ms, while its answer is
  // still being held by the simulator.
  qputenv("ORVALLE_REQUEST_TIMEOUT_MS", "300");
  std::shared_ptr<Session> s = start();
  QVERIFY(loggedIn());
  // Asked for after the login, and for this one request type, so that the login itself is answered
  // normally.
  QCOMPARE((*sim)->answerLate(600, QLatin1String(typeOf(req))), QString());
  auto heard = std::make_shared<Heard>();
  issue(req, s, nullptr, nullptr, Heard::into(heard), argument);
  QTRY_VERIFY_WITH_TIMEOUT(heard->count() >= 1, kWait);
  const RequestOutcome first = heard->first();
  QVERIFY2(first.status == RequestOutcome::Status::Overdue, statusName(first.status));
  QVERIFY(!first.settled());
  QCOMPARE(first.reason(), RequestReasons::NotConfirmed);
  QVERIFY(rec->logContains(QStringLiteral("No answer to a %1 request").arg(QLatin1String(typeOf(req)))));
  // Overdue is told once, and the request is kept: no further word until
  // something settles it.
  QTest::qWait(400);
  // By now at least 300 + 400 = 700 ms have passed since the request was made, more than two
  // timeouts, so an overdue notice that repeated itself would show as a second outcome.
  QCOMPARE(heard->count(), 1);
  // The simulator still holds the answer, so whatever settles the request next is the event chosen
  // below and not an answer that slipped through.
  QCOMPARE((*sim)->heldCount(), 1);

  switch (late) {
  case Late::Answered: QCOMPARE((*sim)->answerHeldNow(), 1); break;
  case Late::ConnectionLost: (*sim)->dropAll(); break;
  case Late::SessionClosed: s->CloseSocket(); break;
  }
  QTRY_VERIFY_WITH_TIMEOUT(heard->count() >= 2, kWait);
  RequestOutcome last;
  {
    QMutexLocker lock(&heard->mutex);
    // Copied under the lock, because the handler may still append to the list from another thread.
    last = heard->outcomes.at(1);
  }
  QVERIFY2(int(last.status) == finalStatus, statusName(last.status));
  QVERIFY(last.settled());
  // An empty expectation means that the reason itself must be empty. startsWith("") is true for
  // any text and would check nothing.
  QVERIFY2(reasonStart.isEmpty() ? last.reason().isEmpty() : last.reason().startsWith(reasonStart), qPrintable(last.reason()));
  if (late == Late::Answered) {
    QVERIFY(last.answer);
    QVERIFY(rec->logContains(QStringLiteral("A %1 request was answered late").arg(QLatin1String(typeOf(req)))));
    // What the server did is what the caller heard.
    if (req == Req::Availability)
      QCOMPARE((*sim)->device(QStringLiteral("201")).value(QStringLiteral("AvailabilityStr")).toString(),
               finalStatus == int(RequestOutcome::Status::Done) ? argument : QString());
  } else {
    // Its connection went first: the simulator never carried it out.
    QVERIFY((*sim)->waitForLog(QStringLiteral("dropped: the connection is gone")));
    // The availability was never set, which agrees with what the caller heard: no answer, and no
    // success claimed.
    QCOMPARE((*sim)->device(QStringLiteral("201")).value(QStringLiteral("AvailabilityStr")).toString(), QString());
  }
  s.reset();
  settle();
  // Two outcomes in all, overdue and the final one; closing the session must not add a third.
  QCOMPARE(heard->count(), 2);
}

// A server that stays connected and never answers cannot make the session
// keep requests without end: beyond the cap the oldest are given up.
void TestSessionOutcomes::overdueRequestsAreBounded() {
  qputenv("ORVALLE_REQUEST_TIMEOUT_MS", "200");
  std::shared_ptr<Session> s = start();
  QVERIFY(loggedIn());
  QCOMPARE((*sim)->answerLate(600, QStringLiteral("SetAvailability")), QString());
  constexpr int kMore = 3;
  // Three more than the session keeps, so exactly three have to be given up.
  constexpr int kSent = RequestRouter::kMaxOverdue + kMore;
  QList<std::shared_ptr<Heard>> heard;
  for (int i = 0; i < kSent; ++i) {
    heard << std::make_shared<Heard>();
    issue(Req::Availability, s, nullptr, nullptr, Heard::into(heard.last()));
  }
  // Adds up one status over all requests, taking each record's lock in turn because outcomes keep
  // arriving.
  auto count = [&](RequestOutcome::Status status) {
    int n = 0;
    for (const auto &h : heard) {
      QMutexLocker lock(&h->mutex);
      for (const RequestOutcome &o : h->outcomes) n += o.status == status ? 1 : 0;
    }
    return n;
  };
  // Each request is told overdue, including the three that are then given up, so this count
  // reaches kSent and not just the cap.
  QTRY_COMPARE_WITH_TIMEOUT(count(RequestOutcome::Status::Overdue), kSent, kWait);
  QTRY_COMPARE_WITH_TIMEOUT(count(RequestOutcome::Status::NoAnswer), kMore, kWait);
  // The first ones sent are those given up.
  for (int i = 0; i < kMore; ++i) {
    QMutexLocker lock(&heard[i]->mutex);
    QCOMPARE(heard[i]->outcomes.size(), 2);
    QCOMPARE(heard[i]->outcomes.at(1).reason(), RequestReasons::NoAnswerInTime);
  }
  // The rest are still awaited, and settled by their answers.
  QCOMPARE((*sim)->answerHeldNow(), kSent);
  QTRY_COMPARE_WITH_TIMEOUT(count(RequestOutcome::Status::Done), RequestRouter::kMaxOverdue, kWait);
  QCOMPARE(count(RequestOutcome::Status::NoAnswer), kMore);
}

// Look-ups and requests that act are bounded apart: overdue searches beyond
// the cap give up searches, never a dial written before them that the server
// may still carry out.
void TestSessionOutcomes::overdueLookUpsGiveUpNoDial() {
  qputenv("ORVALLE_REQUEST_TIMEOUT_MS", "200");
  std::shared_ptr<Session> s = start();
  QVERIFY(loggedIn());
  // Every request type is held from here on, the dial as well as the searches; the login is
  // already done.
  QCOMPARE((*sim)->answerLate(600, QStringLiteral("all")), QString());
  auto dial = std::make_shared<Heard>();
  QVERIFY(s->localDevice());
  // Sent before the searches, so it is the oldest request waiting. With one cap shared by all
  // kinds it would be the first to be given up.
  s->localDevice()->MakeCall(QStringLiteral("01632960177"), Heard::into(dial));
  // Counts a search as ended whether it brought contacts or was not made. The counter is atomic
  // because the callbacks run on the session's thread, and the using-declaration keeps the base's
  // other GenericEvent overloads from being hidden by the override.
  struct Asker : ContactsReturnedDelegate {
    std::atomic<int> answers{0};
    using ContactsReturnedDelegate::GenericEvent;
    void GenericEvent(const ContactList &, const QString &) override { ++answers; }
    void SearchNotMade(const QString &) override { ++answers; }
  } asker;
  // The searches given up may still be answered late, on the session's
  // thread: the asker ends with this function, so it is forgotten first.
  const auto forget = qScopeGuard([&] { s->Contacts()->forgetDelegate(&asker); });
  constexpr int kMore = 3;
  for (int i = 0; i < RequestRouter::kMaxOverdue + kMore; ++i)
    s->Contacts()->SearchInQVBySearchDictionary({{QStringLiteral("Who"), QStringLiteral("Pellow")}},
                                                QStringLiteral("look-up %1").arg(i), &asker);
  // No answer has been released yet, so the three ended searches are the ones above the cap.
  QTRY_COMPARE_WITH_TIMEOUT(asker.answers.load(), kMore, kWait);
  QTRY_VERIFY_WITH_TIMEOUT(rec->logContains(QStringLiteral("A ContactSearch request is given up")), kWait);
  QVERIFY(!rec->logContains(QStringLiteral("A MakeCall request is given up")));
  {
    QMutexLocker lock(&dial->mutex);
    // One outcome only, overdue: the dial was told late but not settled, although more searches
    // than the cap came after it.
    QCOMPARE(dial->outcomes.size(), 1);
    QCOMPARE(dial->outcomes.at(0).status, RequestOutcome::Status::Overdue);
  }
  // Still awaited: its late answer settles it.
  QVERIFY((*sim)->answerHeldNow() >= 1);
  QTRY_COMPARE_WITH_TIMEOUT(dial->count(), 2, kWait);
  QMutexLocker lock(&dial->mutex);
  QCOMPARE(dial->outcomes.at(1).status, RequestOutcome::Status::Done);
}

// ---- nobody waits --------------------------------------------------------------

void TestSessionOutcomes::unheardFailureIsLogged_data() {
  // All these ways leave a session to call, which the SaveContact request needs; the ended session
  // that is gone cannot be used here.
  QTest::addColumn<Down>("down");
  QTest::addColumn<QString>("reasonStart");
  QTest::newRow("server stopped") << Down::ServerStopped << RequestReasons::NotLoggedIn + QStringLiteral(": ");
  QTest::newRow("login refused") << Down::Refused << RequestReasons::NotLoggedIn + QStringLiteral(": ");
  QTest::newRow("ended session, held") << Down::EndedSessionHeld << RequestReasons::SessionEnded;
}

void TestSessionOutcomes::unheardFailureIsLogged() {
  QFETCH(Down, down);
  QFETCH(QString, reasonStart);
  std::shared_ptr<Session> first = start();
  QVERIFY(loggedIn());
  std::shared_ptr<Session> target;
  QVERIFY(goDown(down, &first, &target));
  // The empty handler stands for a caller that does not listen. The failure then has to show up in
  // the log, with the same reason a handler would have been given.
  issue(Req::SaveContact, target, nullptr, nullptr, {});
  QTRY_VERIFY_WITH_TIMEOUT(rec->logContains(QStringLiteral("A SaveContact request failed: ") + reasonStart), kWait);
  QVERIFY(!reachedSimulator(QStringLiteral("SaveContact")));
}

// ---- what cannot go, and a session on its way out ----------------------------------

// Larger than the server takes: not sent, for that reason, and the session
// stays logged in.
void TestSessionOutcomes::tooLargeIsNotSent() {
  std::shared_ptr<Session> s = start();
  QVERIFY(loggedIn());
  auto small = std::make_shared<Heard>();
  auto heard = std::make_shared<Heard>();
  issue(Req::SendChat, s, nullptr, nullptr, Heard::into(small));
  // 1100 * 1024 is 1,126,400 characters, each one byte in UTF-8, even before the packet around
  // them is counted.
  s->Chats()->SendMessageToThread(QString(1100 * 1024, u'x'), QStringLiteral("T1"), Heard::into(heard));
  QTRY_VERIFY_WITH_TIMEOUT(small->count() >= 1 && heard->count() >= 1, kWait);
  QVERIFY(small->first().ok());
  const RequestOutcome big = heard->first();
  QVERIFY2(big.status == RequestOutcome::Status::NotSent, statusName(big.status));
  QCOMPARE(big.reason(), RequestReasons::TooLarge);
  // The oversized message is turned away before it is written, so the connection is not affected:
  // the session is still logged in and has no reason to give for not being so.
  QVERIFY(s->isLoggedIn());
  QCOMPARE(s->WhyNotLoggedIn(), QString());
  // One SendChat in the simulator's log: the small message arrived, and no part of the large one
  // was taken as a request.
  QCOMPARE((*sim)->log().filter(QRegularExpression(QStringLiteral("^req c\\d+ SendChat "))).size(), 1);
}

// Closing, from another thread, a session whose thread is busy: from the
// moment it is closing it says so, and takes no request.
void TestSessionOutcomes::closingSessionTakesNoRequest() {
  std::shared_ptr<Session> s = start();
  QVERIFY(loggedIn());
  // Holds the session's thread in the callback of a device change.
  struct Holder : DevicesMonitorDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    // Only the first device change is held. Clearing armed lets later ones through at once, so the
    // session's thread is not stopped again after release().
    bool armed = true, entered = false, released = false;
    void DeviceChanged(const DevicePtr &) override {
      std::unique_lock lock(mutex);
      if (!armed) return;
      armed = false;
      entered = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
    }
    void release() {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
    bool hasEntered() {
      std::lock_guard lock(mutex);
      return entered;
    }
  } holder;
  BackgroundHandler::SharedHandler()->AddDevicesMonitorDelegate(&holder);
  // Changing the other desk makes the server report a device change, which brings the session's
  // thread into the holder.
  QCOMPARE((*sim)->setDND(QStringLiteral("202"), true), QString());
  QTRY_VERIFY_WITH_TIMEOUT(holder.hasEntered(), kWait);
  // Closing may have to wait for the session's held thread, so it runs on a thread of its own
  // while this one looks at the session and makes the request. The lambda's copy of the pointer
  // keeps the session alive meanwhile.
  std::thread closer([s] { s->CloseSocket(); });
  const bool said = QTest::qWaitFor([&] { return s->WhyNotLoggedIn() == RequestReasons::SessionEnded; }, kWait);
  auto heard = std::make_shared<Heard>();
  // Made while the session's thread is still held, so the close is under way but cannot be
  // complete. If the session never said that it was closing, no request is made and the check on
  // `said` fails first.
  if (said) issue(Req::Availability, s, nullptr, nullptr, Heard::into(heard));
  // The order matters: the holder is released before the join, since the closing thread may be
  // waiting for the held one, and unregistered before it goes out of scope. The checks come after
  // that, because a failing one returns at once and would destroy a std::thread not yet joined,
  // which terminates the program.
  holder.release();
  closer.join();
  BackgroundHandler::SharedHandler()->RemoveDevicesMonitorDelegate(&holder);
  QVERIFY2(said, qPrintable(QStringLiteral("a closing session says: \"%1\"").arg(s->WhyNotLoggedIn())));
  QTRY_VERIFY_WITH_TIMEOUT(heard->count() >= 1, kWait);
  QVERIFY2(heard->first().status == RequestOutcome::Status::NotSent, statusName(heard->first().status));
  QCOMPARE(heard->first().reason(), RequestReasons::SessionEnded);
  QVERIFY(!reachedSimulator(QStringLiteral("SetAvailability")));
}

QTEST_GUILESS_MAIN(TestSessionOutcomes)
#include "test_session_outcomes.moc"
