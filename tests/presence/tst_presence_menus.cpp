// The availability menu and the call-action menus of the presence list:
// which items are offered, in which order, and what each is bound to.
#include <QAction>
#include <QMenu>
#include <QtTest>

#include "../frameworks/ZEZeda/FakeLink.h"

#include "PresenceFixture.h"
#include "presence/AvailabilityMenuBuilder.h"
#include "presence/PresenceCallActions.h"

// Builds the availability menu from hand-made tables and the default one, and the call-action
// menus from hand-made devices, users and calls, and compares the results as short strings. For
// the call menus context() turns a row's text into a PresenceCallContext, MenuForDevice() or
// MenuForUser() makes the items, and describe() writes them as words such as Transfer@c1, so that
// a row fixes the order of the items as well as the call each is bound to. Perform() is then tried
// with a recording link and recording callbacks, to see where an action ends up.
Q_DECLARE_METATYPE(PresenceCallAction)

namespace {

// The defaults make an entry that is offered: no version needed, accessible, with an image. A row
// passes only the fields it is about.
QVariantMap entry(int position, const QString &phrase, const QString &minVersion = QString(),
                  const QString &accessible = QStringLiteral("YES"), const QString &image = QStringLiteral("ForwardAll16")) {
  return {{"Position", position}, {"Phrase", phrase}, {"MinVersion", minVersion},
          {"UserAccessible", accessible}, {"Image", image}};
}

// Reads the name kept with each action and not its visible text, so rows expect "A" although the
// item shows "Aa".
QStringList names(const QMenu *menu) {
  QStringList out;
  for (const QAction *a : menu->actions()) out << AvailabilityMenuBuilder::AvailabilityName(a);
  return out;
}

DevicePtr dev(const QString &shortName, int state = DeviceStateOnHook) {
  DevicePtr d = Device::New();
  d->setID(shortName);
  d->setShortName(shortName);
  d->setState(state);
  return d;
}

ConnectionPtr leg(const QString &id, int state, bool canTransfer = true) {
  ConnectionPtr c = Connection::New();
  c->setID(id);
  c->setUniqueID(id);
  c->setState(state);
  c->setCanTransfer(canTransfer);
  return c;
}

// The context: "ring" the local device rings; connections as "id:state[:noxfer]".
PresenceCallContext context(const QString &local, const QStringList &connections, bool pickup, const QString &server,
                            const QList<DevicePtr> &known = {}) {
  PresenceCallContext c;
  // Any text but "ring" gives an off-hook local device, including the empty text most rows pass.
  c.localDevice = dev(QStringLiteral("100"), local == QLatin1String("ring") ? DeviceStateRinging : DeviceStateOffHook);
  for (const QString &text : connections) {
    const QStringList p = text.split(QLatin1Char(':'));
    // "c1:2:noxfer" becomes leg c1 in state 2 without transfer. For "c1:2" there is no third part,
    // value(2) is empty and transfer stays allowed. The state must be there, as p[1] is read
    // unchecked.
    c.connections << leg(p[0], p[1].toInt(), p.value(2) != QLatin1String("noxfer"));
  }
  c.directedPickup = pickup;
  c.serverBaseVersion = server;
  // The list is captured by value because the function lives on in the returned context. A short
  // name that is not in the list gives a null device, which the "999" rows of the user menu rely
  // on.
  c.deviceWithShortname = [known](const QString &s) {
    for (const DevicePtr &d : known)
      if (d->ShortName() == s) return d;
    return DevicePtr();
  };
  return c;
}

QString describe(const QList<PresenceCallItem> &items) {
  // Indexed by the value of the action, so the words must stand in the order of
  // PresenceCallAction; an action added there needs its word at the same place here.
  static const char *names[] = {"MakeCall", "SendMessage", "Pickup", "Deflect", "Transfer", "Consult"};
  QStringList out;
  for (const PresenceCallItem &i : items) {
    QString s = QString::fromLatin1(names[int(i.action)]);
    // Only an item bound to a call gets the "@id" part, so a plain "MakeCall" in a row also says
    // that no call is attached.
    if (i.connection) s += QLatin1Char('@') + i.connection->ID();
    out << s;
  }
  return out.join(QLatin1Char(' '));
}

}  // namespace

class TestPresenceMenus : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void availabilityMenu_data();
  void availabilityMenu();
  void availabilityOrderSurvivesBadPositions();
  void availabilityItemsCarryTheirName();
  void deviceMenu_data();
  void deviceMenu();
  void userMenu_data();
  void userMenu();
  void actionsGoToTheirBoundCall();
  void sendMessageRouting_data();
  void sendMessageRouting();
};

// Once is enough for all the tests here, as they build their own tables, devices and calls and
// share none of them.
void TestPresenceMenus::initTestCase() { PresenceFixture::freshStart(); }

void TestPresenceMenus::availabilityMenu_data() {
  QTest::addColumn<QVariantMap>("table");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("in position order")
      << QVariantMap{{"C", entry(2, "Cc")}, {"A", entry(0, "Aa")}, {"B", entry(1, "Bb")}} << QStringList{"A", "B", "C"};
  // An entry the application is too old for ends the menu.
  QTest::newRow("unmet version stops")
      << QVariantMap{{"A", entry(0, "Aa")}, {"B", entry(1, "Bb")}, {"C", entry(2, "Cc", "99.0")}, {"D", entry(3, "Dd")}}
      << QStringList{"A", "B"};
  QTest::newRow("met version goes on")
      << QVariantMap{{"A", entry(0, "Aa", "0.1")}, {"B", entry(1, "Bb")}} << QStringList{"A", "B"};
  // Unlike an unmet version, this leaves out only the entry itself: C, which comes after B, is
  // still offered.
  QTest::newRow("not user-accessible is skipped")
      << QVariantMap{{"A", entry(0, "Aa")}, {"B", entry(1, "Bb", "", "NO")}, {"C", entry(2, "Cc")}}
      << QStringList{"A", "C"};
  QTest::newRow("empty table") << QVariantMap{} << QStringList{};
}

void TestPresenceMenus::availabilityMenu() {
  QFETCH(QVariantMap, table);
  QFETCH(QStringList, expected);
  QMap<QString, QVariantMap> t;
  // The test column holds a flat QVariantMap, so each value is turned back into a map of its own
  // for Build().
  for (auto it = table.cbegin(); it != table.cend(); ++it) t.insert(it.key(), it.value().toMap());
  // The caller owns the menu that Build() returns. The version check given here turns down "99.0"
  // alone, so the rows do not depend on the version of the application under test.
  std::unique_ptr<QMenu> menu(AvailabilityMenuBuilder::Build(
      t, [](const QString &v) { return v != QLatin1String("99.0"); }));
  QCOMPARE(menu->title(), QStringLiteral("Availability"));
  QCOMPARE(names(menu.get()), expected);
}

void TestPresenceMenus::availabilityOrderSurvivesBadPositions() {
  // Repeated and missing positions: every entry kept, ties by name.
  const QMap<QString, QVariantMap> t = {{"B", entry(5, "b")}, {"A", entry(5, "a")}, {"C", entry(0, "c")},
                                        {"D", entry(9, "d")}};
  // C has position 0, A and B share 5 and so go by name, and D has 9. The gaps between 0, 5 and 9
  // neither end the list nor drop an entry.
  QCOMPARE(AvailabilityMenuBuilder::GetAvailOrder(t), (QStringList{"C", "A", "B", "D"}));
}

void TestPresenceMenus::availabilityItemsCarryTheirName() {
  const QMap<QString, QVariantMap> t = {{"Lunch", entry(0, "Gone to lunch")},
                                        {"Away", entry(1, "Away", "", "YES", "NoSuchImage")}};
  // An empty function stands for the version check here; neither entry has a minimum version, and
  // both must appear.
  std::unique_ptr<QMenu> menu(AvailabilityMenuBuilder::Build(t, {}));
  const QList<QAction *> items = menu->actions();
  QCOMPARE(items.size(), 2);
  // The title is the phrase, the name to send travels in the data.
  QCOMPARE(items[0]->text(), QStringLiteral("Gone to lunch"));
  QCOMPARE(AvailabilityMenuBuilder::AvailabilityName(items[0]), QStringLiteral("Lunch"));
  QCOMPARE(items[0]->property(AvailabilityMenuBuilder::PositionProperty).toInt(), 0);
  QVERIFY(items[0]->shortcut().isEmpty());
  // A missing image still gives a 16 x 16 (blank) icon.
  QVERIFY(!items[1]->icon().isNull());
  // value(0) gives an invalid size if the icon has none, so an icon without a picture fails here
  // as well.
  QCOMPARE(items[1]->icon().availableSizes().value(0), QSize(16, 16));
  // The real table builds too.
  std::unique_ptr<QMenu> real(AvailabilityMenuBuilder::Build());
  // Only asks for at least one item; the names and the order of the default table are not fixed by
  // this test.
  QVERIFY(!real->actions().isEmpty());
}

// In the connection texts state 2 is a connected call, 7 a held one and 12 a ringing one. The
// deviceState column belongs to the device the menu is for, not to the local one: 1 means that it
// rings.
void TestPresenceMenus::deviceMenu_data() {
  QTest::addColumn<QString>("local");
  QTest::addColumn<QStringList>("connections");
  QTest::addColumn<int>("deviceState");
  QTest::addColumn<bool>("pickup");
  QTest::addColumn<QString>("server");
  QTest::addColumn<QString>("expected");
  QTest::newRow("idle, chat server") << "" << QStringList{} << 6 << true << "3.1" << "MakeCall";
  // A device is offered SendMessage on the old server only. The user menu differs: it ends with
  // SendMessage on 3.0 too.
  QTest::newRow("idle, old server") << "" << QStringList{} << 6 << true << "2.5" << "MakeCall SendMessage";
  QTest::newRow("device rings, pickup offered") << "" << QStringList{} << 1 << true << "3.0" << "MakeCall Pickup";
  // Pickup needs both the ringing device and the pickup service; the row before has the same state
  // with the service and gets the item.
  QTest::newRow("device rings, no pickup service") << "" << QStringList{} << 1 << false << "3.0" << "MakeCall";
  // A connected call takes MakeCall away and puts Consult and Transfer in its place, both bound to
  // that call. If it cannot be transferred, as in the next row, nothing is left and the menu is
  // empty.
  QTest::newRow("connected call") << "" << QStringList{"c1:2"} << 6 << false << "3.0" << "Consult@c1 Transfer@c1";
  QTest::newRow("connected call that cannot transfer") << "" << QStringList{"c1:2:noxfer"} << 6 << false << "3.0"
                                                       << "";
  // A held call does not count as connected, so MakeCall stays and there is nothing to transfer.
  QTest::newRow("held call only") << "" << QStringList{"c1:7"} << 6 << false << "3.0" << "MakeCall";
  // The device menu judges on the last connected call met.
  QTest::newRow("two connected calls") << "" << QStringList{"c1:2:noxfer", "c2:2"} << 6 << false << "3.0"
                                       << "Consult@c2 Transfer@c2";
  // The menu does not fall back on c1, although that call could be transferred: the last connected
  // call alone decides.
  QTest::newRow("two connected, last cannot transfer") << "" << QStringList{"c1:2", "c2:2:noxfer"} << 6 << false
                                                       << "3.0" << "";
  QTest::newRow("local rings") << "ring" << QStringList{"r1:12"} << 6 << false << "3.0" << "MakeCall Deflect@r1";
  // Call waiting: Deflect acts on the ringing call, not the connected one.
  QTest::newRow("call waiting") << "ring" << QStringList{"c1:2", "r1:12"} << 6 << false << "3.0"
                                << "Deflect@r1 Consult@c1 Transfer@c1";
  // Deflect has to be bound to a ringing call. The local device rings, but its only leg is held,
  // so the item is left out.
  QTest::newRow("local rings without a ringing leg") << "ring" << QStringList{"c1:7"} << 6 << false << "3.0"
                                                     << "MakeCall";
}

void TestPresenceMenus::deviceMenu() {
  QFETCH(QString, local);
  QFETCH(QStringList, connections);
  QFETCH(int, deviceState);
  QFETCH(bool, pickup);
  QFETCH(QString, server);
  QFETCH(QString, expected);
  const PresenceCallContext c = context(local, connections, pickup, server);
  const DevicePtr target = dev(QStringLiteral("201"), deviceState);
  const QList<PresenceCallItem> items = PresenceCallActions::MenuForDevice(c, target);
  QCOMPARE(describe(items), expected);
  for (const PresenceCallItem &i : items) {
    // Items bound to a call carry the target as well: the connection says which call is meant,
    // device and number say where it goes.
    QCOMPARE(i.device, target);
    QCOMPARE(i.number, QStringLiteral("201"));
  }
  // The own extension has no menu.
  QVERIFY(PresenceCallActions::MenuForDevice(c, c.localDevice).isEmpty());
}

void TestPresenceMenus::userMenu_data() {
  QTest::addColumn<QString>("local");
  QTest::addColumn<QStringList>("connections");
  QTest::addColumn<QString>("userTel");  // "" none, "201" a known device, "999" unknown
  QTest::addColumn<int>("deviceState");
  QTest::addColumn<QString>("expected");
  QTest::newRow("idle") << "" << QStringList{} << "201" << 6 << "MakeCall SendMessage";
  QTest::newRow("device rings") << "" << QStringList{} << "201" << 1 << "MakeCall Pickup SendMessage";
  // The ringing state is set on device 201, but the user's number is 999, which the lookup does
  // not find; so there is no Pickup.
  QTest::newRow("unknown device never rings") << "" << QStringList{} << "999" << 1 << "MakeCall SendMessage";
  // The user menu judges on the first connected call met.
  QTest::newRow("two connected calls") << "" << QStringList{"c1:2", "c2:2:noxfer"} << "201" << 6
                                       << "Consult@c1 Transfer@c1 SendMessage";
  // The connected call still takes MakeCall away, while Consult and Transfer need a known device,
  // so SendMessage is all that remains.
  QTest::newRow("no device: no transfer") << "" << QStringList{"c1:2"} << "999" << 6 << "SendMessage";
  QTest::newRow("local rings") << "ring" << QStringList{"r1:12"} << "201" << 6 << "MakeCall Deflect@r1 SendMessage";
}

void TestPresenceMenus::userMenu() {
  QFETCH(QString, local);
  QFETCH(QStringList, connections);
  QFETCH(QString, userTel);
  QFETCH(int, deviceState);
  QFETCH(QString, expected);
  const DevicePtr d201 = dev(QStringLiteral("201"), deviceState);
  // Pickup service and server version are the same for all rows; only 201 is known to the lookup.
  const PresenceCallContext c = context(local, connections, true, "3.0", {d201});
  UserPtr u = User::New();
  u->setID(QStringLiteral("U7"));
  u->setName(QStringLiteral("Ann"));
  u->setCurrentTel(userTel);
  const QList<PresenceCallItem> items = PresenceCallActions::MenuForUser(c, u);
  QCOMPARE(describe(items), expected);
  // last() needs a list that is not empty. The comparison above sees to that, as every expected
  // text ends with SendMessage.
  QCOMPARE(items.last().action, PresenceCallAction::SendMessage);
  // The remaining actions need a known device, so the rows with 999 never get as far as the
  // comparison with 201.
  for (const PresenceCallItem &i : items)
    if (i.action != PresenceCallAction::MakeCall && i.action != PresenceCallAction::SendMessage)
      QCOMPARE(i.number, QStringLiteral("201"));
}

void TestPresenceMenus::actionsGoToTheirBoundCall() {
  // Two connected calls: the user menu's transfer stays with the first, even
  // when the collection's order changes before the click.
  const DevicePtr d201 = dev(QStringLiteral("201"));
  PresenceCallContext c = context("", {"c1:2", "c2:2"}, false, "3.0", {d201});
  UserPtr u = User::New();
  u->setCurrentTel(QStringLiteral("201"));
  // Both legs report through one session, which records what is sent.
  auto link = std::make_shared<FakeLink>();
  for (const ConnectionPtr &leg : c.connections) leg->setLink(link);
  const QList<PresenceCallItem> items = PresenceCallActions::MenuForUser(c, u);
  // The items are Consult, Transfer and SendMessage in this order, so index 1 is the transfer.
  const PresenceCallItem transfer = items.value(1);
  QCOMPARE(transfer.action, PresenceCallAction::Transfer);
  QCOMPARE(transfer.connection->ID(), QStringLiteral("c1"));
  // The call list changes order before the click: the click still
  // transfers the leg that enabled the item when the menu was built.
  std::reverse(c.connections.begin(), c.connections.end());
  // The context passed now lists c2 first. A transfer that searched the context again would pick
  // c2, so the checks below want c1 in the packet and c2 absent from it.
  PresenceCallActions::Perform(transfer, c);
  QCOMPARE(link->sent.size(), 1);
  const Packet &sent = link->sent.first().packet;
  QCOMPARE(sent.root().attribute(QStringLiteral("Type")), QStringLiteral("Transfer"));
  QVERIFY2(sent.toXml().contains("c1"), sent.toXml().constData());
  QVERIFY2(!sent.toXml().contains("c2"), sent.toXml().constData());
}

// An empty expected text means that this channel is not used. The chat is opened with the user's
// ID, the older message goes to the user's name or, without a user, to the extension; a device on
// a chat server gets neither.
void TestPresenceMenus::sendMessageRouting_data() {
  QTest::addColumn<QString>("server");
  QTest::addColumn<bool>("user");
  QTest::addColumn<QString>("chat");
  QTest::addColumn<QString>("message");
  QTest::newRow("chat server, user") << "3.0" << true << "U7" << "";
  QTest::newRow("old server, user") << "2.5" << true << "" << "Ann";
  QTest::newRow("old server, device") << "2.5" << false << "" << "201";
  QTest::newRow("chat server, device") << "3.2" << false << "" << "";
}

void TestPresenceMenus::sendMessageRouting() {
  QFETCH(QString, server);
  QFETCH(bool, user);
  QFETCH(QString, chat);
  QFETCH(QString, message);
  const DevicePtr d201 = dev(QStringLiteral("201"));
  const PresenceCallContext c = context("", {}, false, server, {d201});
  // Made by hand and not taken from a menu, because the device menu offers no SendMessage on a
  // chat server and the last row could not be reached through it.
  PresenceCallItem item;
  item.action = PresenceCallAction::SendMessage;
  // Set in the user rows too, which shows that the user goes before the device: the old server's
  // row expects "Ann" and not "201".
  item.device = d201;
  if (user) {
    item.user = User::New();
    item.user->setID(QStringLiteral("U7"));
    item.user->setName(QStringLiteral("Ann"));
  }
  // Both start empty and both are compared in each row, so a message that takes the wrong channel
  // fails even if the right one was used as well. The callbacks write to them by reference, so
  // they must have run by the time Perform() returns.
  QString chatTo, messageTo;
  PresenceCallActions::Messaging m;
  m.openChat = [&](const QString &id) { chatTo = id; };
  m.newMessage = [&](const QString &d) { messageTo = d; };
  PresenceCallActions::Perform(item, c, m);
  QCOMPARE(chatTo, chat);
  QCOMPARE(messageTo, message);
}

QTEST_MAIN(TestPresenceMenus)
#include "tst_presence_menus.moc"
