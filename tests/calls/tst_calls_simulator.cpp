// The path of an incoming call against the telephony simulator in this
// process: an outside caller who is in the shared address book rings the
// local extension; the preview names the caller; Answer, Hold, Unhold and a
// transfer through the digit-entry window reach the server in that order.
// The same through the phone window, with its number entry; a consult
// completed and one cancelled, one request per click.
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QToolTip>
#include <QRegularExpression>
#include <QtTest>
#include <functional>

#include "CallsFixture.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/SettingsKeys.h"
#include "calls/AltPreviewWindow.h"
#include "calls/DigitEntryWindow.h"
#include "calls/MakeCallWindow.h"
#include "calls/PhoneWindow.h"
#include "calls/PhoneWindowMainSubviewViewController.h"
#include "calls/PhoneWindowNumberEntryView.h"
#include "calls/PreviewWindowHandler.h"
#include "telsim/TelSimServer.h"
#include "tests/common/SessionLoggedIn.h"
#include "tests/common/ThreeDeskOffice.h"
#include "widgets/NSButton_Identifier.h"

using CallsFixture::session;

namespace {
constexpr int kWait = 10000;

// The three desks, with directed pickup, and a second contact whose
// number ends in an extension's digits.
QJsonObject office() {
  QJsonObject o = threeDeskOffice();
  o.insert("Services", QJsonArray{"Directed Call Pickup"});
  QJsonArray book = o.value("AddressBook").toArray();
  book.append(QJsonObject{{"ID", "AB2"}, {"ContactStr", "Pieter Quenby"}, {"TelephoneNumberOne", "07700 900203"}});
  o.insert("AddressBook", book);
  return o;
}

using TestSession::loggedIn;

template <class W>
NSButton_Identifier *controlButton(W *window, CallControl control) {
  for (NSButton_Identifier *b : window->Buttons())
    if (b->property("callControl").isValid() && b->property("callControl").toInt() == int(control)) return b;
  return nullptr;
}

// "1h 2m 5s", "1m 33s", "7s" → seconds; -1 for anything else.
int secondsOf(const QString &text) {
  static const QRegularExpression part(QStringLiteral("(\\d+)\\s*([hms])"));
  int total = 0;
  bool any = false;
  for (auto it = part.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    const int n = m.captured(1).toInt();
    total += m.captured(2) == QLatin1String("h") ? n * 3600 : m.captured(2) == QLatin1String("m") ? n * 60 : n;
    any = true;
  }
  return any ? total : -1;
}

QStringList callRequests(const TelSim::TelSimServer &server) { return CallsFixture::callRequests(server.log()); }
}  // namespace

class TestCallsSimulator : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void previewEndToEnd();
  void previewToolTipsShowOnHover();
  void anExtensionIsNamedAsTheExtension();
  void callerNameCarriesItsSource();
  void previewKeptThroughASessionRestart_data();
  void previewKeptThroughASessionRestart();
  void phoneWindowEndToEnd();
  void durationsNeverGoBack();
  void keysInTheNumberEntryField_data();
  void keysInTheNumberEntryField();
  void returnInAnotherWindowStaysThere_data();
  void returnInAnotherWindowStaysThere();
  void consultCompletedAndCancelled_data();
  void consultCompletedAndCancelled();
  void previewCompletesTheConsult();
  void showContactLocalOpensTheEntryOnce();
  void numberEntryTargets_data();
  void numberEntryTargets();

private:
  ConnectionPtr ringingCall();
  std::unique_ptr<TelSim::TelSimThread> sim_;
  TelSim::TelSimServer &server() { return *sim_->server(); }
};

void TestCallsSimulator::init() {
  CallsFixture::freshStart();
  sim_ = std::make_unique<TelSim::TelSimThread>(office());
  QVERIFY2(sim_->ok(), qPrintable(sim_->error()));
  session()->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(server().port()), "reception", "demo", "201",
                                    false, 2);
  QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), kWait);
  server().clearLog();
}

void TestCallsSimulator::cleanup() {
  session()->DisconnectSession();
  Session::ResetSharedSession();
  sim_.reset();
}

ConnectionPtr TestCallsSimulator::ringingCall() {
  if (!server().call("01632960123", "201").isEmpty()) return nullptr;
  ConnectionPtr c;
  (void)QTest::qWaitFor([&] {
    const auto legs = session()->Connections()->GetCopyOfEntities();
    if (!legs.isEmpty() && legs.first()->State() == ConnectionRinging) c = legs.first();
    return bool(c);
  }, kWait);
  return c;
}

void TestCallsSimulator::previewEndToEnd() {
  PreviewWindowHandler handler;
  handler.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); });
  QVERIFY(ringingCall());
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 1, kWait);
  AltPreviewWindow *preview = handler.PreviewWindows().first();
  QTRY_VERIFY_WITH_TIMEOUT(preview->CallerLine().contains(QStringLiteral("Olivia Grant")), kWait);
  QVERIFY(preview->isVisible());
  QCOMPARE(preview->pos(), QPoint(1140, 900 - 90 - preview->height()));

  auto click = [&](CallControl control, int state) {
    QTRY_VERIFY_WITH_TIMEOUT(controlButton(preview, control), kWait);
    controlButton(preview, control)->click();
    QTRY_COMPARE_WITH_TIMEOUT(preview->MainConnection()->State(), state, kWait);
  };
  click(CallControl::Answer, ConnectionConnected);
  click(CallControl::Hold, ConnectionHeld);
  click(CallControl::Unhold, ConnectionConnected);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(preview, CallControl::Transfer), kWait);
  controlButton(preview, CallControl::Transfer)->click();
  QVERIFY(preview->Window());
  QCOMPARE(preview->Window()->Action(), int(EntryTransfer));
  preview->Window()->setEntryText(QStringLiteral("202"));
  preview->Window()->ButtonClick();
  // The call went to 202: this leg ends and its preview goes.
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 0, kWait);
  QCOMPARE(callRequests(server()), (QStringList{"Answer", "Hold", "Unhold", "Transfer Number=202"}));
}

// The preview never becomes the active window; hovering its icon-only
// buttons and its caller line still shows what they are.
void TestCallsSimulator::previewToolTipsShowOnHover() {
  PreviewWindowHandler handler;
  handler.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); });
  QVERIFY(ringingCall());
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 1, kWait);
  AltPreviewWindow *preview = handler.PreviewWindows().first();
  QVERIFY(QTest::qWaitForWindowExposed(preview));
  // The user's work has the focus.
  QWidget work;
  work.setGeometry(100, 100, 300, 200);
  work.show();
  work.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&work));
  QVERIFY(!preview->isActiveWindow());
  // The caller's entry has arrived: the buttons are not made again under the pointer.
  QTRY_VERIFY_WITH_TIMEOUT(preview->CallerLine().contains(QStringLiteral("Olivia Grant")), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(preview, CallControl::Deflect), kWait);
  // Hovers what which() gives; a late result that makes the buttons again
  // under the pointer takes the hovered one away, and the pointer moves on it again.
  QSignalSpy rebuilt(preview, &AltPreviewWindow::formUpdated);
  auto hover = [&](const std::function<QWidget *()> &which) {
    QToolTip::hideText();
    for (int attempt = 0; attempt < 3; ++attempt) {
      rebuilt.clear();
      QPointer<QWidget> w = which();
      if (!w) return false;
      QTest::mouseMove(w, w->rect().center());
      if (w) QTest::mouseMove(w, w->rect().center() + QPoint(1, 0));
      if (QTest::qWaitFor([&] { return QToolTip::isVisible() || !rebuilt.isEmpty(); }, kWait) && QToolTip::isVisible())
        return true;
    }
    return false;
  };
  QVERIFY(hover([&] { return controlButton(preview, CallControl::Deflect); }));
  QCOMPARE(QToolTip::text(), QStringLiteral("Deflect"));
  QLabel *caller = preview->findChild<QLabel *>(QStringLiteral("CallerFormLabel"));
  QVERIFY(caller);
  QVERIFY(hover([&] { return caller; }));
  QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), preview->CallerLine(), kWait);
}

// Extension 203 rings 201: the preview names the extension, not the outside
// contact whose number ends in 203.
void TestCallsSimulator::anExtensionIsNamedAsTheExtension() {
  PreviewWindowHandler handler;
  handler.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); });
  QCOMPARE(server().call(QStringLiteral("203"), QStringLiteral("201")), QString());
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 1, kWait);
  AltPreviewWindow *preview = handler.PreviewWindows().first();
  QVERIFY(server().waitForLog(QStringLiteral("ContactSearchResult"), kWait));
  QSignalSpy arrived(preview, &AltPreviewWindow::contactsArrived);
  BackgroundHandler::SharedHandler()->ContactSearchRequest();  // a second search: the first one's answer is in
  QVERIFY(arrived.wait(kWait) || !preview->CallerLine().isEmpty());
  QVERIFY2(!preview->CallerLine().contains(QStringLiteral("Pieter Quenby")), qPrintable(preview->CallerLine()));
  QTRY_VERIFY2_WITH_TIMEOUT(preview->CallerLine().contains(QStringLiteral("203")), qPrintable(preview->CallerLine()), kWait);
}

// The caller found in the shared address book is named with that source in
// the preview and in the phone window.
void TestCallsSimulator::callerNameCarriesItsSource() {
  PreviewWindowHandler handler;
  handler.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); });
  PhoneWindow window;
  window.showWindow();
  QVERIFY(ringingCall());
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 1, kWait);
  const QString named = QStringLiteral("Olivia Grant [Shared Address Book]");
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().first()->CallerLine(), named, kWait);
  QTRY_COMPARE_WITH_TIMEOUT(window.MainSubView()->OtherName(), named, kWait);
}

// A Save in the preferences restarts the session (the connect check) while
// a call rings: the call the new session reports again keeps its preview,
// and Answer on it reaches the server; a call that ended meanwhile does not.
void TestCallsSimulator::previewKeptThroughASessionRestart_data() {
  QTest::addColumn<bool>("endedMeanwhile");
  QTest::newRow("the call goes on") << false;
  QTest::newRow("the call ended meanwhile") << true;
}

void TestCallsSimulator::previewKeptThroughASessionRestart() {
  QFETCH(bool, endedMeanwhile);
  PreviewWindowHandler handler;
  handler.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); });
  const ConnectionPtr ringing = ringingCall();
  QVERIFY(ringing);
  const QString id = ringing->ID();
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewFor(id), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewFor(id)->CallerLine().contains(QStringLiteral("Olivia Grant")), kWait);

  // What the connect check does.
  const std::shared_ptr<Session> fresh = Session::ResetSharedSession();
  if (endedMeanwhile) QCOMPARE(server().hangup(QStringLiteral("01632960123")), QString());
  fresh->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(server().port()), "reception", "demo", "201",
                                false, 2);
  QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), kWait);
  if (endedMeanwhile) {
    QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewWindows().isEmpty(), kWait);
    return;
  }
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewFor(id) && handler.PreviewFor(id)->MainConnection() != ringing, kWait);
  AltPreviewWindow *preview = handler.PreviewFor(id);
  QCOMPARE(handler.PreviewWindows().size(), 1);
  QVERIFY(preview->isVisible());
  QCOMPARE(preview->StateLine(), StringFromConnectionState(ConnectionRinging));
  QTRY_VERIFY_WITH_TIMEOUT(preview->CallerLine().contains(QStringLiteral("Olivia Grant")), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(preview, CallControl::Answer), kWait);
  controlButton(preview, CallControl::Answer)->click();
  QTRY_COMPARE_WITH_TIMEOUT(preview->MainConnection()->State(), int(ConnectionConnected), kWait);
  QVERIFY(handler.PreviewFor(id)->isVisible());
  QCOMPARE(callRequests(server()), QStringList{"Answer"});
}

void TestCallsSimulator::phoneWindowEndToEnd() {
  PhoneWindow window;
  window.showWindow();
  // The server offers directed pickup.
  QCOMPARE(window.Buttons().size(), 2);
  QCOMPARE(window.Buttons().at(1)->text(), QStringLiteral("Pickup"));
  QVERIFY(ringingCall());
  QTRY_VERIFY_WITH_TIMEOUT(window.ActiveConnection(), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(window.MainSubView()->OtherName().contains(QStringLiteral("Olivia Grant")), kWait);
  auto click = [&](CallControl control, int state) {
    QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, control), kWait);
    controlButton(&window, control)->click();
    QTRY_COMPARE_WITH_TIMEOUT(window.ActiveConnection()->State(), state, kWait);
  };
  click(CallControl::Answer, ConnectionConnected);
  click(CallControl::Hold, ConnectionHeld);
  click(CallControl::Unhold, ConnectionConnected);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, CallControl::Transfer), kWait);
  controlButton(&window, CallControl::Transfer)->click();
  QVERIFY(window.NumberEntryShowing());
  // The call's own buttons stay while the entry is open.
  QVERIFY(controlButton(&window, CallControl::Hold));
  QLineEdit *field = window.NumberEntryView()->TextEntryField();
  field->setText(QStringLiteral("202"));
  QTest::keyClick(field, Qt::Key_Return);
  // Closed once done.
  QTRY_VERIFY_WITH_TIMEOUT(!window.NumberEntryShowing(), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(!window.ActiveConnection(), kWait);
  QCOMPARE(window.MainSubView()->OtherName(), QStringLiteral("(No Call)"));
  QCOMPARE(callRequests(server()), (QStringList{"Answer", "Hold", "Unhold", "Transfer Number=202"}));
}

// Two calls at the extension: paging away from the connected one and back,
// opening another phone window, and the preview rebuilt when the other call
// ends never show a shorter duration than was shown before.
void TestCallsSimulator::durationsNeverGoBack() {
  PreviewWindowHandler handler;
  handler.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); });
  PhoneWindow window;
  window.showWindow();
  const ConnectionPtr held = ringingCall();
  QVERIFY(held);
  held->Answer();
  QTRY_COMPARE_WITH_TIMEOUT(held->State(), int(ConnectionConnected), kWait);
  held->Consult(QStringLiteral("202"));
  QVERIFY(server().waitForLog(QStringLiteral("evt ConnectionEvent 202"), kWait));
  QCOMPARE(server().answer(QStringLiteral("202")), QString());
  ConnectionPtr call;
  QTRY_VERIFY_WITH_TIMEOUT((call = session()->Connections()->ConnectionWithID(
                                session()->ConsultCache().value(held->ID()).toString())) &&
                               call->State() == ConnectionConnected,
                           kWait);
  QTRY_VERIFY_WITH_TIMEOUT(handler.PreviewFor(call->ID()), kWait);
  AltPreviewWindow *preview = handler.PreviewFor(call->ID());

  auto show = [&](PhoneWindow &w) {
    for (int i = 0; i < 3 && w.ActiveConnection() && w.ActiveConnection()->ID() != call->ID(); ++i) w.PageRight();
    return w.ActiveConnection() && w.ActiveConnection()->ID() == call->ID();
  };
  QTRY_VERIFY_WITH_TIMEOUT(show(window), kWait);
  // The counts have gone past what the server last reported.
  const int reportedTotal = call->mCall()->DurationTotal();
  QTRY_VERIFY_WITH_TIMEOUT(secondsOf(window.MainSubView()->TimerText()) > reportedTotal, kWait);
  const int reportedConnected = call->mCall()->CallDuration();
  QTRY_VERIFY_WITH_TIMEOUT(secondsOf(preview->DurationText()) > reportedConnected, kWait);

  int before = secondsOf(window.MainSubView()->TimerText());
  window.PageRight();
  QVERIFY(window.ActiveConnection()->ID() != call->ID());
  QVERIFY(show(window));
  QVERIFY2(secondsOf(window.MainSubView()->TimerText()) >= before, qPrintable(window.MainSubView()->TimerText()));

  before = secondsOf(window.MainSubView()->TimerText());
  PhoneWindow opened;
  opened.showWindow();
  QTRY_VERIFY_WITH_TIMEOUT(show(opened), kWait);
  QVERIFY2(secondsOf(opened.MainSubView()->TimerText()) >= before, qPrintable(opened.MainSubView()->TimerText()));

  // The held call ends: the remaining preview is rebuilt.
  before = secondsOf(preview->DurationText());
  QSignalSpy rebuilt(preview, &AltPreviewWindow::formUpdated);
  QCOMPARE(server().hangup(QStringLiteral("01632960123")), QString());
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 1, kWait);
  QVERIFY(!rebuilt.isEmpty());
  QVERIFY2(secondsOf(preview->DurationText()) >= before, qPrintable(preview->DurationText()));
}

// The entry's field has the focus as soon as the entry opens: Escape and
// Return typed there act as on the window.
void TestCallsSimulator::keysInTheNumberEntryField_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QStringList>("requests");  // after the answer
  QTest::newRow("escape abandons") << int(Qt::Key_Escape) << "202" << QStringList{};
  QTest::newRow("return on an empty entry closes it") << int(Qt::Key_Return) << "" << QStringList{};
  QTest::newRow("return transfers") << int(Qt::Key_Return) << "202" << QStringList{"Transfer Number=202"};
  QTest::newRow("enter transfers") << int(Qt::Key_Enter) << "202" << QStringList{"Transfer Number=202"};
}

void TestCallsSimulator::keysInTheNumberEntryField() {
  QFETCH(int, key);
  QFETCH(QString, typed);
  QFETCH(QStringList, requests);
  PhoneWindow window;
  window.showWindow();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  QVERIFY(ringingCall());
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, CallControl::Answer), kWait);
  controlButton(&window, CallControl::Answer)->click();
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, CallControl::Transfer), kWait);
  controlButton(&window, CallControl::Transfer)->click();
  QVERIFY(window.NumberEntryShowing());
  QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), window.NumberEntryView()->TextEntryField(), kWait);
  if (!typed.isEmpty()) QTest::keyClicks(QApplication::focusWidget(), typed);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
  QTRY_VERIFY_WITH_TIMEOUT(!window.NumberEntryShowing(), kWait);
  // A request that follows (or not) is seen after a ping of the connection.
  session()->localDevice()->SetDND(false);
  QVERIFY(server().waitForLog(QStringLiteral("SetDND"), kWait));
  QCOMPARE(callRequests(server()), QStringList{"Answer"} + requests);
  // The window's own keys still work once the field is gone: Return opens an entry again.
  if (requests.isEmpty()) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(window.NumberEntryShowing(), kWait);
  }
}

// Return pressed in the make-call or the digit-entry window, which acts on
// it and closes; the window system then hands the keys to the phone window,
// which gets the release: the call stays in view, no number entry opens.
void TestCallsSimulator::returnInAnotherWindowStaysThere_data() {
  QTest::addColumn<bool>("digitEntry");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("request");
  QTest::addColumn<QList<int>>("states");  // of the extension's calls afterwards
  QTest::newRow("make-call window") << false << "202" << "MakeCall Number=202" << QList<int>{7, 11};
  QTest::newRow("digit-entry window") << true << "12#" << "SendDigits Digits=12#" << QList<int>{2};
}

void TestCallsSimulator::returnInAnotherWindowStaysThere() {
  QFETCH(bool, digitEntry);
  QFETCH(QString, typed);
  QFETCH(QString, request);
  QFETCH(QList<int>, states);
  PhoneWindow phone;
  phone.showWindow();
  QVERIFY(QTest::qWaitForWindowActive(&phone));
  const ConnectionPtr ringing = ringingCall();
  QVERIFY(ringing);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&phone, CallControl::Answer), kWait);
  controlButton(&phone, CallControl::Answer)->click();
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&phone, CallControl::Hold), kWait);

  QPointer<WindowController> other;
  MakeCallWindow makeCall;
  if (digitEntry)
    other = new DigitEntryWindow(ringing, EntrySendDigits);  // deletes itself on closing
  else
    other = &makeCall;
  other->showWindow();
  QVERIFY(QTest::qWaitForWindowActive(other));
  QWindow *pressedIn = QGuiApplication::focusWindow();
  QVERIFY(pressedIn && pressedIn != phone.windowHandle());
  QTest::keyClicks(QApplication::focusWidget(), typed);
  QTest::keyPress(pressedIn, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(!other || !other->isVisible(), kWait);
  // As the window manager does: the window below takes the keys.
  if (QGuiApplication::focusWindow() != phone.windowHandle()) phone.activateWindow();
  QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), phone.windowHandle(), kWait);
  QTest::keyRelease(QGuiApplication::focusWindow(), Qt::Key_Return);
  CallsFixture::settle();
  QVERIFY(!phone.NumberEntryShowing());
  QVERIFY(server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(request.section(' ', 0, 0))), kWait));
  QCOMPARE(callRequests(server()), (QStringList{"Answer", request}));
  auto liveStates = [] {
    QList<int> out;
    for (const ConnectionPtr &c : session()->Connections()->GetCopyOfEntities()) out << c->State();
    std::sort(out.begin(), out.end());
    return out;
  };
  QTRY_COMPARE_WITH_TIMEOUT(liveStates(), states, kWait);
  CallsFixture::settle();
  // The phone window's own Return, pressed and released there, still opens its entry.
  QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(phone.NumberEntryShowing(), kWait);
  if (digitEntry) delete other.data();
}

void TestCallsSimulator::consultCompletedAndCancelled_data() {
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("request");
  QTest::newRow("complete") << int(CallControl::Complete) << "CompleteConsult";
  QTest::newRow("cancel") << int(CallControl::Cancel) << "CancelConsult";
}

void TestCallsSimulator::consultCompletedAndCancelled() {
  QFETCH(int, control);
  QFETCH(QString, request);
  PhoneWindow window;
  window.showWindow();
  QVERIFY(ringingCall());
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, CallControl::Answer), kWait);
  controlButton(&window, CallControl::Answer)->click();
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, CallControl::Consult), kWait);
  controlButton(&window, CallControl::Consult)->click();
  QLineEdit *field = window.NumberEntryView()->TextEntryField();
  field->setText(QStringLiteral("202"));
  QTest::keyClick(field, Qt::Key_Return);
  QVERIFY(server().waitForLog(QStringLiteral("evt ConnectionEvent 202"), kWait));
  QCOMPARE(server().answer(QStringLiteral("202")), QString());
  // The shown call is the held one; the consult made from it offers Complete and Cancel.
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, CallControl(control)), kWait);
  QVERIFY(!controlButton(&window, CallControl::Unhold));
  controlButton(&window, CallControl(control))->click();
  QVERIFY(server().waitForLog(QStringLiteral("req c"), kWait));
  QTRY_VERIFY_WITH_TIMEOUT(callRequests(server()).contains(request), kWait);
  if (request == QLatin1String("CompleteConsult"))
    QTRY_VERIFY_WITH_TIMEOUT(session()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
  else
    QTRY_COMPARE_WITH_TIMEOUT(session()->Connections()->GetCopyOfEntities().size(), 1, kWait);
  QCOMPARE(callRequests(server()), (QStringList{"Answer", "Consult Number=202", request}));
}

void TestCallsSimulator::previewCompletesTheConsult() {
  PreviewWindowHandler handler;
  handler.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); });
  const ConnectionPtr first = ringingCall();
  QVERIFY(first);
  first->Answer();
  QTRY_COMPARE_WITH_TIMEOUT(first->State(), int(ConnectionConnected), kWait);
  first->Consult(QStringLiteral("202"));
  QVERIFY(server().waitForLog(QStringLiteral("evt ConnectionEvent 202"), kWait));
  QCOMPARE(server().answer(QStringLiteral("202")), QString());
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 2, kWait);
  AltPreviewWindow *consult = handler.PreviewFor(session()->ConsultCache().value(first->ID()).toString());
  QTRY_VERIFY_WITH_TIMEOUT((consult = handler.PreviewFor(session()->ConsultCache().value(first->ID()).toString())), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(consult, CallControl::Complete), kWait);
  controlButton(consult, CallControl::Complete)->click();
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 0, kWait);
  QCOMPARE(callRequests(server()), (QStringList{"Answer", "Consult Number=202", "CompleteConsult"}));
}

// The ringing action "ShowContactLocal": the caller's entry of the shared
// address book opens in a contact form once for the call, however many
// result sets arrive.
void TestCallsSimulator::showContactLocalOpensTheEntryOnce() {
  BackgroundHandler::SharedHandler()->GetUserDefaults()->setObject(SettingsKey::OnRingingEvent,
                                                                   QStringLiteral("ShowContactLocal"));
  CallsFixture::RecordingOpener opener;
  WindowOpener::Install(&opener);
  PreviewWindowHandler handler;
  QVERIFY(ringingCall());
  QTRY_COMPARE_WITH_TIMEOUT(handler.PreviewWindows().size(), 1, kWait);
  AltPreviewWindow *preview = handler.PreviewWindows().first();
  QTRY_COMPARE_WITH_TIMEOUT(opener.opened().size(), 1, kWait);
  QSignalSpy arrived(preview, &AltPreviewWindow::contactsArrived);
  BackgroundHandler::SharedHandler()->ContactSearchRequest();  // every window searches again
  QVERIFY(arrived.wait(kWait));
  WindowOpener::Install(nullptr);
  const auto opened = opener.opened();
  QCOMPARE(opened.size(), 1);
  QCOMPARE(opened.first().contact->ContactStr(), QStringLiteral("Olivia Grant"));
  QVERIFY(!opened.first().newContact);
}

// What a number entry of each type sends, with a connected call shown.
void TestCallsSimulator::numberEntryTargets_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("request");  // "" = nothing is sent
  QTest::newRow("transfer") << int(EntryTransfer) << "203" << "Transfer Number=203";
  QTest::newRow("consult") << int(EntryConsult) << "203" << "Consult Number=203";
  QTest::newRow("digits") << int(EntrySendDigits) << "12#" << "SendDigits Digits=12#";
  QTest::newRow("make call") << int(EntryMakeCall) << "203" << "MakeCall Number=203";
  QTest::newRow("pickup of a known extension") << int(EntryPickup) << "202" << "Pickup Target=202";
  QTest::newRow("pickup of an unknown one") << int(EntryPickup) << "999" << "";
  QTest::newRow("no action") << int(EntryNone) << "203" << "";
  QTest::newRow("type 5") << 5 << "203" << "";
  QTest::newRow("empty text") << int(EntryTransfer) << "" << "";
}

void TestCallsSimulator::numberEntryTargets() {
  QFETCH(int, type);
  QFETCH(QString, text);
  QFETCH(QString, request);
  PhoneWindow window;
  window.showWindow();
  QVERIFY(ringingCall());
  QTRY_VERIFY_WITH_TIMEOUT(controlButton(&window, CallControl::Answer), kWait);
  controlButton(&window, CallControl::Answer)->click();
  QTRY_COMPARE_WITH_TIMEOUT(window.ActiveConnection()->State(), int(ConnectionConnected), kWait);
  window.OpenNumberEntryWindow(type);
  QLineEdit *field = window.NumberEntryView()->TextEntryField();
  field->setText(text);
  QTest::keyClick(field, Qt::Key_Return);
  // A request that follows (or not) is seen after a ping of the connection.
  session()->localDevice()->SetDND(false);
  QVERIFY(server().waitForLog(QStringLiteral("SetDND"), kWait));
  QStringList expected{"Answer"};
  if (!request.isEmpty()) expected << request;
  QCOMPARE(callRequests(server()), expected);
}

QTEST_MAIN(TestCallsSimulator)
#include "tst_calls_simulator.moc"
