// A renumbering told by the telephony server (another device takes the
// user's extension for a while) against the recent-calls list: the local
// device stays the one of the login, and later changes of it ask for no
// further page of the call history, in this session or the next.
#include <QtTest>

#include "ContactsFixture.h"
#include "ScriptedServer.h"
#include "SessionRecorder.h"
#include "contacts/CallHistoryRecent.h"

using namespace ContactsFixture;

namespace {
constexpr int kWait = 15000;
constexpr int kLocalChanges = 20;

// The pages the recent-calls list asked for (of its row limit), counted
// after a page of another limit, asked last, has reached the server: all
// that was asked before it is there.
int pagesAsked(ScriptedServer &server) {
  static int barrier = 0;
  const QString limit = QString::number(++barrier + 1000);
  Session::SharedSession()->CallHistory()->GetCallHistoryForCurrentDeviceWithPageNumber(QStringLiteral("1"), limit,
                                                                                        QStringLiteral("barrier"));
  if (!QTest::qWaitFor([&] { return server.last(QStringLiteral("CallHistoryPage")).root().childText(
                                        QStringLiteral("RowLimit")) == limit; }, kWait))
    return -1;
  int n = 0;
  for (const Packet &p : std::as_const(server.received))
    n += p.Type() == QLatin1String("CallHistoryPage") &&
         p.root().childText(QStringLiteral("RowLimit")) == QString::number(CallHistoryRecent::RowLimit);
  return n;
}

QString deviceEvent(const QString &id, const QString &fields) {
  return QStringLiteral("<Packet Type=\"DeviceEvent\"><Device><ID>%1</ID>%2</Device></Packet>").arg(id, fields);
}
}  // namespace

class TestContactsRenumbering : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { qputenv("ORVALLE_RECONNECT_MS", "40"); }
  void init() { freshStart(); }
  void cleanup() {
    Session::SharedSession()->DisconnectSession();
    Session::ResetSharedSession();
  }

  void renumberingAsksForHistoryOnce_data() {
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("given back in the session") << false;
    QTest::newRow("given back by the next snapshot") << true;
  }
  void renumberingAsksForHistoryOnce() {
    QFETCH(bool, reconnect);
    ScriptedServer server;
    QVERIFY(server.listen());
    SessionRecorder rec;
    CallHistoryRecent recent;
    auto s = Session::ResetSharedSession();
    s->StartSessionWithServer(server.address(), QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("201"),
                              false, 2);
    QTRY_COMPARE_WITH_TIMEOUT(rec.lastState(), ServerStates::LoginSucceed, kWait);
    QCOMPARE(s->localDevice() ? s->localDevice()->ID() : QString(), QStringLiteral("D201"));

    // Another device carries the user's extension for a while.
    server.sendToAll(deviceEvent(QStringLiteral("D202"), QStringLiteral("<ShortName>201</ShortName>")));
    QTRY_VERIFY_WITH_TIMEOUT(s->Devices()->DeviceWithID(QStringLiteral("D202"))->ShortName() == QStringLiteral("201"),
                             kWait);
    QCOMPARE(s->localDevice()->ID(), QStringLiteral("D201"));
    if (reconnect) {
      const int logins = server.logins;
      server.dropAll();
      QTRY_COMPARE_WITH_TIMEOUT(server.logins, logins + 1, kWait);
      QTRY_COMPARE_WITH_TIMEOUT(rec.lastState(), ServerStates::LoginSucceed, kWait);
    } else {
      server.sendToAll(deviceEvent(QStringLiteral("D202"), QStringLiteral("<ShortName>202</ShortName>")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(s->Devices()->DeviceWithID(QStringLiteral("D202"))->ShortName() == QStringLiteral("202"),
                             kWait);
    QVERIFY(s->localDevice());
    QCOMPARE(s->localDevice()->ID(), QStringLiteral("D201"));
    QCOMPARE(s->Devices()->DeviceWithShortname(QStringLiteral("202"))->ID(), QStringLiteral("D202"));

    // A burst of state changes of the user's own device: no page at all.
    const int before = pagesAsked(server);
    QVERIFY(before >= 0);
    for (int i = 0; i < kLocalChanges; ++i)
      server.sendToAll(deviceEvent(QStringLiteral("D201"), QStringLiteral("<State>%1</State>").arg(i % 2 ? 5 : 6)));
    server.sendToAll(deviceEvent(QStringLiteral("D201"), QStringLiteral("<Name>Reception (done)</Name>")));
    QTRY_COMPARE_WITH_TIMEOUT(s->localDevice()->Name(), QStringLiteral("Reception (done)"), kWait);
    QCOMPARE(pagesAsked(server), before);
  }
};

QTEST_GUILESS_MAIN(TestContactsRenumbering)
#include "tst_contacts_renumbering.moc"
