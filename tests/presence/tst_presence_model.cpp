// The presence tree model: rows updated in place, rebuilds as layout
// changes, resets only for a new set of rows, coalescing of changes from
// the session's thread, the customised list, expansion memory, columns
// and re-translation of the one model.
#include <QAbstractItemModelTester>
#include <QIcon>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTreeView>
#include <QtTest>

#include "PresenceFixture.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "presence/PresenceFeed.h"
#include "presence/PresenceOutlineViewModel.h"

using PresenceFixture::change;
using PresenceFixture::session;
using PresenceFixture::device;
using PresenceFixture::settle;
using PresenceFixture::user;

namespace {

// Reads the stored preference through the shared handler, so a test can check what was persisted
// apart from what the model itself reports.
QVariant defaultsValue(const QString &key) {
  return BackgroundHandler::SharedHandler()->GetUserDefaults()->objectForKey(key);
}

// Tests name columns by identifier, so a change in the column order does not break them.
int column(const char *id) { return PresenceColumns::forIdentifier(QString::fromLatin1(id)); }

// The row may be given by an index in any column: siblingAtColumn keeps its row and parent and
// swaps only the column. The text comes from the display role, the default of data().
QString text(const PresenceOutlineViewModel &m, const QModelIndex &row, const char *id) {
  return m.data(row.siblingAtColumn(column(id))).toString();
}

// The short names of the rows in display order, group keys in brackets.
QStringList shape(const PresenceOutlineViewModel &m) {
  QStringList out;
  // A device is tried first, then a user. The "u:" prefix keeps a user's short name apart from a
  // device's, and "?" makes a row that is neither show up as a mismatch in the compared list.
  auto rowName = [&](const QModelIndex &i) {
    if (DevicePtr d = m.deviceAt(i)) return d->ShortName();
    if (UserPtr u = m.userAt(i)) return QStringLiteral("u:") + u->ShortName();
    return QStringLiteral("?");
  };
  for (int r = 0; r < m.rowCount(); ++r) {
    const QModelIndex top = m.index(r, 0);
    // Without grouping the devices and users stand at the root, so a top row that is no group is
    // listed itself and has no children to walk.
    if (m.kindAt(top) != PresenceOutlineViewModel::GroupRow) {
      out << rowName(top);
      continue;
    }
    out << QStringLiteral("[%1]").arg(m.groupKeyAt(top));
    for (int c = 0; c < m.rowCount(top); ++c) out << rowName(m.index(c, 0, top));
  }
  return out;
}

// The shared cast of most tests. Bob's own department is Lab while his device 105 is in Sales, so
// the users' view and the extensions view group him differently. Device 400 has an empty
// department and lands in the "(None)" group. Nothing is settled here; each test does that once
// its model is set up.
void office() {
  device("201", "Ann Archer", "Sales");
  device("105", "Bob Baker", "Sales");
  device("330", "Cy Carter", "Lab");
  device("400", "Di Dunn", "");
  user({{"ID", "U1"}, {"ShortName", "ann"}, {"Name", "Ann"}, {"Department", "Sales"}, {"CurrentTel", "201"}});
  user({{"ID", "U2"}, {"ShortName", "bob"}, {"Name", "Bob"}, {"Department", "Lab"}, {"CurrentTel", "105"}});
}

// The row a test names: "u:ann" a user, "[Sales]" a group, "201" a device;
// "" none.
QModelIndex rowFor(const PresenceOutlineViewModel &model, const QString &what) {
  // mid(2) drops the "u:", so "u:ann" looks up "ann".
  if (what.startsWith("u:")) return model.indexForUser(session()->Users()->UserWithShortname(what.mid(2)));
  // Cuts both brackets: "[Sales]" has 7 characters, so mid(1, 5) gives "Sales".
  if (what.startsWith("[")) return model.indexForGroup(what.mid(1, what.size() - 2));
  if (what.isEmpty()) return {};
  return model.indexForDevice(session()->Devices()->DeviceWithShortname(what));
}

}  // namespace

// QtTest runs the private slots as tests in the order declared. A slot ending in _data fills the
// table for the test of the same name, which then runs once for each row.
class TestPresenceModel : public QObject {
  Q_OBJECT
private slots:
  void init();
  void passesTheModelTester();
  void groupingShapes_data();
  void groupingShapes();
  void stateChangeUpdatesItsRowInPlace();
  void selectedRowPanelRefreshesOnItsChanges_data();
  void selectedRowPanelRefreshesOnItsChanges();
  void moveToAnotherGroupIsALayoutChange();
  void viewChangeResets();
  void changesFromTheSessionThreadAreCoalesced();
  void droppedDeviceLeavesTheTree();
  void searchFiltersEveryView();
  void laterOptionsFindWhatAPlainBuildDidNotRead();
  void rowsWithTheSameShortNameKeepTheirOrder();
  void usersViewFollowsUsersOnly();
  void customListKeepsOrderWithoutRepeats();
  void customListSurvivesARestart();
  void removeCustomPeer_data();
  void removeCustomPeer();
  void customListIgnoresForeignData();
  void expansionIsRememberedAcrossASearch();
  void hiddenColumnsStayHidden();
  void stateIconsDrawAsTheirImage();
  void oneModelIsReTranslated();
  void everyRowIsToldChanged_data();
  void everyRowIsToldChanged();
  void fontsAndPolicy();
};

// QtTest calls this before each test and again before each data row, so settings, devices and
// users are set up anew for every case.
void TestPresenceModel::init() { PresenceFixture::freshStart(); }

// The tester is attached while the model is still empty, so it watches the first build as well as
// what follows. It checks the model's indexes and signals by itself and fails the test from inside
// settle(); the few comparisons here only confirm that the steps had the intended effect.
void TestPresenceModel::passesTheModelTester() {
  office();
  PresenceOutlineViewModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  model.ChangeViewing("Extensions");
  settle();
  // Only top rows are counted: four devices in three groups.
  QCOMPARE(model.rowCount(), 3);  // Lab, Sales, (None)
  const DevicePtr d201 = session()->Devices()->DeviceWithShortname("201");
  change(d201, {{"State", 1}});                 // in place
  change(d201, {{"Department", "Lab"}});        // moves group
  device("500", "Ed Ellis", "Accounts");        // new group
  // One settle covers an update in place, a move between groups and a new group, so the tester
  // sees them close together.
  settle();
  model.ChangeSortOrder("Name");
  model.ChangeGroupBy("State");
  settle();
  model.ChangeGroupBy("None");
  settle();
  model.SearchFieldChanged("a");
  settle();
  model.ChangeViewing("Users");
  settle();
  model.ChangeViewing("Customized");
  model.feed().CustomContactsRequest({"201", "ann"});
  settle();
  // Both entries are in Sales, so two top rows mean that the grouping "None" set earlier still
  // holds in this view. The search for "a" is also still on, and both Ann's device and Ann match
  // it.
  QCOMPARE(model.rowCount(), 2);
}

// In Sales the two sort orders disagree on purpose: by telephone 105 comes before 201, by name Ann
// Archer (201) comes before Bob Baker (105). The bracketed fallback groups "(None)" and
// "(Unknown)" are expected last.
void TestPresenceModel::groupingShapes_data() {
  QTest::addColumn<QString>("group");
  QTest::addColumn<QString>("sort");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("department, telephone") << "Department" << "Telephone"
                                         << QStringList{"[Lab]", "330", "[Sales]", "105", "201", "[(None)]", "400"};
  QTest::newRow("department, name") << "Department" << "Name"
                                    << QStringList{"[Lab]", "330", "[Sales]", "201", "105", "[(None)]", "400"};
  QTest::newRow("no grouping: rows at the root") << "None" << "Telephone" << QStringList{"105", "201", "330", "400"};
  QTest::newRow("state") << "State" << "Telephone"
                         << QStringList{"[Offline]", "330", "[On Hook]", "105", "201", "[(Unknown)]", "400"};
}

void TestPresenceModel::groupingShapes() {
  QFETCH(QString, group);
  QFETCH(QString, sort);
  QFETCH(QStringList, expected);
  office();
  // State 7 puts 330 under "Offline" and state 0 puts 400 under "(Unknown)". 105 and 201 keep the
  // state the fixture gave them, which shows as "On Hook".
  change(session()->Devices()->DeviceWithShortname("330"), {{"State", 7}});
  change(session()->Devices()->DeviceWithShortname("400"), {{"State", 0}});
  PresenceOutlineViewModel model;
  // View, grouping and sort order are all set before the first settle, so the shape must not
  // depend on a build between them.
  model.ChangeViewing("Extensions");
  model.ChangeGroupBy(group);
  model.ChangeSortOrder(sort);
  settle();
  QCOMPARE(shape(model), expected);
}

// The default grouping and order do not depend on the state, so the row keeps its place and the
// model need not rebuild. The spies and the rebuild count are taken after the first settle, which
// leaves the initial build out of the figures.
void TestPresenceModel::stateChangeUpdatesItsRowInPlace() {
  office();
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  settle();
  const DevicePtr d201 = session()->Devices()->DeviceWithShortname("201");
  const QModelIndex row = model.indexForDevice(d201);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  const int rebuilds = model.rebuildCount();
  change(d201, {{"State", 1}, {"ContactState", "Caller"}});
  settle();
  // Cell by cell, only the cells of that row whose value changed (and its
  // state image).
  QSet<int> columns;
  for (const QList<QVariant> &args : std::as_const(changed)) {
    const QModelIndex from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
    // Equal corners mean that each signal covers a single cell; the row and parent checks pin it
    // to the row of 201.
    QCOMPARE(from, to);
    QCOMPARE(from.row(), row.row());
    QCOMPARE(from.parent(), row.parent());
    columns << from.column();
  }
  QCOMPARE(columns, (QSet<int>{column("STATE"), column("CONTACT"), column("ImageColumn")}));
  // A report without a change redraws nothing.
  changed.clear();
  BackgroundHandler::SharedHandler()->PostDeviceChanged(d201, false);
  settle();
  QCOMPARE(changed.count(), 0);
  // These two spies were not cleared, so zero covers both the real change and the repeated report.
  QCOMPARE(layout.count(), 0);
  QCOMPARE(reset.count(), 0);
  QCOMPARE(model.rebuildCount(), rebuilds);
  QCOMPARE(text(model, model.indexForDevice(d201), "STATE"), QStringLiteral("Ringing"));
  QCOMPARE(text(model, model.indexForDevice(d201), "CONTACT"), QStringLiteral("Caller"));
}

void TestPresenceModel::selectedRowPanelRefreshesOnItsChanges_data() {
  QTest::addColumn<QString>("view");
  QTest::addColumn<QString>("selected");  // "201", "u:ann", "[Sales]" or "" for none
  QTest::addColumn<QString>("changed");   // a device's or user's state changes in place
  QTest::addColumn<bool>("refresh");
  // Ann is at 201, Bob at 105.
  QTest::newRow("device row, itself") << "Extensions" << "201" << "201" << true;
  QTest::newRow("device row, another") << "Extensions" << "105" << "201" << false;
  // The changed device is inside the selected group, yet the group row itself does not count as
  // changed.
  QTest::newRow("group row") << "Extensions" << "[Sales]" << "201" << false;
  QTest::newRow("nothing selected") << "Extensions" << "" << "201" << false;
  QTest::newRow("user row, itself") << "Users" << "u:ann" << "u:ann" << true;
  QTest::newRow("user row, another user") << "Users" << "u:bob" << "u:ann" << false;
  // The device has no row of its own in the users' view.
  QTest::newRow("user row, its device") << "Users" << "u:ann" << "201" << true;
  QTest::newRow("user row, another device") << "Users" << "u:ann" << "105" << false;
  // In the customised list the device has a row of its own.
  QTest::newRow("custom user row, its device") << "Customized" << "u:ann" << "201" << true;
  QTest::newRow("custom user row, another device") << "Customized" << "u:ann" << "105" << false;
  // The link works one way: a selected user row also follows the device it is at, but a selected
  // device row does not follow its user.
  QTest::newRow("custom device row, its user") << "Customized" << "201" << "u:ann" << false;
}

// Selects a row, changes one device or user in place and checks whether rowSelectionShouldChange
// is emitted. The model is given the tree in its constructor as well as being set on it, and the
// selection is made on that tree.
void TestPresenceModel::selectedRowPanelRefreshesOnItsChanges() {
  QFETCH(QString, view);
  QFETCH(QString, selected);
  QFETCH(QString, changed);
  QFETCH(bool, refresh);
  office();
  QTreeView tree;
  PresenceOutlineViewModel model(&tree);
  tree.setModel(&model);
  model.ChangeViewing(view);
  // The customised list starts empty, so both devices and both users are put on it to give each
  // case its rows.
  if (view == "Customized") model.feed().CustomContactsRequest({"201", "105", "ann", "bob"});
  settle();
  if (!selected.isEmpty()) {
    const QModelIndex row = rowFor(model, selected);
    // Stops the case if the selected row is not in this view; otherwise a case expecting no
    // refresh would pass with nothing selected.
    QVERIFY(row.isValid());
    tree.selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Created after the selection is made, so that a signal caused by selecting is not counted.
  QSignalSpy refreshed(&model, &PresenceOutlineViewModel::rowSelectionShouldChange);
  const int rebuilds = model.rebuildCount();
  if (changed.startsWith("u:")) change(session()->Users()->UserWithShortname(changed.mid(2)), {{"State", 1}});
  else change(session()->Devices()->DeviceWithShortname(changed), {{"State", 1}});
  settle();
  QCOMPARE(model.rebuildCount(), rebuilds);  // in place: a rebuild refreshes the panel anyway
  QCOMPARE(model.passCount() > 0, true);
  // Only whether a refresh came matters here, not how many.
  QCOMPARE(refreshed.count() > 0, refresh);
}

void TestPresenceModel::moveToAnotherGroupIsALayoutChange() {
  office();
  QTreeView view;
  PresenceOutlineViewModel model(&view);
  view.setModel(&model);
  model.ChangeViewing("Extensions");
  settle();
  const DevicePtr d201 = session()->Devices()->DeviceWithShortname("201");
  // The selection is what shows the difference between a layout change and a reset: Qt's selection
  // model carries its indexes through a layout change but drops them on a reset.
  view.selectionModel()->select(model.indexForDevice(d201), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  change(d201, {{"Department", "Lab"}});
  settle();
  QCOMPARE(layout.count(), 1);
  QCOMPARE(reset.count(), 0);
  // 201 joins 330 in Lab and stands before it by telephone; Sales keeps only 105.
  QCOMPARE(shape(model), (QStringList{"[Lab]", "201", "330", "[Sales]", "105", "[(None)]", "400"}));
  // The selection followed the row.
  QCOMPARE(model.deviceAt(view.selectionModel()->selectedRows().value(0)), d201);
  // A group that empties goes, a new one comes.
  change(session()->Devices()->DeviceWithShortname("105"), {{"Department", "Accounts"}});
  settle();
  // "(None)" stays last although a bracket would sort before the letters: it is placed as the
  // fallback group, not by its text.
  QCOMPARE(model.groupKeys(), (QStringList{"Accounts", "Lab", "(None)"}));
}

// Devices give way to users, so no old row has a counterpart in the new set. That is the case
// where a reset is right, and exactly one is expected.
void TestPresenceModel::viewChangeResets() {
  office();
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  settle();
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  model.ChangeViewing("Users");
  settle();
  QCOMPARE(reset.count(), 1);
  // Bob appears under Lab, his own department, although the device he uses is in Sales.
  QCOMPARE(shape(model), (QStringList{"[Lab]", "u:bob", "[Sales]", "u:ann"}));
  // The view is chosen as "Users" but stored in lower case.
  QCOMPARE(defaultsValue(SettingsKey::PresenceViewOption), QVariant("users"));
}

void TestPresenceModel::changesFromTheSessionThreadAreCoalesced() {
  office();
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  model.ChangeSortOrder("State");  // state changes move rows here
  settle();
  const int passes = model.passCount(), rebuilds = model.rebuildCount();
  const DevicePtr d201 = session()->Devices()->DeviceWithShortname("201");
  const DevicePtr d105 = session()->Devices()->DeviceWithShortname("105");
  // The shape begins "[Lab]", "330", so three entries from position 2 are the Sales group and its
  // two devices. Both have the same state here, so the telephone decides their order.
  QCOMPARE(shape(model).mid(2, 3), (QStringList{"[Sales]", "105", "201"}));
  // Ten changes from another thread, the last ones putting 201 before 105.
  QThread *worker = QThread::create([&] {
    // Even steps change 105 and odd steps 201. Up to step 7 the state is 1 + i % 3, so it runs
    // through 1, 2 and 3. Step 8 then leaves 105 at 5 ("Online") and step 9 leaves 201 at 4
    // ("Held"), the values checked at the end. The lambda captures the local pointers by
    // reference, so the thread must finish before this function returns.
    for (int i = 0; i < 10; ++i) change(i % 2 ? d201 : d105, {{"State", i < 8 ? 1 + i % 3 : (i % 2 ? 4 : 5)}});
  });
  worker->start();
  // wait() blocks this thread without running its event loop, so changes queued for it pile up
  // until settle() runs. That is what makes the coalescing visible.
  QVERIFY(worker->wait(10000));
  delete worker;
  settle();
  // One pass, or two when some arrived while the first ran; never ten.
  QVERIFY2(model.passCount() - passes <= 2, qPrintable(QString::number(model.passCount() - passes)));
  // At least one rebuild is needed because the final states swap the two rows.
  QVERIFY(model.rebuildCount() - rebuilds >= 1);
  QVERIFY(model.rebuildCount() - rebuilds <= 2);
  QCOMPARE(shape(model).mid(2, 3), (QStringList{"[Sales]", "201", "105"}));
  QCOMPARE(text(model, model.indexForDevice(d105), "STATE"), QStringLiteral("Online"));
  QCOMPARE(text(model, model.indexForDevice(d201), "STATE"), QStringLiteral("Held"));
}

void TestPresenceModel::droppedDeviceLeavesTheTree() {
  office();
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  settle();
  const DevicePtr d330 = session()->Devices()->DeviceWithShortname("330");
  // The device leaves the session's list before its change is posted, so the pass meets a change
  // for a device the session no longer has. d330 keeps hold of the object for the later lookup.
  session()->Devices()->remove(d330->ID());
  change(d330, {{"State", 9}});
  settle();
  QVERIFY(!model.indexForDevice(d330).isValid());
  // 330 was the only device in Lab, so its group must go with it.
  QVERIFY(!model.groupKeys().contains("Lab"));
}

void TestPresenceModel::searchFiltersEveryView() {
  office();
  change(session()->Devices()->DeviceWithShortname("400"), {{"AbsenceText", "Back at ten"}});
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  model.ChangeGroupBy("None");
  model.SearchFieldChanged("AR");  // Ann Archer, Cy Carter
  settle();
  QCOMPARE(shape(model), (QStringList{"201", "330"}));
  // Found through the absence text of 400, and without regard to case: the text begins with
  // "Back".
  model.SearchFieldChanged("back");
  settle();
  QCOMPARE(shape(model), (QStringList{"400"}));
  model.SearchFieldChanged("");
  settle();
  QCOMPARE(shape(model).size(), 4);
  model.ChangeViewing("Customized");
  model.feed().CustomContactsRequest({"330", "201", "bob"});
  model.SearchFieldChanged("b");  // the user Bob and the device in the Lab
  settle();
  // 201 drops out, as neither Ann Archer nor Sales has a "b". The user comes before the device
  // although 330 was requested first.
  QCOMPARE(shape(model), (QStringList{"u:bob", "330"}));
}

void TestPresenceModel::laterOptionsFindWhatAPlainBuildDidNotRead() {
  // The first build reads only what its options group and order by; a
  // search or another order later still sees names and absence texts.
  office();
  change(session()->Devices()->DeviceWithShortname("400"), {{"AbsenceText", "Back at ten"}});
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  model.ChangeGroupBy("None");
  settle();
  QCOMPARE(shape(model), (QStringList{"105", "201", "330", "400"}));
  model.SearchFieldChanged("archer");
  settle();
  QCOMPARE(shape(model), (QStringList{"201"}));
  model.SearchFieldChanged("BACK");
  settle();
  QCOMPARE(shape(model), (QStringList{"400"}));
  model.SearchFieldChanged("");
  model.ChangeSortOrder("Name");
  settle();
  // By name the order is Ann, Bob, Cy, Di, hence 201 before 105.
  QCOMPARE(shape(model), (QStringList{"201", "105", "330", "400"}));
  // A change during the search is still found by it.
  model.SearchFieldChanged("dunn");
  settle();
  // The new name makes 105 match a search that is already on. It joins 400 (Di Dunn) and comes
  // first, since the order is still by name.
  change(session()->Devices()->DeviceWithShortname("105"), {{"Name", "Bo Dunn"}});
  settle();
  QCOMPARE(shape(model), (QStringList{"105", "400"}));
}

void TestPresenceModel::rowsWithTheSameShortNameKeepTheirOrder() {
  // Keys that tie entirely are ordered by the identifier, in the first
  // build as in a change applied in place.
  device({{"ID", "D-b"}, {"ShortName", "500"}, {"Name", "Second"}, {"Department", "Sales"}, {"State", 6}});
  device({{"ID", "D-a"}, {"ShortName", "500"}, {"Name", "First"}, {"Department", "Sales"}, {"State", 6}});
  device({{"ID", "D-c"}, {"ShortName", "501"}, {"Name", "Third"}, {"Department", "Sales"}, {"State", 6}});
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  settle();
  const QModelIndex sales = model.indexForGroup("Sales");
  QCOMPARE(model.rowCount(sales), 3);
  QStringList ids;
  // The identifiers are compared because the short name 500 fits two of the rows.
  for (int r = 0; r < 3; ++r) ids << model.deviceAt(model.index(r, 0, sales))->ID();
  QCOMPARE(ids, (QStringList{"D-a", "D-b", "D-c"}));
  const int rebuilds = model.rebuildCount();
  // Looked up by identifier, as the short name is ambiguous. D-b is changed before D-a, so an
  // order that followed the changes would show.
  change(session()->Devices()->DeviceWithID("D-b"), {{"State", 1}});
  change(session()->Devices()->DeviceWithID("D-a"), {{"State", 1}});
  settle();
  // This also keeps the group index valid for the lines below: without a rebuild the group has not
  // moved.
  QCOMPARE(model.rebuildCount(), rebuilds);
  QCOMPARE(model.deviceAt(model.index(0, 0, sales))->ID(), QStringLiteral("D-a"));
  QCOMPARE(text(model, model.index(1, 0, sales), "STATE"), QStringLiteral("Ringing"));
}

void TestPresenceModel::usersViewFollowsUsersOnly() {
  office();
  PresenceOutlineViewModel model;
  model.ChangeViewing("Users");
  settle();
  const int rebuilds = model.rebuildCount();
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // 201 is the device Ann is at, yet its change must neither rebuild the users' view nor report a
  // changed cell.
  change(session()->Devices()->DeviceWithShortname("201"), {{"State", 1}});
  settle();
  QCOMPARE(model.rebuildCount(), rebuilds);
  QCOMPARE(changed.count(), 0);
  const UserPtr ann = session()->Users()->UserWithID("U1");
  change(ann, {{"AbsenceText", "Away"}});
  settle();
  QVERIFY(!changed.isEmpty());
  QCOMPARE(model.userAt(changed.first().at(0).value<QModelIndex>()), ann);
  QCOMPARE(model.rebuildCount(), rebuilds);
  // In the extensions view a user change changes nothing.
  model.ChangeViewing("Extensions");
  settle();
  // Read again because switching the view has built the tree anew.
  const int rebuilds2 = model.rebuildCount();
  change(ann, {{"AbsenceText", "Back"}});
  settle();
  QCOMPARE(model.rebuildCount(), rebuilds2);
}

void TestPresenceModel::customListKeepsOrderWithoutRepeats() {
  office();
  PresenceOutlineViewModel model;
  model.ChangeViewing("Customized");
  settle();
  QCOMPARE(model.rowCount(), 0);  // empty list: empty view
  // The requests go through the shared handler, not the model's feed, so the path from the handler
  // to the model is tested too.
  BackgroundHandler::SharedHandler()->CustomContactsRequest({"330", "201"});
  // 201 is already on the list and keeps its place; only "ann" and "105" are appended, giving 330,
  // 201, ann, 105.
  BackgroundHandler::SharedHandler()->CustomContactsRequest({"201", "ann", "105"});
  settle();
  QCOMPARE(model.CustomUsersArray(), (QStringList{"330", "201", "ann", "105"}));
  QCOMPARE(defaultsValue(SettingsKey::PresenceCustomList).toStringList(),
           (QStringList{"330", "201", "ann", "105"}));
  // Users first, then devices, in one group per department.
  QCOMPARE(shape(model), (QStringList{"[Lab]", "330", "[Sales]", "u:ann", "105", "201"}));
  // Adding what is there still stores and rebuilds.
  const int rebuilds = model.rebuildCount();
  BackgroundHandler::SharedHandler()->CustomContactsRequest({"201"});
  settle();
  QCOMPARE(model.CustomUsersArray().size(), 4);
  QCOMPARE(model.rebuildCount(), rebuilds + 1);
}

// The inner scope destroys the first model, so the second can know the view and the list only from
// the stored settings. It is not told which view to show.
void TestPresenceModel::customListSurvivesARestart() {
  office();
  {
    PresenceOutlineViewModel model;
    model.ChangeViewing("Customized");
    model.feed().CustomContactsRequest({"105", "bob"});
    settle();
  }
  PresenceOutlineViewModel again;
  settle();
  QCOMPARE(again.Show(), QStringLiteral("customized"));
  QCOMPARE(again.CustomUsersArray(), (QStringList{"105", "bob"}));
  QCOMPARE(shape(again), (QStringList{"[Lab]", "u:bob", "[Sales]", "105"}));
}

void TestPresenceModel::removeCustomPeer_data() {
  QTest::addColumn<QString>("remove");  // a device short name, "u:" user, "[group]" or "" for none
  QTest::addColumn<QStringList>("left");
  QTest::newRow("device row") << "105" << QStringList{"ann", "bob"};
  QTest::newRow("user row") << "u:ann" << QStringList{"105", "bob"};
  QTest::newRow("group row") << "[Sales]" << QStringList{"105", "ann", "bob"};
  QTest::newRow("no row") << "" << QStringList{"105", "ann", "bob"};
}

void TestPresenceModel::removeCustomPeer() {
  QFETCH(QString, remove);
  QFETCH(QStringList, left);
  office();
  PresenceOutlineViewModel model;
  model.ChangeViewing("Customized");
  model.feed().CustomContactsRequest({"105", "ann", "bob"});
  settle();
  const QModelIndex row = rowFor(model, remove);
  // Every case but the empty one must find its row; the empty one hands an invalid index to
  // removeCustomPeer, which must leave the list as it was.
  QCOMPARE(row.isValid(), !remove.isEmpty());
  model.removeCustomPeer(row);
  settle();
  QCOMPARE(model.CustomUsersArray(), left);
  if (!remove.isEmpty()) QCOMPARE(defaultsValue(SettingsKey::PresenceCustomList).toStringList(), left);
  // Each case leaves at least two entries, so the tree must not be empty.
  QCOMPARE(model.rowCount() > 0, true);
  if (remove == "u:ann") QVERIFY(!model.indexForUser(session()->Users()->UserWithShortname("ann")).isValid());
}

void TestPresenceModel::customListIgnoresForeignData() {
  office();
  // Not a list of short names (for instance an archive from another platform).
  BackgroundHandler::SharedHandler()->GetUserDefaults()->setObject(SettingsKey::PresenceCustomList,
                                                                   QByteArray("bplist00\x01\x02garbage"));
  // The view is stored before the model is created, so the model starts in the customised list and
  // has to deal with the unreadable value at once.
  BackgroundHandler::SharedHandler()->GetUserDefaults()->setString(SettingsKey::PresenceViewOption,
                                                                   "customized");
  PresenceOutlineViewModel model;
  settle();
  QVERIFY(model.CustomUsersArray().isEmpty());
  QCOMPARE(model.rowCount(), 0);
}

// The open or closed state belongs to the QTreeView, so the test needs a real view that the model
// also knows. Ann Archer and Bob Baker both match "a", so Sales stays in the tree during the
// search and can be checked.
void TestPresenceModel::expansionIsRememberedAcrossASearch() {
  office();
  QTreeView view;
  PresenceOutlineViewModel model(&view);
  view.setModel(&model);
  model.ChangeViewing("Extensions");
  settle();
  // Looks the group up afresh on each call, because a rebuild may have moved or replaced its row.
  const auto expanded = [&](const char *key) { return view.isExpanded(model.indexForGroup(QString::fromLatin1(key))); };
  QVERIFY(expanded("Sales") && expanded("Lab"));  // new groups open
  view.collapse(model.indexForGroup("Sales"));
  model.reloadData();
  settle();
  QVERIFY(!expanded("Sales"));  // stays closed over rebuilds
  model.SearchFieldChanged("a");
  settle();
  QVERIFY(expanded("Sales"));  // open while searching
  model.SearchFieldChanged("");
  settle();
  QVERIFY(!expanded("Sales"));  // back to how it was before the search
  QVERIFY(expanded("Lab"));
  device("600", "Fay Fisher", "Warehouse");
  settle();
  QVERIFY(expanded("Warehouse"));
}

void TestPresenceModel::hiddenColumnsStayHidden() {
  office();
  // Stored before the model is made. The list also names an identifier that no column has, which
  // must not disturb the hiding of DEPARTMENT.
  BackgroundHandler::SharedHandler()->GetUserDefaults()->setObject(SettingsKey::PresenceHiddenColumns,
                                                                   QStringList{"DEPARTMENT", "NOSUCHCOLUMN"});
  QTreeView view;
  PresenceOutlineViewModel model(&view);
  view.setModel(&model);
  model.ChangeColumnsForViewing();
  QVERIFY(view.isColumnHidden(column("DEPARTMENT")));
  QVERIFY(!view.isColumnHidden(column("NAME")));
  // Every view change applies the layout again; the user's choice holds.
  for (const char *v : {"Extensions", "Users", "Customized", "Extensions"}) {
    model.ChangeViewing(QString::fromLatin1(v));
    settle();
    QVERIFY2(view.isColumnHidden(column("DEPARTMENT")), v);
    QVERIFY(!view.isColumnHidden(column("TELEPHONE")));
  }
}

void TestPresenceModel::stateIconsDrawAsTheirImage() {
  // The list's state icons draw their own size straight from the pixmap:
  // the pixels, and every other size and mode, are those of a plain icon.
  office();
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  settle();
  const QModelIndex row = model.indexForDevice(session()->Devices()->DeviceWithShortname("201"));
  const QIcon icon = model.data(row.siblingAtColumn(column("ImageColumn")), Qt::DecorationRole).value<QIcon>();
  QVERIFY(!icon.isNull());
  // The reference is an ordinary QIcon made from the same 32 by 32 pixels, so any difference comes
  // from how the model's icon draws and not from the image.
  const QIcon plain(icon.pixmap(QSize(32, 32)));
  QCOMPARE(icon.actualSize(QSize(32, 32)), plain.actualSize(QSize(32, 32)));
  QCOMPARE(icon.actualSize(QSize(20, 16)), plain.actualSize(QSize(20, 16)));
  // Each drawing starts on its own transparent image, so whole images can be compared, including
  // the pixels around the icon.
  auto drawn = [](const QIcon &i, const QRect &rect, QIcon::Mode mode) {
    QImage out(48, 48, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    i.paint(&p, rect, Qt::AlignCenter, mode);
    return out;
  };
  // The rectangles are the icon's own size, a larger one that is not square and a smaller one.
  // With three modes each, that makes nine comparisons.
  for (const QRect &rect : {QRect(4, 4, 32, 32), QRect(0, 0, 48, 40), QRect(8, 8, 16, 16)})
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Selected, QIcon::Disabled})
      QVERIFY(drawn(icon, rect, mode) == drawn(plain, rect, mode));
}

void TestPresenceModel::oneModelIsReTranslated() {
  office();
  change(session()->Devices()->DeviceWithShortname("201"), {{"DNDState", true}});
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  settle();
  QVERIFY(model.groupKeys().contains("(None)"));
  // "None" is part of a group key, so this table changes the keys and not only the cells. "On" and
  // "Off" are what the DND column shows.
  Translations::SetTableForTesting("xx", {{"None", "Keine"}, {"On", "An"}, {"Off", "Aus"}});
  Translations::SetLanguage("xx");
  settle();
  QVERIFY(model.groupKeys().contains("(Keine)"));
  QVERIFY(!model.groupKeys().contains("(None)"));
  // The fallback group stays last under its translated name too, although "Keine" would sort
  // before "Lab".
  QCOMPARE(model.groupKeys().last(), QStringLiteral("(Keine)"));
  const QModelIndex d201 = model.indexForDevice(session()->Devices()->DeviceWithShortname("201"));
  QCOMPARE(text(model, d201, "DND"), QStringLiteral("An"));
  QCOMPARE(text(model, model.indexForDevice(session()->Devices()->DeviceWithShortname("105")), "DND"),
           QStringLiteral("Aus"));
  // Going back must work on the same model as well, and the language is shared state that would
  // otherwise outlast this test.
  Translations::SetLanguage("en");
  settle();
  QVERIFY(model.groupKeys().contains("(None)"));
}

// What changes every cell (the language, the policy's availability, the
// session going down) is told for every row, the rows inside the groups
// too: a view redraws only the rows it is told of.
void TestPresenceModel::everyRowIsToldChanged_data() {
  QTest::addColumn<QString>("cause");
  QTest::newRow("language") << "language";
  QTest::newRow("policy without availability") << "policy";
  QTest::newRow("session down") << "session down";
}

void TestPresenceModel::everyRowIsToldChanged() {
  QFETCH(QString, cause);
  office();
  auto policy = std::make_shared<Policy>();
  policy->setAvailability(true);
  // Availability is on before the model is built, so switching it off in the policy case is a real
  // change.
  BackgroundHandler::SharedHandler()->PostPolicyUpdated(policy);
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  settle();
  const QModelIndex d201 = model.indexForDevice(session()->Devices()->DeviceWithShortname("201"));
  // The check below is only worth something for a row inside a group: a range of top rows does not
  // include their children.
  QVERIFY(d201.parent().isValid());  // under its department's group
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // QVERIFY leaves the function when it fails, so the guard restores English on every way out.
  auto english = qScopeGuard([] { Translations::SetLanguage("en"); });
  if (cause == "language") {
    // No group key changes, so nothing is rebuilt: only the cells are told.
    Translations::SetTableForTesting("xx", {{"On", "An"}, {"Off", "Aus"}});
    Translations::SetLanguage("xx");
  } else if (cause == "policy") {
    // A new object is posted instead of altering the first, which whoever received it may still
    // share.
    policy = std::make_shared<Policy>();
    policy->setAvailability(false);
    BackgroundHandler::SharedHandler()->PostPolicyUpdated(policy);
  } else {
    model.setSessionLive(false);
  }
  settle();
  const int dnd = column("DND");
  bool told = false;
  for (const QList<QVariant> &args : std::as_const(changed)) {
    const QModelIndex from = args.at(0).value<QModelIndex>(), to = args.at(1).value<QModelIndex>();
    // A range counts only if it has the same parent as 201 and spans both its row and the DND
    // column. A signal for the group rows alone has the root as parent and does not count.
    if (from.parent() == d201.parent() && from.row() <= d201.row() && d201.row() <= to.row() &&
        from.column() <= dnd && dnd <= to.column())
      told = true;
  }
  QVERIFY2(told, qPrintable(QStringLiteral("%1 ranges, none covers 201 in its group").arg(changed.count())));
}

void TestPresenceModel::fontsAndPolicy() {
  office();
  // The user state and absence text are set only on 201, so that 105 can serve as the contrast for
  // the bold font.
  change(session()->Devices()->DeviceWithShortname("201"), {{"UserState", 3}, {"AbsenceText", "Out"}});
  PresenceOutlineViewModel model;
  model.ChangeViewing("Extensions");
  settle();
  const QModelIndex d201 = model.indexForDevice(session()->Devices()->DeviceWithShortname("201"));
  const QModelIndex d105 = model.indexForDevice(session()->Devices()->DeviceWithShortname("105"));
  QVERIFY(!model.data(d201, Qt::FontRole).value<QFont>().bold());
  QVERIFY(model.data(d105, Qt::FontRole).value<QFont>().bold());
  // A group shows its name in the NAME column, so the index is asked for in that column.
  const QModelIndex group = model.indexForGroup("Sales", column("NAME"));
  QCOMPARE(model.data(group).toString(), QStringLiteral("Sales"));
  QVERIFY(model.data(group, Qt::FontRole).value<QFont>().bold());
  // The other cells of a group row have no value at all, which is not the same as an empty string.
  QVERIFY(!model.data(group.siblingAtColumn(column("TELEPHONE"))).isValid());
  QCOMPARE(model.data(d201, Qt::SizeHintRole).toSize().height(), 26);
  QVERIFY(!model.data(d201.siblingAtColumn(column("ImageColumn")), Qt::DecorationRole).isNull());
  // The message column follows the policy's availability.
  auto policy = std::make_shared<Policy>();
  policy->setAvailability(false);
  BackgroundHandler::SharedHandler()->PostPolicyUpdated(policy);
  settle();
  // The device still has the absence text "Out"; the policy only hides it, and switching
  // availability on again below brings it back.
  QCOMPARE(text(model, model.indexForDevice(session()->Devices()->DeviceWithShortname("201")), "MESSAGE"), QString());
  policy = std::make_shared<Policy>();
  policy->setAvailability(true);
  BackgroundHandler::SharedHandler()->PostPolicyUpdated(policy);
  settle();
  QCOMPARE(text(model, model.indexForDevice(session()->Devices()->DeviceWithShortname("201")), "MESSAGE"),
           QStringLiteral("Out"));
}

// Supplies main() with the application object that the tree views and icons need. The .moc file is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestPresenceModel)
#include "tst_presence_model.moc"
