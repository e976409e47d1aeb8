// The presence list's widgets: the column header's menu and its stored
// hidden columns, the long press (a released press never opens a menu)
// and the call-action context menus of the rows.
#include <QAction>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include "PresenceFixture.h"
#include "ZEZeda/SettingsKeys.h"
#include "presence/PresenceCustomTableHeader.h"
#include "presence/PresenceItemDelegate.h"
#include "presence/PresenceOutlineView.h"
#include "presence/PresenceOutlineViewModel.h"

using PresenceFixture::change;
using PresenceFixture::device;
using PresenceFixture::session;
using PresenceFixture::settle;

namespace {

QStringList titles(const QMenu *menu) {
  QStringList out;
  for (const QAction *a : menu->actions()) out << a->text();
  return out;
}

int column(const char *id) { return PresenceColumns::forIdentifier(QString::fromLatin1(id)); }

QStringList storedHidden() {
  return BackgroundHandler::SharedHandler()->GetUserDefaults()->stringArrayForKey(
      SettingsKey::PresenceHiddenColumns);
}

// A list with the model, shown offscreen.
struct List {
  PresenceOutlineView view;
  PresenceOutlineViewModel model{&view};
  QList<QMenu *> shown;
  List() {
    view.setModel(&model);
    model.ChangeColumnsForViewing();
    view.header()->resizeSection(column("NAME"), 150);
    view.resize(700, 400);
    view.setMenuPresenter([this](QMenu *m, const QPoint &) { shown << m; });
    view.HeaderView()->setMenuPresenter([this](QMenu *m, const QPoint &) { shown << m; });
    model.ChangeViewing("Extensions");
    settle();
    view.expandAll();
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
  }
  QPoint centreOf(const QModelIndex &index) {
    return view.visualRect(index.siblingAtColumn(column("NAME"))).center();
  }
};

}  // namespace

class TestPresenceViews : public QObject {
  Q_OBJECT
private slots:
  void init();
  void headerMenuListsTitledColumns();
  void headerMenuHidesAndShows();
  void storedHiddenColumnsApplyAtStart();
  void hiddenColumnOutlivesTheList();
  void groupTitlesShowWithTheNameColumnHidden_data();
  void groupTitlesShowWithTheNameColumnHidden();
  void headerLongPress();
  void releasedPressIsAPlainClick();
  void longPressOpensTheRowMenu();
  void noMenuForGroupsOrTheOwnExtension();
  void rightClickOpensTheMenuAtOnce();
  void aChangedCellIsRepaintedAlone();
  void aRepaintedChangeLooksAsAFullPaint();
  void imageCellsDrawAsTheStyleDraws();
};

void TestPresenceViews::init() {
  PresenceFixture::freshStart();
  device("201", "Ann Archer", "Sales");
  device("105", "Bob Baker", "Sales", 1);
  device("330", "Cy Carter", "Lab");
}

void TestPresenceViews::headerMenuListsTitledColumns() {
  List list;
  QMenu *menu = list.view.HeaderView()->menuForEvent();
  const QStringList items = titles(menu);
  QVERIFY(!items.contains(QString()));  // the outline and image columns have no title
  QCOMPARE(items.first(), QStringLiteral("Telephone"));
  QVERIFY(items.contains("Name") && items.contains("User State"));
  for (const QAction *a : menu->actions()) QVERIFY(a->isChecked());
}

void TestPresenceViews::headerMenuHidesAndShows() {
  List list;
  PresenceCustomTableHeader *header = list.view.HeaderView();
  auto item = [&](const QString &title) {
    for (QAction *a : header->menuForEvent()->actions())
      if (a->text() == title) return a;
    return static_cast<QAction *>(nullptr);
  };
  QAction *department = item("Department");
  QVERIFY(department);
  department->trigger();  // visible → hidden
  QVERIFY(list.view.isColumnHidden(column("DEPARTMENT")));
  QCOMPARE(storedHidden(), QStringList{"DEPARTMENT"});
  QVERIFY(!item("Department")->isChecked());
  // The header's column is found by title; the stored set by identifier.
  QCOMPARE(header->TableColumnForTitle("Department"), column("DEPARTMENT"));
  QCOMPARE(header->TableColumnForTitle(""), -1);
  QCOMPARE(header->TableColumnForTitle("Nope"), -1);
  item("Department")->trigger();  // hidden → visible
  QVERIFY(!list.view.isColumnHidden(column("DEPARTMENT")));
  QVERIFY(storedHidden().isEmpty());
  // Hiding a column whose identifier is already stored keeps one entry.
  BackgroundHandler::SharedHandler()->GetUserDefaults()->setObject(SettingsKey::PresenceHiddenColumns,
                                                                   QStringList{"NAME"});
  item("Name")->trigger();
  QCOMPARE(storedHidden(), QStringList{"NAME"});
  // The next view change keeps what the user hid.
  list.model.ChangeViewing("Users");
  settle();
  QVERIFY(list.view.isColumnHidden(column("NAME")));
}

void TestPresenceViews::storedHiddenColumnsApplyAtStart() {
  BackgroundHandler::SharedHandler()->GetUserDefaults()->setObject(SettingsKey::PresenceHiddenColumns,
                                                                   QStringList{"STATE", "GONE"});
  List list;
  QVERIFY(list.view.isColumnHidden(column("STATE")));
  QVERIFY(!list.view.isColumnHidden(column("TELEPHONE")));
}

void TestPresenceViews::hiddenColumnOutlivesTheList() {
  // What the header's menu hides is what the next list, and the same one
  // started over, read back.
  const auto toggle = [](List &list, const QString &title) {
    for (QAction *a : list.view.HeaderView()->menuForEvent()->actions())
      if (a->text() == title) {
        a->trigger();
        return true;
      }
    return false;
  };
  {
    List list;
    QVERIFY(toggle(list, "Department"));
    QCOMPARE(list.view.HeaderView()->hiddenColumnIdentifiers(), QStringList{"DEPARTMENT"});
    list.model.reInit();
    settle();
    QCOMPARE(list.model.hiddenColumns(), QStringList{"DEPARTMENT"});
    QVERIFY(list.view.isColumnHidden(column("DEPARTMENT")));
  }
  List again;
  QVERIFY(again.view.isColumnHidden(column("DEPARTMENT")));
  QVERIFY(!again.view.isColumnHidden(column("NAME")));
  QVERIFY(toggle(again, "Department"));  // shown again
  QVERIFY(!again.view.isColumnHidden(column("DEPARTMENT")));
  List third;
  QVERIFY(!third.view.isColumnHidden(column("DEPARTMENT")));
}

void TestPresenceViews::groupTitlesShowWithTheNameColumnHidden_data() {
  QTest::addColumn<QStringList>("storedHidden");
  QTest::addColumn<QString>("toggled");  // a column the header's menu toggles, "" for none
  QTest::addColumn<QString>("titleColumn");
  QTest::newRow("every column shows") << QStringList{} << QString() << "NAME";
  QTest::newRow("name hidden from the menu") << QStringList{} << "Name" << "TELEPHONE";
  QTest::newRow("name stored hidden") << QStringList{"NAME"} << QString() << "TELEPHONE";
  QTest::newRow("name and telephone stored hidden") << QStringList{"NAME", "TELEPHONE"} << QString() << "DEPARTMENT";
  QTest::newRow("name shown again from the menu") << QStringList{"NAME"} << "Name" << "NAME";
}

void TestPresenceViews::groupTitlesShowWithTheNameColumnHidden() {
  // A group row writes its title in one column; hiding that column must not
  // leave the groups as blank bars.
  QFETCH(QStringList, storedHidden);
  QFETCH(QString, toggled);
  QFETCH(QString, titleColumn);
  BackgroundHandler::SharedHandler()->GetUserDefaults()->setObject(SettingsKey::PresenceHiddenColumns,
                                                                   storedHidden);
  List list;
  QSignalSpy changed(&list.model, &QAbstractItemModel::dataChanged);
  if (!toggled.isEmpty()) {
    bool found = false;
    for (QAction *a : list.view.HeaderView()->menuForEvent()->actions())
      if (a->text() == toggled) {
        a->trigger();
        found = true;
      }
    QVERIFY(found);
  }
  const int title = column(titleColumn.toLatin1().constData());
  QVERIFY(!list.view.isColumnHidden(title));
  const QStringList keys = list.model.groupKeys();
  QCOMPARE(keys, (QStringList{"Lab", "Sales"}));
  for (const QString &key : keys) {
    const QModelIndex group = list.model.indexForGroup(key);
    QVERIFY(group.isValid());
    for (int c = 0; c < list.model.columnCount(); ++c) {
      if (list.view.isColumnHidden(c)) continue;
      const QString shown = group.siblingAtColumn(c).data().toString();
      QCOMPARE(shown, c == title ? key : QString());
    }
    if (!toggled.isEmpty()) {
      // The view was told, so the bar is redrawn with its title.
      bool told = false;
      for (const QList<QVariant> &args : changed) {
        const auto from = args.at(0).toModelIndex(), to = args.at(1).toModelIndex();
        told |= from.parent() == group.parent() && from.row() <= group.row() && group.row() <= to.row() &&
                from.column() <= title && title <= to.column();
      }
      QVERIFY2(told, qPrintable(key));
    }
  }
}

void TestPresenceViews::headerLongPress() {
  List list;
  QWidget *header = list.view.HeaderView()->viewport();
  const QPoint at(list.view.HeaderView()->sectionViewportPosition(column("NAME")) + 20, 8);
  // Released before 0.9 s: the press's own timer is gone, no menu can open.
  QTest::mousePress(header, Qt::LeftButton, {}, at);
  QVERIFY(list.view.HeaderView()->longPressPending());
  QTest::mouseRelease(header, Qt::LeftButton, {}, at);
  QVERIFY(!list.view.HeaderView()->longPressPending());
  // Held: the column menu opens.
  QTest::mousePress(header, Qt::LeftButton, {}, at);
  // Not at the press itself: the press waits for its timer.
  QCoreApplication::processEvents();
  QVERIFY(list.shown.isEmpty());
  QVERIFY(list.view.HeaderView()->longPressPending());
  QTRY_COMPARE_WITH_TIMEOUT(list.shown.size(), 1, 5000);
  QCOMPARE(list.shown.first()->title(), QStringLiteral("HeaderMenu"));
  QTest::mouseRelease(header, Qt::LeftButton, {}, at);
}

void TestPresenceViews::releasedPressIsAPlainClick() {
  List list;
  const DevicePtr d105 = session()->Devices()->DeviceWithShortname("105");
  const QModelIndex row = list.model.indexForDevice(d105);
  QSignalSpy clicked(&list.view, &QAbstractItemView::clicked);
  const QPoint at = list.centreOf(row);
  QTest::mousePress(list.view.viewport(), Qt::LeftButton, {}, at);
  // Held back: nothing is selected until the release.
  QVERIFY(list.view.selectionModel()->selectedRows().isEmpty());
  QVERIFY(list.view.longPressPending());
  QTest::mouseRelease(list.view.viewport(), Qt::LeftButton, {}, at);
  QVERIFY(!list.view.longPressPending());
  QCOMPARE(clicked.count(), 1);
  QCOMPARE(list.model.deviceAt(list.view.selectionModel()->selectedRows().value(0)), d105);
  // A second quick press and release: still no menu from either press.
  QTest::mousePress(list.view.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(list.view.viewport(), Qt::LeftButton, {}, at);
  QVERIFY(!list.view.longPressPending());
  QVERIFY(list.shown.isEmpty());
}

void TestPresenceViews::longPressOpensTheRowMenu() {
  List list;
  const DevicePtr d330 = session()->Devices()->DeviceWithShortname("330");
  const QModelIndex row = list.model.indexForDevice(d330);
  QTest::mousePress(list.view.viewport(), Qt::LeftButton, {}, list.centreOf(row));
  QTRY_COMPARE_WITH_TIMEOUT(list.shown.size(), 1, 5000);
  QCOMPARE(list.view.MenuItemDevice(), d330);
  QCOMPARE(list.model.deviceAt(list.view.selectionModel()->selectedRows().value(0)), d330);
  QVERIFY(titles(list.shown.first()).contains("Make Call"));
  QTest::mouseRelease(list.view.viewport(), Qt::LeftButton, {}, list.centreOf(row));
}

void TestPresenceViews::noMenuForGroupsOrTheOwnExtension() {
  List list;
  const DevicePtr own = session()->Devices()->DeviceWithShortname("201");
  list.view.setContextProvider([own] {
    PresenceCallContext c;
    c.localDevice = own;
    return c;
  });
  QVERIFY(list.view.menuForPosition(list.centreOf(list.model.indexForDevice(own))) == nullptr);
  QCOMPARE(list.view.MenuItemDevice(), own);
  QVERIFY(list.view.menuForPosition(list.centreOf(list.model.indexForGroup("Sales"))) == nullptr);
  QVERIFY(!list.view.MenuItemDevice() && !list.view.MenuItemUser());
  QVERIFY(list.view.menuForPosition(QPoint(5, list.view.viewport()->height() - 2)) == nullptr);
  QVERIFY(list.view.menuForPosition(list.centreOf(list.model.indexForDevice(
              session()->Devices()->DeviceWithShortname("105")))) != nullptr);
}

void TestPresenceViews::rightClickOpensTheMenuAtOnce() {
  List list;
  const QModelIndex row = list.model.indexForDevice(session()->Devices()->DeviceWithShortname("105"));
  QContextMenuEvent event(QContextMenuEvent::Mouse, list.centreOf(row),
                          list.view.viewport()->mapToGlobal(list.centreOf(row)));
  QCoreApplication::sendEvent(list.view.viewport(), &event);
  QCOMPARE(list.shown.size(), 1);
  QCOMPARE(list.view.MenuItemDevice(), session()->Devices()->DeviceWithShortname("105"));
}

void TestPresenceViews::aChangedCellIsRepaintedAlone() {
  List list;
  auto *delegate = qobject_cast<PresenceItemDelegate *>(list.view.itemDelegate());
  QVERIFY(delegate);
  QTRY_VERIFY_WITH_TIMEOUT(delegate->paintedCells() > 0, 10000);
  const DevicePtr d201 = session()->Devices()->DeviceWithShortname("201");
  const int laid = delegate->layouts(), painted = delegate->paintedCells();
  // Held: a text the list has not shown yet.
  change(d201, {{"State", DeviceStateHeld}});
  QTRY_COMPARE_WITH_TIMEOUT(delegate->layouts(), laid + 1, 10000);
  // The state cell and the state image, not the whole row (20 cells).
  QTRY_VERIFY_WITH_TIMEOUT(delegate->paintedCells() > painted, 10000);
  QVERIFY2(delegate->paintedCells() - painted <= 4, qPrintable(QString::number(delegate->paintedCells() - painted)));
  // Back to a text laid out before: drawn again without a new layout.
  const int paintedHeld = delegate->paintedCells();
  change(d201, {{"State", 6}});
  QTRY_VERIFY_WITH_TIMEOUT(delegate->paintedCells() > paintedHeld, 10000);
  QCOMPARE(delegate->layouts(), laid + 1);
}

void TestPresenceViews::aRepaintedChangeLooksAsAFullPaint() {
  // A change in a selected row that also carries the menu's translucent
  // highlight: the cells repainted one by one leave the window as a paint
  // of everything would (nothing drawn twice, nothing left out).
  List list;
  auto *delegate = qobject_cast<PresenceItemDelegate *>(list.view.itemDelegate());
  QTRY_VERIFY_WITH_TIMEOUT(delegate->paintedCells() > 0, 10000);
  const DevicePtr d201 = session()->Devices()->DeviceWithShortname("201");
  const QModelIndex row = list.model.indexForDevice(d201);
  list.view.selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list.view.setContextMenuIndex(row);
  QWidget *window = list.view.window();
  auto shown = [window] { return window->screen()->grabWindow(window->winId()).toImage(); };
  auto fullPaint = [&list, &shown] {
    list.view.viewport()->repaint();
    return shown();
  };
  fullPaint();
  for (int state : {int(DeviceStateHeld), int(DeviceStateRinging), 6}) {
    const int painted = delegate->paintedCells();
    change(d201, {{"State", state}});
    QTRY_VERIFY_WITH_TIMEOUT(delegate->paintedCells() > painted, 10000);
    settle();
    QVERIFY2(delegate->paintedCells() - painted <= 4, qPrintable(QString::number(delegate->paintedCells() - painted)));
    const QImage incremental = shown();
    QVERIFY(!incremental.isNull());
    QVERIFY2(incremental == fullPaint(), qPrintable(QString::number(state)));
  }
}

void TestPresenceViews::imageCellsDrawAsTheStyleDraws() {
  // The state images are drawn without the style where nothing else is in
  // the cell: the same pixels as the style's, selected row and plain rows.
  List list;
  list.view.selectionModel()->select(list.model.indexForDevice(session()->Devices()->DeviceWithShortname("201")),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const int image = column("ImageColumn");
  auto cells = [&list, image] {
    const QImage all = list.view.viewport()->grab().toImage();
    QList<QImage> out;
    for (QModelIndex i = list.view.indexAt(QPoint(1, 1)); i.isValid(); i = list.view.indexBelow(i)) {
      const QRect r = list.view.visualRect(i.siblingAtColumn(image));
      if (r.top() > list.view.viewport()->height()) break;
      if (list.model.deviceAt(i)) out << all.copy(r);
    }
    return out;
  };
  const QList<QImage> ours = cells();
  list.view.setItemDelegate(new QStyledItemDelegate(&list.view));
  const QList<QImage> styles = cells();
  QVERIFY2(ours.size() >= 3, qPrintable(QString::number(ours.size())));  // the selected row and plain ones
  QCOMPARE(ours.size(), styles.size());
  for (qsizetype i = 0; i < ours.size(); ++i) {
    QVERIFY2(ours.at(i) == styles.at(i), qPrintable(QString::number(i)));
    QImage blank(ours.at(i).size(), ours.at(i).format());
    blank.fill(ours.at(i).pixel(0, 0));
    QVERIFY(ours.at(i) != blank);  // an image was drawn
  }
}

QTEST_MAIN(TestPresenceViews)
#include "tst_presence_views.moc"
