// The call windows while the session is down, against the simulator in this
// process, for each way it goes down: the server stopped, a login refused,
// a Save in the preferences while the server is stopped, the simulator
// restarted (counting its IDs anew).
//
// Each row holds a call in a preview (answer, hang up, hold, complete a
// consult; or a digit entry for transfer, deflect and digits), takes the
// session down, and checks what the user sees (the call's state unknown,
// the controls off with the reason on hover, a try names why it was not
// done, what was typed stays) and that nothing reached the server; then the
// session comes back and the same window, bound to the call's new object,
// does it once. A restarted simulator has no such call any more: the
// preview goes, and an entry with a text says so. A server that answers
// late: the windows say it may have been done, take no second try, and
// show what the server did once its answer comes.
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include "CallsFixture.h"
#include "Translations/Translations.h"
#include "ZEZeda/GeneralHelpers.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/ThreeDeskOffice.h"
#include "calls/AltPreviewWindow.h"
#include "calls/DigitEntryWindow.h"
#include "calls/PhoneWindow.h"
#include "calls/PhoneWindowMainSubviewViewController.h"
#include "calls/PhoneWindowNumberEntryView.h"
#include "calls/PreviewWindowHandler.h"
#include "telephony/SessionStatus.h"
#include "widgets/NSButton_Identifier.h"

using SessionDown::Way;

namespace {
constexpr int kWait = 15000;
const QString kCaller = QStringLiteral("01632960123");

QJsonObject office() { return threeDeskOffice(); }

template <class W>
NSButton_Identifier *controlButton(W *window, CallControl control) {
  for (NSButton_Identifier *b : window->Buttons())
    if (b->property("callControl").isValid() && b->property("callControl").toInt() == int(control)) return b;
  return nullptr;
}

QStringList callRequests(const TelSim::TelSimServer &server) { return CallsFixture::callRequests(server.log()); }

QString unknown() { return QStringLiteral("Call state unknown"); }

// The user's actions of the table.
enum class Act { Answer, HangUp, Hold, Complete, Transfer, Deflect, Digits, Unhold };

// Previews placed on a screen of 1440 by 900, whatever screen the run has.
struct TestScreenPreviews : PreviewWindowHandler {
  TestScreenPreviews() { setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); }); }
};

// A preview road's row (the action, its control, the request it sends and
// whether the call is answered first) and the call shown in its preview
// with that control.
struct PreviewRoad {
  Act act = Act::Answer;
  CallControl ctl = CallControl(0);
  QString request;
  bool connected = false;
  TestScreenPreviews handler;
  ConnectionPtr call;
  QPointer<AltPreviewWindow> preview;
  QString key;  // the call's
};

struct ActRow {
  const char *name;
  Act act;
  CallControl control;
  QString request;  // as callRequests writes it
  bool answered;    // the call is connected before the session goes
};

QList<ActRow> actRows() {
  return {
      {"answer", Act::Answer, CallControl::Answer, "Answer", false},
      {"hang up", Act::HangUp, CallControl::HangUp, "HangUp", true},
      {"hold", Act::Hold, CallControl::Hold, "Hold", true},
      {"consult complete", Act::Complete, CallControl::Complete, "CompleteConsult", true},
      {"transfer", Act::Transfer, CallControl::Transfer, "Transfer Number=202", true},
      {"deflect", Act::Deflect, CallControl::Deflect, "Deflect Number=202", false},
      {"digits", Act::Digits, CallControl::SendDigits, "SendDigits Digits=12#", true},
  };
}

// What is typed in a control's entry.
QString typedFor(CallControl control) { return control == CallControl::SendDigits ? QStringLiteral("12#") : QStringLiteral("202"); }

bool isEntry(Act act) { return act == Act::Transfer || act == Act::Deflect || act == Act::Digits; }

// The preview's one-click actions, a call in the state each needs.
QList<ActRow> oneClickRows() {
  return {
      {"answer", Act::Answer, CallControl::Answer, "Answer", false},
      {"hold", Act::Hold, CallControl::Hold, "Hold", true},
      {"unhold", Act::Unhold, CallControl::Unhold, "Unhold", true},
      {"hang up", Act::HangUp, CallControl::HangUp, "HangUp", true},
      {"deflect", Act::Deflect, CallControl::Deflect, "Deflect Number=202", false},
      {"transfer", Act::Transfer, CallControl::Transfer, "Transfer Number=202", true},
      {"consult complete", Act::Complete, CallControl::Complete, "CompleteConsult", true},
  };
}

// What the preview of the call says once the late answer came: its state,
// or "" when the call has left this extension (and its preview with it).
QString truthAfter(Act act) {
  switch (act) {
  case Act::Answer: case Act::Unhold: return StringFromConnectionState(ConnectionConnected);
  case Act::Hold: return StringFromConnectionState(ConnectionHeld);
  default: return {};
  }
}
}  // namespace

Q_DECLARE_METATYPE(Act)

class TestCallsSessionDown : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();
  void previewWhileDown_data();
  void previewWhileDown();
  void callerKeepsItsNameWhileDown_data();
  void callerKeepsItsNameWhileDown();
  void phoneWindowWhileDown_data();
  void phoneWindowWhileDown();
  void ringingCallGetsItsPreviewWhenTheLoginReturns_data();
  void ringingCallGetsItsPreviewWhenTheLoginReturns();
  void repeatedIdsAfterARestartGetPreviews();
  void newCallUnderAnEndedCallsKeyGetsItsPreview();
  void refusalsAreShown_data();
  void refusalsAreShown();
  void previewWhenTheServerAnswersLate_data();
  void previewWhenTheServerAnswersLate();
  void phoneWindowWhenTheServerAnswersLate_data();
  void phoneWindowWhenTheServerAnswersLate();
  void previewSecondClickWhileLate_data();
  void previewSecondClickWhileLate();
  void sameActionFromTheCallsOtherWindowWhileLate_data();
  void sameActionFromTheCallsOtherWindowWhileLate();
  void phoneWindowLineGoesWithItsCall();
  void previewOverdueNoticeReadsWhole_data();
  void previewOverdueNoticeReadsWhole();
  void phoneWindowEntryGoesWithItsCall_data();
  void phoneWindowEntryGoesWithItsCall();

private:
  ConnectionPtr ring();
  ConnectionPtr answered(const ConnectionPtr &ringing);
  ConnectionPtr showInPhoneWindow(PhoneWindow &window, CallControl ctl, bool connected, const QString &typed);
  void showInPreview(PreviewWindowHandler &handler, Act act, bool connected, CallControl ctl, ConnectionPtr &call,
                     QPointer<AltPreviewWindow> &preview);
  // Every request the windows sent has reached the server: the DND
  // toggle sent after them has.
  bool settled();
  // The row's call in its preview (the row names no request when not
  // withRequest); false when the test failed on the way.
  bool showRowInPreview(PreviewRoad &road, bool withRequest = true);
  std::unique_ptr<SessionDown::Fixture> fixture_;
  TelSim::TelSimServer &server() { return fixture_->server(); }
};

void TestCallsSessionDown::initTestCase() {
  // Reconnects come quickly once the server listens again.
  qputenv("ORVALLE_RECONNECT_MS", "100");
}

void TestCallsSessionDown::init() {
  CallsFixture::freshStart(false);
  fixture_ = std::make_unique<SessionDown::Fixture>(office(), SessionDown::Login{"reception", "demo", "201"});
  QString why;
  QVERIFY2(fixture_->start(&why), qPrintable(why));
  server().clearLog();
}

void TestCallsSessionDown::cleanup() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (qobject_cast<DigitEntryWindow *>(w)) w->close();
  fixture_->stop();
  fixture_.reset();
  CallsFixture::settle();
}

ConnectionPtr TestCallsSessionDown::ring() {
  if (!server().call(kCaller, QStringLiteral("201")).isEmpty()) return nullptr;
  ConnectionPtr c;
  (void)QTest::qWaitFor([&] {
    for (const ConnectionPtr &leg : CallsFixture::session()->Connections()->GetCopyOfEntities())
      if (leg->State() == ConnectionRinging) c = leg;
    return bool(c);
  }, kWait);
  return c;
}

// A call rings (answered when asked) and is shown in the phone window in its
// state, the report of it decided: a report still queued would close an
// entry opened now. The control's entry, if it has one, is open with what
// was typed. Null when it did not come to that.
ConnectionPtr TestCallsSessionDown::showInPhoneWindow(PhoneWindow &window, CallControl ctl, bool connected,
                                                      const QString &typed) {
  window.showWindow();
  const ConnectionPtr call = ring();
  if (!call || (connected && !answered(call))) return nullptr;
  const QString key = CallActions::CallKey(call);
  if (!QTest::qWaitFor([&] {
        return CallActions::CallKey(window.ActiveConnection()) == key && window.ShownState() == call->State() &&
               controlButton(&window, ctl);
      }, kWait))
    return nullptr;
  if (CallActions::EntryTypeFor(ctl) != EntryNone) {
    controlButton(&window, ctl)->click();
    if (!window.NumberEntryShowing()) return nullptr;
    window.NumberEntryView()->TextEntryField()->setText(typed);
  }
  server().clearLog();
  return call;
}

ConnectionPtr TestCallsSessionDown::answered(const ConnectionPtr &ringing) {
  if (!ringing || !server().answer(QStringLiteral("201")).isEmpty()) return nullptr;
  if (!QTest::qWaitFor([&] { return ringing->State() == ConnectionConnected; }, kWait)) return nullptr;
  return ringing;
}

void TestCallsSessionDown::previewWhileDown_data() {
  QTest::addColumn<Act>("act");
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("request");
  QTest::addColumn<bool>("connected");
  QTest::addColumn<Way>("way");
  for (const ActRow &a : actRows())
    for (Way w : SessionDown::allWays())
      QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(a.name, SessionDown::nameOf(w))))
          << a.act << int(a.control) << a.request << a.answered << w;
}

// A call at 201 (answered when `connected`; for Complete, consulting 202,
// answered there, so that the held leg's preview offers to complete it),
// shown in its preview with the control.
void TestCallsSessionDown::showInPreview(PreviewWindowHandler &handler, Act act, bool connected, CallControl ctl,
                                         ConnectionPtr &call, QPointer<AltPreviewWindow> &preview) {
  call = ring();
  QVERIFY(call);
  if (connected) QVERIFY(answered(call));
  if (act == Act::Complete) {
    call->Consult(QStringLiteral("202"));
    QVERIFY(server().waitForLog(QStringLiteral("evt ConnectionEvent 202"), kWait));
    QCOMPARE(server().answer(QStringLiteral("202")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(call->State(), int(ConnectionHeldForTransfer), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 2, kWait);
  }
  if (act == Act::Unhold) {
    QCOMPARE(server().hold(QStringLiteral("201")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(call->State(), int(ConnectionHeld), kWait);
  }
  const QString key = CallActions::CallKey(call);
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key), kWait);
  preview = handler.PreviewForCall(key);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(preview.data(), ctl), kWait);
}

bool TestCallsSessionDown::settled() {
  CallsFixture::session()->localDevice()->SetDND(false);
  return server().waitForLog(QStringLiteral("SetDND"), kWait);
}

bool TestCallsSessionDown::showRowInPreview(PreviewRoad &road, bool withRequest) {
  QFETCH(Act, act);
  QFETCH(int, control);
  QFETCH(bool, connected);
  road.act = act;
  road.ctl = CallControl(control);
  if (withRequest) {
    QFETCH(QString, request);
    road.request = request;
  }
  road.connected = connected;
  showInPreview(road.handler, act, connected, road.ctl, road.call, road.preview);
  if (QTest::currentTestFailed()) return false;
  road.key = CallActions::CallKey(road.call);
  return true;
}

void TestCallsSessionDown::previewWhileDown() {
  QFETCH(Way, way);
  PreviewRoad road;
  if (!showRowInPreview(road)) return;
  auto &[act, ctl, request, connected, handler, call, preview, key] = road;
  QPointer<DigitEntryWindow> entry;
  const QString typed = act == Act::Digits ? QStringLiteral("12#") : QStringLiteral("202");
  if (isEntry(act)) {
    controlButton(preview.data(), ctl)->click();
    entry = preview->Window();
    QVERIFY(entry);
    entry->setEntryText(typed);
  }
  server().clearLog();

  // Down.
  QString why;
  QVERIFY2(fixture_->down(way, &why), qPrintable(why));
  const QString reason = SessionStatus::shared()->reason();
  QVERIFY(!reason.isEmpty());
  // The preview stays, says the state is unknown, runs no time and offers
  // the control off, the reason on hover.
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key) == preview, kWait);
  QCOMPARE(preview->StateLine(), unknown());
  QCOMPARE(preview->DurationText(), QString());
  NSButton_Identifier *button = controlButton(preview.data(), ctl);
  QVERIFY(button);
  QVERIFY(!button->isEnabled());
  QVERIFY2(button->toolTip().contains(reason), qPrintable(button->toolTip()));
  if (isEntry(act)) {
    QVERIFY(entry);
    QVERIFY(!entry->ButtonEnabled());
    QVERIFY2(entry->ButtonToolTip().contains(reason), qPrintable(entry->ButtonToolTip()));
    // Confirmed all the same (the key was pressed as the session went):
    // the entry stays with its text and says why.
    entry->ButtonClick();
    QVERIFY(entry);
    QVERIFY(entry->isVisible());
    QCOMPARE(entry->EntryText(), typed);
    QVERIFY2(entry->Notice().contains(QStringLiteral("not done")), qPrintable(entry->Notice()));
    QVERIFY2(entry->Notice().contains(reason), qPrintable(entry->Notice()));
  } else {
    preview->ControlCall(ctl);
    QVERIFY2(preview->Notice().contains(QStringLiteral("not done")), qPrintable(preview->Notice()));
    QVERIFY2(preview->Notice().contains(reason), qPrintable(preview->Notice()));
  }

  // Back.
  QVERIFY2(fixture_->back(way, &why), qPrintable(why));
  if (way == Way::SimulatorRestarted) {
    // The new simulator has no such call: the preview goes; an entry that
    // holds a text stays and says the call is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!handler.PreviewForCall(key), kWait);
    if (isEntry(act)) {
      QTRY_VERIFY_WITH_TIMEOUT(entry && entry->Notice().contains(QStringLiteral("no longer there")), kWait);
      QCOMPARE(entry->EntryText(), typed);
      QVERIFY(!entry->ButtonEnabled());
      entry->ButtonClick();
    }
    QVERIFY(settled());
    QCOMPARE(callRequests(server()), QStringList{});
    return;
  }
  // The same call, its new object where the session is new, its state known.
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key) &&
                               handler.PreviewForCall(key)->MainConnection() == CallActions::LiveConnection(call) &&
                               handler.PreviewForCall(key)->StateLine() != unknown(),
                           kWait);
  preview = handler.PreviewForCall(key);
  QVERIFY(preview->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(preview.data(), ctl) && controlButton(preview.data(), ctl)->isEnabled(), kWait);
  if (isEntry(act)) {
    QVERIFY(entry);
    QTRY_VERIFY_WITH_TIMEOUT(entry->ButtonEnabled(), kWait);
    QCOMPARE(entry->EntryText(), typed);
    entry->ButtonClick();
    QTRY_VERIFY_WITH_TIMEOUT(!entry, kWait);
  } else {
    controlButton(preview.data(), ctl)->click();
  }
  switch (act) {
  case Act::Answer:
    QTRY_COMPARE_WITH_TIMEOUT(preview->StateLine(), StringFromConnectionState(ConnectionConnected), kWait);
    break;
  case Act::Hold:
    QTRY_COMPARE_WITH_TIMEOUT(preview->StateLine(), StringFromConnectionState(ConnectionHeld), kWait);
    break;
  case Act::Digits:
    QVERIFY(server().waitForLog(QStringLiteral("evt Digits 201"), kWait));
    break;
  default:
    // The call went on elsewhere or ended here: its preview goes.
    QTRY_VERIFY_WITH_TIMEOUT(!handler.PreviewForCall(key), kWait);
    break;
  }
  // Nothing not done is named any more.
  if (AltPreviewWindow *still = handler.PreviewForCall(key)) QCOMPARE(still->Notice(), QString());
  QVERIFY(settled());
  QCOMPARE(callRequests(server()), QStringList{request});
}

// The phone window's controls and its number entry, the same way.
void TestCallsSessionDown::callerKeepsItsNameWhileDown_data() {
  QTest::addColumn<Way>("way");
  for (Way w : SessionDown::allWays()) QTest::newRow(qPrintable(SessionDown::nameOf(w))) << w;
}

// A caller found in the shared address book keeps the name and where it was
// found while the session is down: a look-up that could not be made is not
// an answer that found nobody.
void TestCallsSessionDown::callerKeepsItsNameWhileDown() {
  QFETCH(Way, way);
  TestScreenPreviews handler;
  ConnectionPtr call = ring();
  QVERIFY(call);
  const QString key = CallActions::CallKey(call);
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key), kWait);
  QPointer<AltPreviewWindow> preview = handler.PreviewForCall(key);
  const QString named = QStringLiteral("Olivia Grant [Shared Address Book]");
  QTRY_COMPARE_WITH_TIMEOUT(preview->CallerLine(), named, kWait);

  QString why;
  QVERIFY2(fixture_->down(way, &why), qPrintable(why));
  // Asked to look the caller up again (as on any change of the book): the
  // look-up cannot be made, and the name stays.
  QSignalSpy ended(preview.data(), &AltPreviewWindow::searchEnded);
  preview->ContactSearchRequest();
  QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), kWait);
  QVERIFY(preview);
  QCOMPARE(preview->CallerLine(), named);
  QVERIFY2(!ended.constFirst().constFirst().toBool(), "the look-up was said to be made");

  // Back: the look-up is made again and finds her.
  QVERIFY2(fixture_->back(way, &why), qPrintable(why));
  if (way == Way::SimulatorRestarted) return;  // the call went with the old simulator
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key), kWait);
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewForCall(key)->CallerLine(), named, kWait);
}

void TestCallsSessionDown::phoneWindowWhileDown_data() {
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("request");
  QTest::addColumn<bool>("connected");
  QTest::addColumn<Way>("way");
  const QList<ActRow> rows = actRows();
  for (const ActRow &a : rows) {
    if (a.act == Act::Complete) continue;
    for (Way w : SessionDown::allWays())
      QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(a.name, SessionDown::nameOf(w))))
          << int(a.control) << a.request << a.answered << w;
  }
}

void TestCallsSessionDown::phoneWindowWhileDown() {
  QFETCH(int, control);
  QFETCH(QString, request);
  QFETCH(bool, connected);
  QFETCH(Way, way);
  const CallControl ctl = CallControl(control);
  const bool entry = CallActions::EntryTypeFor(ctl) != EntryNone;
  PhoneWindow window;
  const QString typed = typedFor(ctl);
  const ConnectionPtr call = showInPhoneWindow(window, ctl, connected, typed);
  QVERIFY(call);
  const QString key = CallActions::CallKey(call);

  QString why;
  QVERIFY2(fixture_->down(way, &why), qPrintable(why));
  const QString reason = SessionStatus::shared()->reason();
  QTRY_VERIFY_WITH_TIMEOUT(CallActions::CallKey(window.ActiveConnection()) == key, kWait);
  QCOMPARE(window.MainSubView()->TimerText(), unknown());
  QCOMPARE(window.MainSubView()->StateImageName(), QString());
  NSButton_Identifier *button = controlButton(&window, ctl);
  QVERIFY(button);
  QVERIFY(!button->isEnabled());
  QVERIFY2(button->toolTip().contains(reason), qPrintable(button->toolTip()));
  if (entry) {
    // Return in the entry: it stays with its text and says why.
    QVERIFY(window.NumberEntryShowing());
    QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
    QVERIFY(window.NumberEntryShowing());
    QCOMPARE(window.NumberEntryView()->Text(), typed);
  } else {
    window.ControlCall(ctl);
  }
  QVERIFY2(window.Notice().contains(QStringLiteral("not done")), qPrintable(window.Notice()));
  QVERIFY2(window.Notice().contains(reason), qPrintable(window.Notice()));

  QVERIFY2(fixture_->back(way, &why), qPrintable(why));
  if (way == Way::SimulatorRestarted) {
    // No such call any more: the window lets it go, and a number typed for
    // it is named as not done.
    QTRY_VERIFY_WITH_TIMEOUT(!window.ActiveConnection(), kWait);
    QVERIFY(!window.NumberEntryShowing());
    if (entry) QVERIFY2(window.Notice().contains(QStringLiteral("no longer there")), qPrintable(window.Notice()));
    QVERIFY(settled());
    QCOMPARE(callRequests(server()), QStringList{});
    return;
  }
  QTRY_VERIFY_WITH_TIMEOUT(window.ActiveConnection() && window.ActiveConnection() == CallActions::LiveConnection(call) &&
                               window.MainSubView()->TimerText() != unknown(),
                           kWait);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, ctl) && controlButton(&window, ctl)->isEnabled(), kWait);
  if (entry) {
    QVERIFY(window.NumberEntryShowing());
    QCOMPARE(window.NumberEntryView()->Text(), typed);
    QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
    // Closed once done.
    QTRY_VERIFY_WITH_TIMEOUT(!window.NumberEntryShowing(), kWait);
  } else {
    controlButton(&window, ctl)->click();
  }
  if (ctl == CallControl::SendDigits) QVERIFY(server().waitForLog(QStringLiteral("evt Digits 201"), kWait));
  if (ctl == CallControl::Answer)
    QTRY_COMPARE_WITH_TIMEOUT(window.MainSubView()->StateImageName(), QStringLiteral("Connected32"), kWait);
  if (ctl == CallControl::Hold)
    QTRY_COMPARE_WITH_TIMEOUT(window.MainSubView()->StateImageName(), QStringLiteral("held"), kWait);
  if (ctl == CallControl::HangUp || ctl == CallControl::Transfer || ctl == CallControl::Deflect)
    QTRY_VERIFY_WITH_TIMEOUT(!window.ActiveConnection(), kWait);
  QVERIFY(settled());
  QCOMPARE(callRequests(server()), QStringList{request});
  QCOMPARE(window.Notice(), QString());
}

// A call rings while the session restarts, and the login does not come back
// at once (refused until the extension is corrected, or the server not
// reachable): the call keeps its preview, which works once the login is
// back, also after the call is answered.
void TestCallsSessionDown::ringingCallGetsItsPreviewWhenTheLoginReturns_data() {
  QTest::addColumn<Way>("way");
  QTest::newRow("refused, then the right extension") << Way::LoginRefused;
  QTest::newRow("unreachable, then back") << Way::SaveWithServerStopped;
}

void TestCallsSessionDown::ringingCallGetsItsPreviewWhenTheLoginReturns() {
  QFETCH(Way, way);
  TestScreenPreviews handler;
  const ConnectionPtr call = ring();
  QVERIFY(call);
  const QString key = CallActions::CallKey(call);
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key), kWait);
  QString why;
  QVERIFY2(fixture_->down(way, &why), qPrintable(why));
  // A failed attempt, and then another: the preview waits.
  const int attempts = SessionStatus::shared()->attempt();
  if (way == Way::SaveWithServerStopped)
    QTRY_VERIFY_WITH_TIMEOUT(SessionStatus::shared()->attempt() >= attempts + 2, kWait);
  QVERIFY(handler.PreviewForCall(key));
  QVERIFY2(fixture_->back(way, &why), qPrintable(why));
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key) &&
                               handler.PreviewForCall(key)->StateLine() == StringFromConnectionState(ConnectionRinging),
                           kWait);
  AltPreviewWindow *preview = handler.PreviewForCall(key);
  QVERIFY(preview->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(preview->CallerLine().contains(QStringLiteral("Olivia Grant")), kWait);
  // Answered at the phone: the preview follows.
  QCOMPARE(server().answer(QStringLiteral("201")), QString());
  QTRY_COMPARE_WITH_TIMEOUT(preview->StateLine(), StringFromConnectionState(ConnectionConnected), kWait);
  QCOMPARE(handler.PreviewWindows().size(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(preview, CallControl::HangUp), kWait);
  controlButton(preview, CallControl::HangUp)->click();
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewWindows().isEmpty(), kWait);
}

// The simulator restarts and counts its call IDs from the start again: the
// calls whose IDs repeat the ones of before still get their previews, two in
// a row.
void TestCallsSessionDown::repeatedIdsAfterARestartGetPreviews() {
  TestScreenPreviews handler;
  QStringList before;
  for (int i = 0; i < 2; ++i) {
    const ConnectionPtr call = ring();
    QVERIFY(call);
    before << call->ID();
    QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewFor(call->ID()), kWait);
    QCOMPARE(server().hangup(kCaller), QString());
    QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewWindows().isEmpty(), kWait);
  }
  QString why;
  QVERIFY2(fixture_->down(Way::SimulatorRestarted, &why), qPrintable(why));
  QVERIFY2(fixture_->back(Way::SimulatorRestarted, &why), qPrintable(why));
  for (int i = 0; i < 2; ++i) {
    const ConnectionPtr call = ring();
    QVERIFY(call);
    // What this guards: the ID is one of before.
    QCOMPARE(call->ID(), before.at(i));
    QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(CallActions::CallKey(call)), kWait);
    AltPreviewWindow *preview = handler.PreviewForCall(CallActions::CallKey(call));
    QVERIFY(preview->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(controlButton(preview, CallControl::Answer) &&
                                 controlButton(preview, CallControl::Answer)->isEnabled(),
                             kWait);
    QTRY_VERIFY_WITH_TIMEOUT(preview->CallerLine().contains(QStringLiteral("Olivia Grant")), kWait);
    QCOMPARE(server().hangup(kCaller), QString());
    QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewWindows().isEmpty(), kWait);
  }
}

// The simulator restarts and hands the connected call's UniqueID to a new
// call that rings from another number: the old call's preview goes, and
// the new call gets a preview of its own, ringing, with its own number.
void TestCallsSessionDown::newCallUnderAnEndedCallsKeyGetsItsPreview() {
  const QString newCaller = QStringLiteral("01632960188");
  auto counted = [](const QJsonArray &calls) {
    QJsonObject o = office();
    o.insert(QStringLiteral("UniqueIDs"), QStringLiteral("counted"));
    o.insert(QStringLiteral("Calls"), calls);
    return o;
  };
  fixture_->stop();
  fixture_ = std::make_unique<SessionDown::Fixture>(counted({}), SessionDown::Login{"reception", "demo", "201"});
  QString why;
  QVERIFY2(fixture_->start(&why), qPrintable(why));
  TestScreenPreviews handler;
  const ConnectionPtr old = answered(ring());
  QVERIFY(old);
  const QString key = CallActions::CallKey(old);
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key) &&
                               handler.PreviewForCall(key)->StateLine() == StringFromConnectionState(ConnectionConnected),
                           kWait);

  fixture_->restartWith(counted(QJsonArray{
      QJsonObject{{"From", newCaller}, {"To", "201"}, {"State", "ringing"}, {"MinutesAgo", 1}}}));
  QVERIFY2(fixture_->down(Way::SimulatorRestarted, &why), qPrintable(why));
  QVERIFY2(fixture_->back(Way::SimulatorRestarted, &why), qPrintable(why));
  // What this guards: the new call holds the old one's key.
  QTRY_VERIFY_WITH_TIMEOUT(CallsFixture::session()->Connections()->ConnectionWithUniqueID(key) &&
                               CallsFixture::session()->Connections()->ConnectionWithUniqueID(key) != old,
                           kWait);
  QCOMPARE(old->Event(), int(ConnectionEventEnded));
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key) &&
                               handler.PreviewForCall(key)->StateLine() == StringFromConnectionState(ConnectionRinging),
                           kWait);
  AltPreviewWindow *preview = handler.PreviewForCall(key);
  QVERIFY(preview->isVisible());
  QCOMPARE(preview->MainConnection()->ContactTel(), newCaller);
  QCOMPARE(handler.PreviewWindows().size(), 1);
  QCOMPARE(server().hangup(newCaller), QString());
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewWindows().isEmpty(), kWait);
}

// A live server refuses a transfer: the entry stays with what was typed and
// says why, in the preview's digit entry and in the phone window.
void TestCallsSessionDown::refusalsAreShown_data() {
  QTest::addColumn<bool>("phoneWindow");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("why");
  for (bool phone : {false, true}) {
    const char *window = phone ? "phone window" : "digit entry";
    QTest::newRow(qPrintable(QStringLiteral("%1, not a number").arg(window))) << phone << "Bea" << "Not a number";
    QTest::newRow(qPrintable(QStringLiteral("%1, busy target").arg(window))) << phone << "202" << "Busy";
  }
}

void TestCallsSessionDown::refusalsAreShown() {
  QFETCH(bool, phoneWindow);
  QFETCH(QString, typed);
  QFETCH(QString, why);
  QCOMPARE(server().command(QStringLiteral("dnd 202 on")).left(2), QStringLiteral("ok"));
  TestScreenPreviews handler;
  PhoneWindow window;
  window.showWindow();
  const ConnectionPtr call = answered(ring());
  QVERIFY(call);
  const QString key = CallActions::CallKey(call);
  server().clearLog();
  if (phoneWindow) {
    QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, CallControl::Transfer), kWait);
    controlButton(&window, CallControl::Transfer)->click();
    window.NumberEntryView()->TextEntryField()->setText(typed);
    QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(window.Notice().contains(why), qPrintable(window.Notice()), kWait);
    QVERIFY(window.Notice().contains(QStringLiteral("Transfer not done")));
    QVERIFY(window.NumberEntryShowing());
    QCOMPARE(window.NumberEntryView()->Text(), typed);
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewForCall(key) && controlButton(handler.PreviewForCall(key), CallControl::Transfer),
                             kWait);
    controlButton(handler.PreviewForCall(key), CallControl::Transfer)->click();
    QPointer<DigitEntryWindow> entry = handler.PreviewForCall(key)->Window();
    QVERIFY(entry);
    entry->setEntryText(typed);
    QSignalSpy answeredSpy(entry.data(), &DigitEntryWindow::answered);
    entry->ButtonClick();
    QVERIFY(answeredSpy.wait(kWait));
    QVERIFY(entry);
    QVERIFY(entry->isVisible());
    QVERIFY2(entry->Notice().contains(why), qPrintable(entry->Notice()));
    QCOMPARE(entry->EntryText(), typed);
    QVERIFY(entry->ButtonEnabled());
  }
  // Sent once, refused, the call still here.
  QCOMPARE(callRequests(server()), QStringList{QStringLiteral("Transfer Number=") + typed});
  QCOMPARE(call->State(), int(ConnectionConnected));
}

// The server answers late: the preview and its entry say the request may
// have been done, offer nothing to do it twice, and show what the server
// did once its answer comes: done once, nothing named "not done".
void TestCallsSessionDown::previewWhenTheServerAnswersLate_data() {
  QTest::addColumn<Act>("act");
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("request");
  QTest::addColumn<bool>("connected");
  for (const ActRow &a : actRows())
    QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(a.name, SessionDown::nameOf(Way::AnswersLate))))
        << a.act << int(a.control) << a.request << a.answered;
}

void TestCallsSessionDown::previewWhenTheServerAnswersLate() {
  PreviewRoad road;
  if (!showRowInPreview(road)) return;
  auto &[act, ctl, request, connected, handler, call, preview, key] = road;
  const QString typed = act == Act::Digits ? QStringLiteral("12#") : QStringLiteral("202");
  QPointer<DigitEntryWindow> entry;
  if (isEntry(act)) {
    controlButton(preview.data(), ctl)->click();
    entry = preview->Window();
    QVERIFY(entry);
    entry->setEntryText(typed);
  }
  server().clearLog();
  QString why;
  QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
  if (isEntry(act))
    entry->ButtonClick();
  else
    controlButton(preview.data(), ctl)->click();
  // (A consult's completion holds the look-ups it starts too.)
  QTRY_VERIFY_WITH_TIMEOUT(server().heldCount() >= 1, kWait);
  // Past the bound: it may have been done, never "not done".
  auto notice = [&] { return entry ? entry->Notice() : preview ? preview->Notice() : QString(); };
  QTRY_VERIFY2_WITH_TIMEOUT(notice().contains(QStringLiteral("not confirmed")), qPrintable(notice()), kWait);
  QVERIFY2(!notice().contains(QStringLiteral("not done")), qPrintable(notice()));
  if (isEntry(act)) {
    // What was typed stays, and cannot be sent a second time meanwhile.
    QCOMPARE(entry->EntryText(), typed);
    QVERIFY(!entry->ButtonEnabled());
  }
  QCOMPARE(callRequests(server()), QStringList{request});

  // The server carries it out and answers.
  QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
  if (isEntry(act)) QTRY_VERIFY_WITH_TIMEOUT(!entry, kWait);
  switch (act) {
  case Act::Answer:
    QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewForCall(key)->StateLine(), StringFromConnectionState(ConnectionConnected), kWait);
    break;
  case Act::Hold:
    QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewForCall(key)->StateLine(), StringFromConnectionState(ConnectionHeld), kWait);
    break;
  case Act::Digits:
    QVERIFY(server().waitForLog(QStringLiteral("evt Digits 201"), kWait));
    break;
  default:
    QTRY_VERIFY_WITH_TIMEOUT(!handler.PreviewForCall(key), kWait);
    break;
  }
  if (AltPreviewWindow *still = handler.PreviewForCall(key)) QTRY_COMPARE_WITH_TIMEOUT(still->Notice(), QString(), kWait);
  QVERIFY(settled());
  // Done once.
  QCOMPARE(callRequests(server()), QStringList{request});
}

// The phone window when the server answers late, for each of its actions:
// the window says it may have been done, its button stays off (a number
// typed for it stays in the entry) so that nothing goes twice, and the late
// answer shows what the server did: done once, nothing named "not done".
void TestCallsSessionDown::phoneWindowWhenTheServerAnswersLate_data() {
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("request");
  QTest::addColumn<bool>("connected");
  for (const ActRow &a : actRows()) {
    if (a.act == Act::Complete) continue;
    QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(a.name, SessionDown::nameOf(Way::AnswersLate))))
        << int(a.control) << a.request << a.answered;
  }
}

void TestCallsSessionDown::phoneWindowWhenTheServerAnswersLate() {
  QFETCH(int, control);
  QFETCH(QString, request);
  QFETCH(bool, connected);
  const CallControl ctl = CallControl(control);
  const bool entry = CallActions::EntryTypeFor(ctl) != EntryNone;
  PhoneWindow window;
  const QString typed = typedFor(ctl);
  QVERIFY(showInPhoneWindow(window, ctl, connected, typed));
  QString why;
  QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
  if (entry)
    QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
  else
    controlButton(&window, ctl)->click();
  QTRY_VERIFY_WITH_TIMEOUT(server().heldCount() >= 1, kWait);  // others (a look-up) may be held too
  // Past the bound: it may have been done, never "not done".
  QTRY_VERIFY2_WITH_TIMEOUT(window.Notice().contains(QStringLiteral("not confirmed")), qPrintable(window.Notice()), kWait);
  QVERIFY2(!window.Notice().contains(QStringLiteral("not done")), qPrintable(window.Notice()));
  // Its button is off and says why on hover; tried again, nothing goes.
  NSButton_Identifier *button = controlButton(&window, ctl);
  QVERIFY(button);
  QVERIFY(!button->isEnabled());
  QVERIFY2(button->toolTip().contains(QStringLiteral("not confirmed")), qPrintable(button->toolTip()));
  window.ControlCall(ctl);
  if (entry) {
    // What was typed stays; Return in it sends nothing more.
    QVERIFY(window.NumberEntryShowing());
    QCOMPARE(window.NumberEntryView()->Text(), typed);
    QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
    QVERIFY(window.NumberEntryShowing());
    QCOMPARE(window.NumberEntryView()->Text(), typed);
  }
  QVERIFY2(!window.Notice().contains(QStringLiteral("not done")), qPrintable(window.Notice()));
  QCOMPARE(callRequests(server()), QStringList{request});
  // To look at the window while overdue (on a desktop): ORVALLE_SHOW_MS keeps it up.
  if (const int ms = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS")) QTest::qWait(ms);

  // The server carries it out and answers.
  QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
  if (entry) QTRY_VERIFY_WITH_TIMEOUT(!window.NumberEntryShowing(), kWait);
  switch (ctl) {
  case CallControl::Answer:
    QTRY_COMPARE_WITH_TIMEOUT(window.MainSubView()->StateImageName(), QStringLiteral("Connected32"), kWait);
    break;
  case CallControl::Hold:
    QTRY_COMPARE_WITH_TIMEOUT(window.MainSubView()->StateImageName(), QStringLiteral("held"), kWait);
    break;
  case CallControl::SendDigits:
    QVERIFY(server().waitForLog(QStringLiteral("evt Digits 201"), kWait));
    // Done: the call's Digits can be used again.
    QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, ctl) && controlButton(&window, ctl)->isEnabled(), kWait);
    break;
  default:
    QTRY_VERIFY_WITH_TIMEOUT(!window.ActiveConnection(), kWait);
    break;
  }
  QTRY_COMPARE_WITH_TIMEOUT(window.Notice(), QString(), kWait);
  QVERIFY(settled());
  // Done once.
  QCOMPARE(callRequests(server()), QStringList{request});
}


// A user told "it may have been done" clicks the preview's button again:
// the button is off while its request is late, a click that gets through
// sends nothing and says why (no second entry opens), and once the late
// answer comes the preview shows what the server did, with no "not done"
// from a second request that was refused.
void TestCallsSessionDown::previewSecondClickWhileLate_data() {
  QTest::addColumn<Act>("act");
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("request");
  QTest::addColumn<bool>("connected");
  for (const ActRow &a : oneClickRows()) QTest::newRow(a.name) << a.act << int(a.control) << a.request << a.answered;
}

void TestCallsSessionDown::previewSecondClickWhileLate() {
  PreviewRoad road;
  if (!showRowInPreview(road)) return;
  auto &[act, ctl, request, connected, handler, call, preview, key] = road;
  // A consult's other leg has a preview of its own with the same Complete.
  QPointer<AltPreviewWindow> otherLeg;
  for (AltPreviewWindow *w : handler.PreviewWindows())
    if (w != preview.data()) otherLeg = w;
  if (act == Act::Complete) QVERIFY(otherLeg && controlButton(otherLeg.data(), ctl));
  server().clearLog();
  QString why;
  QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));

  QPointer<DigitEntryWindow> entry;
  controlButton(preview.data(), ctl)->click();
  if (isEntry(act)) {
    entry = preview->Window();
    QVERIFY(entry);
    entry->setEntryText(QStringLiteral("202"));
    entry->ButtonClick();
  }
  QTRY_VERIFY_WITH_TIMEOUT(server().heldCount() >= 1, kWait);
  auto notice = [&] { return entry ? entry->Notice() : preview ? preview->Notice() : QString(); };
  QTRY_VERIFY2_WITH_TIMEOUT(notice().contains(QStringLiteral("not confirmed")), qPrintable(notice()), kWait);

  // Again: the button is off and says why on hover.
  NSButton_Identifier *button = controlButton(preview.data(), ctl);
  QVERIFY(button);
  QVERIFY(!button->isEnabled());
  QVERIFY2(button->toolTip().contains(QStringLiteral("not confirmed")), qPrintable(button->toolTip()));
  button->click();
  // A click that got through before it greyed: nothing goes, nothing opens.
  preview->ControlCall(ctl);
  if (isEntry(act)) {
    QCOMPARE(preview->Window(), entry.data());
    QVERIFY(!entry->ButtonEnabled());
    entry->ButtonClick();
  } else {
    QVERIFY2(preview->Notice().contains(QStringLiteral("not confirmed")), qPrintable(preview->Notice()));
  }
  if (otherLeg) {
    QVERIFY(!controlButton(otherLeg.data(), ctl)->isEnabled());
    otherLeg->ControlCall(ctl);
    QVERIFY2(otherLeg->Notice().contains(QStringLiteral("not confirmed")), qPrintable(otherLeg->Notice()));
  }
  QVERIFY2(!notice().contains(QStringLiteral("not done")), qPrintable(notice()));
  QCOMPARE(callRequests(server()), QStringList{request});

  // The server carries out the one it took and answers.
  QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
  const QString truth = truthAfter(act);
  if (truth.isEmpty()) {
    QTRY_VERIFY_WITH_TIMEOUT(!handler.PreviewForCall(key), kWait);
  } else {
    QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewForCall(key)->StateLine(), truth, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewForCall(key)->Notice(), QString(), kWait);
    // The call's controls act again (a control of its new state is on).
    for (NSButton_Identifier *b : handler.PreviewForCall(key)->Buttons())
      if (b->property("callControl").isValid()) QVERIFY2(b->isEnabled(), qPrintable(b->text()));
  }
  QVERIFY(settled());
  for (AltPreviewWindow *w : handler.PreviewWindows())
    QVERIFY2(!w->Notice().contains(QStringLiteral("not done")), qPrintable(w->Notice()));
  QCOMPARE(callRequests(server()), QStringList{request});
}

// One call in its phone window and its preview: an action started in one is
// off in the other while its answer is late, and trying it there (its
// button, or an entry opened for it before) sends nothing and says why.
// Once the late answer comes both windows show what the server did.
void TestCallsSessionDown::sameActionFromTheCallsOtherWindowWhileLate_data() {
  QTest::addColumn<Act>("act");
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("request");
  QTest::addColumn<bool>("connected");
  QTest::addColumn<bool>("fromPhoneWindow");
  const QList<ActRow> rows = {
      {"answer", Act::Answer, CallControl::Answer, "Answer", false},
      {"hold", Act::Hold, CallControl::Hold, "Hold", true},
      {"unhold", Act::Unhold, CallControl::Unhold, "Unhold", true},
      {"hang up", Act::HangUp, CallControl::HangUp, "HangUp", true},
      {"transfer", Act::Transfer, CallControl::Transfer, "Transfer Number=202", true},
  };
  for (bool phoneFirst : {true, false})
    for (const ActRow &a : rows)
      QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(a.name, phoneFirst ? "phone window then preview"
                                                                               : "preview then phone window")))
          << a.act << int(a.control) << a.request << a.answered << phoneFirst;
}

void TestCallsSessionDown::sameActionFromTheCallsOtherWindowWhileLate() {
  QFETCH(bool, fromPhoneWindow);
  PreviewRoad road;
  PhoneWindow window;
  window.showWindow();
  if (!showRowInPreview(road)) return;
  auto &[act, ctl, request, connected, handler, call, preview, key] = road;
  const bool entry = isEntry(act);
  QTRY_VERIFY_WITH_TIMEOUT(CallActions::CallKey(window.ActiveConnection()) == key &&
                               window.ShownState() == call->State() && controlButton(&window, ctl),
                           kWait);
  // Each window's entry is open with a number, the second one's too.
  QPointer<DigitEntryWindow> previewEntry;
  if (entry) {
    controlButton(&window, ctl)->click();
    QVERIFY(window.NumberEntryShowing());
    window.NumberEntryView()->TextEntryField()->setText(QStringLiteral("202"));
    controlButton(preview.data(), ctl)->click();
    previewEntry = preview->Window();
    QVERIFY(previewEntry);
    previewEntry->setEntryText(fromPhoneWindow ? QStringLiteral("203") : QStringLiteral("202"));
  }
  server().clearLog();
  QString why;
  QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));

  // The first window sends and is told it may have been done.
  if (fromPhoneWindow) {
    if (entry)
      QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
    else
      controlButton(&window, ctl)->click();
    QTRY_VERIFY2_WITH_TIMEOUT(window.Notice().contains(QStringLiteral("not confirmed")), qPrintable(window.Notice()),
                              kWait);
  } else if (entry) {
    previewEntry->ButtonClick();
    QTRY_VERIFY2_WITH_TIMEOUT(previewEntry->Notice().contains(QStringLiteral("not confirmed")),
                              qPrintable(previewEntry->Notice()), kWait);
  } else {
    controlButton(preview.data(), ctl)->click();
    QTRY_VERIFY2_WITH_TIMEOUT(preview->Notice().contains(QStringLiteral("not confirmed")), qPrintable(preview->Notice()),
                              kWait);
  }
  QCOMPARE(callRequests(server()), QStringList{request});

  // The other window: its button is off, and trying it sends nothing.
  if (fromPhoneWindow) {
    NSButton_Identifier *b = controlButton(preview.data(), ctl);
    QVERIFY(b);
    QVERIFY(!b->isEnabled());
    QVERIFY2(b->toolTip().contains(QStringLiteral("not confirmed")), qPrintable(b->toolTip()));
    if (entry) {
      // The preview's entry, opened before, keeps its text and says why.
      QVERIFY(!previewEntry->ButtonEnabled());
      previewEntry->ButtonClick();
      QVERIFY2(previewEntry->Notice().contains(QStringLiteral("not confirmed")), qPrintable(previewEntry->Notice()));
      QCOMPARE(previewEntry->EntryText(), QStringLiteral("203"));
    } else {
      preview->ControlCall(ctl);
      QVERIFY2(preview->Notice().contains(QStringLiteral("not confirmed")), qPrintable(preview->Notice()));
    }
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, ctl) && !controlButton(&window, ctl)->isEnabled(), kWait);
    QVERIFY2(controlButton(&window, ctl)->toolTip().contains(QStringLiteral("not confirmed")),
             qPrintable(controlButton(&window, ctl)->toolTip()));
    if (entry) {
      QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
      QVERIFY(window.NumberEntryShowing());
      QCOMPARE(window.NumberEntryView()->Text(), QStringLiteral("202"));
    } else {
      window.ControlCall(ctl);
    }
    QVERIFY2(window.Notice().contains(QStringLiteral("not confirmed")), qPrintable(window.Notice()));
  }
  QCOMPARE(callRequests(server()), QStringList{request});

  // The late answer: both windows show what the server did.
  QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
  const QString truth = truthAfter(act);
  if (truth.isEmpty()) {
    QTRY_VERIFY_WITH_TIMEOUT(!handler.PreviewForCall(key), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!window.ActiveConnection(), kWait);
    // The second window's entry had nothing left to do once it was done:
    // it is not left saying "not done".
    if (entry) {
      QTRY_VERIFY_WITH_TIMEOUT(!previewEntry, kWait);
      QVERIFY(!window.NumberEntryShowing());
      QTRY_COMPARE_WITH_TIMEOUT(window.Notice(), QString(), kWait);
    }
  } else {
    QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewForCall(key)->StateLine(), truth, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(window.ShownState(), call->State(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewForCall(key)->Notice(), QString(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(window.Notice(), QString(), kWait);
    for (NSButton_Identifier *b : window.Buttons())
      if (b->property("callControl").isValid()) QVERIFY2(b->isEnabled(), qPrintable(b->text()));
  }
  QVERIFY(settled());
  QVERIFY2(!window.Notice().contains(QStringLiteral("not done")), qPrintable(window.Notice()));
  if (previewEntry) QVERIFY2(!previewEntry->Notice().contains(QStringLiteral("Unknown connection")),
                             qPrintable(previewEntry->Notice()));
  QCOMPARE(callRequests(server()), QStringList{request});
}

// A transfer entry whose call ended says so in the phone window, about that
// call only: the next caller is shown without it, with every control on,
// and a number typed for the first call does not go to the second.
void TestCallsSessionDown::phoneWindowLineGoesWithItsCall() {
  PhoneWindow window;
  const ConnectionPtr first = showInPhoneWindow(window, CallControl::Transfer, true, QStringLiteral("202"));
  QVERIFY(first);
  // The caller hangs up while the number is typed.
  QCOMPARE(server().hangup(kCaller), QString());
  QTRY_VERIFY_WITH_TIMEOUT(!window.ActiveConnection(), kWait);
  QVERIFY2(window.Notice().contains(QStringLiteral("no longer there")), qPrintable(window.Notice()));
  QVERIFY(!window.NumberEntryShowing());

  // The next caller.
  const ConnectionPtr second = ring();
  QVERIFY(second);
  const QString key = CallActions::CallKey(second);
  QTRY_VERIFY_WITH_TIMEOUT(CallActions::CallKey(window.ActiveConnection()) == key && controlButton(&window, CallControl::Answer),
                           kWait);
  QCOMPARE(window.Notice(), QString());
  QVERIFY(controlButton(&window, CallControl::Answer)->isEnabled());
  QVERIFY(!window.NumberEntryShowing());
  QCOMPARE(callRequests(server()), QStringList{});
}

// How the shown call of two ends.
enum class Ends {
  HeldCallerHangsUp,    // the held outside caller; the call made to 202 is next
  CalledDeskHangsUp,    // 202 on the call made to it; the held caller is next
  WaitingCallWithdrawn  // a waiting call; the held caller is next
};
Q_DECLARE_METATYPE(Ends)

void TestCallsSessionDown::phoneWindowEntryGoesWithItsCall_data() {
  QTest::addColumn<int>("control");
  QTest::addColumn<Ends>("ends");
  QTest::newRow("transfer, held caller hangs up") << int(CallControl::Transfer) << Ends::HeldCallerHangsUp;
  QTest::newRow("digits, called desk hangs up") << int(CallControl::SendDigits) << Ends::CalledDeskHangsUp;
  QTest::newRow("deflect, waiting call withdrawn") << int(CallControl::Deflect) << Ends::WaitingCallWithdrawn;
}

// Two calls, an entry typed for the shown one, and that call ends: the
// other is shown without the entry, so that Return does not do to it what
// was meant for the call that went.
void TestCallsSessionDown::phoneWindowEntryGoesWithItsCall() {
  QFETCH(int, control);
  QFETCH(Ends, ends);
  const auto ctl = CallControl(control);
  PhoneWindow window;
  const ConnectionPtr held = showInPhoneWindow(window, CallControl::Hold, true, {});
  QVERIFY(held);
  const QString heldKey = CallActions::CallKey(held);
  QCOMPARE(server().hold(QStringLiteral("201")), QString());
  QTRY_COMPARE_WITH_TIMEOUT(window.ShownState(), int(ConnectionHeld), kWait);

  // The second call: one made to 202, or one waiting (which the simulator
  // does not ring beside a held call: it is told as the server would).
  ConnectionPtr other;
  if (ends == Ends::WaitingCallWithdrawn) {
    other = CallsFixture::report(CallsFixture::leg(QStringLiteral("90001"), ConnectionRinging, 3, QStringLiteral("I"),
                                                   QStringLiteral("01632960124")));
  } else {
    QCOMPARE(server().call(QStringLiteral("201"), QStringLiteral("202")), QString());
    QCOMPARE(server().answer(QStringLiteral("202")), QString());
    QVERIFY(QTest::qWaitFor([&] {
      for (const ConnectionPtr &leg : CallsFixture::session()->Connections()->GetCopyOfEntities())
        if (leg->State() == ConnectionConnected && CallActions::CallKey(leg) != heldKey) other = leg;
      return bool(other);
    }, kWait));
  }
  QVERIFY(other);
  QTRY_VERIFY_WITH_TIMEOUT(window.PageButtonsShown(), kWait);

  // The entry for the call that will end.
  const QString endingKey = ends == Ends::HeldCallerHangsUp ? heldKey : CallActions::CallKey(other);
  for (int i = 0; i < 2 && CallActions::CallKey(window.ActiveConnection()) != endingKey; ++i) window.PageRight();
  QCOMPARE(CallActions::CallKey(window.ActiveConnection()), endingKey);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, ctl), kWait);
  controlButton(&window, ctl)->click();
  QVERIFY(window.NumberEntryShowing());
  window.NumberEntryView()->TextEntryField()->setText(typedFor(ctl));
  server().clearLog();

  switch (ends) {
  case Ends::HeldCallerHangsUp: QCOMPARE(server().hangup(kCaller), QString()); break;
  case Ends::CalledDeskHangsUp: QCOMPARE(server().hangup(QStringLiteral("202")), QString()); break;
  case Ends::WaitingCallWithdrawn:
    CallsFixture::report(CallsFixture::leg(QStringLiteral("90001"), 0, ConnectionEventEnded, QStringLiteral("I"),
                                           QStringLiteral("01632960124")));
    break;
  }
  const QString nextKey = ends == Ends::HeldCallerHangsUp ? CallActions::CallKey(other) : heldKey;
  QTRY_COMPARE_WITH_TIMEOUT(CallActions::CallKey(window.ActiveConnection()), nextKey, kWait);
  if (window.NumberEntryShowing()) QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
  // A request sent before this one is in the log before it.
  QVERIFY(settled());
  QCOMPARE(callRequests(server()), QStringList{});
  QVERIFY(!window.NumberEntryShowing());
  QVERIFY(controlButton(&window, CallControl::HangUp));
}

void TestCallsSessionDown::previewOverdueNoticeReadsWhole_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("switchTo");  // while the notice is shown
  QTest::addColumn<Act>("act");
  QTest::addColumn<int>("control");
  QTest::addColumn<bool>("connected");
  const QList<QPair<QString, QString>> languages{{"de", "he"}, {"he", "de"}, {"en", "de"}};
  for (const auto &[language, next] : languages)
    for (const ActRow &a : oneClickRows())
      if (a.act == Act::Answer || a.act == Act::Hold || a.act == Act::HangUp)
        QTest::addRow("%s then %s, %s", qPrintable(language), qPrintable(next), a.name)
            << language << next << a.act << int(a.control) << a.answered;
}

// While a request from the preview is overdue, its notice is read whole at
// the preview's size in every language, before and after a switch: nothing
// cut with an ellipsis, every line inside the window, and the caller line,
// the number and the buttons where they were.
void TestCallsSessionDown::previewOverdueNoticeReadsWhole() {
  QFETCH(QString, language);
  QFETCH(QString, switchTo);
  const auto english = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
  Translations::SetLanguage(language);
  PreviewRoad road;
  if (!showRowInPreview(road, false)) return;
  auto &[act, ctl, request, connected, handler, call, preview, key] = road;
  auto *label = preview->findChild<QLabel *>(QStringLiteral("NoticeFormLabel"));
  QVERIFY(label);
  const QStringList others{QStringLiteral("CallerFormLabel"), QStringLiteral("CallerNumberFormLabel"),
                           QStringLiteral("CustomButtonsView")};
  QHash<QString, QRect> before;
  for (const QString &name : others) before.insert(name, preview->findChild<QWidget *>(name)->geometry());
  QString why;
  QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
  controlButton(preview.data(), ctl)->click();
  const QString overdue = Translations::TranslatePhrase(QStringLiteral("%1 not confirmed: it may have been done"))
                              .section(QStringLiteral("%1"), 1)
                              .trimmed();
  QTRY_VERIFY2_WITH_TIMEOUT(preview->Notice().contains(overdue), qPrintable(preview->Notice()), kWait);

  for (const QString &now : {language, switchTo}) {
    if (now != language) {
      Translations::SetLanguage(now);
      const QString said = Translations::TranslatePhrase(QStringLiteral("%1 not confirmed: it may have been done"))
                               .section(QStringLiteral("%1"), 1)
                               .trimmed();
      QTRY_VERIFY2_WITH_TIMEOUT(label->text().simplified().contains(said), qPrintable(label->text()), kWait);
    }
    const QString notice = preview->Notice();
    const QString shown = label->text();
    const QString where = QStringLiteral("%1: \"%2\" shown as \"%3\"").arg(now, notice, shown);
    QVERIFY2(label->isVisible(), qPrintable(where));
    QVERIFY2(!shown.contains(QChar(0x2026)), qPrintable(where));
    QCOMPARE(shown.simplified(), notice.simplified());
    // Laid out as the label draws it, it takes no more room than it has.
    const QRect needs = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                          int(label->alignment()) | Qt::TextWordWrap, shown);
    QVERIFY2(needs.width() <= label->width() && needs.height() <= label->height(),
             qPrintable(where + QStringLiteral(": needs %1x%2 of %3x%4")
                                    .arg(needs.width()).arg(needs.height()).arg(label->width()).arg(label->height())));
    QVERIFY2(preview->rect().contains(label->geometry()), qPrintable(where));
    for (const QString &name : others) {
      // (A switch of direction mirrors the form: the rows stay at their height.)
      const QRect r = preview->findChild<QWidget *>(name)->geometry();
      QCOMPARE(r.top(), before.value(name).top());
      QCOMPARE(r.height(), before.value(name).height());
      QVERIFY2(!r.intersects(label->geometry()), qPrintable(where + QStringLiteral(" runs into ") + name));
    }
  }
  QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
}

QTEST_MAIN(TestCallsSessionDown)
#include "tst_calls_session_down.moc"
