// A new user's first day, from empty settings: what they type at once goes
// into the field the window is for, Return does what the window's default
// button does, and every message that stops them says what to do next.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include "ShellTestSupport.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "calls/MakeCallWindow.h"
#include "contacts/AddressBookContactForm.h"
#include "preferences/PreferencesWindow.h"
#include "presence/PresenceWindow.h"
#include "presence/SelectPeerWindow.h"
#include "telephony/SessionStatus.h"

using Kind = WindowHandler::Kind;

namespace {
// Each request becomes one entry with its short names joined by commas, so asking for 440 and 441
// together gives the single entry "440,441", while two separate requests would give two entries.
struct CustomListRequests : CustomContactsDelegate {
  void CustomContactsRequest(const QStringList &shortNames) override { asked << shortNames.join(QLatin1Char(',')); }
  QStringList asked;
};

// The devices of a small office, as the session reports them.
void office() {
  // The first pair spells out std::pair to give the braced list a type to deduce; the later bare
  // braces convert to it. Two of the names share "Abb" and one has "Lane", which the peer
  // selection rows search for.
  for (const auto &[shortName, name] : {std::pair{"330", "Cy Carter"}, {"440", "Abbott Lane"}, {"441", "Abbey Rowe"}})
    Session::SharedSession()->Devices()->apply({{QStringLiteral("ID"), QString::fromLatin1(shortName)},
                                                {QStringLiteral("ShortName"), QString::fromLatin1(shortName)},
                                                {QStringLiteral("Name"), QString::fromLatin1(name)},
                                                {QStringLiteral("State"), 6}});
}
}  // namespace

// Qt Test finds the private slots by name and runs each test once per row of its _data slot, with
// init() and cleanup() around every row. The tests open real windows through the shared
// WindowHandler; those about a first launch get there through firstRun().
class FirstDayTest : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void typingGoesIntoTheWindowsField_data();
  void typingGoesIntoTheWindowsField();
  void returnInTheContactForm_data();
  void returnInTheContactForm();
  void returnInThePeerSelection_data();
  void returnInThePeerSelection();
  void guidanceStaysUntilSaved();
  void makeCallSaysWhereToSetUp();

private:
  // Launched on empty settings: the connect check opens the preferences.
  PreferencesWindow *firstRun();
  // Declared before the delegate, which is made from it, so that the delegate is also destroyed
  // first when the members go.
  std::unique_ptr<ShellFixture> f;
  std::unique_ptr<QVAppDelegate> delegate;
};

// The shared session outlives a test, so it is reset before a new fixture is built. The registry
// is set up after the fixture, so that the empty factories are the ones in force when a window is
// opened.
void FirstDayTest::init() {
  Session::ResetSharedSession();
  f = std::make_unique<ShellFixture>();
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  registry->setFactory({});  // the real windows
  registry->setContactFormFactory({});
  // The tests wait for an active window and type into the focus widget, so an opened window must
  // really be activated.
  registry->setActivator([](QWidget *w) { w->activateWindow(); });
}

// The delegate goes before the fixture that made it. In a test that never called firstRun() it is
// null and the reset does nothing.
void FirstDayTest::cleanup() {
  delegate.reset();
  f.reset();
}

// Gives nullptr when the preferences do not show within qWaitFor's time, or when the controller is
// of another type, so callers check the result before using it. The QTRY macros are no use here:
// they leave with a bare return, which a function with a result cannot have.
PreferencesWindow *FirstDayTest::firstRun() {
  delegate = f->makeDelegate();
  delegate->applicationDidFinishLaunching();
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  if (!QTest::qWaitFor([registry] {
        return registry->controller(Kind::Preferences) && registry->controller(Kind::Preferences)->isVisible();
      }))
    return nullptr;
  return qobject_cast<PreferencesWindow *>(registry->controller(Kind::Preferences));
}

void FirstDayTest::typingGoesIntoTheWindowsField_data() {
  QTest::addColumn<QString>("window");
  QTest::addColumn<QString>("field");  // the one typing goes into
  QTest::newRow("first run: the server field of the preferences") << "preferences"
                                                                  << "ServerIPAddressBox";
  QTest::newRow("the address book's search field") << "address book"
                                                   << "MainSearchTextField";
}

// No field is clicked or focused by the test. The keys go to whatever has the focus once the
// window is active, and the field is then looked up by its object name, so a wrong initial focus
// shows as missing text.
void FirstDayTest::typingGoesIntoTheWindowsField() {
  QFETCH(QString, window);
  QFETCH(QString, field);
  QWidget *w = nullptr;
  if (window == QLatin1String("preferences")) {
    w = firstRun();
  } else {
    WindowHandler::SharedWindowHandler()->OpenAddressBookWindow();
    QTRY_VERIFY(WindowHandler::SharedWindowHandler()->controller(Kind::AddressBook));
    w = WindowHandler::SharedWindowHandler()->controller(Kind::AddressBook);
  }
  QVERIFY(w);
  QVERIFY(QTest::qWaitForWindowActive(w));
  // Typed at once, as a user does, into whatever has the focus.
  QTRY_VERIFY(QApplication::focusWidget());
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pbx1"));
  auto *box = w->findChild<QLineEdit *>(field);
  QVERIFY(box);
  // The whole text is compared, so a first character lost to another widget fails as well.
  QCOMPARE(box->text(), QStringLiteral("pbx1"));
}

// The second column is the exact number of saves, so a Return that is handled twice fails just as
// one that is ignored.
void FirstDayTest::returnInTheContactForm_data() {
  QTest::addColumn<QString>("focus");  // where Return is typed
  QTest::addColumn<int>("saves");
  QTest::newRow("in the name") << "NameTextBox" << 1;
  QTest::newRow("in the town") << "TownTextBox" << 1;
  QTest::newRow("in the address book chosen to save to") << "AddressBookSelect" << 1;
  QTest::newRow("in the notes: a new line") << "NotesTextBox" << 0;
  QTest::newRow("on Cancel: cancelled") << "CancelBtn" << 0;
}

void FirstDayTest::returnInTheContactForm() {
  QFETCH(QString, focus);
  QFETCH(int, saves);
  ContactPtr contact = Contact::New();
  contact->setDisplayTel(QStringLiteral("020 7946 0123"));
  contact->setDisplayName(QStringLiteral("Nadia Brook"));
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  registry->OpenQVContact(contact, true);
  QTRY_COMPARE(registry->contactForms().size(), 1);
  AddressBookContactForm *form = registry->contactForms().first();
  QStringList saved;
  // The saver stands in for the shared address book: it notes the contact's name and reports
  // success before it returns, so the form can close without waiting for an answer.
  form->setSharedSaver([&saved](const ContactPtr &c, bool, OutcomeHandler done) {
    saved << c->ContactStr();
    done(RequestOutcome::done(nullptr));
  });
  QVERIFY(QTest::qWaitForWindowActive(form));
  form->findChild<QLineEdit *>(QStringLiteral("NameTextBox"))->setText(QStringLiteral("Nadia Brook"));
  QWidget *target = form->findChild<QWidget *>(focus);
  QVERIFY2(target, qPrintable(focus));
  // The focus arrives as if by Tab, the way a user moves through the form by keyboard.
  target->setFocus(Qt::TabFocusReason);
  QTRY_COMPARE(QApplication::focusWidget(), target);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // Gives a save that was only queued the chance to arrive, which matters for the rows that expect
  // none.
  QApplication::processEvents();
  QCOMPARE(saved.size(), saves);
  if (saves) {
    QCOMPARE(saved.first(), QStringLiteral("Nadia Brook"));
    QTRY_VERIFY(!form->isVisible());  // saved: the form closes
  }
  if (focus == QLatin1String("NotesTextBox"))
    QCOMPARE(form->findChild<QPlainTextEdit *>(focus)->toPlainText(), QStringLiteral("\n"));
}

// With one device found, Return takes it without a selection: "Lane" finds 440 and asks for "440".
// With several found only the selected ones are asked for, so "Abb" with 441 selected gives "441",
// and with none selected there is no request.
void FirstDayTest::returnInThePeerSelection_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QStringList>("selected");  // short names selected in the list
  QTest::addColumn<bool>("inTheList");        // Return typed in the list, not in the search field
  QTest::addColumn<QStringList>("asked");     // what the customised list was asked to add
  QTest::newRow("a name that finds one") << "Lane" << QStringList{} << false << QStringList{"440"};
  QTest::newRow("two found, one selected") << "Abb" << QStringList{"441"} << false << QStringList{"441"};
  QTest::newRow("two found, both selected, in the list")
      << "Abb" << QStringList{"440", "441"} << true << QStringList{"440,441"};
  QTest::newRow("two found, none selected: nothing") << "Abb" << QStringList{} << false << QStringList{};
}

void FirstDayTest::returnInThePeerSelection() {
  QFETCH(QString, typed);
  QFETCH(QStringList, selected);
  QFETCH(bool, inTheList);
  QFETCH(QStringList, asked);
  office();
  CustomListRequests requests;
  BackgroundHandler::SharedHandler()->AddCustomContactsDelegate(&requests);
  // The handler is given the address of a local object. The guard is declared after that object,
  // so it runs first and unregisters it even when a failed check leaves the test early.
  const auto gone =
      qScopeGuard([&requests] { BackgroundHandler::SharedHandler()->RemoveCustomContactsDelegate(&requests); });
  // Opened as the user opens it: the presence window's add button.
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  registry->OpenPresenceWindow();
  QTRY_VERIFY(registry->controller(Kind::Presence));
  auto *presence = qobject_cast<PresenceWindow *>(registry->controller(Kind::Presence));
  QVERIFY(presence);
  presence->OpenCustomSearch();
  QTRY_VERIFY(presence->PeerWindow() && presence->PeerWindow()->isVisible());
  SelectPeerWindow *peer = presence->PeerWindow();
  QVERIFY(QTest::qWaitForWindowActive(peer));
  auto *search = peer->findChild<QLineEdit *>(QStringLiteral("SearchField"));
  auto *list = peer->findChild<QTreeView *>(QStringLiteral("OutlineView"));
  QVERIFY(search && list);
  search->setFocus(Qt::OtherFocusReason);
  QTRY_COMPARE(QApplication::focusWidget(), search);
  QTest::keyClicks(QApplication::focusWidget(), typed);
  QItemSelectionModel *selection = list->selectionModel();
  // Rows are chosen by short name rather than position, so the order of the found devices does not
  // matter. Select adds to the selection without clearing it, which lets 440 and 441 both stay
  // selected.
  for (int row = 0; row < peer->SearchedList()->rowCount(); ++row)
    if (selected.contains(peer->SearchedList()->devices().at(row)->ShortName()))
      selection->select(peer->SearchedList()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (inTheList) {
    list->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), list);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QApplication::processEvents();
  QCOMPARE(requests.asked, asked);
  QVERIFY(peer->isVisible());  // stays open for more
}

// Cancelled on the first run and opened again from the menu: the line that
// says what to enter is still there, and it names the password the first
// run's login needs. A Save with the settings complete takes it away.
void FirstDayTest::guidanceStaysUntilSaved() {
  PreferencesWindow *prefs = firstRun();
  QVERIFY(prefs);
  const QString guidance = QStringLiteral(
      "Enter the address of the telephony server, your extension, and your user name and password, then Save to connect.");
  // On empty settings the full sentence is expected, the password included.
  QCOMPARE(prefs->SettingsNotice()->text(), guidance);
  QTest::mouseClick(prefs->findChild<QPushButton *>(QStringLiteral("CancelBtn")), Qt::LeftButton);
  QTRY_VERIFY(!prefs->isVisible());
  // The same pointer is used after Cancel, so closing must hide the window and opening must show
  // that object again, not a new one.
  WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
  QTRY_VERIFY(prefs->isVisible());
  QVERIFY(prefs->SettingsNotice()->isVisible());
  QCOMPARE(prefs->SettingsNotice()->text(), guidance);

  for (const auto &[name, text] : {std::pair{"ServerIPAddressBox", "127.0.0.1:1"}, {"ExtensionNumberBox", "201"}}) {
    auto *box = prefs->findChild<QLineEdit *>(QString::fromLatin1(name));
    QVERIFY(box);
    box->setText(QString::fromLatin1(text));
  }
  // Chosen before the Save: with this login the address and the extension are enough, and no
  // password has to be entered.
  prefs->findChild<QAbstractButton *>(QStringLiteral("LoginRow0"))->click();  // the desktop login: no password
  prefs->SaveBtnPress();
  QTRY_VERIFY(!prefs->isVisible());
  // A started session shows that the Save was accepted and led on to a login, not merely that the
  // window closed.
  QTRY_VERIFY(!f->session.startList().isEmpty());
  WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
  QTRY_VERIFY(prefs->isVisible());
  // A child of a hidden window is never visible, so this check means something only after the wait
  // for the window itself.
  QVERIFY(!prefs->SettingsNotice()->isVisible());
}

// Never set up: the Make Call window says where to set the server up, as
// the tray's tooltip does, not only that there is no connection.
void FirstDayTest::makeCallSaysWhereToSetUp() {
  // Run for its effect: the connect check on empty settings puts the reason into the session
  // status.
  QVERIFY(firstRun());
  QCOMPARE(SessionStatus::shared()->reason(), QStringLiteral("Open the preferences to set up the telephony server"));
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  registry->OpenMakeCallWindow();
  QTRY_VERIFY(registry->controller(Kind::MakeCall));
  auto *makeCall = qobject_cast<MakeCallWindow *>(registry->controller(Kind::MakeCall));
  QVERIFY(makeCall);
  makeCall->setNumberText(QStringLiteral("01632960123"));
  makeCall->CallButtonClick();
  QTRY_VERIFY(!makeCall->Notice().isEmpty());
  // The notice is built in three parts: what was not done, the missing connection, and the status
  // reason compared above.
  QCOMPARE(makeCall->Notice(), QStringLiteral("Make Call not done: Not connected to the telephony server: Open the "
                                              "preferences to set up the telephony server"));
}

QTEST_MAIN(FirstDayTest)
#include "test_first_day.moc"
