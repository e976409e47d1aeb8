/*
 * Checks the fixed tables of the client framework: the availabilities with their positions and
 * state numbers, the mapping between names and states, and the default layout of the presence
 * columns. Each test fetches its table anew by value, so the tests pass no data to each other. The
 * translation language is set for the whole process, which is why the test that switches to German
 * ends by switching back to English. QtTest runs the private slots in the order of their
 * declaration, here without a GUI application.
 */
#include <QSet>
#include <QtTest>

#include "QVClientFramework/Availabilities.h"
#include "Translations/Translations.h"

class TestQVClientFramework : public QObject {
  Q_OBJECT
private slots:
  void availabilityEntriesAreComplete();
  void positionsAndStatesNumberTheEntries();
  void namesAndStatesMapBothWays();
  void availabilityPhrasesAreTranslated();
  void presenceLayoutListsEveryColumn();
};

void TestQVClientFramework::availabilityEntriesAreComplete() {
  const QMap<QString, QVariantMap> table = Availabilities::GetAvailabilities();
  QCOMPARE(table.size(), 5);
  for (auto it = table.begin(); it != table.end(); ++it) {
    const QVariantMap &e = it.value();
    QCOMPARE(e.value("Phrase").toString(), it.key());
    QVERIFY(e.value("Image").toString().startsWith(u"Availability"));
    // An absent key also reads as an empty string through value(), so the comparison that follows
    // could not tell an empty MinVersion from a missing one.
    QVERIFY(e.contains("MinVersion"));
    QCOMPARE(e.value("MinVersion").toString(), QString());
    const QString access = e.value("UserAccessible").toString();
    QVERIFY(access == u"YES" || access == u"NO");
  }
  // The names the telephony server knows, numbered in menu order.
  const QStringList order = {"Available", "In a meeting", "Lunch", "Out of office", "Holiday"};
  // Position counts from 0 and State from 1 in the same order: "Lunch" at index 2 must have
  // Position 2 and State 3.
  for (int i = 0; i < order.size(); ++i) {
    QVERIFY2(table.contains(order[i]), qPrintable(order[i]));
    QCOMPARE(table[order[i]].value("Position").toInt(), i);
    QCOMPARE(table[order[i]].value("State").toInt(), i + 1);
  }
}

void TestQVClientFramework::positionsAndStatesNumberTheEntries() {
  const QMap<QString, QVariantMap> table = Availabilities::GetAvailabilities();
  QSet<int> positions, states;
  for (const QVariantMap &e : table) {
    bool ok = false;
    // A missing or non-numeric value would turn into 0, which looks like a valid position; ok
    // tells the two apart.
    positions.insert(e.value("Position").toInt(&ok));
    QVERIFY(ok);
    states.insert(e.value("State").toInt(&ok));
    QVERIFY(ok);
  }
  // A set drops duplicates, so equal sizes mean that no position occurs twice. With 0 to size - 1
  // all present as well, five entries are numbered exactly 0 to 4.
  QCOMPARE(positions.size(), table.size());
  for (int i = 0; i < table.size(); ++i) QVERIFY(positions.contains(i));
  QCOMPARE(states.size(), table.size());
  QVERIFY(!states.contains(0));  // 0 on a device means no availability
}

void TestQVClientFramework::namesAndStatesMapBothWays() {
  const QMap<QString, QVariantMap> table = Availabilities::GetAvailabilities();
  for (auto it = table.begin(); it != table.end(); ++it) {
    const int state = it->value("State").toInt();
    QCOMPARE(Availabilities::NameForState(state), it.key());
    QCOMPARE(Availabilities::StateForName(it.key()), state);
  }
  // Input outside the table gives a neutral result: an empty name for a state, 0 for a name.
  QCOMPARE(Availabilities::NameForState(0), QString());
  QCOMPARE(Availabilities::NameForState(999), QString());
  QCOMPARE(Availabilities::StateForName("Asleep"), 0);
}

void TestQVClientFramework::availabilityPhrasesAreTranslated() {
  Translations::SetLanguage("de");
  for (const QVariantMap &e : Availabilities::GetAvailabilities()) {
    const QString phrase = e.value("Phrase").toString();
    QVERIFY2(Translations::Lookup(phrase).has_value(), qPrintable(phrase));
  }
  Translations::SetLanguage("en");
}

void TestQVClientFramework::presenceLayoutListsEveryColumn() {
  const QStringList expected = {"OUTLINECOLUMN", "IMAGECOLUMN", "TELEPHONE", "NAME",  "DEPARTMENT",
                                "STATE",         "DIRECTION",   "USERSTATE", "AGENTSTATE", "VOICEMAIL",
                                "DND",           "FORWARD",     "DDI",       "CONTACT", "MESSAGE",
                                "GROUP",         "AVAILABILITY", "EMAIL",    "MOBILE",  "SITE"};
  const QMap<QString, QVariantMap> layout = UILayout::PresenceUI();
  // The size catches a column added to the layout but not to this list; the lookups catch one that
  // was renamed or removed.
  QCOMPARE(layout.size(), expected.size());
  for (const QString &column : expected) {
    QVERIFY2(layout.contains(column), qPrintable(column));
    const QVariant hidden = layout[column].value("Hidden");
    // toInt() would also accept true or the text "1", so the stored type is checked first.
    QVERIFY(hidden.typeId() == QMetaType::Int);
    QVERIFY(hidden.toInt() == 0 || hidden.toInt() == 1);
  }
  // The server fills every column: none is hidden by the layout, so the
  // user can show agent state, voice mail, DDI, group, email, mobile and site.
  for (const char *shown : {"TELEPHONE", "NAME", "STATE", "AGENTSTATE", "VOICEMAIL", "DDI", "GROUP", "EMAIL", "MOBILE",
                            "SITE"})
    QVERIFY2(layout[shown].value("Hidden").toInt() == 0, shown);
}

QTEST_GUILESS_MAIN(TestQVClientFramework)
#include "tst_qvclientframework.moc"
