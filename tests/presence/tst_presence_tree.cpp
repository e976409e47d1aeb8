// The presence list's rules without a view: grouping keys, the sort order,
// search and the values of each column.
#include <QRandomGenerator>
#include <QtTest>

#include "PresenceFixture.h"
#include "QVClientFramework/Availabilities.h"
#include "presence/PresenceCellValues.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/PresenceTree.h"

using namespace PresenceTree;

namespace {

// Fields that are not given stay as New() leaves them; the "without department" and "without
// state" rows rely on that.
DevicePtr makeDevice(const QVariantMap &fields) {
  DevicePtr d = Device::New();
  d->merge(fields);
  return d;
}

// The counterpart for users, so both kinds can be described by the same field maps.
UserPtr makeUser(const QVariantMap &fields) {
  UserPtr u = User::New();
  u->merge(fields);
  return u;
}

// A row for the sort table: "d:" device fields or "u:" user fields as
// key=value pairs separated by ";".
struct AnyRow {
  // Exactly one of the two pointers is set, and the tests choose the overload to call by whether
  // device is null.
  DevicePtr device;
  UserPtr user;
};

// For example, "d:ShortName=201;State=1" loses its two-character prefix and becomes ShortName
// "201" and State 1. "Department=" keeps the key with an empty text, which is a different input
// from leaving the key out. A row that does not start with "u:" is taken as a device.
AnyRow parseRow(const QString &text) {
  QVariantMap fields;
  for (const QString &pair : text.mid(2).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    // Only the first equals sign separates, so a value may contain further ones.
    const int eq = pair.indexOf(QLatin1Char('='));
    const QString key = pair.left(eq), value = pair.mid(eq + 1);
    // State goes in as a number, as in the other tests here; all other fields stay text.
    if (key == QLatin1String("State")) fields.insert(key, value.toInt());
    else fields.insert(key, value);
  }
  if (text.startsWith(QLatin1String("u:"))) return {nullptr, makeUser(fields)};
  return {makeDevice(fields), nullptr};
}

SortKey keyOf(const AnyRow &row, Sorting sorting) {
  return row.device ? MakeSortKey(row.device, sorting) : MakeSortKey(row.user, sorting);
}

}  // namespace

// Most functions here are tables over free functions: a row text becomes a device or user, and its
// group key, sort key, match or cell value is compared with the expected one. Only
// modelSortsEveryOptionCleanly() fills the shared session and runs the real model, to show that
// the same rules hold in the finished tree.
class TestPresenceTree : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void groupKeys_data();
  void groupKeys();
  void groupKeyOrder();
  void sortOrder_data();
  void sortOrder();
  void modelSortsEveryOptionCleanly();
  void search_data();
  void search();
  void telephoneNumber_data();
  void telephoneNumber();
  void deviceAndUserCells_data();
  void deviceAndUserCells();
  void quickTranslate_data();
  void quickTranslate();
  void boldUserStates();
};

// Runs once before the tables, which need no more than a clean start because they build their own
// rows. The test that fills the session starts afresh by itself.
void TestPresenceTree::initTestCase() { PresenceFixture::freshStart(); }

// Each row has to land in some group: a missing department gives "(None)", a state without a name
// "(Unknown)", and no grouping the single key "*".
void TestPresenceTree::groupKeys_data() {
  QTest::addColumn<QString>("row");
  QTest::addColumn<QString>("grouping");
  QTest::addColumn<QString>("key");
  QTest::newRow("device department") << "d:ShortName=201;Department=Sales" << "department" << "Sales";
  QTest::newRow("device without department") << "d:ShortName=201" << "department" << "(None)";
  // An empty text counts the same as a missing field, so the two do not form separate groups.
  QTest::newRow("device with empty department") << "d:ShortName=201;Department=" << "department" << "(None)";
  QTest::newRow("user department") << "u:ShortName=ann;Department=Lab" << "department" << "Lab";
  QTest::newRow("device state") << "d:ShortName=201;State=1" << "state" << "Ringing";
  // No state name: an own group instead of vanishing from every group.
  QTest::newRow("device without state name") << "d:ShortName=201;State=0" << "state" << "(Unknown)";
  QTest::newRow("device with unknown state") << "d:ShortName=201;State=42" << "state" << "(Unknown)";
  QTest::newRow("user state") << "u:ShortName=ann;State=5" << "state" << "Online";
  QTest::newRow("user without state is offline") << "u:ShortName=ann" << "state" << "Offline";
  QTest::newRow("no grouping") << "d:ShortName=201;Department=Sales" << "none" << "*";
  // An option that is not recognised falls back to no grouping instead of failing.
  QTest::newRow("unknown grouping is none") << "d:ShortName=201;Department=Sales" << "whatever" << "*";
}

void TestPresenceTree::groupKeys() {
  QFETCH(QString, row);
  QFETCH(QString, grouping);
  QFETCH(QString, key);
  const AnyRow r = parseRow(row);
  const Grouping g = GroupingFromOption(grouping);
  QCOMPARE(r.device ? GroupKey(r.device, g) : GroupKey(r.user, g), key);
}

void TestPresenceTree::groupKeyOrder() {
  // Plain text order would put both bracketed names first, since the bracket comes before the
  // letters, and "(None)" ahead of "(Unknown)". The expected result reverses both.
  QStringList keys = {QStringLiteral("(None)"), QStringLiteral("beta"), QStringLiteral("(Unknown)"),
                      QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("Gamma")};
  std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return GroupKeyLess(a, b); });
  // Case-insensitive alphabetical, exact text breaking ties; the catch-all
  // groups last.
  QCOMPARE(keys, (QStringList{"Alpha", "alpha", "beta", "Gamma", "(Unknown)", "(None)"}));
}

// Each row gives two entries, the option and whether the first belongs in front. Many pairs have
// short names that point the other way, such as 9 and 1, so a rule that wrongly fell back to the
// telephone would be noticed.
void TestPresenceTree::sortOrder_data() {
  QTest::addColumn<QString>("a");
  QTest::addColumn<QString>("b");
  QTest::addColumn<QString>("sort");
  QTest::addColumn<bool>("aFirst");
  // Compared as numbers: 20 comes before 100, while as text "100" would come first.
  QTest::newRow("devices by number") << "d:ShortName=20" << "d:ShortName=100" << "telephone" << true;
  QTest::newRow("device numbers ignore leading blanks") << "d:ShortName= 7" << "d:ShortName=30" << "telephone" << true;
  QTest::newRow("device without number after numbered") << "d:ShortName=100" << "d:ShortName=abc" << "telephone" << true;
  // Zero is treated like no number, so it goes behind 5 just as "abc" goes behind 100.
  QTest::newRow("device number zero after numbered") << "d:ShortName=5" << "d:ShortName=0" << "telephone" << true;
  QTest::newRow("unnumbered devices by short name") << "d:ShortName=abc" << "d:ShortName=abd" << "telephone" << true;
  // Users differ from devices here: their telephone is compared as text, and "100" comes before
  // "20".
  QTest::newRow("users by telephone text") << "u:ShortName=x;CurrentTel=100" << "u:ShortName=y;CurrentTel=20"
                                           << "telephone" << true;
  // Upper-case letters have lower character values than lower-case ones, so B goes before a. The
  // short names 2 and 1 would give the opposite order.
  QTest::newRow("names by character value") << "d:ShortName=2;Name=Bob" << "d:ShortName=1;Name=alice" << "name"
                                            << true;
  QTest::newRow("named before unnamed") << "d:ShortName=9;Name=Zed" << "d:ShortName=1" << "name" << true;
  QTest::newRow("unnamed by telephone") << "d:ShortName=3" << "d:ShortName=12" << "name" << true;
  QTest::newRow("departments") << "d:ShortName=9;Department=Accounts" << "d:ShortName=1;Department=Sales"
                               << "department" << true;
  QTest::newRow("with department before without") << "d:ShortName=9;Department=Sales" << "d:ShortName=1"
                                                   << "department" << true;
  QTest::newRow("state numbers") << "d:ShortName=9;State=1" << "d:ShortName=1;State=6" << "state" << true;
  QTest::newRow("equal state by telephone") << "d:ShortName=1;State=6" << "d:ShortName=9;State=6" << "state"
                                            << true;
  // The kind of entry is decided before any number: 999 on a user still goes ahead of 1 on a
  // device.
  QTest::newRow("user before device") << "u:ShortName=z;CurrentTel=999" << "d:ShortName=1" << "telephone" << true;
  QTest::newRow("device after user") << "d:ShortName=1" << "u:ShortName=z" << "name" << false;
  // Two different entries must never count as equal, or their order could change from one sort to
  // the next.
  QTest::newRow("identifier breaks the last tie") << "d:ShortName=abc;ID=a1" << "d:ShortName=abc;ID=a2"
                                                  << "telephone" << true;
  QTest::newRow("unknown option sorts by telephone") << "d:ShortName=20" << "d:ShortName=100" << "colour" << true;
}

void TestPresenceTree::sortOrder() {
  QFETCH(QString, a);
  QFETCH(QString, b);
  QFETCH(QString, sort);
  QFETCH(bool, aFirst);
  const Sorting sorting = SortingFromOption(sort);
  const SortKey ka = keyOf(parseRow(a), sorting), kb = keyOf(parseRow(b), sorting);
  QCOMPARE(Less(ka, kb), aFirst);
  // Checked in both directions: a comparison that is true both ways would break the strict order
  // std::sort requires, and one that is false both ways would leave a tie.
  QCOMPARE(Less(kb, ka), !aFirst);
}

// Fills the session with 400 devices full of duplicates and gaps, then goes through all twelve
// pairs of grouping and sort order. In each it checks that neighbouring rows are in strict order
// and that no device is lost or listed twice.
void TestPresenceTree::modelSortsEveryOptionCleanly() {
  PresenceFixture::freshStart();
  // A fixed seed gives the same devices in every run, so a failure can be repeated.
  QRandomGenerator rng(7);
  const QStringList departments = {"", "Sales", "sales", "Lab"};
  for (int i = 0; i < 400; ++i) {
    // The unique IDs make the strict comparison below possible. 376 devices draw their number from
    // only 300 values, so equal telephones are certain to occur.
    QVariantMap f{{"ID", QStringLiteral("D%1").arg(i)},
                  {"ShortName", i % 17 == 0 ? QStringLiteral("x%1").arg(i % 5) : QString::number(rng.bounded(300))},
                  {"Department", departments[rng.bounded(departments.size())]},
                  {"State", int(rng.bounded(8))}};
    // Every fifth device has no name, and the others share 40 names, so the name order has to fall
    // back to its later criteria often.
    if (i % 5) f.insert("Name", QStringLiteral("N%1").arg(rng.bounded(40)));
    PresenceFixture::device(f, false);
  }
  PresenceOutlineViewModel model;
  model.ChangeViewing(QStringLiteral("Extensions"));
  for (const char *group : {"Department", "State", "None"}) {
    for (const char *sort : {"Telephone", "Name", "Department", "State"}) {
      model.ChangeGroupBy(QString::fromLatin1(group));
      model.ChangeSortOrder(QString::fromLatin1(sort));
      // No event loop runs between the changes and the checks, so the model is told to work them
      // off before its rows are read.
      model.processPendingChanges();
      // The rules are given the option in lower case, while the model is given it capitalised.
      const Sorting sorting = SortingFromOption(QString::fromLatin1(sort).toLower());
      int total = 0;
      auto checkRows = [&](const QModelIndex &parent) {
        for (int r = 1; r < model.rowCount(parent); ++r) {
          const SortKey prev = MakeSortKey(model.deviceAt(model.index(r - 1, 0, parent)), sorting);
          const SortKey cur = MakeSortKey(model.deviceAt(model.index(r, 0, parent)), sorting);
          // Each row has to be truly smaller than the next; equal keys fail too. For a transitive
          // order, checking neighbours is enough for the whole list.
          QVERIFY2(Less(prev, cur), qPrintable(QStringLiteral("%1/%2 row %3").arg(group, sort).arg(r)));
        }
        total += model.rowCount(parent);
      };
      // Without groups the devices sit directly under the root; with groups they are one level
      // down, and the group rows themselves are not counted.
      if (model.isFlat()) {
        checkRows({});
      } else {
        for (int g = 0; g < model.rowCount(); ++g) checkRows(model.index(g, 0));
      }
      QCOMPARE(total, 400);  // every row in exactly one place
    }
  }
}

// Four fields are searched for devices: name, department, short name and absence text. A term may
// stand anywhere in them and in any case, so "ab" finds the start of "Abbott" and the end of
// "Lab".
void TestPresenceTree::search_data() {
  QTest::addColumn<QString>("row");
  QTest::addColumn<QString>("term");
  QTest::addColumn<bool>("matches");
  QTest::newRow("name anywhere, any case") << "d:ShortName=1;Name=Abbott" << "ab" << true;
  QTest::newRow("department") << "d:ShortName=1;Department=Lab" << "ab" << true;
  QTest::newRow("short name") << "d:ShortName=2301" << "30" << true;
  QTest::newRow("absence text") << "d:ShortName=1;AbsenceText=Back at 3" << "BACK" << true;
  QTest::newRow("user name") << "u:ShortName=ann;Name=Ann Lee" << "lee" << true;
  QTest::newRow("user absence text") << "u:ShortName=ann;AbsenceText=On leave" << "leave" << true;
  QTest::newRow("no field matches") << "d:ShortName=1;Name=Zed" << "ab" << false;
  QTest::newRow("empty term matches all") << "d:ShortName=1" << "" << true;
  // The term does occur in the address, so a match would mean that a field outside the searched
  // ones was used.
  QTest::newRow("other fields are not searched") << "d:ShortName=1;Email=ab@example.com" << "ab" << false;
}

void TestPresenceTree::search() {
  QFETCH(QString, row);
  QFETCH(QString, term);
  QFETCH(bool, matches);
  const AnyRow r = parseRow(row);
  QCOMPARE(r.device ? Matches(r.device, term) : Matches(r.user, term), matches);
}

// Reading skips leading blanks, takes a sign and stops at the first character that is no digit.
// Text without a leading number gives 0, the value the sort order places last.
void TestPresenceTree::telephoneNumber_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<qint64>("number");
  QTest::newRow("digits") << "2301" << qint64(2301);
  QTest::newRow("leading blanks and sign") << "  +42abc" << qint64(42);
  QTest::newRow("negative") << "-5" << qint64(-5);
  QTest::newRow("no digits") << "abc" << qint64(0);
  QTest::newRow("empty") << "" << qint64(0);
  QTest::newRow("digits after text") << "ext 12" << qint64(0);
  // Of the 24 digits the first 18 are used. Any 18-digit number fits into qint64, whose largest
  // value has 19 digits, so a long text cannot overflow.
  QTest::newRow("very long") << "123456789012345678901234" << qint64(123456789012345678);
}

void TestPresenceTree::telephoneNumber() {
  QFETCH(QString, text);
  QFETCH(qint64, number);
  QCOMPARE(TelephoneNumber(text), number);
}

// The table separates two kinds of blank cell: an invalid variant, where the column has no value
// for that kind of row, and an empty text, where it has one but nothing to show. QCOMPARE tells
// them apart.
void TestPresenceTree::deviceAndUserCells_data() {
  QTest::addColumn<QString>("column");
  QTest::addColumn<QVariant>("device");
  QTest::addColumn<QVariant>("user");
  const QVariant nothing;
  const QVariant empty = QString(QLatin1String(""));
  QTest::newRow("outline") << "OutlineColumn" << empty << empty;
  QTest::newRow("telephone") << "TELEPHONE" << QVariant("201") << QVariant("305");
  QTest::newRow("name") << "NAME" << QVariant("Dev Name") << QVariant("User Name");
  QTest::newRow("state") << "STATE" << QVariant("Ringing") << QVariant("Online");
  // The device carries "i" and the user "O", so both directions and both letter cases are covered.
  QTest::newRow("direction") << "DIRECTION" << QVariant("In") << QVariant("Out");
  QTest::newRow("agent state") << "AGENTSTATE" << QVariant("Ready") << empty;
  QTest::newRow("voice mail") << "VOICEMAIL" << QVariant("Off") << nothing;
  QTest::newRow("dnd") << "DND" << QVariant("On") << nothing;
  QTest::newRow("forward destination unchanged") << "FORWARD" << QVariant("2001") << nothing;
  QTest::newRow("ddi") << "DDI" << QVariant("+441632") << nothing;
  QTest::newRow("contact") << "CONTACT" << QVariant("Ann") << nothing;
  QTest::newRow("group") << "GROUP" << QVariant("G1") << nothing;
  QTest::newRow("message") << "MESSAGE" << QVariant("Lunch") << QVariant("Away");
  // The expected phrase comes from the table's first entry and the device below gets that entry's
  // key, so the row holds whatever the table contains.
  const auto table = Availabilities::GetAvailabilities();
  QTest::newRow("availability phrase") << "AVAILABILITY"
                                       << table.first().value("Phrase") << nothing;
  QTest::newRow("email") << "EMAIL" << QVariant("d@example.com") << empty;
  QTest::newRow("mobile") << "MOBILE" << QVariant("07700") << empty;
  QTest::newRow("site") << "SITE" << QVariant("Leeds") << empty;
  QTest::newRow("image is no text") << "ImageColumn" << nothing << nothing;
  QTest::newRow("unknown") << "COLOUR" << nothing << nothing;
}

// One device and one user with their fields filled serve every row, so a column that reads the
// wrong field shows another field's text instead of a blank.
void TestPresenceTree::deviceAndUserCells() {
  QFETCH(QString, column);
  QFETCH(QVariant, device);
  QFETCH(QVariant, user);
  const DevicePtr d = makeDevice({{"ShortName", "201"}, {"Name", "Dev Name"}, {"State", 1}, {"DirectionState", "i"},
                                  {"AgentStateStr", "Ready"}, {"MessageState", "OFF"}, {"DNDState", true},
                                  {"ForwardState", "2001"}, {"DDI", "+441632"}, {"ContactState", "Ann"},
                                  {"Group", "G1"}, {"AbsenceText", "Lunch"},
                                  {"AvailabilityStr", Availabilities::GetAvailabilities().firstKey()},
                                  {"Email", "d@example.com"}, {"Mobile", "07700"}, {"Site", "Leeds"}});
  const UserPtr u = makeUser({{"ShortName", "ann"}, {"CurrentTel", "305"}, {"Name", "User Name"}, {"State", 5},
                              {"DirectionState", "O"}, {"AbsenceText", "Away"}, {"AvailabilityStr", "Nope"}});
  const auto words = PresenceCellValues::Words::Translated();
  QCOMPARE(PresenceCellValues::ValueForDevice(*d, column, words, true), device);
  QCOMPARE(PresenceCellValues::ValueForUser(*u, column, words, true), user);
  if (column == QLatin1String("MESSAGE")) {
    // Without the policy's availability the message column is empty.
    QCOMPARE(PresenceCellValues::ValueForDevice(*d, column, words, false), QVariant(QString("")));
    QCOMPARE(PresenceCellValues::ValueForUser(*u, column, words, false), QVariant(QString("")));
  }
}

// Known words are recognised in any case, as "OFF" and "on" show; any other text, such as a
// forward destination, comes back unchanged.
void TestPresenceTree::quickTranslate_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shown");
  QTest::newRow("off upper case") << "OFF" << "Aus";
  QTest::newRow("on") << "on" << "An";
  QTest::newRow("no answer") << "No Ans" << "Keine Antwort";
  QTest::newRow("missed") << "MISSED" << "Verpasst";
  QTest::newRow("destination unchanged") << "2001" << "2001";
  QTest::newRow("empty") << "" << "";
}

void TestPresenceTree::quickTranslate() {
  QFETCH(QString, text);
  QFETCH(QString, shown);
  // The words are filled in by hand, so the result does not depend on the language in use.
  PresenceCellValues::Words w;
  w.In = "Ein";
  // Deliberately different from the word for Off: German uses "Aus" for both, and a mix-up of the
  // two fields would otherwise go unnoticed.
  w.Out = "Aus2";
  w.On = "An";
  w.Off = "Aus";
  w.Noans = "Keine Antwort";
  w.Missed = "Verpasst";
  QCOMPARE(PresenceCellValues::QuickTranslate(text, w), shown);
  QCOMPARE(PresenceCellValues::DirectionWord("i", w), QStringLiteral("Ein"));
  // An unknown letter and a null text both give an empty word rather than the raw code.
  QCOMPARE(PresenceCellValues::DirectionWord("X", w), QString(""));
  QCOMPARE(PresenceCellValues::DirectionWord(QString(), w), QString(""));
}

// Checks both sides of the range: 0 to 2 are bold, while 3, 4 and the negative value are not.
void TestPresenceTree::boldUserStates() {
  for (int s : {0, 1, 2}) QVERIFY(PresenceCellValues::IsBold(s));
  for (int s : {3, 4, -1}) QVERIFY(!PresenceCellValues::IsBold(s));
}

QTEST_MAIN(TestPresenceTree)
#include "tst_presence_tree.moc"
