// Dialling from the call windows while the session is down or the server
// refuses, against the simulator in this process.
//
// - The make-call window: a call that was not made keeps the window open
//   with the number and says why; nothing reaches the server then or
//   later; once the login is back the same click dials once and closes the
//   window. A refusal of the server is shown the same way.
// - A digit entry whose try failed while the session was down drops its
//   "not done" line once the login is back and its button can act again.
// - A greyed phone-window button tells why on hover, also while another
//   window is active: the pointer resting on it shows the reason.
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolTip>
#include <QtTest>

#include "CallsFixture.h"
#include "calls/DigitEntryWindow.h"
#include "calls/MakeCallWindow.h"
#include "calls/PhoneWindow.h"
#include "calls/PhoneWindowNumberEntryView.h"
#include "telephony/SessionStatus.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/ThreeDeskOffice.h"
#include "widgets/NSButton_Identifier.h"

using SessionDown::Way;

namespace {
constexpr int kWait = 15000;
const QString kCaller = QStringLiteral("01632960144");
const QString kDialled = QStringLiteral("01632960187");

// The MakeCall requests the server received for the number.
int makeCalls(TelSim::TelSimServer &server, const QString &number) {
  return SessionDown::count(server.log(),
                            QRegularExpression(QStringLiteral("req \\S+ MakeCall .*Number=%1").arg(number)));
}

QLineEdit *numberField(MakeCallWindow &w) { return w.findChild<QLineEdit *>(QStringLiteral("NumberTextField")); }
QPushButton *callButton(MakeCallWindow &w) { return w.findChild<QPushButton *>(QStringLiteral("CallButton")); }

NSButton_Identifier *controlButton(PhoneWindow &window, CallControl control) {
  for (NSButton_Identifier *b : window.Buttons())
    if (b->property("callControl").isValid() && b->property("callControl").toInt() == int(control)) return b;
  return nullptr;
}
}  // namespace

class TestCallsDiallingDown : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { qputenv("ORVALLE_RECONNECT_MS", "100"); }
  void init();
  void cleanup();
  void makeCallWindowWhileDown_data();
  void makeCallWindowWhileDown();
  void makeCallWindowAnswersLate();
  void secondDialWhileOverdue_data();
  void secondDialWhileOverdue();
  void dialLostWhileOverdue_data();
  void dialLostWhileOverdue();
  void makeCallWindowRefused_data();
  void makeCallWindowRefused();
  void digitEntryDropsItsNoticeWhenTheLoginReturns_data();
  void digitEntryDropsItsNoticeWhenTheLoginReturns();
  void greyedButtonTellsWhyInAnInactiveWindow();

private:
  std::unique_ptr<SessionDown::Fixture> fixture_;
  TelSim::TelSimServer &server() { return fixture_->server(); }
};

void TestCallsDiallingDown::init() {
  CallsFixture::freshStart(false);
  fixture_ = std::make_unique<SessionDown::Fixture>(threeDeskOffice(), SessionDown::Login{"reception", "demo", "201"});
  QString why;
  QVERIFY2(fixture_->start(&why), qPrintable(why));
  server().clearLog();
}

void TestCallsDiallingDown::cleanup() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (qobject_cast<DigitEntryWindow *>(w)) w->close();
  fixture_->stop();
  fixture_.reset();
  CallsFixture::settle();
}

void TestCallsDiallingDown::makeCallWindowWhileDown_data() { SESSION_DOWN_ROWS(); }

void TestCallsDiallingDown::makeCallWindowWhileDown() {
  QFETCH(Way, way);
  MakeCallWindow w;
  w.showWindow();
  w.setNumberText(kDialled);
  QString why;
  QVERIFY2(fixture_->down(way, &why), qPrintable(why));

  // The user presses Return in the field: the window stays with the number
  // and says why no call was made.
  QSignalSpy answered(&w, &MakeCallWindow::answered);
  QTest::keyClick(numberField(w), Qt::Key_Return);
  QVERIFY(answered.wait(kWait));
  QVERIFY(w.isVisible());
  QCOMPARE(w.NumberText(), kDialled);
  QVERIFY2(w.Notice().startsWith(QStringLiteral("Make Call not done: ")), qPrintable(w.Notice()));
  QVERIFY2(w.Notice().size() > QStringLiteral("Make Call not done: ").size(), qPrintable(w.Notice()));

  // Back: nothing was sent then, nor later; the same click dials once and
  // closes the window.
  QVERIFY2(fixture_->back(way, &why), qPrintable(why));
  QCOMPARE(makeCalls(server(), kDialled), 0);
  QVERIFY(w.isVisible());
  // The line of the down time goes; the number stays.
  QTRY_COMPARE_WITH_TIMEOUT(w.Notice(), QString(), kWait);
  QCOMPARE(w.NumberText(), kDialled);
  callButton(w)->click();
  QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), kWait);
  QCOMPARE(w.NumberText(), QString());
  QCOMPARE(w.Notice(), QString());
  QCOMPARE(makeCalls(server(), kDialled), 1);
}

void TestCallsDiallingDown::makeCallWindowAnswersLate() {
  MakeCallWindow w;
  w.showWindow();
  w.setNumberText(kDialled);
  QString why;
  QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
  QSignalSpy answered(&w, &MakeCallWindow::answered);
  callButton(w)->click();
  // Overdue: it may have been made; never "not done"; the number stays.
  QVERIFY(answered.wait(kWait));
  QCOMPARE(w.Notice(), QStringLiteral("Make Call not confirmed: it may have been done"));
  QVERIFY(w.isVisible());
  QCOMPARE(w.NumberText(), kDialled);
  QCOMPARE(makeCalls(server(), kDialled), 1);
  // A second click while the answer is awaited dials nothing more.
  callButton(w)->click();
  QTest::keyClick(numberField(w), Qt::Key_Return);
  // The answer comes: the call was made; the window closes, once.
  QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
  QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), kWait);
  QCOMPARE(w.NumberText(), QString());
  QCOMPARE(w.Notice(), QString());
  QCOMPARE(makeCalls(server(), kDialled), 1);
  QTRY_COMPARE_WITH_TIMEOUT(CallsFixture::session()->Connections()->GetCopyOfEntities().size(), 1, kWait);
}

namespace {
// How the user tries the same number a second time.
enum class Again { MakeCallClick, MakeCallReturn, PhoneEntryReturn, PhoneEntryReopened };
}  // namespace
Q_DECLARE_METATYPE(Again)

// A second try of the same number while the first dial is overdue (the
// user was told it may have been made): nothing more reaches the server,
// the place says why; after the late answer one call, and the place shows
// it was made (the make-call window closes, the entry closes).
void TestCallsDiallingDown::secondDialWhileOverdue_data() {
  QTest::addColumn<Again>("again");
  QTest::newRow("make-call window, Call clicked again") << Again::MakeCallClick;
  QTest::newRow("make-call window, Return again") << Again::MakeCallReturn;
  QTest::newRow("phone window's Make Call entry, Return again") << Again::PhoneEntryReturn;
  QTest::newRow("phone window's Make Call entry, closed, opened and Return") << Again::PhoneEntryReopened;
}

void TestCallsDiallingDown::secondDialWhileOverdue() {
  QFETCH(Again, again);
  const bool phone = again == Again::PhoneEntryReturn || again == Again::PhoneEntryReopened;
  const QString notAgain = QStringLiteral("Make Call not sent again: the call to %1 is still on its way").arg(kDialled);
  QString why;
  QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
  MakeCallWindow makeCall;
  PhoneWindow window;
  QLineEdit *field = nullptr;
  const auto openEntry = [&] {
    controlButton(window, CallControl::MakeCall)->click();
    QVERIFY(window.NumberEntryShowing());
    field = window.NumberEntryView()->TextEntryField();
    QTest::keyClicks(field, kDialled);
  };
  if (phone) {
    window.showWindow();
    QTRY_VERIFY_WITH_TIMEOUT(controlButton(window, CallControl::MakeCall), kWait);
    openEntry();
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(window.Notice(), QStringLiteral("Make Call not confirmed: it may have been done"), kWait);
    // The entry stays with the number while the answer is awaited.
    QVERIFY(window.NumberEntryShowing());
    QCOMPARE(window.NumberEntryView()->Text(), kDialled);
  } else {
    makeCall.showWindow();
    makeCall.setNumberText(kDialled);
    callButton(makeCall)->click();
    QTRY_COMPARE_WITH_TIMEOUT(makeCall.Notice(), QStringLiteral("Make Call not confirmed: it may have been done"), kWait);
    // The Call button is off while the number is on its way.
    QVERIFY(!callButton(makeCall)->isEnabled());
  }
  QCOMPARE(makeCalls(server(), kDialled), 1);

  switch (again) {
  case Again::MakeCallClick: QTest::mouseClick(callButton(makeCall), Qt::LeftButton); break;
  case Again::MakeCallReturn: QTest::keyClick(numberField(makeCall), Qt::Key_Return); break;
  case Again::PhoneEntryReturn: QTest::keyClick(field, Qt::Key_Return); break;
  case Again::PhoneEntryReopened:
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!window.NumberEntryShowing());
    openEntry();
    QTest::keyClick(field, Qt::Key_Return);
    break;
  }
  // Said where the user tried (a click on the greyed button does nothing).
  if (again != Again::MakeCallClick) QCOMPARE(phone ? window.Notice() : makeCall.Notice(), notAgain);
  // The request that was sent first still has its answer to come.
  QVERIFY(server().heldCount() >= 1);
  QCOMPARE(makeCalls(server(), kDialled), 1);

  QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
  QTRY_COMPARE_WITH_TIMEOUT(CallsFixture::session()->Connections()->GetCopyOfEntities().size(), 1, kWait);
  if (phone) {
    QTRY_COMPARE_WITH_TIMEOUT(window.Notice(), QString(), kWait);
    if (again == Again::PhoneEntryReturn) QTRY_VERIFY_WITH_TIMEOUT(!window.NumberEntryShowing(), kWait);
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(!makeCall.isVisible(), kWait);
    QCOMPARE(makeCall.Notice(), QString());
    QVERIFY(callButton(makeCall)->isEnabled());
  }
  QCOMPARE(makeCalls(server(), kDialled), 1);
  QCOMPARE(server().liveLegs(QStringLiteral("201")).size(), 1);
}

// The connection is lost while a dial's answer is late: the call may have
// been made, and the place says so as it did while late, never "not done";
// the number stays. The login back, the line goes.
void TestCallsDiallingDown::dialLostWhileOverdue_data() {
  QTest::addColumn<bool>("phone");
  QTest::newRow("make-call window") << false;
  QTest::newRow("phone window's Make Call entry") << true;
}

void TestCallsDiallingDown::dialLostWhileOverdue() {
  QFETCH(bool, phone);
  const QString notConfirmed = QStringLiteral("Make Call not confirmed: it may have been done");
  QString why;
  QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
  MakeCallWindow makeCall;
  PhoneWindow window;
  const auto notice = [&] { return phone ? window.Notice() : makeCall.Notice(); };
  if (phone) {
    window.showWindow();
    QTRY_VERIFY_WITH_TIMEOUT(controlButton(window, CallControl::MakeCall), kWait);
    controlButton(window, CallControl::MakeCall)->click();
    QVERIFY(window.NumberEntryShowing());
    QTest::keyClicks(window.NumberEntryView()->TextEntryField(), kDialled);
    QTest::keyClick(window.NumberEntryView()->TextEntryField(), Qt::Key_Return);
  } else {
    makeCall.showWindow();
    makeCall.setNumberText(kDialled);
    callButton(makeCall)->click();
  }
  QTRY_COMPARE_WITH_TIMEOUT(notice(), notConfirmed, kWait);
  QCOMPARE(makeCalls(server(), kDialled), 1);

  // The server goes with the dial unanswered, and stays away meanwhile.
  QVERIFY2(fixture_->down(Way::ServerStopped, &why), qPrintable(why));
  CallsFixture::settle();
  QCOMPARE(notice(), notConfirmed);
  if (phone) {
    QVERIFY(window.NumberEntryShowing());
    QCOMPARE(window.NumberEntryView()->Text(), kDialled);
  } else {
    QVERIFY(makeCall.isVisible());
    QCOMPARE(makeCall.NumberText(), kDialled);
  }
  QVERIFY2(fixture_->back(Way::ServerStopped, &why), qPrintable(why));
  QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
  QTRY_COMPARE_WITH_TIMEOUT(notice(), QString(), kWait);
}

void TestCallsDiallingDown::makeCallWindowRefused_data() {
  QTest::addColumn<QString>("reason");
  QTest::newRow("barred number") << QStringLiteral("Number barred");
  QTest::newRow("no reason given") << QString();
}

void TestCallsDiallingDown::makeCallWindowRefused() {
  QFETCH(QString, reason);
  QCOMPARE(server().command(QStringLiteral("refuse MakeCall %1").arg(reason)).left(2), QStringLiteral("ok"));
  MakeCallWindow w;
  w.showWindow();
  w.setNumberText(kDialled);
  QSignalSpy answered(&w, &MakeCallWindow::answered);
  callButton(w)->click();
  QVERIFY(answered.wait(kWait));
  QCOMPARE(makeCalls(server(), kDialled), 1);
  QVERIFY(w.isVisible());
  QCOMPARE(w.NumberText(), kDialled);
  QVERIFY2(w.Notice().startsWith(QStringLiteral("Make Call not done: ")), qPrintable(w.Notice()));
  if (!reason.isEmpty()) QVERIFY2(w.Notice().contains(reason), qPrintable(w.Notice()));
  // No call came of it.
  QCOMPARE(CallsFixture::session()->Connections()->GetCopyOfEntities().size(), 0);
}

void TestCallsDiallingDown::digitEntryDropsItsNoticeWhenTheLoginReturns_data() {
  QTest::addColumn<Way>("way");
  // A restarted simulator has no such call any more: the entry says that
  // instead (the session-down table covers it).
  for (Way w : {Way::ServerStopped, Way::LoginRefused, Way::SaveWithServerStopped})
    QTest::newRow(SessionDown::nameOf(w)) << w;
}

void TestCallsDiallingDown::digitEntryDropsItsNoticeWhenTheLoginReturns() {
  QFETCH(Way, way);
  QCOMPARE(server().call(kCaller, QStringLiteral("201")), QString());
  ConnectionPtr call;
  QVERIFY(QTest::qWaitFor([&] {
    for (const ConnectionPtr &leg : CallsFixture::session()->Connections()->GetCopyOfEntities())
      if (leg->State() == ConnectionRinging) call = leg;
    return bool(call);
  }, kWait));
  QCOMPARE(server().answer(QStringLiteral("201")), QString());
  QTRY_COMPARE_WITH_TIMEOUT(call->State(), int(ConnectionConnected), kWait);

  QPointer<DigitEntryWindow> entry = new DigitEntryWindow(call, EntrySendDigits);
  entry->showWindow();
  entry->setEntryText(QStringLiteral("12#"));
  QString why;
  QVERIFY2(fixture_->down(way, &why), qPrintable(why));
  QTRY_VERIFY_WITH_TIMEOUT(!entry->ButtonEnabled(), kWait);
  // Return in the entry while down: not done, and why.
  QSignalSpy answered(entry.data(), &DigitEntryWindow::answered);
  entry->ButtonClick();
  QVERIFY(answered.count() > 0 || answered.wait(kWait));
  QVERIFY2(entry->Notice().contains(QStringLiteral("not done")), qPrintable(entry->Notice()));

  QVERIFY2(fixture_->back(way, &why), qPrintable(why));
  QTRY_VERIFY_WITH_TIMEOUT(entry && entry->ButtonEnabled(), kWait);
  // The button can act: the line of the down time is gone, the text stays.
  QCOMPARE(entry->Notice(), QString());
  QCOMPARE(entry->EntryText(), QStringLiteral("12#"));
  QVERIFY(entry->isVisible());
  QCOMPARE(SessionDown::count(server().log(), QRegularExpression(QStringLiteral("req \\S+ SendDigits "))), 0);
}

void TestCallsDiallingDown::greyedButtonTellsWhyInAnInactiveWindow() {
  PhoneWindow phone;
  phone.showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&phone));
  QString why;
  QVERIFY2(fixture_->down(Way::ServerStopped, &why), qPrintable(why));
  NSButton_Identifier *button = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT((button = controlButton(phone, CallControl::MakeCall)) && !button->isEnabled(), kWait);
  const QString tip = button->toolTip();
  QVERIFY2(tip.contains(SessionStatus::shared()->reason()), qPrintable(tip));

  // Another window is the active one, away from the phone window.
  QWidget other;
  other.setGeometry(phone.frameGeometry().right() + 200, phone.frameGeometry().bottom() + 200, 200, 100);
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other));
  QVERIFY(!phone.isActiveWindow());
  // The pointer comes to rest on the greyed button, as the window system
  // tells it: the hover text shown is the reason.
  QToolTip::hideText();
  QWindow *handle = phone.windowHandle();
  QVERIFY(handle);
  const QPoint at = button->mapTo(&phone, button->rect().center());
  QTest::mouseMove(handle, at - QPoint(4, 0));
  QTest::mouseMove(handle, at);
  QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), kWait);
  // (The reason follows the session's attempts: refused after closed.)
  const QString shown = QToolTip::text();
  QCOMPARE(shown, button->toolTip());
  QVERIFY2(shown.startsWith(button->text() + QStringLiteral(": ")) && shown.contains(SessionStatus::shared()->reason()),
           qPrintable(shown));
  // To look at it (on a desktop): ORVALLE_SHOW_MS keeps it up.
  if (const int ms = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS")) QTest::qWait(ms);
  QToolTip::hideText();
}

QTEST_MAIN(TestCallsDiallingDown)
#include "tst_calls_dialling_down.moc"
