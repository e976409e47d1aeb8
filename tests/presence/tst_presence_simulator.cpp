// The presence window against the telephony simulator in this process: the
// demo-like office logs in, a scripted call changes the right row, and the
// window's dialling, forward menu, forward-all window, availability and
// absence text reach the server; the 1000-entry confirmation records the
// view actually applied.
#include <QAction>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "PresenceFixture.h"
#include "ZEZeda/GeneralHelpers.h"
#include "Translations/Translations.h"
#include "presence/ForwardLocationWindow.h"
#include "presence/PresenceOutlineView.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/PresenceWindow.h"
#include "telsim/TelSimServer.h"
#include "tests/common/SessionLoggedIn.h"
#include "ui_PresenceWindow.h"

using PresenceFixture::session;

namespace {

// Upper limit in milliseconds for the polling checks. QTRY macros return as soon as their
// condition holds, so the ten seconds are used up only when something fails.
constexpr int kWait = 10000;

// Builds the scenario most tests start from: five devices in two departments, plus one with
// neither department nor user. An empty features argument leaves the fixture's own Features entry
// untouched, so a test that wants fewer features has to pass a shorter list, not an empty one.
QJsonObject office(const QJsonArray &features = {}) {
  QJsonArray devices;
  const char *rows[][3] = {{"201", "Reception", "Reception"}, {"202", "Maya Okafor", "Reception"},
                           {"204", "Priya Raman", "Sales"},   {"205", "Jonas Weber", "Sales"},
                           {"301", "Lab Bench", ""}};
  for (const auto &r : rows) {
    QJsonObject d{{"ShortName", r[0]}, {"Name", r[1]}};
    // Tests the first character, so the "" of 301 leaves the Department key out altogether instead
    // of sending an empty text.
    if (*r[2]) d.insert("Department", r[2]);
    // Extension 205 belongs to user U205, the ID rowSelectionDescribesTheRow looks up; 301 stays a
    // telephone without a user.
    if (QLatin1String(r[0]) != QLatin1String("301")) d.insert("UserId", QStringLiteral("U%1").arg(r[0]));
    devices.append(d);
  }
  QJsonObject s = PresenceFixture::receptionOffice(devices);
  if (!features.isEmpty()) s.insert("Features", features);
  return s;
}

// Counts the reconnects the window asks for.
struct ReconnectCounter : ServerReconnectDelegate {
  // The counter is a member of the test object, which lives through all test functions, so init()
  // has to set it back to zero.
  int count = 0;
  void ServerReconnect() override { ++count; }
};

using TestSession::loggedIn;

}  // namespace

// Each test function gets its own server thread, session and window. The order is init(), start()
// to log in against a scenario, openWindow() to build the view on the logged-in session, then
// cleanup(). Tests drive the window through its widgets or slots and check the effect in one of
// three places: the simulator's request log, the session's device objects, or the model and
// labels. Replies come back through the event loop, so results that depend on the server are
// polled with QTRY rather than compared at once.
class TestPresenceSimulator : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void scriptedCallChangesTheRightRow();
  void returnInTheSearchField_data();
  void returnInTheSearchField();
  void forwardMenu_data();
  void forwardMenu();
  void forwardAllNeedsADestination();
  void availabilityAndAbsenceTextReachTheServer();
  void rowSelectionDescribesTheRow();
  void ownExtensionAreaReusesItsImages();
  void viewChoiceIsRecordedAfterTheAlert();
  void notLoggedInShowsWhyAndNoCurrentStates_data();
  void notLoggedInShowsWhyAndNoCurrentStates();
  void stateWordsReadInTheLanguage_data();
  void stateWordsReadInTheLanguage();

private:
  void start(const QJsonObject &scenario, const QString &user, const QString &password, const QString &ext);
  PresenceWindow *openWindow();
  std::unique_ptr<TelSim::TelSimThread> sim_;
  std::unique_ptr<PresenceWindow> window_;
  ReconnectCounter reconnects_;
};

// The handler is given a plain pointer to a member, which stays valid for the whole run because
// the test object outlives every test function.
void TestPresenceSimulator::init() {
  PresenceFixture::freshStart();
  reconnects_.count = 0;
  BackgroundHandler::SharedHandler()->SetServerReconnectDelegate(&reconnects_);
}

// The order matters: the window goes first because it shows the session's data, then the session
// disconnects while the server is still running, and the server stops last. Resetting the shared
// session keeps one test's login and devices out of the next.
void TestPresenceSimulator::cleanup() {
  window_.reset();
  session()->DisconnectSession();
  Session::ResetSharedSession();
  sim_.reset();
}

// Starts a simulator with the scenario, logs the shared session in and returns only when the login
// is complete or the wait has run out. It runs before a window exists, so the window opens on a
// session that already has a user.
void TestPresenceSimulator::start(const QJsonObject &scenario, const QString &user, const QString &password,
                                  const QString &ext) {
  sim_ = std::make_unique<TelSim::TelSimThread>(scenario);
  QVERIFY2(sim_->ok(), qPrintable(sim_->error()));
  // The port is read back from the running server instead of being fixed here, so the client
  // connects to wherever this simulator listens.
  session()->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim_)->port()), user, password, ext, false, 2);
  QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), kWait);
}


// window_ keeps ownership; the returned pointer is good until cleanup() or the next window
// replaces it.
PresenceWindow *TestPresenceSimulator::openWindow() {
  window_.reset(new PresenceWindow());
  // Set before awakeFromNib(), because that call applies the saved view and may already ask.
  // Answering yes keeps a confirmation from holding up tests that are not about it.
  window_->setConfirmTooMany([](int) { return true; });
  window_->awakeFromNib();
  window_->showWindow();
  return window_.get();
}

// Shows that a state change is applied to one row in place. It uses 204 as the called telephone
// and 205, in the same department, as the control that must stay as it was.
void TestPresenceSimulator::scriptedCallChangesTheRightRow() {
  start(office(), "reception", "demo", "201");
  PresenceWindow *w = openWindow();
  PresenceOutlineViewModel *model = w->DataModel();
  // Being logged in does not yet mean that the list is filled; the index becomes valid once the
  // device has a row.
  QTRY_VERIFY_WITH_TIMEOUT(model->indexForDevice(session()->Devices()->DeviceWithShortname("204")).isValid(), kWait);
  const DevicePtr d204 = session()->Devices()->DeviceWithShortname("204");
  const int stateColumn = PresenceColumns::forIdentifier("STATE");
  const DevicePtr d205 = session()->Devices()->DeviceWithShortname("205");
  const QString idle = model->data(model->indexForDevice(d205, stateColumn)).toString();
  // The spies start after the row exists, so signals from filling the list before this point are
  // not counted.
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  QElapsedTimer clock;
  clock.start();
  // The simulator's commands give back a text, and these tests take an empty one as success.
  // Comparing it shows any other text in the failure message.
  QCOMPARE((*sim_)->call("01632960123", "204"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(model->data(model->indexForDevice(d204, stateColumn)).toString(),
                            StringFromDeviceState(DeviceStateRinging), kWait);
  qInfo("ringing shown after %lld ms", static_cast<long long>(clock.elapsed()));
  // A reload of the whole list would show the same word in the cell; the reset count tells an
  // update in place from a rebuild.
  QCOMPARE(reset.count(), 0);
  // Only that row changed.
  const QModelIndex row = model->indexForDevice(d204);
  // Row numbers count within their parent, so the same number can occur in several departments.
  // Both the device and the row are compared to pin the change to 204.
  for (const QList<QVariant> &args : std::as_const(changed)) {
    const QModelIndex from = args.at(0).value<QModelIndex>();
    QCOMPARE(model->deviceAt(from), d204);
    QCOMPARE(from.row(), row.row());
  }
  // With no signals at all the loop above would pass without checking anything.
  QVERIFY(!changed.isEmpty());
  QCOMPARE(model->data(model->indexForDevice(d205, stateColumn)).toString(), idle);
}

void TestPresenceSimulator::returnInTheSearchField_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("dialled");  // "" when nothing is dialled
  QTest::newRow("digits among words") << "Room 1234" << "1234";
  // The letter is dropped and 123 is left, three characters, which is searched. The "12,3" row
  // below keeps its comma, so four characters are left and it is dialled.
  QTest::newRow("too few digits searches") << "12a3" << "";
  // Blanks and brackets are dropped, but the plus stays because it is part of the number.
  QTest::newRow("plus and digits only") << "+44 (20) 7946" << "+44207946";
  QTest::newRow("comma kept") << "12,3" << "12,3";
  QTest::newRow("empty searches") << "" << "";
}

// Types into the search field and presses Return, then checks which of the two actions followed.
// The log is cleared after login and opening, so requests from those steps can neither satisfy nor
// spoil the checks.
void TestPresenceSimulator::returnInTheSearchField() {
  QFETCH(QString, typed);
  QFETCH(QString, dialled);
  start(office(), "reception", "demo", "201");
  PresenceWindow *w = openWindow();
  QLineEdit *field = w->ui()->SearchField;
  (*sim_)->clearLog();
  field->setText(typed);
  QTest::keyClick(field, Qt::Key_Return);
  if (dialled.isEmpty()) {
    QCOMPARE(field->text(), typed);
    QTRY_COMPARE(w->DataModel()->SearchTerms(), typed);
    // A search, not a call: a later request arrives, no MakeCall before it.
    w->AvailabilityItemClick("Away");
    QVERIFY((*sim_)->waitForLog(QStringLiteral("SetAvailability"), kWait));
    QVERIFY(!(*sim_)->log().join('\n').contains(QLatin1String("MakeCall")));
  } else {
    // The number is escaped because the plus in +44207946 would otherwise be a regular expression
    // operator. The blank or line end after it stops 1234 from matching a longer number such as
    // 12345.
    const QString pattern = QStringLiteral("req \\S+ MakeCall .*Number=%1(\\s|$)").arg(QRegularExpression::escape(dialled));
    QVERIFY2((*sim_)->waitForLog(QRegularExpression(pattern), kWait), qPrintable((*sim_)->log().join('\n')));
    // The field empties once the call is made; a number the server refused
    // stays, with why.
    QTRY_VERIFY_WITH_TIMEOUT(field->text().isEmpty() || !w->RequestNotice().isEmpty(), kWait);
    // Exactly two outcomes pass: an emptied field without a notice, or a kept number with one. A
    // kept number without a reason fails, and so does an emptied field with a notice.
    QCOMPARE(field->text().isEmpty(), w->RequestNotice().isEmpty());
  }
}

// The entries depend on the own device's state. Active forwarding offers only its cancellation,
// even with Do Not Disturb on as well; Do Not Disturb alone offers only its own. Without the
// Features feature just the availability submenu is left.
void TestPresenceSimulator::forwardMenu_data() {
  QTest::addColumn<QString>("forward");
  QTest::addColumn<bool>("dnd");
  QTest::addColumn<bool>("features");
  QTest::addColumn<QStringList>("items");
  QTest::newRow("nothing set") << "" << false << true
                               << QStringList{"Availability", "Set forward all", "Set Do Not Disturb"};
  QTest::newRow("forwarding and dnd") << "2001" << true << true << QStringList{"Availability", "Cancel forward"};
  QTest::newRow("dnd") << "" << true << true << QStringList{"Availability", "Cancel Do Not Disturb"};
  QTest::newRow("no features") << "" << false << false << QStringList{"Availability"};
}

// Puts the own device into the row's state, compares the menu's titles in order, then triggers one
// entry and waits for the state to flip.
void TestPresenceSimulator::forwardMenu() {
  QFETCH(QString, forward);
  QFETCH(bool, dnd);
  QFETCH(bool, features);
  QFETCH(QStringList, items);
  // Presence is in both lists, so the last row removes only the telephone features and must still
  // show the availability entry.
  start(office(features ? QJsonArray{"Presence", "Features"} : QJsonArray{"Presence"}), "reception", "demo", "201");
  if (!forward.isEmpty()) QCOMPARE((*sim_)->setForward("201", forward), QString());
  if (dnd) QCOMPARE((*sim_)->setDND("201", true), QString());
  const DevicePtr local = session()->localDevice();
  // Both states are compared with the wanted value, so the wait also covers the row where nothing
  // is set. The menu below is built once from these states and has to see the final ones.
  QTRY_VERIFY_WITH_TIMEOUT(PresenceWindow::Forwards(local->ForwardState()) == !forward.isEmpty() &&
                               local->DNDState() == dnd,
                           kWait);
  PresenceWindow *w = openWindow();
  QMenu *menu = w->BuildForwardMenu();
  QVERIFY(menu);
  QStringList titles;
  for (QAction *a : menu->actions()) titles << a->text();
  QCOMPARE(titles, items);
  // The first entry has to be a submenu with something in it; the title alone would not show that.
  QVERIFY(menu->actions().first()->menu());
  QVERIFY(!menu->actions().first()->menu()->actions().isEmpty());
  // Cancel forward sends the empty destination, which clears forwarding.
  if (!forward.isEmpty()) {
    menu->actions().at(1)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!PresenceWindow::Forwards(local->ForwardState()), kWait);
  } else if (dnd) {
    // The title check above fixed the positions: without forwarding, entry 1 is "Cancel Do Not
    // Disturb".
    menu->actions().at(1)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!local->DNDState(), kWait);
  } else if (features) {
    menu->actions().at(2)->trigger();  // Set Do Not Disturb
    QTRY_VERIFY_WITH_TIMEOUT(local->DNDState(), kWait);
  }
}

// Follows the forward-all window from opening to closing: it refuses a missing destination, sends
// a real one, and closes by itself while the main window's button takes over the new destination.
void TestPresenceSimulator::forwardAllNeedsADestination() {
  start(office(), "reception", "demo", "201");
  PresenceWindow *w = openWindow();
  QMenu *menu = w->BuildForwardMenu();
  menu->actions().at(1)->trigger();  // Set forward all
  ForwardLocationWindow *fw = w->ForwardWindow();
  QVERIFY(fw);
  QTRY_VERIFY(fw->isVisible());
  // Empty or blank: Set is disabled, so forwarding cannot be cancelled by it.
  QVERIFY(!fw->SetButton()->isEnabled());
  QTest::keyClicks(fw->ForwardLocationBox(), "   ");
  QVERIFY(!fw->SetButton()->isEnabled());
  // Calls the slot directly, past the disabled button, so the slot's own handling of a blank
  // destination is tested too. The window staying open shows that nothing was accepted.
  fw->SetForwardBtnClick();
  QVERIFY(fw->isVisible());
  // Replaces the three blanks typed before; key clicks would have been appended to them.
  fw->ForwardLocationBox()->setText("2001");
  QVERIFY(fw->SetButton()->isEnabled());
  QTest::mouseClick(fw->SetButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(session()->localDevice()->ForwardState(), QStringLiteral("2001"), kWait);
  // Closed once the server has answered.
  QTRY_VERIFY_WITH_TIMEOUT(!fw->isVisible(), kWait);
  // The forward button now tells where calls go.
  QTRY_COMPARE_WITH_TIMEOUT(w->ui()->MainForwardMenuBtn->toolTip(), QStringLiteral("Forward to 2001"), kWait);
}

void TestPresenceSimulator::availabilityAndAbsenceTextReachTheServer() {
  start(office(), "reception", "demo", "201");
  PresenceWindow *w = openWindow();
  QMenu *menu = w->BuildForwardMenu();
  QMenu *availability = menu->actions().first()->menu();
  // value(1) gives a null pointer when the submenu has fewer than two entries, so the next line
  // fails the test instead of reading past the end.
  QAction *item = availability->actions().value(1);
  QVERIFY(item);
  // The request is matched against the name kept in the action's data, not against the title the
  // user reads.
  const QString name = item->data().toString();
  (*sim_)->clearLog();
  item->trigger();
  QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ SetAvailability .*%1").arg(name)), kWait));

  QLineEdit *box = w->ui()->MainUserStatusBox;
  box->setFocus();
  QTest::keyClicks(box, "Back at three");
  QVERIFY(w->EditingStatus());
  // While editing, a change of the own device does not overwrite the box
  // (the own-extension area did refresh: the forward button shows DND).
  const qint64 icon = w->ui()->MainForwardMenuBtn->icon().cacheKey();
  QCOMPARE((*sim_)->setDND("201", true), QString());
  QTRY_VERIFY_WITH_TIMEOUT(w->ui()->MainForwardMenuBtn->icon().cacheKey() != icon, kWait);
  QCOMPARE(box->text(), QStringLiteral("Back at three"));
  QTest::keyClick(box, Qt::Key_Return);
  QVERIFY((*sim_)->waitForLog(QStringLiteral("SetAbsenceText"), kWait));
  // Return ends the editing as well as sending the text; otherwise later changes of the own device
  // would still be kept out of the box.
  QVERIFY(!w->EditingStatus());
}

// Takes the own device from its first state to another and back. Getting the very same cache key
// again proves the image was reused, since a newly created pixmap would carry a new key even with
// identical content.
void TestPresenceSimulator::ownExtensionAreaReusesItsImages() {
  // A new pixmap per refresh left a scaled copy in Qt's pixmap cache each
  // time: memory grew with every change of the own device.
  start(office(), "reception", "demo", "201");
  PresenceWindow *w = openWindow();
  QTRY_VERIFY_WITH_TIMEOUT(!w->ui()->MainDeviceLabel->text().isEmpty(), kWait);
  const DevicePtr local = session()->localDevice();
  const int idle = local->State();
  QTRY_VERIFY_WITH_TIMEOUT(!w->ui()->MainDeviceStatusImage->pixmap().isNull(), kWait);
  const qint64 image = w->ui()->MainDeviceStatusImage->pixmap().cacheKey();
  const qint64 icon = w->ui()->MainForwardMenuBtn->icon().cacheKey();
  // Picks a state that surely differs from the current one: if the device starts as off hook it
  // goes online, in any other case off hook. Without a real change the next wait would run out.
  const int busy = idle == DeviceStateOffHook ? DeviceStateOnline : DeviceStateOffHook;
  QCOMPARE((*sim_)->setDeviceState("201", busy), QString());
  QTRY_VERIFY_WITH_TIMEOUT(w->ui()->MainDeviceStatusImage->pixmap().cacheKey() != image, kWait);
  QCOMPARE((*sim_)->setDeviceState("201", idle), QString());
  QTRY_COMPARE_WITH_TIMEOUT(w->ui()->MainDeviceStatusImage->pixmap().cacheKey(), image, kWait);
  // Forwarding and Do Not Disturb were not touched, so the button must still hold the icon it had
  // before both state changes.
  QCOMPARE(w->ui()->MainForwardMenuBtn->icon().cacheKey(), icon);
}

// Moves the selection over a device row, a group row and a user row and reads the two description
// fields after each move. They are compared without waiting, so the panel has to be filled within
// the selection change itself.
void TestPresenceSimulator::rowSelectionDescribesTheRow() {
  start(office(), "reception", "demo", "201");
  QCOMPARE((*sim_)->setForward("205", "2999"), QString());
  PresenceWindow *w = openWindow();
  PresenceOutlineViewModel *model = w->DataModel();
  QTRY_VERIFY_WITH_TIMEOUT(
      PresenceWindow::Forwards(session()->Devices()->DeviceWithShortname("205")->ForwardState()), kWait);
  // The device object and its row are waited for separately, because the forward state is known to
  // the session and the index to the model.
  QTRY_VERIFY_WITH_TIMEOUT(model->indexForDevice(session()->Devices()->DeviceWithShortname("205")).isValid(), kWait);
  w->OutlineView()->setCurrentIndex(model->indexForDevice(session()->Devices()->DeviceWithShortname("205")));
  QCOMPARE(w->ui()->RowSelectionViewMinorTextField->text(), QStringLiteral("2999"));
  QVERIFY(w->ui()->RowSelectionViewTextField->text().contains("Jonas Weber"));
  // A group is neither a device nor a user. Coming from a filled panel, the empty fields show that
  // the old description was really removed.
  w->OutlineView()->setCurrentIndex(model->indexForGroup("Sales"));
  QVERIFY(w->ui()->RowSelectionViewTextField->text().isEmpty());
  QVERIFY(w->ui()->RowSelectionViewMinorTextField->text().isEmpty());
  // A user row is described through the device of its current telephone.
  w->PresenceViewMenuViewItemClick(1);
  QTRY_VERIFY_WITH_TIMEOUT(model->indexForUser(session()->Users()->UserWithID("U205")).isValid(), kWait);
  w->OutlineView()->setCurrentIndex(model->indexForUser(session()->Users()->UserWithID("U205")));
  QCOMPARE(w->ui()->RowSelectionViewMinorTextField->text(), QStringLiteral("2999"));
  // The panel follows that device as it changes, though the users view has
  // no row of its own for it.
  QCOMPARE((*sim_)->setForward("205", "3777"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(w->ui()->RowSelectionViewMinorTextField->text(), QStringLiteral("3777"), kWait);
  // Return on a user row dials its current telephone.
  (*sim_)->clearLog();
  QTest::keyClick(w->OutlineView(), Qt::Key_Return);
  // The number dialled has to be the telephone 205, not the user ID U205 of the selected row.
  QVERIFY((*sim_)->waitForLog(QRegularExpression("req \\S+ MakeCall .*Number=205(\\s|$)"), kWait));
}

// Follows one window through a refused alert, a small view that needs none, and an accepted alert.
// After each step the model's view, the recorded view and the reconnect count have to agree. The
// scenario has 1001 devices, one more than the 1000 entries shown without asking, and five users.
void TestPresenceSimulator::viewChoiceIsRecordedAfterTheAlert() {
  start(TelSim::largeScenario(1001, 5), "bench", "bench", "1000");
  QList<int> asked;
  bool answer = false;
  // Built by hand instead of with openWindow(), whose automatic yes would hide the refusal this
  // test begins with.
  window_.reset(new PresenceWindow());
  window_->setConfirmTooMany([&](int n) {
    asked << n;
    return answer;
  });
  window_->awakeFromNib();  // the saved view (none: extensions) is applied: 1001 devices
  QTRY_COMPARE(asked.size(), 1);
  QCOMPARE(asked.first(), 1001);
  // Refused: the customised list is shown and recorded, no reconnect.
  QCOMPARE(window_->DataModel()->Show(), QStringLiteral("customized"));
  QCOMPARE(window_->lastView(), QStringLiteral("customized"));
  QCOMPARE(reconnects_.count, 0);
  // This window is never shown, so isVisible() would be false for every child. isVisibleTo() tells
  // whether the button would appear together with the window.
  QVERIFY(window_->ui()->AddPeerButton->isVisibleTo(window_.get()));
  // Five users: no alert; another view asks for one reconnect.
  window_->PresenceViewMenuViewItemClick(1);
  // Compared at once: a view that needs no question is applied within the click itself.
  QCOMPARE(window_->DataModel()->Show(), QStringLiteral("users"));
  QCOMPARE(reconnects_.count, 1);
  // Choosing the view already in use must not cost another reconnect.
  window_->PresenceViewMenuViewItemClick(1);
  QCOMPARE(reconnects_.count, 1);
  // Extensions again, accepted this time: the reconnect comes after the answer.
  answer = true;
  window_->PresenceViewMenuViewItemClick(0);
  // The click only leads to a question later, from the event loop. Until it is answered, the count
  // and the recorded view must still be those of the users view.
  QCOMPARE(reconnects_.count, 1);
  QCOMPARE(window_->lastView(), QStringLiteral("users"));
  QTRY_COMPARE(asked.size(), 2);
  QCOMPARE(window_->DataModel()->Show(), QStringLiteral("extensions"));
  QCOMPARE(window_->lastView(), QStringLiteral("extensions"));
  QCOMPARE(reconnects_.count, 2);
  QTRY_COMPARE_WITH_TIMEOUT(window_->DataModel()->rowCount(), 10, kWait);  // the ten departments
}


// While the session is not logged in the list shows no state as current
// (every row offline) and the window says why; a login clears both.
void TestPresenceSimulator::notLoggedInShowsWhyAndNoCurrentStates_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("reason");  // part of the notice
  QTest::newRow("server stopped") << "stop" << "telephony server";
  QTest::newRow("refused login") << "password" << "refused the login";
  QTest::newRow("bad address") << "address" << "Cannot connect";
}

// Runs through four stages: a live list with a call on 202, loss of the login in the row's way, a
// check that nothing live is left on show, and recovery. The call stays up on the server
// throughout, so its direction can prove that the list is current again.
void TestPresenceSimulator::notLoggedInShowsWhyAndNoCurrentStates() {
  QFETCH(QString, how);
  QFETCH(QString, reason);
  start(office(), "reception", "demo", "201");
  PresenceWindow *w = openWindow();
  PresenceOutlineViewModel *model = w->DataModel();
  QLabel *notice = w->ui()->SessionNoticeLabel;
  const int stateColumn = PresenceColumns::forIdentifier("STATE");
  const QString offline = StringFromDeviceState(DeviceStateOffline);
  // Looks the device up on every poll, because a reset of the shared session brings new device
  // objects. A missing device gives an empty text, which matches no state, so the wait simply goes
  // on.
  auto stateOf202 = [&] {
    const DevicePtr d = session()->Devices()->DeviceWithShortname("202");
    return d ? model->data(model->indexForDevice(d, stateColumn)).toString() : QString();
  };
  QTRY_COMPARE_WITH_TIMEOUT(stateOf202(), StringFromDeviceState(DeviceStateOnline), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), kWait);
  // A call in progress gives 202 a direction, which the server keeps while
  // the client is away.
  const int directionColumn = PresenceColumns::forIdentifier("DIRECTION");
  auto directionOf202 = [&] {
    const DevicePtr d = session()->Devices()->DeviceWithShortname("202");
    return d ? model->data(model->indexForDevice(d, directionColumn)).toString() : QString();
  };
  QCOMPARE((*sim_)->call("01632960123", "202"), QString());
  QCOMPARE((*sim_)->answer("202"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(directionOf202(), QStringLiteral("In"), kWait);
  // Kept beyond the session's end, so that the row of the old object can still be searched for
  // after the login is lost.
  const DevicePtr shown202 = session()->Devices()->DeviceWithShortname("202");
  const QModelIndex row202 = model->indexForDevice(shown202, stateColumn);
  const QVariant liveIcon = model->data(model->index(row202.row(), 1, row202.parent()), Qt::DecorationRole);

  // Read while the server runs and used again for the good login at the end.
  const QString address = QStringLiteral("127.0.0.1:%1").arg((*sim_)->port());
  // Stopping the server leaves the session in place. The other two cases start a new one with
  // exactly one wrong setting: a wrong password at the right address, or a port that is no number
  // with the right password.
  if (how == QLatin1String("stop")) {
    (*sim_)->stop();
  } else {
    // A Save in the preferences with a wrong setting: the connect check.
    Session::ResetSharedSession()->StartSessionWithServer(
        how == QLatin1String("password") ? address : QStringLiteral("127.0.0.1:notaport"), "reception",
        how == QLatin1String("password") ? "wrong" : "demo", "201", false, 2);
  }
  QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), kWait);
  QTRY_VERIFY2_WITH_TIMEOUT(notice->text().contains(reason), qPrintable(notice->text()), kWait);
  qInfo("notice: %s", qPrintable(notice->text()));
  // The rows still listed show no state as current, nor a call's direction.
  for (int r = 0; r < model->rowCount(); ++r) {
    const QModelIndex group = model->index(r, 0);
    for (int c = 0; c < model->rowCount(group); ++c) {
      QCOMPARE(model->data(model->index(c, stateColumn, group)).toString(), offline);
      QCOMPARE(model->data(model->index(c, directionColumn, group)).toString(), QString());
    }
  }
  // After a change of session the old device may have no row any more; the icon is compared only
  // if it does. A different cache key means the picture of the live call is gone.
  if (model->indexForDevice(shown202).isValid()) {
    const QModelIndex still = model->indexForDevice(shown202, stateColumn);
    const QVariant icon = model->data(model->index(still.row(), 1, still.parent()), Qt::DecorationRole);
    QVERIFY(icon.value<QIcon>().cacheKey() != liveIcon.value<QIcon>().cacheKey());
  }

  // Logged in again: the notice goes, the states are current.
  if (how == QLatin1String("stop"))
    QVERIFY((*sim_)->start());
  else
    Session::ResetSharedSession()->StartSessionWithServer(address, "reception", "demo", "201", false, 2);
  // In the stop case nothing here logs in again: the session has to find the restarted server by
  // itself.
  QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), kWait);
  QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), kWait);
  // The direction comes back although no new call was made, so it must have been read afresh from
  // the server. Hanging up then shows that later changes arrive as well.
  QTRY_COMPARE_WITH_TIMEOUT(directionOf202(), QStringLiteral("In"), kWait);
  QCOMPARE((*sim_)->hangup("202"), QString());
  QTRY_COMPARE_WITH_TIMEOUT(directionOf202(), QString(), kWait);
  QTRY_COMPARE_WITH_TIMEOUT(stateOf202(), StringFromDeviceState(DeviceStateOnline), kWait);
}

void TestPresenceSimulator::stateWordsReadInTheLanguage_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("word");    // the state in English
  QTest::addColumn<QString>("column");  // where it is read; "" for the state's group title
  QTest::addColumn<QString>("ext");
  QTest::addColumn<QString>("how");  // what the simulator does first
  // The word is looked for in English first, then in translation. Several cases need the scenario
  // changed in stateWordsReadInTheLanguage(), for example the agent states of 204 and 202.
  const struct {
    const char *word, *column, *ext, *how;
  } rows[] = {{"Online", "STATE", "205", ""},          {"Ringing", "STATE", "204", "ring"},
              {"Held", "STATE", "202", "hold"},         {"Ready", "AGENTSTATE", "204", ""},
              {"Not ready", "AGENTSTATE", "202", ""},  {"Away", "USERSTATE", "205", ""},
              {"In a meeting", "AVAILABILITY", "204", ""}, {"Online", "", "205", ""},
              {"Ringing", "", "204", "ring"}};
  // All nine rows run in Hebrew and seven in German. The two "Online" rows are left out there
  // because the test demands a translation that differs from the English word.
  for (const char *language : {"de", "he"})
    for (const auto &r : rows)
      // German says "Online" too.
      if (QLatin1String(language) != QLatin1String("de") || QLatin1String(r.word) != QLatin1String("Online"))
        QTest::newRow(qPrintable(QStringLiteral("%1: %2 in %3")
                                     .arg(QLatin1String(language), QLatin1String(r.word),
                                          *r.column ? QLatin1String(r.column) : QLatin1String("the group title"))))
            << language << r.word << r.column << r.ext << r.how;
}

// The states the list shows (device and user states, the server's user and
// agent states, availabilities, the groups of a list grouped by state) read
// in the language switched to while the window is open.
void TestPresenceSimulator::stateWordsReadInTheLanguage() {
  QFETCH(QString, language);
  QFETCH(QString, word);
  QFETCH(QString, column);
  QFETCH(QString, ext);
  QFETCH(QString, how);
  QJsonObject scenario = office();
  QJsonArray devices = scenario.value("Devices").toArray();
  for (int i = 0; i < devices.size(); ++i) {
    QJsonObject d = devices.at(i).toObject();
    const QString name = d.value("ShortName").toString();
    if (name == QLatin1String("204")) {
      d.insert("AgentStateStr", "Ready");
      d.insert("AvailabilityStr", "In a meeting");
    }
    if (name == QLatin1String("202")) d.insert("AgentStateStr", "Not ready");
    if (name == QLatin1String("205")) d.insert("UserState", "1");
    // JSON values are copied on reading, so the changed object has to be put back into the array,
    // and below the array back into the scenario. Without both steps the simulator would get the
    // plain office.
    devices.replace(i, d);
  }
  scenario.insert("Devices", devices);
  start(scenario, "reception", "demo", "201");
  PresenceWindow *w = openWindow();
  PresenceOutlineViewModel *model = w->DataModel();
  // Group titles are state words only when the list is grouped by state, so the grouping changes
  // just for the cases that read a title.
  if (column.isEmpty()) model->ChangeGroupBy(QStringLiteral("State"));
  const DevicePtr device = session()->Devices()->DeviceWithShortname(ext);
  QVERIFY(device);
  QTRY_VERIFY_WITH_TIMEOUT(model->indexForDevice(device).isValid(), kWait);
  if (how == QLatin1String("ring")) QCOMPARE((*sim_)->call("01632960123", ext), QString());
  if (how == QLatin1String("hold")) {
    // Held is reached in this order only: the call rings, is answered and is then put on hold.
    QCOMPARE((*sim_)->call("01632960124", ext), QString());
    QCOMPARE((*sim_)->answer(ext), QString());
    QCOMPARE((*sim_)->hold(ext), QString());
  }
  // What the list shows: the row's cell, or the titles of its groups.
  auto shown = [&]() -> QStringList {
    if (!column.isEmpty())
      return {model->data(model->indexForDevice(device, PresenceColumns::forIdentifier(column))).toString()};
    // Collects the non-empty texts of all top-level cells, so the check does not depend on which
    // column carries the title.
    QStringList titles;
    for (int r = 0; r < model->rowCount(); ++r)
      for (int c = 0; c < model->columnCount(); ++c)
        if (const QString t = model->data(model->index(r, c)).toString(); !t.isEmpty()) titles << t;
    return titles;
  };
  // Seeing the English word first gives the later check for its absence a meaning.
  QTRY_VERIFY2_WITH_TIMEOUT(shown().contains(word), qPrintable(shown().join(QStringLiteral(" | "))), kWait);

  Translations::SetLanguage(language);
  const std::optional<QString> translated = Translations::Lookup(word);
  // In place before the first check that can leave the function early, so a failed language case
  // does not leave the following tests in German or Hebrew.
  const auto restore = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
  // A word equal to its translation would make the last two checks contradict each other, as one
  // wants it shown and the other wants it gone.
  QVERIFY2(translated && *translated != word, qPrintable(QStringLiteral("the table has no word for ") + word));
  QTRY_VERIFY2_WITH_TIMEOUT(shown().contains(*translated), qPrintable(shown().join(QStringLiteral(" | "))), kWait);
  // The list compares whole entries, not parts of them, so a longer title that merely contains the
  // word does not count.
  QVERIFY2(!shown().contains(word), qPrintable(shown().join(QStringLiteral(" | "))));
}

QTEST_MAIN(TestPresenceSimulator)
#include "tst_presence_simulator.moc"
