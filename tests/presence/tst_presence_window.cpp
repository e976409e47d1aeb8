// The presence window without a server: its small rules, the view menu's
// check marks, group clicks, re-translation of its one model, the search
// field after a reconnect, and the peer-selection window.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include "PresenceFixture.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "presence/PresenceOutlineView.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/PresenceWindow.h"
#include "presence/SelectPeerWindow.h"
#include "ui_PresenceWindow.h"
#include "ui_SelectPeerWindow.h"

using PresenceFixture::device;
using PresenceFixture::session;
using PresenceFixture::settle;

namespace {

// Joins the texts of the checked items with no separator, so comparing the result with one title
// also proves that nothing else is checked: "Name" and "State" together would give "NameState",
// and no check mark gives an empty string. The submenu number is the position in the top-level
// menu: 0 for the view, 1 for grouping, 2 for sorting.
QString checked(QMenu *menu, int submenu) {
  QMenu *sub = menu->actions().at(submenu)->menu();
  QString out;
  for (QAction *a : sub->actions())
    if (a->isChecked()) out += a->text();
  return out;
}

// Hands the caller a window that is set up, shown and settled; the caller owns it, so it is
// destroyed when the test function ends. The confirmation callback goes in before set-up and
// answers yes whatever number it is given.
std::unique_ptr<PresenceWindow> openWindow() {
  auto w = std::make_unique<PresenceWindow>();
  w->setConfirmTooMany([](int) { return true; });
  w->awakeFromNib();
  w->awakeFromNib();  // loading the form sends it again: no second set-up
  w->showWindow();
  settle();
  return w;
}

}  // namespace

// Qt Test runs each private slot as a test, except init() and the _data slots. A _data slot
// supplies the rows for the slot it is named after, which then runs once per row.
class TestPresenceWindow : public QObject {
  Q_OBJECT
private slots:
  void init();
  void digitsOnly_data();
  void digitsOnly();
  void tagForShow();
  void forwards_data();
  void forwards();
  void startsWithTheDefaultsChecked();
  void savedOptionsAreChecked();
  void groupClickToggles();
  void languageChangeKeepsTheModel();
  void everyColumnHasAReadableTitle();
  void reconnectClearsTheSearchField();
  void peerSearchAndAdd();
};

// Runs before every test function and every data row, so no test sees the devices or settings of
// the one before. Two devices share "Sales" and one is in "Lab"; the group click and the peer
// search rely on these departments.
void TestPresenceWindow::init() {
  PresenceFixture::freshStart();
  device("201", "Ann Archer", "Sales");
  device("105", "Bob Baker", "Sales");
  device("330", "Cy Carter", "Lab");
}

// A plus and a comma survive along with the digits, while letters, blanks, brackets and hyphens
// go. Text without any of the kept characters comes out empty.
void TestPresenceWindow::digitsOnly_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("digits");
  QTest::newRow("words and digits") << "Room 1234" << "1234";
  QTest::newRow("plus, blanks and brackets") << "+44 (20) 7946-0000" << "+442079460000";
  QTest::newRow("comma kept") << "12,3" << "12,3";
  QTest::newRow("letters only") << "abc" << "";
  QTest::newRow("empty") << "" << "";
}

void TestPresenceWindow::digitsOnly() {
  QFETCH(QString, text);
  QFETCH(QString, digits);
  QCOMPARE(PresenceWindow::DigitsOnly(text), digits);
}

void TestPresenceWindow::tagForShow() {
  QCOMPARE(PresenceWindow::TagForShow("extensions"), 0);
  QCOMPARE(PresenceWindow::TagForShow("users"), 1);
  QCOMPARE(PresenceWindow::TagForShow("customized"), 2);
  // The match is case-sensitive: "Users" is not "users", so it falls back to 0, the tag of the
  // extensions view, as the empty string does.
  QCOMPARE(PresenceWindow::TagForShow("Users"), 0);
  QCOMPARE(PresenceWindow::TagForShow(""), 0);
}

// A null string and an empty one are separate rows because QString tells them apart; both must
// count as not forwarding. "OFF" counts the same in either case, while a number such as "2001" is
// a destination.
void TestPresenceWindow::forwards_data() {
  QTest::addColumn<QString>("state");
  QTest::addColumn<bool>("forwards");
  QTest::newRow("absent") << QString() << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("OFF") << "OFF" << false;
  QTest::newRow("off") << "off" << false;
  QTest::newRow("destination") << "2001" << true;
}

void TestPresenceWindow::forwards() {
  QFETCH(QString, state);
  QFETCH(bool, forwards);
  QCOMPARE(PresenceWindow::Forwards(state), forwards);
}

void TestPresenceWindow::startsWithTheDefaultsChecked() {
  // In a translated interface too.
  Translations::SetTableForTesting("xx", {{"Extensions", "Nebenstellen"}, {"Telephone", "Telefon"},
                                          {"Department", "Abteilung"}});
  // The language is switched before the window exists, so the check marks have to be right from
  // the first set-up, not after a later re-translation.
  Translations::SetLanguage("xx");
  auto w = openWindow();
  QCOMPARE(checked(w->PresenceViewMenu(), 0), QStringLiteral("Nebenstellen"));
  QCOMPARE(checked(w->PresenceViewMenu(), 1), QStringLiteral("Abteilung"));
  QCOMPARE(checked(w->PresenceViewMenu(), 2), QStringLiteral("Telefon"));
  // The model and the stored view keep the untranslated key; only the menu text is translated.
  QCOMPARE(w->DataModel()->Show(), QStringLiteral("extensions"));
  QCOMPARE(w->lastView(), QStringLiteral("extensions"));
  // isVisibleTo() asks whether the button itself is hidden relative to the window, whether or not
  // the window is on screen.
  QVERIFY(!w->ui()->AddPeerButton->isVisibleTo(w.get()));
  // The language is not held by the window and would outlast it, so it is put back for tests that
  // compare English titles.
  Translations::SetLanguage("en");
  settle();
}

void TestPresenceWindow::savedOptionsAreChecked() {
  UserDefaults *d = BackgroundHandler::SharedHandler()->GetUserDefaults();
  // The options are stored before the window opens, since it is the opening window that must pick
  // them up.
  d->setString(SettingsKey::PresenceViewOption, "customized");
  d->setString(SettingsKey::PresenceSortOption, "state");
  d->setString(SettingsKey::PresenceGroupOption, "none");
  auto w = openWindow();
  QCOMPARE(checked(w->PresenceViewMenu(), 0), QStringLiteral("Customized"));
  QCOMPARE(checked(w->PresenceViewMenu(), 1), QStringLiteral("None"));
  QCOMPARE(checked(w->PresenceViewMenu(), 2), QStringLiteral("State"));
  QVERIFY(w->ui()->AddPeerButton->isVisibleTo(w.get()));
  // Choosing from the menu stores the option and moves the check mark.
  w->PresenceViewMenu()->actions().at(2)->menu()->actions().at(1)->trigger();  // Sort By Name
  QCOMPARE(d->stringForKey(SettingsKey::PresenceSortOption), QStringLiteral("name"));
  QCOMPARE(checked(w->PresenceViewMenu(), 2), QStringLiteral("Name"));
  w->PresenceViewMenu()->actions().at(1)->menu()->actions().at(1)->trigger();  // Group By State
  QCOMPARE(d->stringForKey(SettingsKey::PresenceGroupOption), QStringLiteral("state"));
  QCOMPARE(checked(w->PresenceViewMenu(), 1), QStringLiteral("State"));
}

void TestPresenceWindow::groupClickToggles() {
  auto w = openWindow();
  PresenceOutlineViewModel *m = w->DataModel();
  const QModelIndex sales = m->indexForGroup("Sales");
  QVERIFY(w->OutlineView()->isExpanded(sales));
  // The click lands on another cell of the group's row and must fold the group just as a click on
  // the index from indexForGroup() opens it again.
  w->OutlineViewSingleClick(sales.siblingAtColumn(3));
  QVERIFY(!w->OutlineView()->isExpanded(sales));
  w->OutlineViewSingleClick(sales);
  QVERIFY(w->OutlineView()->isExpanded(sales));
}

void TestPresenceWindow::languageChangeKeepsTheModel() {
  auto w = openWindow();
  PresenceOutlineViewModel *model = w->DataModel();
  // Looked up by identifier rather than by title, so the number still holds after the titles
  // change language.
  const int name = PresenceColumns::forIdentifier("NAME");
  Translations::SetTableForTesting("xx", {{"Name", "Nom"}, {"Presence", "Présence"}, {"None", "Aucun"}});
  Translations::SetLanguage("xx");
  settle();
  // The same model, re-translated: no second model answers the callbacks.
  QCOMPARE(w->DataModel(), model);
  QCOMPARE(w->OutlineView()->model(), model);
  QCOMPARE(model->headerData(name, Qt::Horizontal).toString(), QStringLiteral("Nom"));
  QCOMPARE(w->windowTitle(), QStringLiteral("Présence"));
  Translations::SetLanguage("en");
  settle();
  QCOMPARE(model->headerData(name, Qt::Horizontal).toString(), QStringLiteral("Name"));
}

void TestPresenceWindow::reconnectClearsTheSearchField() {
  auto w = openWindow();
  QTest::keyClicks(w->ui()->SearchField, "Bob");
  settle();
  QCOMPARE(w->DataModel()->SearchTerms(), QStringLiteral("Bob"));
  BackgroundHandler::SharedHandler()->PostNetwork(true);
  settle();
  // Model and field are checked separately: clearing only the field would leave the list filtered
  // by a term nobody can see.
  QCOMPARE(w->DataModel()->SearchTerms(), QString());
  QVERIFY(w->ui()->SearchField->text().isEmpty());
}

void TestPresenceWindow::peerSearchAndAdd() {
  device({{"ShortName", "440"}, {"Name", "Abbott"}, {"Department", "Stores"}});
  auto w = openWindow();
  // 2 is the tag of the customized view, the one whose peers are picked by hand.
  w->PresenceViewMenuViewItemClick(2);
  w->OpenCustomSearch();
  QTRY_VERIFY(w->PeerWindow());
  SelectPeerWindow *peer = w->PeerWindow();
  QTRY_VERIFY(peer->isVisible());
  // The search ignores case and matches inside a word, so "ab" finds "Lab" as well as "Abbott".
  // The result order matters below: row 0 is 330 and row 1 is 440.
  QTest::keyClicks(peer->ui()->SearchField, "ab");  // Abbott by name, Cy Carter by department Lab
  QStringList found;
  for (const DevicePtr &d : peer->SearchedList()->devices()) found << d->ShortName();
  QCOMPARE(found, (QStringList{"330", "440"}));
  peer->ui()->SearchField->clear();  // an empty search keeps the results
  QCOMPARE(peer->SearchedList()->devices().size(), 2);
  // Nothing selected: nothing sent.
  peer->OkClick();
  settle();
  QVERIFY(w->DataModel()->CustomUsersArray().isEmpty());
  // Selected rows go in row order, whatever the order they were picked in.
  QItemSelectionModel *sel = peer->ui()->OutlineView->selectionModel();
  // Row 1 is picked before row 0 on purpose; sending in picking order would give 440, 330 and fail
  // the comparison.
  sel->select(peer->SearchedList()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  sel->select(peer->SearchedList()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  peer->OkClick();
  settle();
  QCOMPARE(w->DataModel()->CustomUsersArray(), (QStringList{"330", "440"}));
  QVERIFY(peer->isVisible());  // stays open for more
  QTRY_VERIFY(w->DataModel()->indexForDevice(session()->Devices()->DeviceWithShortname("440")).isValid());
  // Removing the selected row takes it out of the list again.
  w->OutlineView()->setCurrentIndex(w->DataModel()->indexForDevice(session()->Devices()->DeviceWithShortname("440")));
  // The call takes no argument: the row made current just before tells it which peer to remove,
  // and 330 must stay.
  w->RemoveCustomPeer();
  settle();
  QCOMPARE(w->DataModel()->CustomUsersArray(), QStringList{"330"});
}

// The titles the header shows for every column a user can show (the header
// menu offers them by these titles).
void TestPresenceWindow::everyColumnHasAReadableTitle() {
  auto w = openWindow();
  PresenceOutlineViewModel *model = w->DataModel();
  const int group = PresenceColumns::forIdentifier("GROUP");
  QCOMPARE(model->headerData(group, Qt::Horizontal).toString(), QStringLiteral("Group"));
  // Accepts one capitalised word, optionally followed by one more word, or two to three capitals.
  // "User State" passes; a raw identifier such as "DEPARTMENT" fails both forms, and so does an
  // empty title.
  static const QRegularExpression readable(QStringLiteral("^[A-Z][a-z]*( [a-z]+| [A-Z][a-z]*)?$|^[A-Z]{2,3}$"));
  // Starting at 2 leaves out the first two columns, which may therefore have no title.
  for (int c = 2; c < model->columnCount(); ++c) {
    const QString title = model->headerData(c, Qt::Horizontal).toString();
    QVERIFY2(readable.match(title).hasMatch(), qPrintable(title));
  }
}

// Supplies main() and runs the test class. The moc output is included after it because a class
// with Q_OBJECT declared in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(TestPresenceWindow)
#include "tst_presence_window.moc"
