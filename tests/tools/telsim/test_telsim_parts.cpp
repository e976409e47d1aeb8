// The simulator's telephone system part by part, without a server: the
// devices, the calls over them, the address book and the history they fill.
#include <QTest>

#include "AddressBook.h"
#include "CallHistory.h"
#include "Calls.h"
#include "Devices.h"
#include "PhoneIds.h"
#include "PhoneSinks.h"

using namespace TelSim;

namespace {

// A small office: 201 and 202 free, 204 on do-not-disturb, 206 offline,
// 208 resting off hook; one outside number is always busy.
struct Office {
  // Members are built in this order and destroyed in reverse. Later ones are given earlier ones,
  // so moving a line up could hand a constructor an object that does not exist yet.
  Sinks sinks;
  IdSource ids;
  Devices devices{sinks};
  AddressBook book{devices, ids};
  CallHistory history{sinks};
  Calls calls{devices, book, history, ids, sinks};
  QStringList log;

  Office() {
    QMap<QString, Devices::Record> records;
    QHash<QString, QString> byId;
    for (const char *ext : {"201", "202", "204", "206", "208"}) {
      Devices::Record r;
      const QString e = QLatin1String(ext);
      r.fields = {{QStringLiteral("ShortName"), e},
                  {QStringLiteral("ID"), QStringLiteral("DEV") + e},
                  {QStringLiteral("Name"), QStringLiteral("Desk ") + e},
                  {QStringLiteral("State"), QStringLiteral("5")},
                  {QStringLiteral("ForwardState"), QStringLiteral("OFF")},
                  {QStringLiteral("DNDState"), e == QLatin1String("204") ? QStringLiteral("1") : QStringLiteral("0")}};
      r.offline = e == QLatin1String("206");
      // Every record's State field starts as 5, even that of 208; restState 3 is what sets that
      // desk apart.
      r.restState = e == QLatin1String("208") ? 3 : 5;
      records.insert(e, r);
      byId.insert(QStringLiteral("DEV") + e, e);
    }
    devices.replace(records, byId, {}, {}, {});
    // Stored with a space, while contactForNumber() asks without one and in the +44 form, so the
    // match cannot be a plain string comparison.
    book.replace({{{QStringLiteral("ContactStr"), QStringLiteral("Janne Pellow")},
                   {QStringLiteral("TelephoneNumberOne"), QStringLiteral("01632 960100")}}});
    // Written without the space that busyTarget() dials, so both spellings must come to the same
    // number.
    calls.setOutsideParties({QStringLiteral("01632960199")}, -1);
    // Attached last, so lines logged while the office is being filled are not collected. The
    // lambda holds this, so an Office must stay where it was built: a copy would log into the
    // first one's list.
    sinks.log = [this](const QString &line) { log << line; };
  }
};

}  // namespace

class TestTelSimParts : public QObject {
  Q_OBJECT
private slots:
  void busyTarget_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("reason");
    QTest::newRow("do-not-disturb") << "204" << "dnd";
    QTest::newRow("offline") << "206" << "offline";
    QTest::newRow("own extension") << "201" << "self";
    QTest::newRow("resting off hook") << "208" << "busy";
    QTest::newRow("busy outside number") << "01632 960199" << "busy";
  }
  // An unreachable target is no error of makeCall(): it returns an empty string and a call id, and
  // the caller is left with one leg in state 14. The reason is read from the log line, which for
  // 204 ends in "from=201 reason=dnd".
  void busyTarget() {
    QFETCH(QString, number);
    QFETCH(QString, reason);
    Office o;
    QString callId, legId;
    QCOMPARE(o.calls.makeCall(QStringLiteral("201"), number, &callId, &legId), QString());
    QVERIFY(!callId.isEmpty());
    // The size is checked before first() is called: a failed QCOMPARE leaves the function, so an
    // empty list is never read.
    QCOMPARE(o.calls.legsOf(QStringLiteral("201")).size(), 1);
    QCOMPARE(o.calls.legsOf(QStringLiteral("201")).first().value(QStringLiteral("State")).toString(), QStringLiteral("14"));
    QCOMPARE(o.log.size(), 1);
    QVERIFY2(o.log.first().endsWith(QStringLiteral("from=201 reason=") + reason), qPrintable(o.log.first()));
  }

  // Each ended leg leaves one record for its extension, and the devices
  // rest again.
  void endedCallLeavesHistory() {
    Office o;
    int told = 0;
    // Counts the records as they are told to the sink, apart from what CallHistory stores; one
    // call with two legs must give 2.
    o.sinks.history = [&told](const QString &, const QVariantMap &) { ++told; };
    QString callId;
    QCOMPARE(o.calls.makeCall(QStringLiteral("201"), QStringLiteral("202"), &callId), QString());
    // The called desk goes to 1 before it answers; after the answer the caller's desk shows 3.
    QCOMPARE(o.devices.fields(QStringLiteral("202")).value(QStringLiteral("State")).toString(), QStringLiteral("1"));
    QCOMPARE(o.calls.answerParty(QStringLiteral("202")), QString());
    QCOMPARE(o.devices.fields(QStringLiteral("201")).value(QStringLiteral("State")).toString(), QStringLiteral("3"));
    // One party hanging up ends both legs, so 202 gets its record and its resting state without a
    // call of its own.
    QCOMPARE(o.calls.hangupParty(QStringLiteral("201")), QString());
    QCOMPARE(o.history.count(QStringLiteral("201")), 1);
    QCOMPARE(o.history.count(QStringLiteral("202")), 1);
    QCOMPARE(told, 2);
    QVERIFY(o.calls.describeCalls().isEmpty());
    for (const char *ext : {"201", "202"})
      QCOMPARE(o.devices.fields(QLatin1String(ext)).value(QStringLiteral("State")).toString(), QStringLiteral("5"));
  }

  void contactForNumber_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("classType");
    QTest::addColumn<QString>("known");
    QTest::addColumn<QString>("name");
    QTest::newRow("extension") << "202" << "CU" << "1" << "Desk 202";
    QTest::newRow("book entry") << "01632960100" << "CE" << "1" << "Janne Pellow";
    QTest::newRow("book entry, international form") << "+44 1632 960100" << "CE" << "1" << "Janne Pellow";
    // An absent DisplayName would also read as an empty string, so this row accepts either.
    QTest::newRow("nobody known") << "01632960155" << "CE" << "0" << "";
  }
  void contactForNumber() {
    QFETCH(QString, number);
    QFETCH(QString, classType);
    QFETCH(QString, known);
    QFETCH(QString, name);
    Office o;
    const QVariantMap c = o.book.contactForNumber(number);
    QCOMPARE(c.value(QStringLiteral("ClassType")).toString(), classType);
    QCOMPARE(c.value(QStringLiteral("isKnown")).toString(), known);
    QCOMPARE(c.value(QStringLiteral("DisplayName")).toString(), name);
  }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTelSimParts)
#include "test_telsim_parts.moc"
