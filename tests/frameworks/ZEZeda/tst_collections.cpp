/*
 * Feeds devices, users, call legs, contacts, call history and chats to their collections and
 * checks the objects kept, the changes reported and the answers delivered. Server packets are
 * written as XML text and enter through apply or through an answer callback held by a FakeLink, so
 * a test decides when, in what order and how often a request is answered. Small recording
 * delegates store what reached them, and the checks read those lists afterwards. Collections and
 * links are local to a test, but the BackgroundHandler is shared by the whole process and outlives
 * every delegate on a test's stack.
 */
#include <QThread>
#include <QtTest>
#include <thread>

#include "FakeLink.h"
#include "PacketScan.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/GeneralHelpers.h"

namespace {
// One handler serves all tests in this process. A delegate added to it directly must be removed
// before it leaves scope, or a later post would reach a dead object.
BackgroundHandler *hub() { return BackgroundHandler::SharedHandler(); }

// Text that does not parse gives nullptr instead of failing the test here, so the fault shows up
// at the caller's own check.
PacketPtr parse(const QString &xml) {
  auto p = Packet::Parse(xml.toUtf8());
  return p ? std::make_shared<Packet>(*p) : nullptr;
}

// A connection event as the session receives it; its Call carries Missed
// unless missed is "-".
PacketPtr legEvent(const QString &uniqueId, int state, int event, const QString &direction,
                   const QString &callerTel = QStringLiteral("0123"), const QString &missed = QStringLiteral("-")) {
  // "-" leaves the element out, while "" produces an empty Missed element. The two are different
  // inputs, and the missed call rows use both.
  const QString missedElement =
      missed == QLatin1String("-") ? QString() : QStringLiteral("<Missed>%1</Missed>").arg(missed);
  // For uniqueId L1 the leg's ID becomes C-L1 and its call's K-L1, so a lookup by the wrong kind
  // of id cannot succeed by accident. The last arg call fills %4, %5 and %6 in one pass, so a
  // percent sign in one of those texts is not taken for another placeholder.
  return parse(QStringLiteral("<Packet Type=\"ConnectionEvent\"><Connection><ID>C-%1</ID><UniqueID>%1</UniqueID>"
                              "<Device>201</Device><State>%2</State><Event>%3</Event><ContactTel>%5</ContactTel>"
                              "<Call><ID>K-%1</ID><Direction>%4</Direction>%6<CallerContact><DisplayTel>%5</DisplayTel>"
                              "</CallerContact></Call><Contact><DisplayTel>%5</DisplayTel></Contact>"
                              "</Connection></Packet>")
                   .arg(uniqueId)
                   .arg(state)
                   .arg(event)
                   .arg(direction, callerTel, missedElement));
}

// What the session does with a connection event.
ConnectionPtr report(ConnectionCollection &c, const PacketPtr &packet) {
  // The leg is brought up to date first and posted second, so delegates see its final values. A
  // packet that yields no leg posts nothing.
  ConnectionPtr leg = c.apply(packet, {});
  if (leg) hub()->PostConnectionChanged(leg);
  return leg;
}

// Records what a delegate could read at the moment of delivery. This matters because a leg is one
// object updated in place: reading it after the test would show its last state for every event.
class LegWatcher : public ConnectionsMonitorDelegate {
public:
  void ConnectionChanged(const ConnectionPtr &c) override {
    const ConnectionCallPtr call = c->mCall();
    // Event and Missed are copied now for that reason. A leg without a call is stored as "-",
    // which keeps it apart from a call whose Missed is empty.
    seen.append({c->Event(), call ? call->Missed() : QStringLiteral("-")});
    legs.append(c);
  }
  void ConnectionsCleared() override { ++cleared; }
  QList<QPair<int, QString>> seen;  // event, Missed at delivery
  QList<ConnectionPtr> legs;
  int cleared = 0;
};

// Keeps the answers of the three delivery routes in separate lists, so a test can tell which route
// was used and whether an answer came twice.
class Asker : public ContactsReturnedDelegate {
public:
  void GenericEvent(const ContactList &contacts, const QString &identifier) override {
    shared.append({identifier, contacts});
    // Holds the thread of the latest answer that carried an identifier; a later answer overwrites
    // it.
    answeredOn = std::this_thread::get_id();
  }
  void GenericEvent(const ContactList &contacts) override { plain.append(contacts); }
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override {
    // Source and instance are joined with a bar so that one comparison covers both, as in "SysAid
    // Desk|inst-1". The contacts themselves are not kept.
    integration.append({identifier, source + "|" + integrationUUID});
    (void)contacts;
  }
  QList<QPair<QString, ContactList>> shared;
  QList<ContactList> plain;
  QList<QPair<QString, QString>> integration;
  std::thread::id answeredOn;
};

// Appends each page together with its identifier instead of replacing the last one, so a page
// delivered twice shows as a size of 2.
class History : public CallHistoryReturnedDelegate {
public:
  void CallHistoryCollectionReturnedWithIdentifier(const QList<CallHistoryObjectPtr> &records,
                                                   const QString &identifier) override {
    pages.append({identifier, records});
  }
  void CallHistoryDetail(const CallHistoryObjectPtr &r) override { details.append(r); }
  QList<QPair<QString, QList<CallHistoryObjectPtr>>> pages;
  QList<CallHistoryObjectPtr> details;
};

// Listens to both the chat side and the message side. The mutex guards the confirmations, which
// can arrive from another thread when there is no session.
class ChatWatcher : public ChatDelegate, public MessagesDelegate {
public:
  void ChatReceived(const QString &t) override { chats.append(t); }
  void AlertReceived(const QString &t) override { alerts.append(t); }
  void MessagesReturned(const QList<MessagePtr> &m, const QString &id) override { returned.append({id, m.size()}); }
  void DestinationConfirmed(bool ok, const QString &id) override {
    // The test may be polling this list from its own thread while the answer comes in, so the
    // append happens under the lock.
    QMutexLocker lock(&mutex);
    confirmed.append({id, ok});
  }
  QStringList chats, alerts;
  QList<QPair<QString, qsizetype>> returned;
  QMutex mutex;
  QList<QPair<QString, bool>> confirmed;
};

// Stands in for the integrations framework.
struct Router {
  // One search handed to the router. The delegate is where results are to be returned; calling it
  // for an asker that has been removed must not reach that asker, which
  // removedAskerGetsNoLateAnswer checks.
  struct Call {
    QVariantMap search;
    QString source, uniqueId;
    ContactsReturnedDelegate *delegate;
  };
  QList<Call> calls;
  void install() {
    // The installed function captures this router by address, so the router must stay alive and in
    // place for as long as it is installed.
    SetIntegrationSearchRouter([this](const QVariantMap &s, const QString &src, const QString &id,
                                      ContactsReturnedDelegate *d) { calls.append({s, src, id, d}); });
  }
  // Puts an empty function back, since the setting is global: without this, a search in a later
  // test would append to a destroyed list.
  ~Router() { SetIntegrationSearchRouter({}); }
};
}  // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data supplies rows to
// the slot of the same name without the suffix, which then runs once for each row, with fresh
// collections every time.
class TestCollections : public QObject {
  Q_OBJECT
private slots:
  void devicesUpdateInPlace();
  void snapshotsAreSnapshots();
  void resyncKeepsObjectsAndDropsTheGone();
  void reusedKeyEndsTheOldLegFirst_data();
  void reusedKeyEndsTheOldLegFirst();
  void shortNameStaysWithItsFirstHolder_data();
  void shortNameStaysWithItsFirstHolder();
  void listsReadStraightAsFromTheTree_data();
  void listsReadStraightAsFromTheTree();
  void legUpdatedInPlaceAndKeepsItsPacket();
  void missedMarkedBeforeEndIsDelivered_data();
  void missedMarkedBeforeEndIsDelivered();
  void callInProgress_data();
  void callInProgress();
  void clearDeliversConnectionsCleared();
  void searchAnswerReachesOnlyTheAsker();
  void removedAskerGetsNoLateAnswer();
  void lostConnectionAnswersEmpty();
  void earlyAnswerStaysOnTheSessionThread();
  void searchSources_data();
  void searchSources();
  void advancedSearchAndOutsideText();
  void callHistoryPagesReachEveryDelegate();
  void chatThreadsAndAlerts();
  void confirmDestinationAnswersExactlyOnce();
};

// Follows one device through repeated reports, checking that its object stays the same, that
// fields left out keep their values and that the short name index moves along.
void TestCollections::devicesUpdateInPlace() {
  auto link = std::make_shared<FakeLink>();
  DeviceCollection devices(link);
  bool changed = false;
  DevicePtr first = devices.apply({{"ID", "D1"}, {"ShortName", "201"}, {"State", "6"}}, &changed);
  QVERIFY(changed);
  // This report names the ID and State alone. State goes from 6 to 1 on the existing object, and
  // the short name 201 has to survive.
  DevicePtr again = devices.apply({{"ID", "D1"}, {"State", "1"}}, &changed);
  QVERIFY(changed);
  QCOMPARE(again, first);
  QCOMPARE(first->State(), 1);
  QCOMPARE(first->ShortName(), QStringLiteral("201"));  // absent fields kept
  // The same values again are no change. The flag is still true from the call before, so apply has
  // to write false into it and not just leave it alone.
  devices.apply({{"ID", "D1"}, {"State", "1"}}, &changed);
  QVERIFY(!changed);
  QCOMPARE(devices.DeviceWithShortname("201"), first);
  // A new short name must drop the old index entry as well as add one: 201 finds nothing and 202
  // finds the same object.
  devices.apply({{"ID", "D1"}, {"ShortName", "202"}});
  QVERIFY(!devices.DeviceWithShortname("201"));
  QCOMPARE(devices.DeviceWithShortname("202"), first);
  // The ID is the key, so a report without one returns null and creates nothing, which leaves the
  // count at 1.
  QVERIFY(!devices.apply({{"ShortName", "x"}}));  // no ID: ignored
  QCOMPARE(devices.count(), 1);
  // Objects reported by the collection send through its session.
  first->MakeCall(QStringLiteral("305"));
  // The call request went out through the link given to the collection, so a device needs no
  // session passed to it separately.
  QCOMPARE(link->sent.size(), 1);
  QVERIFY(!devices.GetPhase());
  devices.setPhase(true);
  QVERIFY(devices.GetPhase());
}

// A copy taken from the collection must not follow later additions or removals, because callers go
// on iterating over it while events arrive.
void TestCollections::snapshotsAreSnapshots() {
  auto link = std::make_shared<FakeLink>();
  DeviceCollection devices(link);
  // The ids go in as D3, D1, D2, so the sorted keys expected below cannot come from insertion
  // order.
  for (const char *id : {"D3", "D1", "D2"}) devices.apply({{"ID", id}});
  const EntityMap<Device> snap = devices.GetCopyOfEntities();
  devices.apply({{"ID", "D4"}});
  devices.remove("D1");
  QCOMPARE(snap.keys(), (QStringList{"D1", "D2", "D3"}));  // stable, sorted order
  QCOMPARE(devices.GetCopyOfEntities().keys(), (QStringList{"D2", "D3", "D4"}));
}

// Plays a full snapshot after a reconnect: between beginResync and endResync what is still there
// is reported again, and whatever was not reported is dropped at the end.
void TestCollections::resyncKeepsObjectsAndDropsTheGone() {
  auto link = std::make_shared<FakeLink>();
  DeviceCollection devices(link);
  ConnectionCollection connections(link);
  DevicePtr kept = devices.apply({{"ID", "D1"}, {"State", "1"}});
  devices.apply({{"ID", "D2"}});
  // L1 is ringing and will be absent from the snapshot; L2 is connected and will be reported
  // again.
  connections.apply(legEvent("L1", ConnectionRinging, ConnectionEventNew, "I"), {});
  ConnectionPtr stays = connections.apply(legEvent("L2", ConnectionConnected, ConnectionEventNew, "O"), {});

  devices.beginResync();
  connections.beginResync();
  // A device reported during the resync is the same object with State moved from 1 to 5, so
  // pointers held elsewhere stay valid.
  QCOMPARE(devices.apply({{"ID", "D1"}, {"State", "5"}}), kept);
  connections.apply(legEvent("L2", ConnectionConnected, ConnectionEventChanged, "O"), {});
  const EntityMap<Device> before = devices.GetCopyOfEntities();  // as the session holds one
  // For devices the sweep returns the ids it dropped. D1 was reported again, so the result is D2
  // alone.
  QCOMPARE(devices.endResync(), QStringList{"D2"});
  QCOMPARE(before.keys(), (QStringList{"D1", "D2"}));  // a snapshot stays as it was
  // For legs the sweep returns the objects themselves, already marked as ended, so that delegates
  // can be told about a call whose end was not received.
  const QList<ConnectionPtr> ended = connections.endResync();
  QCOMPARE(ended.size(), 1);
  QCOMPARE(ended.first()->UniqueID(), QStringLiteral("L1"));
  QCOMPARE(ended.first()->Event(), int(ConnectionEventEnded));
  QCOMPARE(ended.first()->mCall()->Missed(), QStringLiteral("1"));  // rang, never answered
  QCOMPARE(kept->State(), 5);
  QCOMPARE(devices.GetCopyOfEntities().keys(), QStringList{"D1"});
  // The leg reported again is still the object from before the resync.
  QCOMPARE(connections.GetCopyOfEntities().value("L2"), stays);
}

// A leg's report with its start ("" leaves it out) and its other party.
PacketPtr legAt(const QString &uniqueId, int state, const QString &direction, const QString &start,
                const QString &tel) {
  // An empty start leaves the element out altogether, which stands for a server that does not tell
  // when the call began.
  const QString startElement = start.isEmpty() ? QString() : QStringLiteral("<Start>%1</Start>").arg(start);
  // The connection id C7 and call id K7 are the same in every report, so neither can give away
  // that a reused UniqueID means another call. The decision has to rest on start, direction and
  // state.
  return parse(QStringLiteral("<Packet Type=\"ConnectionEvent\"><Connection><ID>C7</ID><UniqueID>%1</UniqueID>"
                              "<Device>201</Device><State>%2</State><Event>1</Event><ContactTel>%4</ContactTel>%5"
                              "<Call><ID>K7</ID><Direction>%3</Direction><CallerContact><DisplayTel>%4</DisplayTel>"
                              "</CallerContact></Call></Connection></Packet>")
                   .arg(uniqueId)
                   .arg(state)
                   .arg(direction, tel, startElement));
}

// A server that restarted counts its UniqueIDs anew: a key it hands out
// again names a new call when the report cannot be the held leg's (it starts
// at another time; without a start told, it goes the other way or rings
// after the leg was answered). The old leg then ends first, with its own values, before the
// new one is made; the same leg reported again (a reconnect, a hold, a
// transfer to another party) stays the same object.
void TestCollections::reusedKeyEndsTheOldLegFirst_data() {
  // The old leg is inbound in every row. anotherLeg says whether the second report must end it and
  // create a new object.
  QTest::addColumn<int>("oldState");
  QTest::addColumn<QString>("oldStart");
  QTest::addColumn<int>("newState");
  QTest::addColumn<QString>("newDirection");
  QTest::addColumn<QString>("newStart");
  QTest::addColumn<bool>("anotherLeg");
  // The two starts are 70 seconds apart, clearly different calls.
  const QString t0 = QStringLiteral("2026-03-02T09:15:00Z"), t1 = QStringLiteral("2026-03-02T09:16:10Z");
  QTest::newRow("connected, a new call rings") << 2 << t0 << 12 << "I" << t1 << true;
  // With no start on either side the state decides: a leg that was answered (2) cannot go back to
  // ringing (12), so this is another call.
  QTest::newRow("connected, a new call rings, no start told") << 2 << "" << 12 << "I" << "" << true;
  QTest::newRow("connected, a call of another start") << 2 << t0 << 2 << "I" << t1 << true;
  QTest::newRow("connected, a call the other way, no start told") << 2 << t0 << 2 << "O" << "" << true;
  QTest::newRow("ringing, a call of another start") << 12 << t0 << 12 << "I" << t1 << true;
  QTest::newRow("the same call after a reconnect") << 2 << t0 << 2 << "I" << t0 << false;
  QTest::newRow("the same call, held") << 2 << t0 << 7 << "I" << t0 << false;
  QTest::newRow("the same call, answered") << 12 << t0 << 2 << "I" << t0 << false;
  QTest::newRow("the same call, still ringing") << 12 << t0 << 12 << "I" << t0 << false;
  // A start missing from the new report is not a difference in itself. Direction and state agree,
  // so the leg is kept.
  QTest::newRow("the same call, start left out") << 2 << t0 << 2 << "I" << "" << false;
  // An equal start outweighs the step back from answered to ringing. Compare the second row, where
  // the same step without a start means a new call.
  QTest::newRow("the same start, ringing again") << 2 << t0 << 12 << "I" << t0 << false;
}

// Creates a leg, brings it to oldState, then reports its key again inside a resync and checks
// whether the object was kept or replaced.
void TestCollections::reusedKeyEndsTheOldLegFirst() {
  QFETCH(int, oldState);
  QFETCH(QString, oldStart);
  QFETCH(int, newState);
  QFETCH(QString, newDirection);
  QFETCH(QString, newStart);
  QFETCH(bool, anotherLeg);
  auto link = std::make_shared<FakeLink>();
  ConnectionCollection connections(link);
  const QString oldTel = QStringLiteral("01632960111"), newTel = QStringLiteral("01632960222");
  ConnectionPtr replaced;
  // The leg starts out ringing in every row, so a row with old state 2 describes a call that rang
  // and was then answered. That history decides its Missed value at the end.
  const ConnectionPtr old = connections.apply(legAt("U1", 12, "I", oldStart, oldTel), {}, &replaced);
  QVERIFY(!replaced);
  // Rows that stay ringing need no second report. For the others, being answered must return the
  // same object and replace nothing.
  if (oldState != 12) QCOMPARE(connections.apply(legAt("U1", oldState, "I", oldStart, oldTel), {}, &replaced), old);

  // The replacement happens during a resync on purpose: the old leg is handed over through
  // replaced, and the sweep must not report it a second time.
  connections.beginResync();
  const ConnectionPtr now = connections.apply(legAt("U1", newState, newDirection, newStart, newTel), {}, &replaced);
  const QList<ConnectionPtr> swept = connections.endResync();
  QVERIFY(swept.isEmpty());  // the key was seen
  QCOMPARE(connections.ConnectionWithUniqueID("U1"), now);
  QCOMPARE(now->State(), newState);
  // The second report carries the other party's number in every row, also where the leg is kept. A
  // changed number alone, as after a transfer, therefore does not make a new call.
  QCOMPARE(now->ContactTel(), newTel);
  if (!anotherLeg) {
    QVERIFY(!replaced);
    QCOMPARE(now, old);
    return;
  }
  // The caller gets the old leg through the out parameter, since its key already leads to the new
  // one and a lookup would no longer find it.
  QCOMPARE(replaced, old);
  QVERIFY(now != old);
  // The old leg is closed as a normal end would close it, event and state both, so delegates need
  // no special case for a replaced call.
  QCOMPARE(old->Event(), int(ConnectionEventEnded));
  QCOMPARE(old->State(), int(ConnectionCompleted));
  QCOMPARE(old->ContactTel(), oldTel);  // the old call's own values
  QCOMPARE(old->mCall()->CallerContact()->DisplayTel(), oldTel);
  // A leg that was still ringing when its key was reused counts as missed. One that had been
  // answered keeps an empty Missed.
  QCOMPARE(old->mCall()->Missed(), oldState == 12 ? QStringLiteral("1") : QString());
  QCOMPARE(now->mCall()->CallerContact()->DisplayTel(), newTel);
  // The missed mark belongs to the old call and must not carry over to the new one.
  QVERIFY2(now->mCall()->Missed().isEmpty(), qPrintable(now->mCall()->Missed()));
}

// The session reads device and user packets from the scan of their bytes
// straight into the objects; every other way goes through the tree. Both
// must leave the collections alike and report the same changes, also over
// objects that had values before.
// Steps "D2=201" (an event gives D2 the short name 201), "-D1" (D1 is
// removed), "resync D1=201 D2=202" (a snapshot of exactly these); then who
// is found under 201.
void TestCollections::shortNameStaysWithItsFirstHolder_data() {
  // Every row starts from D1 with 201 and D2 with 202; the steps are applied in order after that.
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<QString>("holder");  // of 201, "" for none
  QTest::newRow("taken by another: the first keeps it") << QStringList{"D2=201"} << "D1";
  QTest::newRow("the other gives it back") << QStringList{"D2=201", "D2=202"} << "D1";
  // D2 claimed 201 while D1 held it. The claim is not forgotten: once D1 moves to 299, the lookup
  // has to fall to D2 without a new report from it.
  QTest::newRow("the first lets it go: the other has it") << QStringList{"D2=201", "D1=299"} << "D2";
  QTest::newRow("the first removed: the other has it") << QStringList{"D2=201", "-D1"} << "D2";
  QTest::newRow("both let it go") << QStringList{"D2=201", "D1=299", "D2=202"} << "";
  // D2 returns to 202 within the snapshot, so its earlier claim must be gone and D1 remains the
  // sole holder.
  QTest::newRow("a resync after it was given back") << QStringList{"D2=201", "resync D1=201 D2=202"} << "D1";
  QTest::newRow("a resync that moved it") << QStringList{"D2=201", "D1=299", "resync D1=299 D2=201"} << "D2";
}

void TestCollections::shortNameStaysWithItsFirstHolder() {
  QFETCH(QStringList, steps);
  QFETCH(QString, holder);
  auto link = std::make_shared<FakeLink>();
  DeviceCollection devices(link);
  devices.apply({{"ID", "D1"}, {"ShortName", "201"}});
  devices.apply({{"ID", "D2"}, {"ShortName", "202"}});
  // Splits "D2=201" into the ID and the short name and reports just those two fields.
  auto give = [&devices](const QString &step) {
    const QStringList parts = step.split('=');
    devices.apply({{"ID", parts.at(0)}, {"ShortName", parts.at(1)}});
  };
  for (const QString &step : std::as_const(steps)) {
    if (step.startsWith('-')) {
      devices.remove(step.mid(1));
    } else if (step.startsWith("resync ")) {
      devices.beginResync();
      // Skips the seven characters of "resync " and gives the remaining pairs in the order
      // written. A device left out of the list would be swept by endResync.
      for (const QString &d : step.mid(7).split(' ')) give(d);
      devices.endResync();
    } else {
      give(step);
    }
  }
  const DevicePtr found = devices.DeviceWithShortname("201");
  // No holder is compared as an empty string, so one check covers both the found and the not found
  // rows.
  QCOMPARE(found ? found->ID() : QString(), holder);
  // Guards against a stale index entry: the device found must itself still carry 201.
  if (found) QCOMPARE(found->ShortName(), QStringLiteral("201"));
}

// Each row is one packet and the local short name to look for, chosen to hit a place where reading
// raw bytes could differ from reading a parsed tree.
void TestCollections::listsReadStraightAsFromTheTree_data() {
  QTest::addColumn<QByteArray>("xml");
  QTest::addColumn<QString>("local");

  // D2 carries the local short name 202, so on a change both ways have to raise the local flag.
  QTest::newRow("server list") << QByteArray(
      "<Packet Type=\"DeviceList\"><Device><AbsenceText></AbsenceText><DDI>+441632960000</DDI><ID>D1</ID>"
      "<Name>Alex Archer 0</Name><ShortName>201</ShortName><State>5</State></Device><Device><ID>D2</ID>"
      "<ShortName>202</ShortName><State>1</State><DNDState>1</DNDState></Device></Packet>")
                               << "202";
  // Named, decimal and hexadecimal references must be decoded, while multi-byte UTF-8 passes
  // through as it is. The site consists of nothing but a carriage return written as a reference.
  QTest::newRow("references and UTF-8") << QByteArray(
      "<Packet><Device><ID>D1</ID><ShortName>201</ShortName><Name>A &amp; B &lt;x&gt; &#233;&#x263A; &quot;q&apos;</Name>"
      "<Department>Z\xc3\xb6\xc3\xab \xe5\xb1\xb1\xe7\x94\xb0</Department><Site>&#13;</Site></Device></Packet>")
                                        << "201";
  // The same field twice, a field that holds an element instead of text, and empty fields in both
  // notations. What counts is that both ways settle each of them alike.
  QTest::newRow("repeated, nested and empty") << QByteArray(
      "<Packet><Device><ID>D1</ID><State>1</State><State>2</State><Name><X>1</X></Name><Name>B</Name>"
      "<Department/><Site></Site><Colour>red</Colour><Colour>green</Colour></Device></Packet>")
                                              << "";
  // Attributes must not leak into values, and blanks between elements are not data. Blanks, tabs
  // and line breaks within a value do belong to the text being compared.
  QTest::newRow("attributes and blanks") << QByteArray(
      "<Packet>\n <Device kind=\"x\">\n  <ID a=\"1\">D1</ID>\n  <Name q=\"&amp;\"> spaced </Name>\n"
      "  <ShortName>201</ShortName>\n  <Email>a\tb\nc</Email>\n </Device>\n</Packet>")
                                         << "201";
  // A date that cannot be parsed and field names a device has no accessor for may come from a
  // server, so both ways must keep or drop them equally.
  QTest::newRow("other fields and dates") << QByteArray(
      "<Packet><Device><ID>D1</ID><Start>2024-03-01T10:00:00Z</Start><SyncTime>not a date</SyncTime>"
      "<Colour>red</Colour></Device></Packet>")
                                          << "";
  // The ID is absent, holds just an element, or is empty in the first three devices. D9 sits in an
  // element that is not a Device, and the last device names two ids.
  QTest::newRow("entries without an ID") << QByteArray(
      "<Packet><Device><Name>x</Name></Device><Device><ID><X>1</X></ID></Device><Device><ID></ID></Device>"
      "<Other><ID>D9</ID></Other><Device><ID>D3</ID><ID>D4</ID></Device></Packet>")
                                         << "";
  // On top of a D1 that already has 201, D1 moves to 202, D2 takes 201, then D1 moves on to 203.
  // The index must follow every step within one list, not just the final values.
  QTest::newRow("one id twice, short names moving") << QByteArray(
      "<Packet><Device><ID>D1</ID><ShortName>202</ShortName></Device><Device><ID>D2</ID><ShortName>201</ShortName>"
      "</Device><Device><ID>D1</ID><ShortName>203</ShortName><State>3</State></Device></Packet>")
                                                    << "201";
  // These values equal the ones seeded in the second pass of the test, so the first pass creates
  // the objects and the second finds nothing changed.
  QTest::newRow("unchanged") << QByteArray(
      "<Packet><Device><ID>D1</ID><ShortName>201</ShortName><Name>Old</Name><State>5</State><Colour>blue</Colour>"
      "</Device><User><ID>U1</ID><Name>Ann</Name><State>5</State></User></Packet>")
                             << "201";
  // There is no Device here, so the single event part at the end of the test is skipped for this
  // row.
  QTest::newRow("users") << QByteArray(
      "<Packet Type=\"UserList\"><User><ID>U1</ID><Name>Ann &amp; Co</Name><State>1</State><Photo></Photo></User>"
      "<User><ID>U2</ID><CurrentTel>201</CurrentTel><UserState>2</UserState></User></Packet>")
                         << "";
  // Short texts are shared between the entities of a list, longer ones
  // (over sixteen bytes) are made for each; numbers are read from either.
  QTest::newRow("texts shared between entities") << QByteArray(
      "<Packet><Device><ID>D1</ID><Department>Sales</Department><Name>Sixteen bytes ok</Name><State>5</State>"
      "<Availability>05</Availability></Device><Device><ID>D2</ID><Department>Sales</Department>"
      "<Name>Seventeen bytes!!</Name><State>5.0</State><Availability>123456789</Availability></Device>"
      "<Device><ID>D3</ID><Department>Support</Department><Name>Sixteen bytes ok</Name><State>+4</State>"
      "<Availability>1234567890</Availability><UserState>x</UserState></Device></Packet>")
                                                 << "";
  // More texts of one length than there are places to share them in.
  QByteArray many("<Packet Type=\"DeviceList\">");
  // Device i gets ID Di and short name 1000 + i, so the local name 1005 is D5, with Dep5 and state
  // 5. Short names differ throughout while departments repeat every 7 and states every 10, which
  // mixes new and repeated texts.
  for (int i = 0; i < 600; ++i)
    many += QStringLiteral("<Device><ID>D%1</ID><ShortName>%2</ShortName><Department>Dep%3</Department><State>%4</State>"
                           "</Device>")
                .arg(i)
                .arg(1000 + i)
                .arg(i % 7)
                .arg(i % 10)
                .toLatin1();
  QTest::newRow("many entities") << many + "</Packet>" << "1005";
}

namespace {
// The two collections hold separate objects, so pointers cannot be compared. Ids in their reported
// order can, which checks the order of the changes too.
QStringList idsOf(const QList<DevicePtr> &devices) {
  QStringList out;
  for (const DevicePtr &d : devices) out << d->ID();
  return out;
}
QStringList idsOf(const QList<UserPtr> &users) {
  QStringList out;
  for (const UserPtr &u : users) out << u->ID();
  return out;
}
}  // namespace

// Applies one packet twice, from the scan and from the tree, to two sets of collections and
// compares the change reports, the values and the lookups.
void TestCollections::listsReadStraightAsFromTheTree() {
  QFETCH(QByteArray, xml);
  QFETCH(QString, local);
  auto link = std::make_shared<FakeLink>();
  const std::optional<Packet> tree = Packet::Parse(xml);
  QVERIFY(tree);
  PacketScan scan;
  // The scan is given the name of the root element; below, node 0 stands for that root and its
  // children are the entries.
  QVERIFY(scan.read(xml, QStringLiteral("Packet")));
  // The first pass fills empty collections, the second starts from existing values. Just the
  // second can show a field wrongly kept, or a change reported where there is none.
  for (bool before : {false, true}) {
    DeviceCollection straight(link), viaTree(link);
    UserCollection straightUsers(link), viaTreeUsers(link);
    if (before) {
      const QVariantMap device{{"ID", "D1"}, {"ShortName", "201"}, {"Name", "Old"}, {"State", "5"}, {"Colour", "blue"}};
      const QVariantMap user{{"ID", "U1"}, {"Name", "Ann"}, {"State", "5"}};
      for (DeviceCollection *c : {&straight, &viaTree}) c->apply(device);
      for (UserCollection *c : {&straightUsers, &viaTreeUsers}) c->apply(user);
    }
    QList<DevicePtr> changed, changedViaTree;
    bool isLocal = false, isLocalViaTree = false;
    // Takes the whole list in one call and returns the changed devices together with whether the
    // local one was among them. The loop below does the same work one node at a time.
    straight.applyList(scan, 0, local, &changed, &isLocal);
    QList<UserPtr> changedUsers, changedUsersViaTree;
    straightUsers.applyList(scan, 0, &changedUsers);
    for (const PacketNode &n : tree->root().children) {
      bool c = false;
      if (n.name == QLatin1String("Device")) {
        DevicePtr d = viaTree.apply(n, &c);
        // An entry without an ID gives null and an unchanged one gives false. Neither belongs in
        // the change list, and neither may set the local flag.
        if (!d || !c) continue;
        changedViaTree << d;
        // The short name is read right after this entry was applied, so a device that carries the
        // local name here and loses it later in the list still counts. An empty local name matches
        // nothing.
        isLocalViaTree = isLocalViaTree || (!local.isEmpty() && d->ShortName() == local);
      } else if (n.name == QLatin1String("User")) {
        UserPtr u = viaTreeUsers.apply(n, &c);
        if (u && c) changedUsersViaTree << u;
      }
    }
    QCOMPARE(idsOf(changed), idsOf(changedViaTree));
    QCOMPARE(isLocal, isLocalViaTree);
    QCOMPARE(idsOf(changedUsers), idsOf(changedUsersViaTree));

    const EntityMap<Device> got = straight.GetCopyOfEntities(), want = viaTree.GetCopyOfEntities();
    QCOMPARE(got.keys(), want.keys());
    // Values and the set of fields are compared separately, so a field that is present but empty
    // is not confused with one that is absent.
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
      const DevicePtr d = got.value(it.key());
      QCOMPARE(d->values(), it.value()->values());
      QCOMPARE(d->Fields(), it.value()->Fields());
      // The collection must also recognise the object by its address, which shows it was
      // registered and not just copied out.
      QVERIFY(straight.Holds(d.get()));
    }
    // These names include ones that were moved or given up in the rows above, so an index left
    // behind by the direct way would show here.
    for (const char *shortName : {"201", "202", "203"})
      QCOMPARE(straight.DeviceWithShortname(shortName) ? straight.DeviceWithShortname(shortName)->ID() : QString(),
               viaTree.DeviceWithShortname(shortName) ? viaTree.DeviceWithShortname(shortName)->ID() : QString());
    const EntityMap<User> gotUsers = straightUsers.GetCopyOfEntities(), wantUsers = viaTreeUsers.GetCopyOfEntities();
    QCOMPARE(gotUsers.keys(), wantUsers.keys());
    for (auto it = wantUsers.cbegin(); it != wantUsers.cend(); ++it) {
      QCOMPARE(gotUsers.value(it.key())->values(), it.value()->values());
      QCOMPARE(gotUsers.value(it.key())->Fields(), it.value()->Fields());
    }

    // An event carries one element: the first Device child.
    const qsizetype first = scan.child(0, QLatin1StringView("Device"));
    if (first < 0) continue;
    // Fresh collections again, so the event is judged without what the list left behind.
    DeviceCollection straightEvent(link), viaTreeEvent(link);
    bool c1 = false, c2 = false;
    const DevicePtr a = straightEvent.apply(scan, first, &c1);
    // The dereference relies on the check above: the scan found a Device under the root, so the
    // tree has one too.
    const DevicePtr b = viaTreeEvent.apply(*tree->root().child(QStringLiteral("Device")), &c2);
    // Both may be null: in the row of entries without an ID, the first device has just a name.
    // Then neither way may report a change.
    QCOMPARE(bool(a), bool(b));
    QCOMPARE(c1, c2);
    if (a) QCOMPARE(a->values(), b->values());
  }
}

// Checks that a second event fills the existing leg, call and caller objects, and that the packet
// behind a leg can still be read.
void TestCollections::legUpdatedInPlaceAndKeepsItsPacket() {
  auto link = std::make_shared<FakeLink>();
  ConnectionCollection connections(link);
  ConnectionPtr ringing = connections.apply(legEvent("L1", ConnectionRinging, ConnectionEventNew, "I"), {});
  QVERIFY(ringing);
  ConnectionCallPtr call = ringing->mCall();
  // The inner objects are fetched before the second event, so the checks below see whether these
  // same objects receive the new values.
  ContactPtr caller = call->CallerContact();
  ConnectionPtr connected =
      connections.apply(legEvent("L1", ConnectionConnected, ConnectionEventChanged, "I", "0999"), {});
  QCOMPARE(connected, ringing);
  QCOMPARE(connected->mCall(), call);
  QCOMPARE(call->CallerContact(), caller);
  // Read through the pointer taken while the leg was ringing: the number has gone from 0123 to
  // 0999 in place.
  QCOMPARE(caller->DisplayTel(), QStringLiteral("0999"));
  QCOMPARE(connected->State(), int(ConnectionConnected));
  QCOMPARE(connected->ID(), QStringLiteral("C-L1"));
  // A leg can be found by either id, C-L1 or L1, and both lead to the same object.
  QCOMPARE(connections.ConnectionWithID("C-L1"), ringing);
  QCOMPARE(connections.ConnectionWithUniqueID("L1"), ringing);

  const PacketPtr original = connected->OriginalPacket();
  QVERIFY(original);
  QCOMPARE(original->Type(), QStringLiteral("ConnectionEvent"));
  // Paths start below the leg's own Connection element, not at the root of the packet. The value
  // is from the latest event, not from the one that created the leg.
  QCOMPARE(original->ReadValueFromNodeAtPath({"Call", "CallerContact", "DisplayTel"}).value_or("?"),
           QStringLiteral("0999"));
  QCOMPARE(original->ReadValueFromNodeAtPath({"Call", "Direction"}).value_or("?"), QStringLiteral("I"));

  connected->Hold();
  QCOMPARE(link->last().Type(), QStringLiteral("Hold"));
  // Requests address the leg by its connection id C-L1, not by the UniqueID under which the
  // collection keeps it.
  QCOMPARE(link->last().root().childText("ConnectionID"), QStringLiteral("C-L1"));

  // A snapshot lists several legs: each keeps its own values.
  const PacketPtr list = parse(QStringLiteral(
      "<Packet Type=\"ConnectionList\"><Connection><UniqueID>A</UniqueID><ContactTel>1</ContactTel></Connection>"
      "<Connection><UniqueID>B</UniqueID><ContactTel>2</ContactTel></Connection></Packet>"));
  // Both legs are given the same packet pointer and differ just in the values passed along with
  // it, so the leg has to find its own element in the list.
  for (const PacketNode *n : list->root().childrenNamed("Connection")) connections.apply(list, n->toMap());
  // B must read 2. Taking the first Connection in the packet would give 1, the number of A.
  QCOMPARE(connections.ConnectionWithUniqueID("B")->OriginalPacket()->ReadValueFromNodeAtPath({"ContactTel"}).value_or("?"),
           QStringLiteral("2"));
  QCOMPARE(connections.ConnectionWithUniqueID("A")->ContactTel(), QStringLiteral("1"));
}

// The rows combine direction, the states seen before the end and the server's own Missed value;
// the last column is what a delegate must read when the end arrives.
void TestCollections::missedMarkedBeforeEndIsDelivered_data() {
  QTest::addColumn<QString>("direction");
  QTest::addColumn<QList<int>>("states");  // before the end
  QTest::addColumn<QString>("serverMissed");  // Missed in the ending packet; "-": none
  QTest::addColumn<QString>("missed");
  QTest::newRow("inbound, rang and ended") << "I" << QList<int>{ConnectionRinging} << "-" << "1";
  QTest::newRow("inbound, answered") << "I" << QList<int>{ConnectionRinging, ConnectionConnected} << "-" << "";
  // No connected state was reported, but a held call must have been answered, so it is not missed.
  QTest::newRow("inbound, answered then held") << "I" << QList<int>{ConnectionRinging, ConnectionHeld} << "-" << "";
  // The end is the first thing heard of this call. With nothing to show that it was answered, an
  // inbound call counts as missed.
  QTest::newRow("inbound, ended at once") << "I" << QList<int>{} << "-" << "1";
  QTest::newRow("outbound, never answered") << "O" << QList<int>{ConnectionDialling, ConnectionRingBack} << "-" << "";
  QTest::newRow("outbound, busy") << "O" << QList<int>{ConnectionBusy} << "-" << "";
  // The server's word holds: a call deflected or picked up elsewhere ends
  // unanswered here without being missed.
  QTest::newRow("inbound, deflected: server says not missed") << "I" << QList<int>{ConnectionRinging} << "0" << "0";
  // Compare the earlier row of an inbound call that ended at once: the states are the same, and
  // the server's 0 turns the result from missed to not missed.
  QTest::newRow("inbound, picked up elsewhere: server says not missed") << "I" << QList<int>{} << "0" << "0";
  QTest::newRow("inbound, rang: server says missed") << "I" << QList<int>{ConnectionRinging} << "1" << "1";
  QTest::newRow("inbound, answered: server says not missed")
      << "I" << QList<int>{ConnectionRinging, ConnectionConnected} << "0" << "0";
  // An empty element carries no answer from the server, so the rule for an unanswered inbound call
  // applies and gives 1.
  QTest::newRow("inbound, rang: empty Missed counts as none") << "I" << QList<int>{ConnectionRinging} << "" << "1";
}

// Sends the states and then the end through report, and judges by what the watcher copied at each
// delivery.
void TestCollections::missedMarkedBeforeEndIsDelivered() {
  QFETCH(QString, direction);
  QFETCH(QList<int>, states);
  QFETCH(QString, serverMissed);
  QFETCH(QString, missed);
  auto link = std::make_shared<FakeLink>();
  ConnectionCollection connections(link);
  LegWatcher w;
  connections.AddDelegate(&w);
  for (int s : states) report(connections, legEvent("L1", s, ConnectionEventChanged, direction));
  const ConnectionPtr end = report(
      connections, legEvent("L1", ConnectionCompleted, ConnectionEventEnded, direction, "0123", serverMissed));
  // One delivery for each state and one for the end; a leg posted twice or an end held back would
  // change the count.
  QCOMPARE(w.seen.size(), states.size() + 1);
  QCOMPARE(w.seen.last().first, int(ConnectionEventEnded));
  QCOMPARE(w.seen.last().second, missed);  // already so when the end arrived
  // Before the end Missed is empty, not "-": the call is there, but nothing has been decided about
  // it yet.
  for (qsizetype i = 0; i + 1 < w.seen.size(); ++i) QCOMPARE(w.seen.at(i).second, QString());
  QVERIFY(connections.GetCopyOfEntities().isEmpty());  // the ended leg is gone
  if (!states.isEmpty()) QCOMPARE(w.legs.first(), end);  // the same object throughout

  // A new leg with the same UniqueID starts afresh.
  const ConnectionPtr again = connections.apply(legEvent("L1", ConnectionRinging, ConnectionEventNew, direction), {});
  QVERIFY(again != end);
}

// Lists the states of the legs present together and whether that counts as a call in progress.
void TestCollections::callInProgress_data() {
  QTest::addColumn<QList<int>>("states");
  QTest::addColumn<bool>("inProgress");
  QTest::newRow("none") << QList<int>{} << false;
  QTest::newRow("only call rings") << QList<int>{ConnectionRinging} << false;
  // Tries every state from 0 to 14 on its own, so a change to one of them shows up by name. Six
  // count as in progress: 1, 2, 3, 7, 8 and 11.
  for (int s = 0; s <= 14; ++s) {
    const bool yes = s == 1 || s == 2 || s == 3 || s == 7 || s == 8 || s == 11;
    QTest::addRow("single %s", qPrintable(StringFromConnectionState(s))) << QList<int>{s} << yes;
  }
  // A ringing leg alone does not count, but it does not cancel the connected one beside it either.
  // One leg in progress is enough.
  QTest::newRow("call waiting") << QList<int>{ConnectionConnected, ConnectionRinging} << true;
  QTest::newRow("two ringing") << QList<int>{ConnectionRinging, ConnectionRinging} << false;
  QTest::newRow("held and ringing") << QList<int>{ConnectionHeld, ConnectionRinging} << true;
  QTest::newRow("dial tone and busy") << QList<int>{ConnectionDialTone, ConnectionBusy} << false;
}

void TestCollections::callInProgress() {
  QFETCH(QList<int>, states);
  QFETCH(bool, inProgress);
  auto link = std::make_shared<FakeLink>();
  ConnectionCollection connections(link);
  // Each state gets its own UniqueID, L0, L1 and so on. With a shared one, the second report would
  // update the first leg instead of adding another.
  for (qsizetype i = 0; i < states.size(); ++i)
    connections.apply(legEvent(QStringLiteral("L%1").arg(i), states.at(i), ConnectionEventNew, "I"), {});
  QCOMPARE(connections.CallInProgress(), inProgress);
}

void TestCollections::clearDeliversConnectionsCleared() {
  auto link = std::make_shared<FakeLink>();
  ConnectionCollection connections(link);
  LegWatcher w;
  connections.AddDelegate(&w);
  // The watcher is now registered through the collection and directly on the hub. It must still
  // hear of the clearing once, which the count below checks.
  hub()->AddConnectionsMonitorDelegate(&w);
  connections.apply(legEvent("L1", ConnectionConnected, ConnectionEventNew, "O"), {});
  connections.clear();
  QCOMPARE(w.cleared, 1);
  QVERIFY(connections.GetCopyOfEntities().isEmpty());
  QVERIFY(!connections.CallInProgress());
  // The watcher lives on this stack frame, while the hub goes on to serve the next tests.
  hub()->RemoveConnectionsMonitorDelegate(&w);
}

// Two searches are open at once and answered in reverse order; each answer must find its own asker
// and identifier.
void TestCollections::searchAnswerReachesOnlyTheAsker() {
  auto link = std::make_shared<FakeLink>();
  ContactCollection contacts(link);
  // The bystander is registered with the collection but does not search. Being registered must not
  // be enough to receive other askers' results.
  Asker a, b, bystander;
  contacts.AddDelegate(&bystander);
  contacts.SearchInContactsWithSearchString("0123", ContactSources::SharedAddressBook, "X", &a);
  contacts.SearchInContactsWithSearchString("0456", ContactSources::SharedAddressBook, "Y", &b);
  QCOMPARE(link->sent.size(), 2);
  QCOMPARE(link->sent[0].packet.Type(), QStringLiteral("ContactSearch"));
  QCOMPARE(link->sent[0].packet.root().childText("Term"), QStringLiteral("0123"));

  // Answers in the other order.
  link->answerXml(1, "<Packet Type=\"ContactSearchResult\"><Contact><ID>2</ID><ContactStr>Bob</ContactStr>"
                     "</Contact></Packet>");
  link->answerXml(0, "<Packet Type=\"ContactSearchResult\"><Contact><ID>1</ID><ContactStr>Ann</ContactStr>"
                     "<TelephoneNumberOne>0123</TelephoneNumberOne></Contact></Packet>");
  // FakeLink keeps the callback and calls it again, so ignoring the repeat is up to the
  // collection. The sizes of 1 below would otherwise become 2.
  link->answerXml(0, "<Packet Type=\"ContactSearchResult\"/>");  // a second answer is ignored

  QCOMPARE(a.shared.size(), 1);
  QCOMPARE(a.shared[0].first, QStringLiteral("X"));
  // One answer is delivered through both overloads, with and without the identifier, once each.
  QCOMPARE(a.plain.size(), 1);
  const ContactPtr ann = a.shared[0].second.value(0);
  QVERIFY(ann);
  QCOMPARE(ann->DisplayName(), QStringLiteral("Ann"));
  QCOMPARE(ann->DisplayTel(), QStringLiteral("0123"));
  QCOMPARE(ann->TYPE(), QStringLiteral("Shared Address Book"));
  QCOMPARE(ann->INTERNALIntegrationUUID(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
  QCOMPARE(b.shared.size(), 1);
  QCOMPARE(b.shared[0].first, QStringLiteral("Y"));
  QCOMPARE(b.shared[0].second.value(0)->DisplayName(), QStringLiteral("Bob"));
  QVERIFY(bystander.shared.isEmpty() && bystander.plain.isEmpty());
}

// An asker may be gone before its answer arrives. After RemoveDelegate or forgetDelegate neither
// the server's answer nor an integration's result may be delivered to it.
void TestCollections::removedAskerGetsNoLateAnswer() {
  auto link = std::make_shared<FakeLink>();
  ContactCollection contacts(link);
  Router router;
  router.install();
  Asker removed, forgotten, stays;
  contacts.AddDelegate(&removed);
  // Searching all sources opens two routes for each asker, one request on the link and one call on
  // the router, and both have to be cut.
  contacts.SearchInContactsWithSearchString("1", ContactSources::All, "R", &removed);
  contacts.SearchInContactsWithSearchString("2", ContactSources::All, "F", &forgotten);
  contacts.SearchInContactsWithSearchString("3", ContactSources::All, "S", &stays);
  QCOMPARE(router.calls.size(), 3);
  contacts.RemoveDelegate(&removed);
  // This asker was not added as a delegate; the collection knows it just from its search.
  // Forgetting it must work all the same.
  contacts.forgetDelegate(&forgotten);

  for (qsizetype i = 0; i < 3; ++i) link->answerXml(i, "<Packet Type=\"ContactSearchResult\"/>");
  for (const Router::Call &c : router.calls)
    c.delegate->HandleReturnedGeneralContacts({}, c.uniqueId, "SysAid Desk", "inst-1");

  QVERIFY(removed.shared.isEmpty() && removed.integration.isEmpty());
  QVERIFY(forgotten.shared.isEmpty() && forgotten.integration.isEmpty());
  QCOMPARE(stays.shared.size(), 1);
  // The asker that stayed gets its results on both routes, which shows that the other two were cut
  // individually.
  QCOMPARE(stays.integration, (QList<QPair<QString, QString>>{{"S", "SysAid Desk|inst-1"}}));

  // A forgotten delegate that searches again gets its new answers.
  contacts.SearchInContactsWithSearchString("4", ContactSources::SharedAddressBook, "F2", &forgotten);
  // Index 3 is the fourth request on this link, after the three from above.
  link->answerXml(3, "<Packet Type=\"ContactSearchResult\"/>");
  QCOMPARE(forgotten.shared.size(), 1);
  QCOMPARE(forgotten.shared[0].first, QStringLiteral("F2"));
}

// A search has to end with an answer even when none can come from a server, or the asker would
// wait for ever.
void TestCollections::lostConnectionAnswersEmpty() {
  auto link = std::make_shared<FakeLink>();
  ContactCollection contacts(link);
  Asker a;
  contacts.SearchInContactsWithSearchString("1", ContactSources::SharedAddressBook, "X", &a);
  // A null packet tells of a lost connection. The asker gets an empty list, with the search closed
  // in the normal way.
  link->answer(0, nullptr);
  QCOMPARE(a.shared.size(), 1);
  QVERIFY(a.shared[0].second.isEmpty());

  // Without a session at all the answer comes at once.
  ContactCollection orphan{std::weak_ptr<SessionLink>()};
  Asker b;
  // The weak pointer is empty, so there is nobody to ask. The answer has already arrived when the
  // call returns, and the checks need not wait.
  orphan.SearchInContactsWithSearchString("1", ContactSources::SharedAddressBook, "Z", &b);
  QCOMPARE(b.shared.size(), 1);
  QCOMPARE(b.shared[0].first, QStringLiteral("Z"));

  // An answer that comes inside sendRequest (a quick session) is not lost.
  auto quick = std::make_shared<FakeLink>();
  // The answer runs before sendRequest returns its id, so the collection must have noted the
  // waiting asker before sending and cannot depend on that returned id.
  quick->answerAtOnce = [](const Packet &) {
    return Packet::FromXmlString("<Packet Type=\"ContactSearchResult\"><Contact><ID>1</ID></Contact></Packet>");
  };
  ContactCollection fast(quick);
  Asker c;
  fast.SearchInContactsWithSearchString("1", ContactSources::SharedAddressBook, "Q", &c);
  QCOMPARE(c.shared.size(), 1);
  QCOMPARE(c.shared[0].second.size(), 1);
}

// A session whose thread answers a search before sendRequest has returned
// to the asker's thread.
class EarlyAnswerLink : public FakeLink {
public:
  // Replaces the recording version: nothing is added to sent, and the answer is given from a
  // second thread while the asker is still inside this call.
  QString sendRequest(Packet request, std::function<void(const PacketPtr &)> onAnswer = {}) override {
    const QString id = QStringLiteral("E%1").arg(++counter);
    std::thread session([&] {
      sessionThread = std::this_thread::get_id();
      onAnswer(Packet::FromXmlString("<Packet Type=\"ContactSearchResult\"><Contact><ID>1</ID></Contact></Packet>"));
    });
    // Waiting here keeps the captured references valid and makes sessionThread readable
    // afterwards. It also means that a lock held by the asker during sendRequest and needed for
    // the answer would hang the test.
    session.join();
    return id;
  }
  std::thread::id sessionThread;
};

// The answer is to be delivered on the thread it came in on, not carried over to the thread that
// asked.
void TestCollections::earlyAnswerStaysOnTheSessionThread() {
  auto link = std::make_shared<EarlyAnswerLink>();
  ContactCollection contacts(link);
  Asker a;
  contacts.SearchInContactsWithSearchString("1", ContactSources::SharedAddressBook, "X", &a);
  QCOMPARE(a.shared.size(), 1);
  QCOMPARE(a.shared[0].second.size(), 1);
  QVERIFY(a.answeredOn == link->sessionThread);
  QVERIFY(a.answeredOn != std::this_thread::get_id());
}

// The server column is true where the source means all sources. It is false for the shared address
// book, though the server is asked there too; the check in the test adds that case.
void TestCollections::searchSources_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<bool>("server");
  QTest::addColumn<QString>("routed");  // "" = not routed
  QTest::newRow("All") << "All" << true << "All";
  // The spelling is not passed through: ALL and the empty source both reach the router as "All",
  // so a router has one form to compare with.
  QTest::newRow("ALL") << "ALL" << true << "All";
  QTest::newRow("empty means all") << "" << true << "All";
  QTest::newRow("shared address book") << "Shared Address Book" << false << "";
  QTest::newRow("instance") << "2f1c-instance" << false << "2f1c-instance";
}

void TestCollections::searchSources() {
  QFETCH(QString, source);
  QFETCH(bool, server);
  QFETCH(QString, routed);
  auto link = std::make_shared<FakeLink>();
  ContactCollection contacts(link);
  Router router;
  router.install();
  Asker a;
  contacts.SearchInContactsWithSearchString("0123", source, "ID1", &a);
  // "Shared Address Book" asks the server only; an instance id only the router.
  const bool serverAsked = !link->sent.isEmpty();
  QCOMPARE(serverAsked, server || source == QLatin1String("Shared Address Book"));
  // Exactly one routed call or none: a source must not be passed on twice.
  QCOMPARE(router.calls.size(), routed.isEmpty() ? 0 : 1);
  if (!routed.isEmpty()) {
    QCOMPARE(router.calls[0].source, routed);
    QCOMPARE(router.calls[0].uniqueId, QStringLiteral("ID1"));
    // The search was given as plain text, yet the router receives it as a dictionary with the text
    // under Who, the same shape as an advanced search.
    QCOMPARE(router.calls[0].search.value("Who").toString(), QStringLiteral("0123"));
  }
}

// Checks the fields of an advanced search, and that search text containing tags stays text in the
// packet sent.
void TestCollections::advancedSearchAndOutsideText() {
  auto link = std::make_shared<FakeLink>();
  ContactCollection contacts(link);
  Asker a;
  contacts.SearchInContactsWithSearchDictionary(
      {{"Who", "Ann"}, {"Advanced", "1"}, {"What", "Sales"}, {"Where", "Leeds"}},
      ContactSources::SharedAddressBook, "A1", &a);
  // A reference into the link's last request. It is read before the next search, since another
  // entry in the list may move it.
  const PacketNode &r = link->last().root();
  QCOMPARE(r.childText("Who"), QStringLiteral("Ann"));
  QCOMPARE(r.childText("What"), QStringLiteral("Sales"));
  QCOMPARE(r.childText("Where"), QStringLiteral("Leeds"));
  QCOMPARE(r.childText("Advanced"), QStringLiteral("1"));
  // An advanced search sends its parts under their own names, so a Term beside them would be a
  // second, conflicting condition.
  QVERIFY(!r.child("Term"));

  // Written into the packet unescaped, this would close the element and open another, giving two
  // terms, 1 and 2.
  const QString evil = QStringLiteral("1</Term><Term>2");
  contacts.SearchInQVBySearchDictionary({{"Who", evil}}, "EVENT", &a);
  // Goes through the bytes that would be sent and back: one Term must come out, with the text
  // unchanged.
  const auto parsed = Packet::Parse(link->last().toXml());
  QVERIFY(parsed);
  QCOMPARE(parsed->root().childrenNamed("Term").size(), 1);
  QCOMPARE(parsed->root().childText("Term"), evil);
}

// A history page goes to delegates of the collection and of the hub alike, and to each of them
// once.
void TestCollections::callHistoryPagesReachEveryDelegate() {
  auto link = std::make_shared<FakeLink>();
  CallHistoryCollection history(link);
  History viaCollection, viaHub, both;
  history.AddDelegate(&viaCollection);
  history.AddDelegate(&both);
  hub()->AddCallHistoryReturnedDelegate(&viaHub);
  // This delegate is registered in both places, so delivering to the two lists one after the other
  // without removing doubles would give it two pages.
  hub()->AddCallHistoryReturnedDelegate(&both);
  history.GetCallHistoryForCurrentDeviceWithPageNumber("1", "50", "PAGE-1");
  QCOMPARE(link->last().Type(), QStringLiteral("CallHistoryPage"));
  QCOMPARE(link->last().root().childText("RowLimit"), QStringLiteral("50"));
  link->answerXml(0, "<Packet Type=\"CallHistoryResult\"><CallHistory><ID>H1</ID><Direction>I</Direction>"
                     "<Missed>True</Missed><StartDate>2024-03-01T10:00:00Z</StartDate><DurationTotal>42</DurationTotal>"
                     "<CallerContact><ContactStr>Ann</ContactStr></CallerContact></CallHistory>"
                     "<CallHistory><ID>H2</ID></CallHistory></Packet>");
  for (History *h : {&viaCollection, &viaHub, &both}) {
    QCOMPARE(h->pages.size(), 1);
    QCOMPARE(h->pages[0].first, QStringLiteral("PAGE-1"));
    QCOMPARE(h->pages[0].second.size(), 2);
  }
  const CallHistoryObjectPtr r = both.pages[0].second[0];
  // The text is kept as the server sent it. Code that tests for a missed call has to allow for
  // "True" here beside the "1" used on legs.
  QCOMPARE(r->Missed(), QStringLiteral("True"));
  QCOMPARE(r->DurationTotal(), 42);
  QCOMPARE(r->StartDate(), QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
  QCOMPARE(r->CallerContact()->DisplayName(), QStringLiteral("Ann"));

  history.GetCallHistoryForCurrentDeviceWithPageNumber("2", "50", "PAGE-2");
  link->answer(1, nullptr);  // lost: an empty page, still with the identifier
  QCOMPARE(both.pages.size(), 2);
  QCOMPARE(both.pages[1].first, QStringLiteral("PAGE-2"));
  QVERIFY(both.pages[1].second.isEmpty());
  hub()->RemoveCallHistoryReturnedDelegate(&viaHub);
  hub()->RemoveCallHistoryReturnedDelegate(&both);
}

// Loads a thread, adds messages, an echo and alerts to it, and checks which of them show in the
// thread and in what order.
void TestCollections::chatThreadsAndAlerts() {
  auto link = std::make_shared<FakeLink>();
  ChatCollection chats(link);
  ChatWatcher w;
  chats.AddDelegate(&w);
  chats.GetChatThread("T1");
  QCOMPARE(link->last().root().childText("ThreadID"), QStringLiteral("T1"));
  // The entries arrive with the times 10:02, 10:00 and 10:01, so the expected order of 1, 2, 3 has
  // to come from sorting by SyncTime.
  link->answerXml(0, "<Packet Type=\"ChatThread\"><ThreadID>T1</ThreadID>"
                     "<Chat><ID>3</ID><ClassType>MM</ClassType><ThreadChatID>T1</ThreadChatID>"
                     "<SyncTime>2024-03-01T10:02:00Z</SyncTime><Body>later</Body></Chat>"
                     "<Chat><ID>1</ID><ClassType>MA</ClassType><ThreadChatID>T1</ThreadChatID>"
                     "<SyncTime>2024-03-01T10:00:00Z</SyncTime><SourceUser><ID>U1</ID><Name>Ann</Name></SourceUser></Chat>"
                     "<Chat><ID>2</ID><ClassType>MM</ClassType><ThreadChatID>T1</ThreadChatID>"
                     "<SyncTime>2024-03-01T10:01:00Z</SyncTime><Body>first</Body></Chat></Packet>");
  QCOMPARE(w.chats, QStringList{"T1"});
  // Entities returns a copy. It is kept until later, to check that messages added after this point
  // do not appear in it.
  QVariantMap e = chats.Entities().value("T1");
  const auto thread = e.value("Thread").value<QList<ChatPtr>>();
  // The administrator change shows in the thread with the messages, oldest first.
  QCOMPARE(thread.size(), 3);
  QCOMPARE(thread[0]->ClassType(), QStringLiteral("MA"));
  QCOMPARE(thread[1]->Body(), QStringLiteral("first"));
  QCOMPARE(thread[2]->Body(), QStringLiteral("later"));
  // The administrator change is kept twice, as an entry of the thread and as the thread's current
  // alert.
  const ChatPtr alert = e.value("Alert").value<ChatPtr>();
  QVERIFY(alert);
  QCOMPARE(alert->ClassType(), QStringLiteral("MA"));
  QCOMPARE(alert->SourceUser()->Name(), QStringLiteral("Ann"));
  QCOMPARE(e.value("Alerts").value<QList<ChatPtr>>().size(), 1);

  // A message event, then a local echo.
  auto msg = Chat::New();
  msg->setID("4");
  msg->setClassType("MM");
  msg->setThreadChatID("T1");
  msg->setSyncTime(QDateTime(QDate(2024, 3, 1), QTime(10, 3), Qt::UTC));
  chats.applyChat(msg);
  auto echo = Chat::New();
  // The echo has no ID and no SyncTime, as it stands for a message the server has not confirmed.
  // It needs a thread that already exists.
  echo->setThreadChatID("T1");
  chats.AppendLocalEcho("T1", echo);
  chats.AppendLocalEcho("NOPE", echo);  // no such thread: dropped
  // Three entries from the server, one message event and one echo make five.
  QCOMPARE(chats.Entities().value("T1").value("Thread").value<QList<ChatPtr>>().size(), 5);
  QVERIFY(!chats.Entities().contains("NOPE"));
  // A snapshot is not changed by later changes.
  QCOMPARE(e.value("Thread").value<QList<ChatPtr>>().size(), 3);
  // A notice joins the thread; participants joining and leaving do not.
  for (const char *kind : {"MN", "MC", "MD", "MF"}) {
    auto later = Chat::New();
    later->setID(QStringLiteral("A-") + QLatin1String(kind));
    later->setClassType(QLatin1String(kind));
    later->setThreadChatID("T1");
    // Four alerts are applied and one of them, MN, joins the thread, which takes it from five
    // entries to six.
    chats.applyAlert(later);
  }
  const auto shown = chats.Entities().value("T1").value("Thread").value<QList<ChatPtr>>();
  QCOMPARE(shown.size(), 6);
  QCOMPARE(shown.last()->ClassType(), QStringLiteral("MN"));
  // The current alert follows the latest one applied, MF, even though that one is not shown in the
  // thread.
  QCOMPARE(chats.Entities().value("T1").value("Alert").value<ChatPtr>()->ClassType(), QStringLiteral("MF"));

  chats.GetLastChats(1);
  QCOMPARE(link->last().root().childText("Page"), QStringLiteral("1"));
  link->answerXml(1, "<Packet Type=\"ChatThreads\"><Chat><ID>9</ID><ThreadChatID>T2</ThreadChatID>"
                     "<Title>Team</Title><GroupChat>1</GroupChat></Chat></Packet>");
  // A page of threads is announced with "*" instead of the id of a single thread, and as an alert,
  // not as a chat.
  QCOMPARE(w.alerts, QStringList{"*"});
  // The thread T2 exists after this without any of its messages having been fetched; its title and
  // group flag are kept under Type.
  const ChatPtr t2 = chats.Entities().value("T2").value("Type").value<ChatPtr>();
  QVERIFY(t2);
  QVERIFY(t2->GroupChat());
}

// Each request for a destination must be answered once, whatever the link does: accept it, refuse
// it, repeat its answer or lose it.
void TestCollections::confirmDestinationAnswersExactlyOnce() {
  auto link = std::make_shared<FakeLink>();
  ChatCollection chats(link);
  ChatWatcher w;
  chats.AddMessagesDelegate(&w);
  chats.ConfirmMessagingDestination("201", "A");
  chats.ConfirmMessagingDestination("999", "B");
  chats.ConfirmMessagingDestination("305", "C");
  QCOMPARE(link->sent[0].packet.root().childText("Destination"), QStringLiteral("201"));
  link->answerXml(0, "<Packet Type=\"Result\"><Result>OK</Result></Packet>");
  // The callback really runs twice, here and for the lost request below, so the expected list of
  // three also proves that repeats are dropped.
  link->answerXml(0, "<Packet Type=\"Result\"><Result>OK</Result></Packet>");  // a stray repeat
  link->answerXml(1, "<Packet Type=\"Result\"><Result>ERROR</Result><Reason>unknown</Reason></Packet>");
  link->answer(2, nullptr);  // the connection was lost
  link->answer(2, nullptr);
  // Just OK gives true. A refusal and a lost connection both give false, and the identifiers show
  // which request each belongs to.
  QCOMPARE(w.confirmed, (QList<QPair<QString, bool>>{{"A", true}, {"B", false}, {"C", false}}));

  // With no session: still one answer, off the caller's thread.
  ChatCollection orphan{std::weak_ptr<SessionLink>()};
  ChatWatcher o;
  orphan.AddMessagesDelegate(&o);
  orphan.ConfirmMessagingDestination("201", "D");
  // The answer comes from another thread at a time not known here, so the test polls, taking the
  // lock for each look at the list.
  QTRY_VERIFY([&] {
    QMutexLocker lock(&o.mutex);
    return o.confirmed.size() == 1;
  }());
  QCOMPARE(o.confirmed[0], (QPair<QString, bool>{"D", false}));
  // w hears "D" too, and that is the rule of the message side: answers go
  // through the hub to every registered messages delegate, and each
  // receiver keeps only those whose identifier it issued (a destination
  // confirmation carries the identifier of its request). Nothing is
  // addressed to one owner, so none can be leaked to another.
  QTRY_COMPARE(w.confirmed.size(), 4);
}

// Runs the tests with a core application and no window system. It still provides an event loop,
// which the polling checks above use while they wait.
QTEST_GUILESS_MAIN(TestCollections)
#include "tst_collections.moc"
