// The presence list's columns: whether a column shows, from what the
// layout does to it and what the user hid, over one or two layouts; the
// identifiers and titles.
#include <QtTest>

#include "presence/PresenceColumns.h"

namespace {

// A layout listing every column but those left out, with the hidden ones
// marked. An identifier in both lists is left out.
QMap<QString, QVariantMap> layout(const QStringList &hidden, const QStringList &leftOut = {}) {
  QMap<QString, QVariantMap> out;
  for (int c = 0; c < PresenceColumns().count(); ++c) {
    const QString id = PresenceColumns::identifier(c).toUpper();
    if (leftOut.contains(id)) continue;
    out.insert(id, {{QStringLiteral("Hidden"), hidden.contains(id) ? 1 : 0}});
  }
  return out;
}

using Layout = QMap<QString, QVariantMap>;

}  // namespace

class TestPresenceColumns : public QObject {
  Q_OBJECT
private slots:
  void columnShows_data();
  void columnShows();
  void identifiersAndTitles();
};

void TestPresenceColumns::columnShows_data() {
  QTest::addColumn<QList<Layout>>("layouts");  // applied in turn
  QTest::addColumn<QString>("column");
  QTest::addColumn<QStringList>("userHidden");
  QTest::addColumn<bool>("shows");
  QTest::addColumn<bool>("unavailable");

  const Layout all = layout({});
  const Layout hidesState = layout({"STATE"});
  const Layout dropsState = layout({}, {"STATE"});
  const Layout dropsAll = Layout{};
  QTest::newRow("listed, user hid none") << QList<Layout>{all} << "STATE" << QStringList{} << true << false;
  QTest::newRow("listed, user hid it") << QList<Layout>{all} << "STATE" << QStringList{"STATE"} << false << false;
  QTest::newRow("listed, user hid another") << QList<Layout>{all} << "STATE" << QStringList{"NAME", "GONE"} << true
                                            << false;
  QTest::newRow("layout hides, user hid none") << QList<Layout>{hidesState} << "STATE" << QStringList{} << false << true;
  QTest::newRow("layout hides, user hid it") << QList<Layout>{hidesState} << "STATE" << QStringList{"STATE"} << false
                                             << true;
  QTest::newRow("layout hides another") << QList<Layout>{hidesState} << "NAME" << QStringList{} << true << false;
  QTest::newRow("not listed, user hid none") << QList<Layout>{dropsState} << "STATE" << QStringList{} << false << true;
  QTest::newRow("not listed, user hid another") << QList<Layout>{dropsState} << "STATE" << QStringList{"NAME"} << false
                                                << true;
  // The outline and image columns stay without a layout's word for them.
  QTest::newRow("image column, not listed") << QList<Layout>{dropsAll} << "ImageColumn" << QStringList{} << true
                                            << false;
  QTest::newRow("outline column, not listed") << QList<Layout>{dropsAll} << "OutlineColumn" << QStringList{} << true
                                              << false;
  QTest::newRow("name column, not listed") << QList<Layout>{dropsAll} << "NAME" << QStringList{} << false << true;
  // A hidden column comes back with a layout that shows it; one the layout
  // did not list does not.
  QTest::newRow("hidden, then listed") << QList<Layout>{hidesState, all} << "STATE" << QStringList{} << true << false;
  QTest::newRow("not listed, then listed") << QList<Layout>{dropsState, all} << "STATE" << QStringList{} << false
                                           << true;
  QTest::newRow("listed, then hidden") << QList<Layout>{all, hidesState} << "STATE" << QStringList{} << false << true;
  QTest::newRow("no layout read yet") << QList<Layout>{} << "STATE" << QStringList{} << true << false;
}

void TestPresenceColumns::columnShows() {
  QFETCH(QList<Layout>, layouts);
  QFETCH(QString, column);
  QFETCH(QStringList, userHidden);
  QFETCH(bool, shows);
  QFETCH(bool, unavailable);
  PresenceColumns columns;
  for (const Layout &l : layouts) columns.applyLayout(l);
  const int c = PresenceColumns::forIdentifier(column);
  QVERIFY(c >= 0);
  QCOMPARE(columns.shows(c, userHidden), shows);
  QCOMPARE(columns.unavailable(c), unavailable);
}

void TestPresenceColumns::identifiersAndTitles() {
  PresenceColumns columns;
  const int state = PresenceColumns::forIdentifier("STATE");
  QVERIFY(state >= 0);
  QCOMPARE(PresenceColumns::forIdentifier("state"), state);  // any case
  QCOMPARE(PresenceColumns::identifier(state), QStringLiteral("STATE"));
  QCOMPARE(PresenceColumns::forIdentifier("GONE"), -1);
  QCOMPARE(PresenceColumns::identifier(-1), QString());
  QCOMPARE(columns.title(state), QStringLiteral("State"));
  QVERIFY(columns.title(PresenceColumns::forIdentifier("ImageColumn")).isEmpty());
  QVERIFY(!columns.setTitle(state, "State"));  // the same title is no change
  QVERIFY(columns.setTitle(state, "Zustand"));
  QCOMPARE(columns.title(state), QStringLiteral("Zustand"));
  QVERIFY(!columns.setTitle(-1, "x"));
  QVERIFY(!columns.setTitle(columns.count(), "x"));
  QCOMPARE(columns.title(columns.count()), QString());
  // Out of range never shows.
  QVERIFY(!columns.shows(-1, {}));
  QVERIFY(!columns.shows(columns.count(), {}));
}

QTEST_GUILESS_MAIN(TestPresenceColumns)
#include "tst_presence_columns.moc"
