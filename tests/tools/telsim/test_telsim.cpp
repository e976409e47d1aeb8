// The simulator seen from the wire: a raw client speaks the framing and the
// packets, the test scripts the telephone system through the control
// channel.
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <tuple>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include "RawClient.h"
#include "Wire.h"
#include "telsim/ChatFiles.h"
#include "telsim/TelSimServer.h"
#include "tests/common/RequireService.h"
#include "telsim/TestCertificate.h"

using namespace TelSim;

namespace {

const QString kOutside = QStringLiteral("01632960100");  // Janne Pellow, Alderby Logistics

// Builds a new scenario object on each call, so a test may edit its copy without touching the
// others. Many expected values below come straight from here: 204 starts with do not disturb on,
// 205 is forwarded to 203, 206 is offline and 207 is already in a call. Changing one of these
// entries changes what the routing, snapshot and search tests must expect.
QJsonObject fixture() {
  // The three named fields are written over extra, which brings the fields that only some devices
  // have.
  auto device = [](const char *ext, const char *name, const char *dept, QJsonObject extra = {}) {
    extra[QStringLiteral("ShortName")] = QLatin1String(ext);
    extra[QStringLiteral("Name")] = QLatin1String(name);
    extra[QStringLiteral("Department")] = QLatin1String(dept);
    return extra;
  };
  QJsonArray devices{
      device("201", "Reception Desk", "Reception", {{"UserId", "U201"}}),
      device("202", "Maya Okafor", "Sales", {{"UserId", "U202"}}),
      device("203", "Tom Lindqvist", "Sales"),
      device("204", "Priya Raman", "Support", {{"DNDState", true}}),
      device("205", "Jonas Weber", "Support", {{"ForwardState", "203"}}),
      device("206", "Chloe Martin", "Accounts", {{"Offline", true}}),
      device("207", "Diego Alvarez", "Warehouse", {{"UserId", "U207"}}),
      device("208", "Hannah Scott", "Warehouse"),
  };
  QJsonArray users{
      QJsonObject{{"ID", "U201"}, {"ShortName", "reception"}, {"Name", "Reception Desk"}, {"Department", "Reception"},
                  {"CurrentTel", "201"}},
      QJsonObject{{"ID", "U202"}, {"ShortName", "maya"}, {"Name", "Maya Okafor"}, {"Department", "Sales"}},
      QJsonObject{{"ID", "U207"}, {"ShortName", "diego"}, {"Name", "Diego Alvarez"}, {"Department", "Warehouse"}},
  };
  // AB1 and AB3 share a company in different case but not a town, so one term can find both and a
  // town can tell them apart. The numbers contain a space, while calls use them without one;
  // finding the caller's contact depends on the two forms matching.
  QJsonArray book{
      QJsonObject{{"ID", "AB1"}, {"ContactStr", "Janne Pellow"}, {"Company", "Alderby Logistics"},
                  {"TelephoneNumberOne", "01632 960100"}, {"Town", "London"}},
      QJsonObject{{"ID", "AB2"}, {"ContactStr", "Martin Hale"}, {"Company", "Bluewater Foods"},
                  {"TelephoneNumberOne", "01632 960200"}, {"Town", "Leeds"}},
      QJsonObject{{"ID", "AB3"}, {"ContactStr", "Bram Tolliver"}, {"Company", "ALDERBY Logistics"},
                  {"TelephoneNumberOne", "07700 900300"}, {"Town", "Leeds"}},
  };
  // Listed oldest first, 30, 20 and 10 minutes ago, the reverse of the order in which
  // callHistoryPages() expects them back.
  QJsonArray history{
      QJsonObject{{"Extension", "201"}, {"ID", "H-old"}, {"Direction", "I"}, {"CallerTelephoneNumber", "01632960200"},
                  {"CalledTelephoneNumber", "201"}, {"MinutesAgo", 30}},
      QJsonObject{{"Extension", "201"}, {"ID", "H-mid"}, {"Direction", "O"}, {"CallerTelephoneNumber", "201"},
                  {"CalledTelephoneNumber", "202"}, {"MinutesAgo", 20}},
      QJsonObject{{"Extension", "201"}, {"ID", "H-new"}, {"Direction", "I"}, {"CallerTelephoneNumber", "07700900300"},
                  {"CalledTelephoneNumber", "201"}, {"Missed", "True"}, {"MinutesAgo", 10}},
  };
  // U201 takes part in T1 but not in T2, which makes T2 the thread that requests from 201 must be
  // refused.
  QJsonArray chats{
      QJsonObject{{"ThreadID", "T1"},
                  {"Participants", QJsonArray{"U201", "U202"}},
                  {"Items", QJsonArray{QJsonObject{{"UserID", "U202"}, {"Body", "first"}, {"MinutesAgo", 5}},
                                       QJsonObject{{"UserID", "U201"}, {"Body", "second"}, {"MinutesAgo", 4}}}}},
      QJsonObject{{"ThreadID", "T2"}, {"Participants", QJsonArray{"U202", "U207"}}},
  };
  // An OutsideAnswerMs of -1 is a valid setting although badScenariosAreRefused() expects -5 to be
  // turned down. Under it a dialled outside number stays in state 11, which callRouting() relies
  // on. The entry under Calls gives 207 a live leg from the start, used by the snapshot test and
  // as somebody else's leg in requestErrors().
  return {{"ServerBaseVersion", "3.2"},
          {"OutsideAnswerMs", -1},
          {"BusyNumbers", QJsonArray{"01632960999"}},
          {"Availabilities", QJsonArray{"Available", "Lunch"}},
          {"Devices", devices},
          {"Users", users},
          {"AddressBook", book},
          {"CallHistory", history},
          {"ChatThreads", chats},
          {"Calls", QJsonArray{QJsonObject{{"From", "01632960200"}, {"To", "207"}, {"State", "connected"}}}},
          {"Logins", QJsonArray{QJsonObject{{"User", "reception"}, {"Password", "secret"}, {"Extension", "201"}},
                                QJsonObject{{"User", "maya"}, {"Password", "pw2"}, {"Extension", "202"}},
                                // the run script's form: lower-case keys, login as the OS account
                                QJsonObject{{"mode", 1}, {"user", "osuser"}, {"extension", "207"}}}}};
}

// Keeps the order of the packet, so a caller can check the sequence as well as the names.
QStringList shortNames(const Packet &p, const QString &entity) {
  QStringList out;
  for (const PacketNode *n : p.root().childrenNamed(entity)) out << n->childText(QStringLiteral("ShortName"));
  return out;
}

}  // namespace

// Each test runs against its own server, made in init() and dropped in cleanup(), so calls,
// settings and log lines do not carry over. Server and clients share this thread: the waits in
// RawClient run the event loop in which the server does its work too. Methods of the server that
// return a QString for a command give an empty string on success and the reason otherwise, which
// is why so many checks compare with QString().
class TestTelSim : public QObject {
  Q_OBJECT

  std::unique_ptr<TelSimServer> server;

  // Logged in as 201 (reception) and, when asked, as 202 (maya).
  std::unique_ptr<RawClient> a, b;

  // Can be called again after a drop or a restart. The new client starts with an empty packet list
  // and its cursor at 0, so the first DeviceList or ConnectionList found afterwards belongs to the
  // new snapshot.
  bool loginA() {
    a = std::make_unique<RawClient>();
    if (!a->connectTo(server->port())) return false;
    auto r = a->login(QStringLiteral("reception"), QStringLiteral("secret"), QStringLiteral("201"));
    return r && r->root().childText(QStringLiteral("Result")) == QLatin1String("OK");
  }
  // The second client mostly serves as the other party or the onlooker: what it receives, or does
  // not receive, shows whom an event is sent to.
  bool loginB() {
    b = std::make_unique<RawClient>();
    if (!b->connectTo(server->port())) return false;
    auto r = b->login(QStringLiteral("maya"), QStringLiteral("pw2"), QStringLiteral("202"));
    return r && r->root().childText(QStringLiteral("Result")) == QLatin1String("OK");
  }
  // An outside call answered at 201; returns the leg's ID.
  QString connectedOutsideCall() {
    // A non-empty answer is the reason why the call was not placed. Every failing step in this
    // helper ends in an empty ID, so callers have to check for that before they use it.
    if (!server->call(kOutside, QStringLiteral("201")).isEmpty()) return {};
    // State 12 with event 3 is how a new ringing leg is announced to the extension it rings at.
    auto ringing = a->connection(12, 3);
    if (!ringing) return {};
    const QString id = connField(*ringing, QStringLiteral("ID"));
    a->request(QStringLiteral("Answer"), {{QStringLiteral("ConnectionID"), id}});
    // Waiting for state 2 also moves the cursor past the answer, so a later wait for state 2 finds
    // a new event and not this one.
    return a->connection(2) ? id : QString();
  }
  // An empty result means either that no answer came in time or that the answer was of another
  // type, such as a list or a Pong.
  std::optional<Packet> resultOf(RawClient &c, const QString &rid) {
    auto p = c.answer(rid);
    if (p && p->Type() != QLatin1String("Result")) return std::nullopt;
    return p;
  }

  // Whether another server, as another test or program starts one, gets that port.
  static bool otherServerListensOn(quint16 port) {
    // A local server, gone again on return, so that a port it did get is not kept from the test.
    TelSimServer other;
    QString error;
    // The scenario is loaded before listening, and a failure to load also gives false; a false
    // result therefore speaks about the port only as long as fixture() loads.
    return other.loadScenario(fixture(), &error) && other.listen(port, &error);
  }

private slots:
  // QtTest runs this before each test function and, for tests with data, before each row, so a row
  // cannot see what an earlier one did.
  void init() {
    server = std::make_unique<TelSimServer>();
    QString error;
    QVERIFY2(server->loadScenario(fixture(), &error), qPrintable(error));
    ListenOptions o;
    // Asks for no particular control port; tests read the real number from controlPort().
    o.controlPort = 0;
    QVERIFY2(server->listen(o, &error), qPrintable(error));
    QVERIFY(server->port() != 0);
  }
  // The clients go before the server, so no client of one test is left connected while its server
  // is taken down.
  void cleanup() {
    a.reset();
    b.reset();
    server.reset();
  }

  // Each row changes one thing against the login entries of the fixture. Two entries matter here:
  // reception with a password at 201, and osuser, which has mode 1 and no password, at 207.
  void login_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("expectedExtension");  // empty: refused
    QTest::newRow("accepted") << "reception" << "secret" << "201" << 2 << "201";
    QTest::newRow("user name in other case") << "Reception" << "secret" << "201" << 2 << "201";
    // The question mark leaves the extension to the server, which has to answer with the 201 of
    // reception's login entry.
    QTest::newRow("extension asked of the server") << "reception" << "secret" << "?" << 2 << "201";
    QTest::newRow("operating-system account") << "osuser" << "" << "207" << 1 << "207";
    // Differs from the right password by one capital letter. Together with the row for the user
    // name it shows that case is ignored in the name but counts in the password.
    QTest::newRow("wrong password") << "reception" << "Secret" << "201" << 2 << "";
    QTest::newRow("empty password") << "reception" << "" << "201" << 2 << "";
    QTest::newRow("unknown user") << "mallory" << "secret" << "201" << 2 << "";
    QTest::newRow("someone else's extension") << "reception" << "secret" << "202" << 2 << "";
    // This row and the next cross the two kinds of login: an entry made for one mode must not be
    // open to the other, even with the right name and extension.
    QTest::newRow("password login as account login") << "reception" << "" << "201" << 1 << "";
    QTest::newRow("account login with password mode") << "osuser" << "" << "207" << 2 << "";
    QTest::newRow("unknown mode") << "reception" << "secret" << "201" << 7 << "";
  }
  void login() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, extension);
    QFETCH(int, mode);
    QFETCH(QString, expectedExtension);
    RawClient c;
    QVERIFY(c.connectTo(server->port()));
    auto result = c.login(user, password, extension, mode);
    QVERIFY(result);
    // The login is the first request of this client, so its answer must echo the ID 1.
    QCOMPARE(result->RequestId(), QStringLiteral("1"));
    const PacketNode &r = result->root();
    if (expectedExtension.isEmpty()) {
      QCOMPARE(r.childText(QStringLiteral("Result")), QStringLiteral("FAILED"));
      QVERIFY(!r.childText(QStringLiteral("Reason")).isEmpty());
      // A refusal comes as a full LoginResult with a reason first, and the server closes the
      // connection after it. Waiting for the close also makes sure that nothing more can arrive
      // before the next check.
      QVERIFY(c.waitClosed());
      // Nobody who was refused may have received a part of the snapshot.
      QVERIFY(c.all(QStringLiteral("DeviceList")).isEmpty());
      return;
    }
    QCOMPARE(r.childText(QStringLiteral("Result")), QStringLiteral("OK"));
    QCOMPARE(r.childText(QStringLiteral("Extension")), expectedExtension);
    QCOMPARE(r.childText(QStringLiteral("ServerBaseVersion")), QStringLiteral("3.2"));
    // The user IDs of the fixture are the letter U and the extension, so 207 must give U207. For
    // the account login this ID comes from the user list, as the login entry itself names no user
    // ID.
    QCOMPARE(r.childText(QStringLiteral("UserID")), QStringLiteral("U") + expectedExtension);
    QCOMPARE(r.child(QStringLiteral("Features"))->childrenNamed(QStringLiteral("Feature")).size(), 7);
    QCOMPARE(r.child(QStringLiteral("Services"))->childText(QStringLiteral("Service")), QStringLiteral("Directed Call Pickup"));
    QCOMPARE(r.child(QStringLiteral("Policy"))->childText(QStringLiteral("Availability")), QStringLiteral("1"));
    // The password never reaches the log.
    for (const QString &line : server->log()) QVERIFY2(!line.contains(QLatin1String("secret")), qPrintable(line));
  }

  // The run script adds its login under "logins" to a file that may use
  // "Logins": both lists count.
  void scenarioKeysIgnoreCase() {
    QJsonObject s = fixture();
    // Put beside the "Logins" of the fixture and not in its place; the entry's own keys are in
    // lower case as well.
    s[QStringLiteral("logins")] = QJsonArray{QJsonObject{{"user", "extra"}, {"password", "pw3"}, {"extension", "203"}}};
    TelSimServer other;
    QVERIFY(other.loadScenario(s));
    QVERIFY(other.listen());
    // One login from each list: if one list replaced the other, one of the two rounds would be
    // refused.
    for (const auto &[user, password, ext] : {std::tuple{"extra", "pw3", "203"}, std::tuple{"reception", "secret", "201"}}) {
      RawClient c;
      QVERIFY(c.connectTo(other.port()));
      auto r = c.login(QLatin1String(user), QLatin1String(password), QLatin1String(ext));
      QVERIFY(r);
      QCOMPARE(r->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    }
  }

  // Each row replaces one top-level key of an otherwise valid scenario. The tags are more than
  // labels here: the test looks at how they begin to decide what the error text has to contain, so
  // a renamed row can lose its extra check without failing.
  void badScenariosAreRefused_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("device without short name") << "Devices" << QJsonValue(QJsonArray{QJsonObject{{"Name", "x"}}});
    QTest::newRow("field name that can't be an element") << "Devices" << QJsonValue(QJsonArray{QJsonObject{{"ShortName", "1"}, {"Two words", "x"}}});
    QTest::newRow("device that is not an object") << "Devices" << QJsonValue(QJsonArray{"201"});
    // The short name is what the other lists and the requests refer to, so it has to be unique.
    QTest::newRow("device twice") << "Devices" << QJsonValue(QJsonArray{QJsonObject{{"ShortName", "1"}}, QJsonObject{{"ShortName", "1"}}});
    QTest::newRow("devices not a list") << "Devices" << QJsonValue(QJsonObject{{"ShortName", "1"}});
    QTest::newRow("a field that is a list")
        << "Devices" << QJsonValue(QJsonArray{QJsonObject{{"ShortName", "1"}, {"Name", QJsonArray{"a", "b"}}}});
    QTest::newRow("a field that is null") << "Users" << QJsonValue(QJsonArray{QJsonObject{{"ID", "U1"}, {"Name", QJsonValue()}}});
    // 600 * 1024 gives 614400 characters in a single name. A list can be split over several
    // packets but one entry cannot, so the scenario has to be refused when it is loaded.
    QTest::newRow("an entry over the packet limit")
        << "AddressBook" << QJsonValue(QJsonArray{QJsonObject{{"Name", QString(600 * 1024, QLatin1Char('x'))}}});
    // 999 is no device of the fixture; the history row below uses the same number for the same
    // reason.
    QTest::newRow("login at an unknown extension")
        << "Logins" << QJsonValue(QJsonArray{QJsonObject{{"User", "u"}, {"Password", "p"}, {"Extension", "999"}}});
    QTest::newRow("history of an unknown extension") << "CallHistory" << QJsonValue(QJsonArray{QJsonObject{{"Extension", "999"}}});
    QTest::newRow("device state a word")
        << "Devices" << QJsonValue(QJsonArray{QJsonObject{{"ShortName", "1"}, {"State", "abc"}}});
    // Too large for a 32-bit integer, whose highest value is 2147483647, so a plain conversion
    // would not keep the number.
    QTest::newRow("device state too large")
        << "Devices" << QJsonValue(QJsonArray{QJsonObject{{"ShortName", "1"}, {"State", 99999999999.0}}});
    QTest::newRow("device state negative")
        << "Devices" << QJsonValue(QJsonArray{QJsonObject{{"ShortName", "1"}, {"State", -3}}});
    QTest::newRow("answer time a word") << "OutsideAnswerMs" << QJsonValue("soon");
    QTest::newRow("answer time negative") << "OutsideAnswerMs" << QJsonValue(-5);
    QTest::newRow("chat with an unknown user")
        << "ChatThreads" << QJsonValue(QJsonArray{QJsonObject{{"ThreadID", "X"}, {"Participants", QJsonArray{"U999"}}}});
  }
  void badScenariosAreRefused() {
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QJsonObject s = fixture();
    QJsonArray devices = s.value(QStringLiteral("Devices")).toArray();
    // Renames 201 in the new scenario too. If a refused load had already taken over part of it,
    // the last check would find "Changed" and not "Reception Desk".
    QJsonObject first = devices[0].toObject();
    first[QStringLiteral("Name")] = QStringLiteral("Changed");
    devices[0] = first;
    s[QStringLiteral("Devices")] = devices;
    // Comes after the renaming, so in the rows for Devices the bad list takes the place of the
    // renamed one.
    s[key] = value;
    QString error;
    // Loads into the server that already holds the good scenario from init(), which is what makes
    // the check at the end possible.
    QVERIFY(!server->loadScenario(s, &error));
    QVERIFY(!error.isEmpty());
    // A wrong value is named by its field.
    if (QByteArray(QTest::currentDataTag()).startsWith("device state"))
      QVERIFY2(error.contains(QStringLiteral("\"State\"")), qPrintable(error));
    if (QByteArray(QTest::currentDataTag()).startsWith("answer time"))
      QVERIFY2(error.contains(QStringLiteral("\"OutsideAnswerMs\"")), qPrintable(error));
    // The error names the list it found wrong.
    if (QByteArray(QTest::currentDataTag()).startsWith("a field") || QByteArray(QTest::currentDataTag()).startsWith("an entry"))
      QVERIFY2(error.contains(key) && error.contains(QStringLiteral("\"Name\"")), qPrintable(error));
    // The scenario in place stays.
    QCOMPARE(server->device(QStringLiteral("201")).value(QStringLiteral("Name")).toString(), QStringLiteral("Reception Desk"));
  }

  // Before a login, a Ping is served but a request that acts on the telephone system is not. The
  // refusal is an ordinary Result with the request's ID, and the connection is not closed for it.
  void requestsBeforeLogin() {
    RawClient c;
    QVERIFY(c.connectTo(server->port()));
    const QString ping = c.request(QStringLiteral("Ping"));
    auto pong = c.answer(ping);
    QVERIFY(pong);
    QCOMPARE(pong->Type(), QStringLiteral("Pong"));
    const QString rid = c.request(QStringLiteral("MakeCall"), {{"Device", "201"}, {"Number", "202"}});
    auto refused = resultOf(c, rid);
    QVERIFY(refused);
    QCOMPARE(refused->root().childText(QStringLiteral("Result")), QStringLiteral("ERROR"));
    // The refusal must also have had no effect: no leg may have been made at 201.
    QVERIFY(server->liveLegs(QStringLiteral("201")).isEmpty());
  }

  // Logs in at 207 because the call of the fixture is up there, so the ConnectionList has
  // something in it.
  void snapshotContents() {
    RawClient c;
    QVERIFY(c.connectTo(server->port()));
    QVERIFY(c.login(QStringLiteral("osuser"), {}, QStringLiteral("207"), 1));
    QStringList order;
    for (const Packet &p : c.received) order << p.Type();
    // Compares the whole sequence, so an extra packet fails as well as a missing one. The indexes
    // 1, 2 and 3 used below stand on this check.
    QCOMPARE(order, (QStringList{"LoginResult", "DeviceList", "UserList", "ConnectionList", "SyncComplete"}));

    const Packet &devices = c.received[1];
    QCOMPARE(shortNames(devices, QStringLiteral("Device")), (QStringList{"201", "202", "203", "204", "205", "206", "207", "208"}));
    // Points into the packet in c.received. That holds because nothing after this runs the event
    // loop, which could append to the list and move its elements.
    QHash<QString, const PacketNode *> byName;
    for (const PacketNode *n : devices.root().childrenNamed(QStringLiteral("Device")))
      byName.insert(n->childText(QStringLiteral("ShortName")), n);
    // The scenario says true, the wire says 1; a device without the key is sent with 0.
    QCOMPARE(byName["204"]->childText(QStringLiteral("DNDState")), QStringLiteral("1"));
    QCOMPARE(byName["201"]->childText(QStringLiteral("DNDState")), QStringLiteral("0"));
    QCOMPARE(byName["205"]->childText(QStringLiteral("ForwardState")), QStringLiteral("203"));
    // A device that is not forwarded says OFF in so many words instead of leaving the field empty.
    QCOMPARE(byName["201"]->childText(QStringLiteral("ForwardState")), QStringLiteral("OFF"));
    QCOMPARE(byName["206"]->childText(QStringLiteral("State")), QStringLiteral("7"));  // offline
    QCOMPARE(byName["207"]->childText(QStringLiteral("State")), QStringLiteral("3"));  // in a call
    QCOMPARE(byName["208"]->childText(QStringLiteral("State")), QStringLiteral("5"));
    // The fixture gives devices no ID, so this one was made by the server.
    QVERIFY(!byName["201"]->childText(QStringLiteral("ID")).isEmpty());

    QCOMPARE(c.received[2].root().childrenNamed(QStringLiteral("User")).size(), 3);
    // The call that is up at start is the logged-in extension's live leg.
    const auto legs = c.received[3].root().childrenNamed(QStringLiteral("Connection"));
    // The outside party's side of the call is not in the list: one call gives one leg for the
    // extension that logged in.
    QCOMPARE(legs.size(), 1);
    QCOMPARE(legs[0]->childText(QStringLiteral("State")), QStringLiteral("2"));
    QCOMPARE(legs[0]->childText(QStringLiteral("ContactTel")), QStringLiteral("01632960200"));
    // The contact is found by number: the call has 01632960200 and the address book has "01632
    // 960200", so the space must not matter.
    QCOMPARE(legs[0]->child(QStringLiteral("Contact"))->childText(QStringLiteral("ContactStr")), QStringLiteral("Martin Hale"));
  }

  void snapshotTextIsEscaped() {
    QJsonObject s = fixture();
    QJsonArray devices = s.value(QStringLiteral("Devices")).toArray();
    // Index 2 is extension 203, which the last checks look up at the same place.
    QJsonObject d = devices[2].toObject();
    // The literal is cut in two after \x01 because a C is a hexadecimal digit: written in one
    // piece, the escape would swallow it and give another character. The four bytes at the end are
    // the UTF-8 form of a character outside the basic plane, two code units in a QString.
    d[QStringLiteral("Name")] = QString::fromUtf8("Tom <b>&amp; \x01" "Co \xF0\x9F\x93\x9E");
    devices[2] = d;
    s[QStringLiteral("Devices")] = devices;
    TelSimServer odd;
    QVERIFY(odd.loadScenario(s));
    QVERIFY(odd.listen());
    RawClient c;
    QVERIFY(c.connectTo(odd.port()));
    QVERIFY(c.login(QStringLiteral("reception"), QStringLiteral("secret"), QStringLiteral("201")));
    QVERIFY(!c.badFrame);
    const auto list = c.all(QStringLiteral("DeviceList")).first().root().childrenNamed(QStringLiteral("Device"));
    // The control character is gone, as XML 1.0 cannot carry it, but the rest comes back as it
    // was. The text "&amp;" stays those five characters and is not turned into a single ampersand.
    QCOMPARE(list[2]->childText(QStringLiteral("Name")), QString::fromUtf8("Tom <b>&amp; Co \xF0\x9F\x93\x9E"));
    QCOMPARE(list[2]->children.size(), list[1]->children.size());  // the markup added no elements
  }

  // The snapshot's bulk writer gives the bytes a Packet of the same maps
  // gives, whatever the texts hold.
  void bulkListIsWrittenAsPacketWrites() {
    // The first entry holds the difficult texts, an empty value, a bool and a date; the second
    // holds nested maps and a list; the third has an ID and nothing else.
    const QList<QVariantMap> items{
        {{QStringLiteral("ID"), QStringLiteral("D1")},
         {QStringLiteral("Name"), QString::fromUtf8("Tom <b>&amp; \x01" "Co \xF0\x9F\x93\x9E Zo\xC3\xAB")},
         {QStringLiteral("Note"), QStringLiteral("a\r\nb\tc \" ' > ]]>")},
         {QStringLiteral("Empty"), QString()},
         {QStringLiteral("On"), true},
         {QStringLiteral("Since"), QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC)}},
        {{QStringLiteral("ID"), QStringLiteral("D2")},
         {QStringLiteral("Call"), QVariantMap{{QStringLiteral("Direction"), QStringLiteral("I")},
                                              {QStringLiteral("CallerContact"), QVariantMap{{QStringLiteral("Tel"), 1}}}}},
         {QStringLiteral("Features"), QVariantList{QStringLiteral("Presence"), QStringLiteral("<Phone>")}}},
        {{QStringLiteral("ID"), QStringLiteral("D3")}}};
    // Half-open ranges: 0 to 3 writes the three entries, 1 to 2 just the nested one, and 2 to 2 a
    // packet without entries.
    for (const auto &[begin, end] : {std::pair<qsizetype, qsizetype>{0, 3}, {1, 2}, {2, 2}}) {
      Packet p;
      p.AddAttributeToParent(QStringLiteral("Type"), QStringLiteral("DeviceList"));
      // This is the slow way, node by node, whose output the bulk writer has to match. A change in
      // how one of the two writes a value must be made in the other as well.
      for (qsizetype i = begin; i < end; ++i) Wire::addEntity(p.root(), QStringLiteral("Device"), items[i]);
      QCOMPARE(QString::fromUtf8(Wire::listPacketXml(QStringLiteral("DeviceList"), QStringLiteral("Device"), items, begin, end)),
               QString::fromUtf8(p.toXml()));
    }
  }

  // A long list is sent in several packets of the same type. A client has to gather them until
  // SyncComplete and must not take the first one for the whole.
  void snapshotChunks() {
    TelSimServer big;
    // 1234 devices and 3 users; the number is not a multiple of the chunk size, so the last packet
    // is a short one.
    QVERIFY(big.loadScenario(largeScenario(1234, 3)));
    QVERIFY(big.listen());
    RawClient c;
    QVERIFY(c.connectTo(big.port()));
    QVERIFY(c.login(QStringLiteral("bench"), QStringLiteral("bench"), QStringLiteral("1000")));
    const QList<Packet> lists = c.all(QStringLiteral("DeviceList"));
    QCOMPARE(lists.size(), 3);
    QSet<QString> seen;
    QList<int> sizes;
    for (const Packet &p : lists) {
      const QStringList names = shortNames(p, QStringLiteral("Device"));
      sizes << int(names.size());
      for (const QString &n : names) seen.insert(n);
    }
    // 500 + 500 + 234 = 1234, with the full packets first.
    QCOMPARE(sizes, (QList<int>{500, 500, 234}));
    // The sizes alone would also fit if a device were sent twice and another left out; 1234
    // different names rule that out.
    QCOMPARE(seen.size(), 1234);
    QCOMPARE(c.all(QStringLiteral("UserList")).first().root().childrenNamed(QStringLiteral("User")).size(), 3);
  }

  // Follows one call from ringing through answer and hang-up to the history, with a at the
  // extension that is called and b watching from another one.
  void outsideCallLifecycle() {
    QVERIFY(loginA());
    QVERIFY(loginB());
    QString callId;
    QCOMPARE(server->call(kOutside, QStringLiteral("201"), &callId), QString());
    QVERIFY(!callId.isEmpty());

    auto ringing = a->connection(12, 3);
    QVERIFY(ringing);
    // Points into the local copy in ringing, so it stays valid while further packets arrive.
    const PacketNode *leg = ringing->root().child(QStringLiteral("Connection"));
    QCOMPARE(leg->childText(QStringLiteral("Device")), QStringLiteral("201"));
    QCOMPARE(leg->childText(QStringLiteral("ContactTel")), kOutside);
    QCOMPARE(leg->childText(QStringLiteral("CanAnswer")), QStringLiteral("1"));
    QCOMPARE(leg->childText(QStringLiteral("CanDeflect")), QStringLiteral("1"));
    // The Can fields tell the client which actions the state allows: while it rings, a leg can be
    // answered and deflected but not held. After the answer below, the two sets change places.
    QCOMPARE(leg->childText(QStringLiteral("CanHold")), QStringLiteral("0"));
    QCOMPARE(leg->child(QStringLiteral("Call"))->childText(QStringLiteral("Direction")), QStringLiteral("I"));
    QCOMPARE(leg->child(QStringLiteral("Call"))->childText(QStringLiteral("External")), QStringLiteral("1"));
    QCOMPARE(leg->child(QStringLiteral("Contact"))->childText(QStringLiteral("ContactStr")), QStringLiteral("Janne Pellow"));
    QCOMPARE(leg->child(QStringLiteral("Call"))->child(QStringLiteral("CalledContact"))->childText(QStringLiteral("DisplayTel")),
             QStringLiteral("201"));
    // A leg has two names. This test answers by the ID and hangs up by the UniqueID, so both have
    // to lead to the same leg.
    const QString id = leg->childText(QStringLiteral("ID"));
    const QString uniqueId = leg->childText(QStringLiteral("UniqueID"));

    // Everyone sees the device ring; only 201's client sees the leg.
    auto ringState = b->take([](const Packet &p) {
      // child() gives null where there is no such element. d is used only after the type has
      // matched, so packets of other types cannot lead to a null access; the user event below is
      // matched in the same way.
      const PacketNode *d = p.root().child(QStringLiteral("Device"));
      return p.Type() == QLatin1String("DeviceEvent") && d->childText(QStringLiteral("ShortName")) == QLatin1String("201") &&
             d->childText(QStringLiteral("State")) == QLatin1String("1");
    });
    QVERIFY(ringState);
    // The user at 201 rings with it.
    auto userRings = b->take([](const Packet &p) {
      const PacketNode *u = p.root().child(QStringLiteral("User"));
      return p.Type() == QLatin1String("UserEvent") && u->childText(QStringLiteral("ID")) == QLatin1String("U201") &&
             u->childText(QStringLiteral("State")) == QLatin1String("1");
    });
    QVERIFY(userRings);

    const QString answerRid = a->request(QStringLiteral("Answer"), {{"ConnectionID", id}});
    // An existing leg that changes its state comes with event 1, while the new leg above came with
    // event 3.
    auto connected = a->connection(2, 1);
    QVERIFY(connected);
    QCOMPARE(connField(*connected, QStringLiteral("UniqueID")), uniqueId);
    QCOMPARE(connField(*connected, QStringLiteral("CanHold")), QStringLiteral("1"));
    QCOMPARE(connField(*connected, QStringLiteral("CanAnswer")), QStringLiteral("0"));
    QCOMPARE(connField(*connected, QStringLiteral("CanTransfer")), QStringLiteral("1"));
    // The answer comes before the events the request caused.
    qsizetype resultAt = -1, eventAt = -1;
    // Reads the raw list, as the cursor has already moved on. resultAt ends at the answer to this
    // request; eventAt keeps the first event in state 2, because it is set only while it is still
    // negative.
    for (qsizetype i = 0; i < a->received.size(); ++i) {
      if (a->received[i].RequestId() == answerRid) resultAt = i;
      if (eventAt < 0 && a->received[i].Type() == QLatin1String("ConnectionEvent") &&
          connField(a->received[i], QStringLiteral("State")) == QLatin1String("2"))
        eventAt = i;
    }
    // With the first check, a missing Result cannot pass: it would leave resultAt at -1, which is
    // lower than any index.
    QVERIFY(resultAt >= 0 && resultAt < eventAt);
    QCOMPARE(a->received[resultAt].root().childText(QStringLiteral("Result")), QStringLiteral("OK"));

    a->request(QStringLiteral("HangUp"), {{"ConnectionID", uniqueId}});  // the UniqueID names the leg too
    auto ended = a->connection(0, 2);
    QVERIFY(ended);
    // Hung up by its UniqueID, the leg is still reported under the ID the client knows it by.
    QCOMPARE(connField(*ended, QStringLiteral("ID")), id);
    QCOMPARE(ended->root().child(QStringLiteral("Connection"))->child(QStringLiteral("Call"))->childText(QStringLiteral("Missed")),
             QStringLiteral("0"));
    // take() goes on from behind the end of the leg, so the record has to come after that event.
    auto record = a->take(QStringLiteral("CallHistoryEvent"));
    QVERIFY(record);
    const PacketNode *h = record->root().child(QStringLiteral("CallHistory"));
    QCOMPARE(h->childText(QStringLiteral("Direction")), QStringLiteral("I"));
    // The same fact is written in two ways on the wire: 0 or 1 in the Call of a leg, False or True
    // in a history record.
    QCOMPARE(h->childText(QStringLiteral("Missed")), QStringLiteral("False"));
    QCOMPARE(h->childText(QStringLiteral("CallerTelephoneNumber")), kOutside);
    QCOMPARE(h->child(QStringLiteral("CallerContact"))->childText(QStringLiteral("Company")), QStringLiteral("Alderby Logistics"));
    QVERIFY(server->liveLegs(QStringLiteral("201")).isEmpty());
    // The value 208 has in snapshotContents(), where it takes part in no call.
    QCOMPARE(server->device(QStringLiteral("201")).value(QStringLiteral("State")).toString(), QStringLiteral("5"));

    // The newest record heads the first history page.
    const QString pageRid = a->request(QStringLiteral("CallHistoryPage"), {{"Page", "1"}, {"RowLimit", "10"}});
    auto page = a->answer(pageRid);
    QVERIFY(page);
    QCOMPARE(page->Type(), QStringLiteral("CallHistoryResult"));
    // The record sent as an event and the one in the page must be the same entry, so a client can
    // recognise it by its ID.
    QCOMPARE(page->root().childrenNamed(QStringLiteral("CallHistory")).first()->childText(QStringLiteral("ID")),
             h->childText(QStringLiteral("ID")));

    // Nothing about the leg or its history may reach 202. The socket of b was read during the same
    // waits as that of a, so an event sent to it earlier would be in its list.
    QVERIFY(b->all(QStringLiteral("ConnectionEvent")).isEmpty());
    QVERIFY(b->all(QStringLiteral("CallHistoryEvent")).isEmpty());
  }

  // The counterpart to the test above: the call ends while it still rings, and that alone makes it
  // a missed one.
  void unansweredCallIsMissed() {
    QVERIFY(loginA());
    QVERIFY(server->call(kOutside, QStringLiteral("201")).isEmpty());
    QVERIFY(a->connection(12, 3));
    // hangup() takes the outside number here, so the call is ended from the caller's side and not
    // by 201.
    QCOMPARE(server->hangup(kOutside), QString());  // the caller gives up
    auto ended = a->connection(0, 2);  // an ended leg is completed, whoever ended it
    QVERIFY(ended);
    QCOMPARE(ended->root().child(QStringLiteral("Connection"))->child(QStringLiteral("Call"))->childText(QStringLiteral("Missed")),
             QStringLiteral("1"));
    auto record = a->take(QStringLiteral("CallHistoryEvent"));
    QVERIFY(record);
    QCOMPARE(record->root().child(QStringLiteral("CallHistory"))->childText(QStringLiteral("Missed")), QStringLiteral("True"));
  }

  // The setup is run through the control commands, then 201 dials. State 11 stands for a call that
  // went through to a ringing party, 14 for one that met a busy or unreachable one.
  void callRouting_data() {
    QTest::addColumn<QStringList>("setup");   // control commands first
    QTest::addColumn<QString>("number");      // 201 dials it
    QTest::addColumn<int>("callerState");     // 201's leg after dialling
    QTest::addColumn<QString>("rings");       // the extension that rings, or ""
    QTest::newRow("extension") << QStringList{} << "202" << 11 << "202";
    QTest::newRow("outside number") << QStringList{} << "01632960555" << 11 << "";
    // This number stands under BusyNumbers in the fixture.
    QTest::newRow("busy outside number") << QStringList{} << "01632960999" << 14 << "";
    QTest::newRow("do not disturb") << QStringList{"dnd 202 on"} << "202" << 14 << "";
    QTest::newRow("do not disturb from the scenario") << QStringList{} << "204" << 14 << "";
    QTest::newRow("offline") << QStringList{"offline 202"} << "202" << 14 << "";
    QTest::newRow("back online") << QStringList{"offline 202", "online 202"} << "202" << 11 << "202";
    QTest::newRow("in a call") << QStringList{"call 01632960300 202", "answer 202"} << "202" << 14 << "";
    // Compare with the row above: the call is not answered here, and 202 is busy all the same.
    QTest::newRow("ringing counts as busy") << QStringList{"call 01632960300 202"} << "202" << 14 << "";
    QTest::newRow("forwarded") << QStringList{"forward 202 208"} << "202" << 11 << "208";
    // No setup is needed, as 205 is forwarded to 203 by the fixture.
    QTest::newRow("forwarded from the scenario") << QStringList{} << "205" << 11 << "203";
    QTest::newRow("forwarded twice") << QStringList{"forward 202 208", "forward 208 203"} << "202" << 11 << "203";
    // 202 leads to 208 and 208 back to 202. Following stops at 208, the last extension not yet
    // visited, and that one rings.
    QTest::newRow("forwarding loop") << QStringList{"forward 202 208", "forward 208 202"} << "202" << 11 << "208";
    // What counts is the phone at the end of the forwarding: 204 has do not disturb on, so the
    // caller gets busy although 202 itself is free.
    QTest::newRow("forwarded to a DND phone") << QStringList{"forward 202 204"} << "202" << 14 << "";
    QTest::newRow("forward cleared") << QStringList{"forward 202 208", "forward 202 off"} << "202" << 11 << "202";
    // The call leaves the system, so no extension rings, yet the caller hears it ringing as with a
    // directly dialled outside number.
    QTest::newRow("forwarded outside") << QStringList{"forward 202 01632960555"} << "202" << 11 << "";
    // Calling oneself is no error: the request is accepted and the leg goes busy.
    QTest::newRow("itself") << QStringList{} << "201" << 14 << "";
  }
  void callRouting() {
    QFETCH(QStringList, setup);
    QFETCH(QString, number);
    QFETCH(int, callerState);
    QFETCH(QString, rings);
    QVERIFY(loginA());
    // A setup command that failed would leave the row testing something else, so each has to
    // answer with ok before the call is made.
    for (const QString &cmd : setup) QVERIFY2(server->command(cmd).startsWith(QLatin1String("ok")), qPrintable(cmd));
    const QString rid = a->request(QStringLiteral("MakeCall"), {{"Device", "201"}, {"Number", number}});
    auto result = resultOf(*a, rid);
    QVERIFY(result);
    // The request is OK even where the number turns out busy. Whether the call got through is told
    // by the state of the leg and not by the Result.
    QCOMPARE(result->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    QVERIFY(a->connection(3, 3));  // dialling first
    // The dialling event was taken just before, so this waits for what the leg changes into.
    auto after = a->connection(callerState, 1);
    QVERIFY(after);
    // A busy leg does not go away by itself here; the client must still be able to hang it up.
    QCOMPARE(connField(*after, QStringLiteral("CanHangup")), QStringLiteral("1"));
    // Checks the silent extensions as well as the expected one. With an empty rings, none of the
    // four may ring.
    for (const QString ext : {"202", "203", "204", "208"}) {
      bool ringing = false;
      // The contact must be 201, because some rows set up a call of their own: in "ringing counts
      // as busy" 202 has a leg in state 12, but from 01632960300, and that one must not count.
      for (const QVariantMap &l : server->liveLegs(ext))
        ringing |= l.value(QStringLiteral("State")).toString() == QLatin1String("12") &&
                   l.value(QStringLiteral("ContactTel")).toString() == QLatin1String("201");
      QCOMPARE(ringing, rings == ext);
    }
  }

  // Takes one answered call through hold, unhold and digits until the other side hangs up, and
  // checks that the device state follows the leg.
  void connectedCallOperations() {
    QVERIFY(loginA());
    const QString id = connectedOutsideCall();
    QVERIFY(!id.isEmpty());

    a->request(QStringLiteral("Hold"), {{"ConnectionID", id}});
    auto held = a->connection(7);
    QVERIFY(held);
    QCOMPARE(connField(*held, QStringLiteral("CanUnhold")), QStringLiteral("1"));
    QCOMPARE(connField(*held, QStringLiteral("CanHold")), QStringLiteral("0"));
    // A held call takes no digits, so the field is 0 until the call is taken back.
    QCOMPARE(connField(*held, QStringLiteral("CanSendDTMF")), QStringLiteral("0"));
    // The device has a state of its own beside that of the leg: 4 while its call is held, and 3
    // again after the unhold.
    QTRY_COMPARE(server->device(QStringLiteral("201")).value(QStringLiteral("State")).toString(), QStringLiteral("4"));

    a->request(QStringLiteral("Unhold"), {{"ConnectionID", id}});
    QVERIFY(a->connection(2));
    QTRY_COMPARE(server->device(QStringLiteral("201")).value(QStringLiteral("State")).toString(), QStringLiteral("3"));

    const QString digits = a->request(QStringLiteral("SendDigits"), {{"ConnectionID", id}, {"Digits", "12#"}});
    auto sent = resultOf(*a, digits);
    QVERIFY(sent);
    QCOMPARE(sent->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    // Nothing of the digits is sent back to the client except the OK, so the server's log is where
    // their arrival can be checked. The whole text is compared, with the # included.
    QVERIFY(server->waitForLog(QStringLiteral("evt Digits 201 id=%1 digits=12#").arg(id)));

    // The outside party hangs up: 201's leg ends completed, not missed.
    QVERIFY(server->hangup(kOutside).isEmpty());
    auto ended = a->connection(0, 2);
    QVERIFY(ended);
    // The call was answered before it ended, so it is not missed, even though the far side hung
    // up.
    QCOMPARE(ended->root().child(QStringLiteral("Connection"))->child(QStringLiteral("Call"))->childText(QStringLiteral("Missed")),
             QStringLiteral("0"));
  }

  // Each row is a request that is well formed on the wire but asks for something that cannot be
  // done. Children are written as name=value, and a value that begins with @ stands for the live
  // leg of the extension after it.
  void requestErrors_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("children");  // name=value
    QTest::newRow("answer an unknown connection") << "Answer" << QStringList{"ConnectionID=C999"};
    // The leg exists, since the fixture has 207 in a call. What is refused is that 201 acts on it.
    QTest::newRow("answer someone else's leg") << "Answer" << QStringList{"ConnectionID=@207"};
    QTest::newRow("hold a ringing-less call") << "Hold" << QStringList{"ConnectionID="};
    QTest::newRow("call nobody") << "MakeCall" << QStringList{"Device=201", "Number="};
    QTest::newRow("call letters") << "MakeCall" << QStringList{"Device=201", "Number=<Evil/>"};
    QTest::newRow("call from an unknown device") << "MakeCall" << QStringList{"Device=999", "Number=202"};
    QTest::newRow("forward to itself") << "SetForward" << QStringList{"Device=201", "Destination=201"};
    QTest::newRow("DND neither on nor off") << "SetDND" << QStringList{"Device=201", "On=maybe"};
    // Asleep is not among the Availabilities of the scenario, which lists Available and Lunch.
    QTest::newRow("unknown availability") << "SetAvailability" << QStringList{"Device=201", "Availability=Asleep"};
    QTest::newRow("pickup where nothing rings") << "Pickup" << QStringList{"Device=201", "Target=202"};
    QTest::newRow("history record of another extension") << "CallHistoryDetail" << QStringList{"ID=nope"};
    // T2 belongs to U202 and U207; the client is logged in as U201. The next row tries to write
    // into the same thread.
    QTest::newRow("chat thread without me") << "GetChatThread" << QStringList{"ThreadID=T2"};
    QTest::newRow("chat into a thread without me") << "SendChat" << QStringList{"ThreadID=T2", "Body=hi"};
    QTest::newRow("delete an unknown contact") << "DeleteContact" << QStringList{"ID=AB999"};
    QTest::newRow("unknown destination") << "ConfirmDestination" << QStringList{"Destination=Nobody"};
    // Even an unknown type gets a Result with the request's ID, so a client never waits in vain
    // for it.
    QTest::newRow("unknown request") << "Teleport" << QStringList{};
  }
  void requestErrors() {
    QFETCH(QString, type);
    QFETCH(QStringList, children);
    QVERIFY(loginA());
    QList<QPair<QString, QString>> kids;
    // A copy and not a reference, because the text is rewritten below.
    for (QString c : children) {
      if (c.contains(QLatin1String("=@"))) {  // a live leg of that extension
        const QString ext = c.section(QLatin1String("=@"), 1);
        // "ConnectionID=@207" becomes "ConnectionID=" and the ID of 207's first leg. value(0) on
        // an empty list gives an empty map, so without a live leg the ID would simply be empty.
        c = c.section(u'=', 0, 0) + u'=' + server->liveLegs(ext).value(0).value(QStringLiteral("ID")).toString();
      }
      // Cuts at the first equals sign only: the name is what stands before it, the value
      // everything after it, further signs included.
      kids.append({c.section(u'=', 0, 0), c.section(u'=', 1)});
    }
    const QString rid = a->request(type, kids);
    auto result = resultOf(*a, rid);
    QVERIFY(result);
    QCOMPARE(result->root().childText(QStringLiteral("Result")), QStringLiteral("ERROR"));
    QVERIFY(!result->root().childText(QStringLiteral("Reason")).isEmpty());
    // The client stays connected and served.
    const QString ping = a->request(QStringLiteral("Ping"));
    QVERIFY(a->answer(ping));
  }

  // One outside call wanders from 201 to 202, on to 208 and back to 201. At each stop the contact
  // has to remain the outside party, not the extension that passed the call on.
  void transferDeflectPickup() {
    QVERIFY(loginA());
    QVERIFY(loginB());
    // Blind transfer of a connected outside call to 202.
    const QString id = connectedOutsideCall();
    QVERIFY(!id.isEmpty());
    a->request(QStringLiteral("Transfer"), {{"ConnectionID", id}, {"Number", "202"}});
    // The transfer is blind: the leg at 201 ends at once, without waiting for 202 to answer.
    QVERIFY(a->connection(0, 2));
    auto ringing = b->connection(12, 3);
    QVERIFY(ringing);
    // 202 sees who is calling, not that 201 sent the call; that it was transferred is told by the
    // Reason.
    QCOMPARE(connField(*ringing, QStringLiteral("ContactTel")), kOutside);
    QCOMPARE(ringing->root().child(QStringLiteral("Connection"))->child(QStringLiteral("Call"))->childText(QStringLiteral("Reason")),
             QStringLiteral("TRANSFER"));

    // 202 deflects it to 208.
    b->request(QStringLiteral("Deflect"), {{"ConnectionID", connField(*ringing, QStringLiteral("ID"))}, {"Number", "208"}});
    auto deflected = b->connection(0, 2);
    QVERIFY(deflected);
    // Nobody is logged in at 208, so no client can report the ring and the server is asked
    // directly.
    QTRY_COMPARE(server->liveLegs(QStringLiteral("208")).size(), 1);
    QCOMPARE(server->liveLegs(QStringLiteral("208")).first().value(QStringLiteral("State")).toString(), QStringLiteral("12"));

    // 201 picks it up from 208.
    const QString rid = a->request(QStringLiteral("Pickup"), {{"Device", "201"}, {"Target", "208"}});
    auto picked = resultOf(*a, rid);
    QVERIFY(picked);
    QCOMPARE(picked->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    // State 2 with event 3: the leg at 201 is a new one and is connected from its first event,
    // with no ringing before it.
    auto mine = a->connection(2, 3);
    QVERIFY(mine);
    QCOMPARE(connField(*mine, QStringLiteral("ContactTel")), kOutside);
    QVERIFY(server->liveLegs(QStringLiteral("208")).isEmpty());
    // The picked-up and the deflected leg were not missed.
    QCOMPARE(server->historyCount(QStringLiteral("208")), 1);
    // Looks at the log line of the history record, since 208 has no client to receive it. The call
    // was never answered at 208 or 202, yet as it went on elsewhere it must not count as missed
    // there. first() needs a match, so a record must have been written.
    QVERIFY(!server->log().filter(QStringLiteral("evt CallHistoryEvent 208")).first().contains(QLatin1String("missed=True")));
    QVERIFY(!server->log().filter(QStringLiteral("evt CallHistoryEvent 202")).first().contains(QLatin1String("missed=True")));
  }

  // A consultation may be completed before the consulted party has answered; the row in the middle
  // is there for that case.
  void consult_data() {
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("answeredFirst");  // the consulted party answers before
    QTest::newRow("complete after answer") << true << true;
    QTest::newRow("complete while it rings") << true << false;
    QTest::newRow("cancel") << false << true;
  }
  void consult() {
    QFETCH(bool, complete);
    QFETCH(bool, answeredFirst);
    QVERIFY(loginA());
    QVERIFY(loginB());
    const QString held = connectedOutsideCall();
    QVERIFY(!held.isEmpty());
    const QString rid = a->request(QStringLiteral("Consult"), {{"ConnectionID", held}, {"Number", "202"}});
    auto result = resultOf(*a, rid);
    QVERIFY(result);
    QCOMPARE(result->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    // The Result brings the ID of a second leg. From here on 201 has two, and the request that
    // ends the consultation has to name both.
    const QString consultId = result->root().childText(QStringLiteral("ConsultID"));
    QVERIFY(!consultId.isEmpty() && consultId != held);
    // State 8 and not 7: a call parked for a consultation is told apart from one put on hold by
    // the user in connectedCallOperations().
    auto heldLeg = a->connection(8);
    QVERIFY(heldLeg);
    QCOMPARE(connField(*heldLeg, QStringLiteral("ID")), held);
    QCOMPARE(connField(*heldLeg, QStringLiteral("CanConsult")), QStringLiteral("0"));
    // The waits follow the order on the wire: first the old leg is held, then the new one rings at
    // the far end. The cursor does not go back, so they cannot be swapped.
    auto ringBack = a->connection(11);
    QVERIFY(ringBack);
    QCOMPARE(connField(*ringBack, QStringLiteral("ID")), consultId);
    auto ringing = b->connection(12, 3);
    QVERIFY(ringing);
    // For the time being 202 has 201 as its contact. On completion this changes to the outside
    // number.
    QCOMPARE(connField(*ringing, QStringLiteral("ContactTel")), QStringLiteral("201"));
    if (answeredFirst) {
      // Answered through the server and not by a request of b; the client still gets the event.
      QCOMPARE(server->answer(QStringLiteral("202")), QString());
      QVERIFY(b->connection(2));
    }

    const QString op = a->request(complete ? QStringLiteral("CompleteConsult") : QStringLiteral("CancelConsult"),
                                  {{"ConnectionID", held}, {"ConsultID", consultId}});
    auto done = resultOf(*a, op);
    QVERIFY(done);
    QCOMPARE(done->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    if (complete) {
      // 201 is out of both calls; 202 now talks with (or rings for) the outside party.
      QTRY_VERIFY(server->liveLegs(QStringLiteral("201")).isEmpty());
      // The last event for 201 must be the end of a leg, with no later one that would show a call
      // still going on.
      QCOMPARE(a->all(QStringLiteral("ConnectionEvent")).last().root().child(QStringLiteral("Connection"))->childText(QStringLiteral("Event")),
               QStringLiteral("2"));
      // Event 4 tells that the leg stays but its other party has changed. 202 keeps its leg and
      // does not get a new one.
      auto moved = b->take([](const Packet &p) {
        return p.Type() == QLatin1String("ConnectionEvent") && connField(p, QStringLiteral("Event")) == QLatin1String("4");
      });
      QVERIFY(moved);
      QCOMPARE(connField(*moved, QStringLiteral("ContactTel")), kOutside);
      // The change of party leaves the state alone: 202 goes on talking if it had answered, or
      // ringing if it had not.
      QCOMPARE(connField(*moved, QStringLiteral("State")), answeredFirst ? QStringLiteral("2") : QStringLiteral("12"));
      // The call must still be answerable after the move, and the answer now connects 202 with the
      // outside party.
      if (!answeredFirst) {
        QCOMPARE(server->answer(QStringLiteral("202")), QString());
        QVERIFY(b->connection(2));
      }
      // Ends the call from the outside. That the leg at 202 ends with it shows that the two were
      // really joined.
      QVERIFY(server->hangup(kOutside).isEmpty());
      QVERIFY(b->connection(0, 2));
    } else {
      // Found only because the Result comes before the events it causes: resultOf() has moved the
      // cursor behind the Result, and an earlier event would be passed over.
      auto back = a->connection(2);
      QVERIFY(back);
      QCOMPARE(connField(*back, QStringLiteral("ID")), held);
      // The party that was asked is dropped, while 201 keeps just the call it had before.
      QVERIFY(b->connection(0, 2));
      QTRY_VERIFY(server->liveLegs(QStringLiteral("202")).isEmpty());
      QCOMPARE(server->liveLegs(QStringLiteral("201")).size(), 1);
    }
  }

  // The changes are made by a and checked on the events b gets, so the test covers both the
  // setting and its spreading to other clients.
  void deviceSettings() {
    QVERIFY(loginA());
    QVERIFY(loginB());
    // Waits for a DeviceEvent of that extension that carries the field. Events about other
    // devices, or about another field of the same one, are skipped, and the cursor moves past
    // them.
    auto deviceEvent = [](RawClient &c, const QString &ext, const QString &field) {
      return c.take([=](const Packet &p) {
        const PacketNode *d = p.root().child(QStringLiteral("Device"));
        return p.Type() == QLatin1String("DeviceEvent") && d && d->childText(QStringLiteral("ShortName")) == ext &&
               d->child(field);
      });
    };
    a->request(QStringLiteral("SetForward"), {{"Device", "201"}, {"Destination", "208"}});
    auto fwd = deviceEvent(*b, QStringLiteral("201"), QStringLiteral("ForwardState"));
    QVERIFY(fwd);
    QCOMPARE(fwd->root().child(QStringLiteral("Device"))->childText(QStringLiteral("ForwardState")), QStringLiteral("208"));
    QVERIFY(!fwd->root().child(QStringLiteral("Device"))->childText(QStringLiteral("ID")).isEmpty());
    // The word OFF removes the forwarding, and it is also what the event then shows.
    a->request(QStringLiteral("SetForward"), {{"Device", "201"}, {"Destination", "OFF"}});
    fwd = deviceEvent(*b, QStringLiteral("201"), QStringLiteral("ForwardState"));
    QVERIFY(fwd);
    QCOMPARE(fwd->root().child(QStringLiteral("Device"))->childText(QStringLiteral("ForwardState")), QStringLiteral("OFF"));

    a->request(QStringLiteral("SetDND"), {{"Device", "201"}, {"On", "1"}});
    auto dnd = deviceEvent(*b, QStringLiteral("201"), QStringLiteral("DNDState"));
    QVERIFY(dnd);
    QCOMPARE(dnd->root().child(QStringLiteral("Device"))->childText(QStringLiteral("DNDState")), QStringLiteral("1"));

    // Asked for in lower case, reported as Lunch: case is ignored when the value is looked up, and
    // the spelling of the scenario is the one passed on.
    a->request(QStringLiteral("SetAvailability"), {{"Device", "201"}, {"Availability", "lunch"}});
    auto avail = deviceEvent(*b, QStringLiteral("201"), QStringLiteral("AvailabilityStr"));
    QVERIFY(avail);
    QCOMPARE(avail->root().child(QStringLiteral("Device"))->childText(QStringLiteral("AvailabilityStr")), QStringLiteral("Lunch"));

    // Belongs to a user and not to a device, so it is addressed by user ID and comes as a
    // UserEvent.
    a->request(QStringLiteral("SetAbsenceText"), {{"User", "U201"}, {"Text", "Back at 3"}});
    auto absence = b->take([](const Packet &p) {
      // Tests that the element is there, not what it says, so that a UserEvent about something
      // else is passed over.
      return p.Type() == QLatin1String("UserEvent") && p.root().child(QStringLiteral("User"))->child(QStringLiteral("AbsenceText"));
    });
    QVERIFY(absence);
    QCOMPARE(absence->root().child(QStringLiteral("User"))->childText(QStringLiteral("AbsenceText")), QStringLiteral("Back at 3"));

    // A device going offline and back is seen by everyone.
    QCOMPARE(server->setOffline(QStringLiteral("203"), true), QString());
    // Goes to 201 although the device is 203. State 7 is also what the snapshot gives for 206,
    // which is offline from the start.
    auto off = deviceEvent(*a, QStringLiteral("203"), QStringLiteral("State"));
    QVERIFY(off);
    QCOMPARE(off->root().child(QStringLiteral("Device"))->childText(QStringLiteral("State")), QStringLiteral("7"));
  }

  // The expected IDs are in order, so the rows check the sorting too. Bram Tolliver (AB3) comes
  // before Janne Pellow (AB1), and she before Martin Hale (AB2).
  void contactSearch_data() {
    QTest::addColumn<QStringList>("query");  // name=value
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("company, any case") << QStringList{"Term=alderby"} << QStringList{"AB3", "AB1"};
    QTest::newRow("name") << QStringList{"Term=PELLOW"} << QStringList{"AB1"};
    QTest::newRow("number digits") << QStringList{"Term=960200"} << QStringList{"AB2"};
    // The spaces stand in other places than in the address book; the digits 01632960100 are the
    // same.
    QTest::newRow("number written with spaces") << QStringList{"Term=01632 960 100"} << QStringList{"AB1"};
    // With +44 read as the leading 0, +44 1632 960100 is 01632960100 again.
    QTest::newRow("international form") << QStringList{"Term=+44 1632 960100"} << QStringList{"AB1"};
    // 01632 960200 does end in 200, but so short a number is taken for an extension and must not
    // match. The row above finds the same entry by six digits.
    QTest::newRow("an extension is no tail of a number") << QStringList{"Term=200"} << QStringList{};
    QTest::newRow("nor for who") << QStringList{"Who=300", "Advanced=1"} << QStringList{};
    QTest::newRow("no match") << QStringList{"Term=zebra"} << QStringList{};
    QTest::newRow("who") << QStringList{"Who=hale"} << QStringList{"AB2"};
    // Both conditions have to hold. An a is in each of the three names, and the town then leaves
    // the two entries in Leeds.
    QTest::newRow("who and where") << QStringList{"Who=a", "Where=leeds", "Advanced=1"} << QStringList{"AB3", "AB2"};
    // The company matches AB1 and AB3; London leaves AB1.
    QTest::newRow("what and where") << QStringList{"What=alderby", "Where=London"} << QStringList{"AB1"};
    // The angle brackets travel as escaped text and are searched for like other characters, so
    // they find nothing.
    QTest::newRow("markup is just text") << QStringList{"Term=<Contact>"} << QStringList{};
  }
  void contactSearch() {
    QFETCH(QStringList, query);
    QFETCH(QStringList, ids);
    QVERIFY(loginA());
    QList<QPair<QString, QString>> kids;
    for (const QString &q : query) kids.append({q.section(u'=', 0, 0), q.section(u'=', 1)});
    const QString rid = a->request(QStringLiteral("ContactSearch"), kids);
    auto result = a->answer(rid);
    QVERIFY(result);
    QCOMPARE(result->Type(), QStringLiteral("ContactSearchResult"));
    QStringList found;
    for (const PacketNode *c : result->root().childrenNamed(QStringLiteral("Contact"))) {
      found << c->childText(QStringLiteral("ID"));
      // Checked for each hit, so that a client can tell where the entry comes from.
      QCOMPARE(c->childText(QStringLiteral("TYPE")), QStringLiteral("Shared Address Book"));
    }
    QCOMPARE(found, ids);  // ordered by name
  }

  // A new contact has to work at once in three places: the search, the naming of a caller, and the
  // removal by the ID the server gave it.
  void saveAndDeleteContact() {
    QVERIFY(loginA());
    // Built by hand because request() can send leaf children only, and here the Contact has
    // children of its own.
    Packet save;
    save.root().setAttribute(QStringLiteral("Type"), QStringLiteral("SaveContact"));
    // request() counts in plain numbers, so an ID with a letter cannot meet one of its own.
    save.root().setAttribute(QStringLiteral("RequestId"), QStringLiteral("s1"));
    save.root().add(QStringLiteral("New"), QStringLiteral("1"));
    PacketNode &c = save.root().add(QStringLiteral("Contact"));
    c.add(QStringLiteral("ContactStr"), QStringLiteral("Zed Zebra"));
    c.add(QStringLiteral("TelephoneNumberOne"), QStringLiteral("01632960777"));
    a->send(save);
    auto saved = resultOf(*a, QStringLiteral("s1"));
    QVERIFY(saved);
    QCOMPARE(saved->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    const QString id = saved->root().childText(QStringLiteral("ID"));
    QVERIFY(!id.isEmpty());

    // Gives -1 when no answer comes, which keeps a lost answer apart from a search that finds
    // nothing.
    auto search = [&](const QString &term) {
      auto r = a->answer(a->request(QStringLiteral("ContactSearch"), {{"Term", term}}));
      return r ? r->root().childrenNamed(QStringLiteral("Contact")).size() : -1;
    };
    QCOMPARE(search(QStringLiteral("zebra")), 1);
    // An outside call from the new number is identified by it.
    QVERIFY(server->call(QStringLiteral("01632960777"), QStringLiteral("201")).isEmpty());
    auto ringing = a->connection(12, 3);
    QVERIFY(ringing);
    QCOMPARE(ringing->root().child(QStringLiteral("Connection"))->child(QStringLiteral("Contact"))->childText(QStringLiteral("ContactStr")),
             QStringLiteral("Zed Zebra"));

    auto del = resultOf(*a, a->request(QStringLiteral("DeleteContact"), {{"ID", id}}));
    QVERIFY(del);
    QCOMPARE(del->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    // The same search as before the deletion, now with no hit, shows that the entry is gone and
    // not just that the request was accepted.
    QCOMPARE(search(QStringLiteral("zebra")), 0);
  }

  // Pages count from 1 and run from the newest record to the oldest.
  void callHistoryPages() {
    QVERIFY(loginA());
    auto page = [&](int n, int rows) {
      QStringList out;
      auto r = a->answer(a->request(QStringLiteral("CallHistoryPage"), {{"Page", QString::number(n)}, {"RowLimit", QString::number(rows)}}));
      if (r)
        for (const PacketNode *h : r->root().childrenNamed(QStringLiteral("CallHistory"))) out << h->childText(QStringLiteral("ID"));
      return out;
    };
    // Two rows to a page: the records of 10 and 20 minutes ago fill the first, the one of 30
    // minutes ago is alone on the second, and the third is empty without being an error.
    QCOMPARE(page(1, 2), (QStringList{"H-new", "H-mid"}));
    QCOMPARE(page(2, 2), (QStringList{"H-old"}));
    QCOMPARE(page(3, 2), QStringList{});
    auto detail = a->answer(a->request(QStringLiteral("CallHistoryDetail"), {{"ID", "H-new"}}));
    QVERIFY(detail);
    const PacketNode *h = detail->root().child(QStringLiteral("CallHistory"));
    QVERIFY(h);
    QCOMPARE(h->childText(QStringLiteral("Missed")), QStringLiteral("True"));
    // The history entry has nothing but the number 07700900300; the name is looked up in the
    // address book, where it belongs to AB3.
    QCOMPARE(h->child(QStringLiteral("CallerContact"))->childText(QStringLiteral("ContactStr")), QStringLiteral("Bram Tolliver"));
  }

  void chatAndMessages() {
    QVERIFY(loginA());
    QVERIFY(loginB());
    auto thread = a->answer(a->request(QStringLiteral("GetChatThread"), {{"ThreadID", "T1"}}));
    QVERIFY(thread);
    QCOMPARE(thread->Type(), QStringLiteral("ChatThread"));
    QStringList bodies;
    for (const PacketNode *c : thread->root().childrenNamed(QStringLiteral("Chat"))) bodies << c->childText(QStringLiteral("Body"));
    // Within a thread the oldest comes first: 5 minutes ago, then 4. The call history goes the
    // other way round.
    QCOMPARE(bodies, (QStringList{"first", "second"}));

    // The ampersand and the brackets must arrive as they were typed, which the check of both
    // clients' events below confirms.
    auto sent = resultOf(*a, a->request(QStringLiteral("SendChat"), {{"ThreadID", "T1"}, {"Body", "third & <last>"}}));
    QVERIFY(sent);
    QCOMPARE(sent->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    // The sender gets the event too, so a client can show its own line from the event like those
    // of others.
    for (RawClient *c : {a.get(), b.get()}) {
      auto chat = c->take(QStringLiteral("ChatEvent"));
      QVERIFY(chat);
      const PacketNode *item = chat->root().child(QStringLiteral("Chat"));
      QCOMPARE(item->childText(QStringLiteral("Body")), QStringLiteral("third & <last>"));
      QCOMPARE(item->childText(QStringLiteral("ThreadChatID")), QStringLiteral("T1"));
      QCOMPARE(item->child(QStringLiteral("SourceUser"))->childText(QStringLiteral("ID")), QStringLiteral("U201"));
    }
    // The other user of a private thread is the one the reader talks with.
    QCOMPARE(b->all(QStringLiteral("ChatEvent")).last().root().child(QStringLiteral("Chat"))->child(QStringLiteral("OtherUser"))->childText(QStringLiteral("ID")),
             QStringLiteral("U201"));

    // Here the sender is given by short name, while the events and requests speak of user IDs.
    QCOMPARE(server->sendChat(QStringLiteral("maya"), QStringLiteral("T1"), QStringLiteral("from the control")), QString());
    auto incoming = a->take(QStringLiteral("ChatEvent"));
    QVERIFY(incoming);
    QCOMPARE(incoming->root().child(QStringLiteral("Chat"))->childText(QStringLiteral("UserID")), QStringLiteral("U202"));

    auto last = a->answer(a->request(QStringLiteral("GetLastChats"), {{"Page", "1"}}));
    QVERIFY(last);
    QCOMPARE(last->root().childrenNamed(QStringLiteral("Chat")).size(), 1);  // T2 is not 201's
    // Of each thread just the newest item is listed, so the three earlier ones of T1 do not
    // appear.
    QCOMPARE(last->root().child(QStringLiteral("Chat"))->childText(QStringLiteral("Body")), QStringLiteral("from the control"));

    auto opened = a->answer(a->request(QStringLiteral("NewOrExistingThread"), {{"UserID", "U202"}}));
    QVERIFY(opened);
    // The two already share T1, so that thread is opened again and no second one is made.
    QCOMPARE(opened->root().childText(QStringLiteral("ThreadID")), QStringLiteral("T1"));

    auto message = resultOf(*a, a->request(QStringLiteral("SendMessage"), {{"Recipient", "202"}, {"Body", "call me"}}));
    QVERIFY(message);
    QCOMPARE(message->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    auto got = b->take(QStringLiteral("MessageEvent"));
    QVERIFY(got);
    QCOMPARE(got->root().child(QStringLiteral("Message"))->childText(QStringLiteral("UserCreatedShortname")), QStringLiteral("reception"));
    // As with chats, a message also comes back to the one who sent it.
    QVERIFY(a->take(QStringLiteral("MessageEvent")));
  }

  // Compares just the start of the answer, because the ID that follows is chosen by the server:
  // "ok call K" fits whatever number comes after the K.
  void controlPort_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answerStart");
    QTest::newRow("help") << "help" << "commands:";
    QTest::newRow("unknown") << "teleport 201" << "error unknown command";
    QTest::newRow("missing argument") << "answer" << "error usage";
    QTest::newRow("outside call") << "call 01632960100 201" << "ok call K";
    QTest::newRow("extension call") << "call 202 201" << "ok call K";
    // 204 has do not disturb on in the fixture. A busy party is a normal outcome for the one who
    // gave the command, so the answer is ok and not an error.
    QTest::newRow("busy") << "call 01632960100 204" << "ok busy";
    QTest::newRow("nothing to answer") << "answer 201" << "error";
    QTest::newRow("dnd") << "dnd 202 on" << "ok";
    // The next row shows that a state may be given by name; high is not one of the names.
    QTest::newRow("bad state") << "state 202 high" << "error usage";
    QTest::newRow("state by name") << "state 202 offhook" << "ok";
    QTest::newRow("unknown device") << "offline 999" << "error Unknown device";
    QTest::newRow("message") << "message maya reception see you" << "ok M";
  }
  void controlPort() {
    QFETCH(QString, line);
    QFETCH(QString, answerStart);
    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, server->controlPort());
    QVERIFY(QTest::qWaitFor([&] { return control.state() == QAbstractSocket::ConnectedState; }, 5000));
    // The newline ends a command; without it the server would have no complete line to act on.
    control.write(line.toUtf8() + "\n");
    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
          // An answer may come in pieces, so the parts are joined until the end of the line is
          // there.
          got += control.readAll();
          return got.contains('\n');
        },
        5000));
    QVERIFY2(QString::fromUtf8(got).startsWith(answerStart), got.constData());
    // The list must contain the whole line as one entry. Commands from the control port are thus
    // kept in the log, marked with ctl.
    QVERIFY(server->log().contains(QStringLiteral("ctl ") + line));
  }

  // Sends several commands in one go and then looks at both sides: what the control connection
  // reads back and what the dropped client finds on its return.
  void controlPortDropsClients() {
    QVERIFY(loginA());
    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, server->controlPort());
    QVERIFY(QTest::qWaitFor([&] { return control.state() == QAbstractSocket::ConnectedState; }, 5000));
    // Three lines in one write, carried out in order. The log has to be switched on first for the
    // effect of the second command to be seen.
    control.write("log on\ndnd 203 on\ndropall\n");
    QByteArray got;
    QVERIFY(QTest::qWaitFor(
        [&] {
          got += control.readAll();
          // One client, namely a; the control connection is not counted and stays open, or this
          // answer could not arrive.
          return got.contains("ok dropped 1");
        },
        5000));
    QVERIFY(got.contains("log evt DeviceEvent 203 DNDState=1"));  // the streamed log
    QVERIFY(a->waitClosed());
    // The client reconnects and gets the state that changed meanwhile.
    QVERIFY(loginA());
    const QStringList names = shortNames(a->all(QStringLiteral("DeviceList")).first(), QStringLiteral("Device"));
    // The new snapshot is complete again, with the eight devices of the fixture.
    QCOMPARE(names.size(), 8);
    QCOMPARE(server->device(QStringLiteral("203")).value(QStringLiteral("DNDState")).toString(), QStringLiteral("1"));
  }

  // Whether the sender is logged in is varied too, as a session with rights must be dropped just
  // like a stranger.
  void badPacketDropsOnlyThatClient_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("loggedIn");
    const QByteArray huge = QByteArray::fromHex("00100001");  // 1 MiB + 1
    QTest::newRow("zero length") << QByteArray::fromHex("00000000") << false;
    // The length alone is enough to be refused: no payload follows, and the server must not wait
    // for one.
    QTest::newRow("length over the limit") << huge << false;
    QTest::newRow("length over the limit, logged in") << huge << true;
    QTest::newRow("not well formed") << RawClient::frame("<Packet Type=\"Ping\"><Oops></Packet>") << false;
    // The text has 12 bytes, and the length of 13 takes in the literal's closing zero byte as
    // well.
    QTest::newRow("not XML") << RawClient::frame(QByteArray("\x01\x02\xff\xfe garbage", 13)) << true;
    QTest::newRow("other root") << RawClient::frame("<Html Type=\"Ping\"></Html>") << false;
    QTest::newRow("DTD with entities") << RawClient::frame(
        "<!DOCTYPE Packet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<Packet Type=\"Ping\">&b;</Packet>") << true;
    QTest::newRow("external entity") << RawClient::frame(
        "<!DOCTYPE Packet [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Packet Type=\"Ping\">&x;</Packet>") << false;
    // 5000 times 3 plus 5000 times 4 bytes make 35000, far below the frame limit, so it is the
    // depth that has to be noticed.
    QTest::newRow("nested too deeply") << RawClient::frame("<Packet Type=\"Ping\">" + QByteArray("<a>").repeated(5000) +
                                                           QByteArray("</a>").repeated(5000) + "</Packet>") << true;
    // The length of the frame is right and the first document is valid by itself; what follows it
    // makes the packet bad.
    QTest::newRow("two documents in one frame") << RawClient::frame("<Packet Type=\"Ping\"></Packet><Packet></Packet>") << false;
  }
  void badPacketDropsOnlyThatClient() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loggedIn);
    QVERIFY(loginB());  // a bystander
    RawClient c;
    QVERIFY(c.connectTo(server->port()));
    if (loggedIn) QVERIFY(c.login(QStringLiteral("reception"), QStringLiteral("secret"), QStringLiteral("201")));
    c.sendRaw(bytes);
    QVERIFY(c.waitClosed());
    // Which of the two reasons it is depends on the row: the length rows stop at the framing, the
    // others at the parser.
    QVERIFY(server->waitForLog(QRegularExpression(QStringLiteral("^drop c\\d+ (bad frame length|malformed packet)"))));
    // Most of the payloads carry the type Ping. A Pong would mean that such a packet had been
    // acted on before it was refused.
    QVERIFY(c.all(QStringLiteral("Pong")).isEmpty());
    // The simulator goes on serving the others and new clients.
    auto pong = b->answer(b->request(QStringLiteral("Ping")));
    QVERIFY(pong);
    QVERIFY(loginA());
  }

  // Requests of every kind with children drawn at random (fixed seed) while
  // calls come and go: every one is answered and nothing breaks.
  void arbitraryRequestsAreAnswered() {
    QVERIFY(loginA());
    QVERIFY(loginB());
    // Includes the empty type and a Login in the middle of a session, beside the ordinary
    // requests.
    const QStringList types = {"MakeCall", "Answer", "Hold", "Unhold", "HangUp", "Deflect", "Transfer", "Consult",
                               "SendDigits", "CompleteConsult", "CancelConsult", "Pickup", "SetForward", "SetDND",
                               "SetAvailability", "SetAbsenceText", "SetMonitored", "ContactSearch", "SaveContact",
                               "DeleteContact", "CallHistoryPage", "CallHistoryDetail", "GetChatThread", "GetLastChats",
                               "SendChat", "SendChatTitle", "NewOrExistingThread", "SendMessage", "GetMessages",
                               "GetMessageHistory", "DeleteMessageThread", "ConfirmDestination", "Login", "Ping", ""};
    const QStringList names = {"ConnectionID", "ConsultID", "Number", "Device", "Target", "Destination", "On",
                               "Availability", "User", "Text", "Term", "Who", "What", "Where", "Page", "RowLimit", "ID",
                               "ThreadID", "Body", "Title", "UserID", "Recipient", "Digits", "New", "Advanced"};
    // Not const, because the IDs of live legs are added while the test runs. The fixed values mix
    // valid ones with numbers out of range, a text of 3000 characters, a tab and letters beyond
    // ASCII.
    QStringList values = {"", "201", "202", "203", "208", "C1", "C5", "K2", "-1", "0", "1", "99999999999999999999",
                          "OFF", "off", "*", "#", "T1", "T2", "U202", "AB1", "H-new", "lunch", "01632960100", "+",
                          QString(3000, u'x'), QStringLiteral("a\tb c"), QStringLiteral("\u00e9\u4e2d")};
    // TELSIM_FUZZ_SEED / TELSIM_FUZZ_ROUNDS explore further by hand.
    const int seed = qEnvironmentVariableIsSet("TELSIM_FUZZ_SEED") ? qEnvironmentVariableIntValue("TELSIM_FUZZ_SEED") : 20240607;
    const int rounds = qEnvironmentVariableIsSet("TELSIM_FUZZ_ROUNDS") ? qEnvironmentVariableIntValue("TELSIM_FUZZ_ROUNDS") : 1500;
    // The same seed gives the same run, so a failure can be repeated.
    QRandomGenerator rng{quint32(seed)};
    const QStringList control = {"call 01632960100 201", "call 01632960200 202", "answer 201", "answer 202",
                                 "hangup 201", "hangup 01632960200", "call 201 202", "hold 201", "unhold 201",
                                 "offline 208", "online 208", "forward 203 201", "forward 203 off"};
    int sent = 0;
    for (int round = 0; round < rounds; ++round) {
      // In one round of ten the telephone system itself is moved on, so that requests meet calls
      // in varying states. The answer is not checked, since many of these commands have nothing to
      // act on at that moment.
      if (round % 10 == 0) server->command(control[rng.bounded(int(control.size()))]);
      // Live leg ids are the most interesting values.
      if (round % 25 == 0)
        for (const QString ext : {"201", "202"})
          for (const QVariantMap &l : server->liveLegs(ext)) values << l.value(QStringLiteral("ID")).toString();
      Packet p;
      p.root().setAttribute(QStringLiteral("Type"), types[rng.bounded(int(types.size()))]);
      // The letter f marks the requests to be counted at the end. The pings in between use plain
      // numbers and stay out of the count.
      p.root().setAttribute(QStringLiteral("RequestId"), QStringLiteral("f%1").arg(round));
      // From 0 to 4 children, which may repeat a name.
      const int kids = rng.bounded(5);
      for (int k = 0; k < kids; ++k) {
        PacketNode &n = p.root().add(names[rng.bounded(int(names.size()))], values[rng.bounded(int(values.size()))]);
        // About one child in eight gets a child of its own, a shape that most requests have no use
        // for.
        if (rng.bounded(8) == 0) n.add(QStringLiteral("ContactStr"), values[rng.bounded(int(values.size()))]);
      }
      RawClient &c = rng.bounded(2) ? *a : *b;
      c.send(p);
      ++sent;
      // Rounds 99, 199 and so on. Waiting for the Pong runs the event loop, in which the server
      // gets to read what has piled up and the client to take in the answers.
      if (round % 100 == 99) QVERIFY(c.answer(c.request(QStringLiteral("Ping")), 10000));
    }
    // A last Pong on each connection comes after the answers to what was sent on it before, so the
    // count below is not taken too early.
    QVERIFY(a->answer(a->request(QStringLiteral("Ping")), 10000));
    QVERIFY(b->answer(b->request(QStringLiteral("Ping")), 10000));
    // Neither the stray Login requests nor anything else may have ended one of the two sessions.
    QCOMPARE(server->loggedInCount(), 2);
    QVERIFY(!a->badFrame && !b->badFrame);
    // Every request got its answer (a Login on a logged-in session too).
    int answered = 0;
    for (RawClient *c : {a.get(), b.get()})
      for (const Packet &p : c->received) answered += p.RequestId().startsWith(u'f') ? 1 : 0;
    // Equal numbers: with the default 1500 rounds there must be 1500 answers, none missing and
    // none given twice.
    QCOMPARE(answered, sent);
  }

  // TCP does not keep the borders of the writes, so the server has to put a frame together from
  // whatever pieces arrive, the four length bytes included.
  void partialFramesAreJoined() {
    RawClient c;
    QVERIFY(c.connectTo(server->port()));
    const QByteArray ping = RawClient::frame("<Packet Type=\"Ping\" RequestId=\"p1\"></Packet>");
    for (char ch : ping) {
      c.sendRaw(QByteArray(1, ch));
      // Runs the event loop between two bytes, so that the server has the chance to read each
      // piece by itself instead of finding the whole frame at once.
      QTest::qWait(1);
    }
    QVERIFY(c.answer(QStringLiteral("p1")));
  }

  // A stop closes the door to the clients but does not end the calls; this is what sets it apart
  // from the restart further down.
  void stopAndStartOnTheSamePort() {
    QVERIFY(loginA());
    const quint16 port = server->port();
    QVERIFY(server->call(kOutside, QStringLiteral("201")).isEmpty());
    QVERIFY(a->connection(12, 3));
    server->stop();
    QVERIFY(a->waitClosed());
    QVERIFY(!server->isListening());
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    // The attempt leaves the unconnected state when it begins, so being back in it means that it
    // has failed.
    QVERIFY(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }, 5000));

    QString error;
    // start() is given no port: it has to come back on the one it had, where clients that
    // reconnect will look for it.
    QVERIFY2(server->start(&error), qPrintable(error));
    QCOMPARE(server->port(), port);
    // The telephone system went on: the call still rings in the new snapshot.
    QVERIFY(loginA());
    const auto legs = a->all(QStringLiteral("ConnectionList")).first().root().childrenNamed(QStringLiteral("Connection"));
    QCOMPARE(legs.size(), 1);
    // Still ringing, in the state it had when the server was stopped.
    QCOMPARE(legs[0]->childText(QStringLiteral("State")), QStringLiteral("12"));
  }

  // While stopped, the port stays the server's: another program's server
  // on it would answer the clients that reconnect, and refuse their logins.
  // (No client was on it: sockets that linger on a port after a close keep
  // it from others' picks, not from a listener that names the port.)
  void stoppedServerKeepsItsPort() {
    const quint16 port = server->port();
    server->stop();
    // Tried by naming the port, which is the case that a mere pause between two uses would not
    // prevent.
    QVERIFY(!otherServerListensOn(port));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }, 5000));
    // The port is held and yet refuses at once. A client thus sees a server that is down and does
    // not run into a timeout.
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);
    QString error;
    QVERIFY2(server->start(&error), qPrintable(error));
    QCOMPARE(server->port(), port);
    QVERIFY(loginA());
  }

  // What a client meets when the simulator is killed and started again on
  // the same port: a new telephone system whose client, call and leg IDs
  // count from the start, as a restarted telephony server's do; only the
  // unique IDs are new.
  void restartedOnTheSamePortCountsAnew() {
    // Logs in and lets the outside number ring at 201, in the same steps before and after the
    // restart. Equal steps are needed for the IDs to be comparable; the three IDs come back
    // through the pointers.
    auto ringAt201 = [this](QString *callId, QString *legId, QString *uniqueId) {
      if (!loginA()) return false;
      if (!server->call(kOutside, QStringLiteral("201"), callId).isEmpty()) return false;
      auto ringing = a->connection(12, 3);
      if (!ringing) return false;
      *legId = connField(*ringing, QStringLiteral("ID"));
      *uniqueId = connField(*ringing, QStringLiteral("UniqueID"));
      return true;
    };
    QString firstCall, firstLeg, firstUnique;
    QVERIFY(ringAt201(&firstCall, &firstLeg, &firstUnique));
    QVERIFY(!firstCall.isEmpty() && !firstLeg.isEmpty());
    QVERIFY(server->waitForLog(QRegularExpression(QStringLiteral("^conn c1 open"))));
    // Later calls of the first run take IDs the restarted one hands out again.
    QVERIFY(server->hangup(kOutside).isEmpty());
    // A second call moves the counters further on, so IDs that come out equal later can only have
    // been counted from the start again.
    QVERIFY(server->call(kOutside, QStringLiteral("201")).isEmpty());
    const quint16 port = server->port();

    // The client and the old server have to be gone before the new one is made, since it asks for
    // the same port.
    a.reset();
    server.reset();
    server = std::make_unique<TelSimServer>();
    QString error;
    QVERIFY2(server->loadScenario(fixture(), &error), qPrintable(error));
    ListenOptions o;
    // Names the port outright, unlike init(), which takes what it is given.
    o.plainPort = port;
    QVERIFY2(server->listen(o, &error), qPrintable(error));
    QCOMPARE(server->port(), port);

    QString secondCall, secondLeg, secondUnique;
    QVERIFY(ringAt201(&secondCall, &secondLeg, &secondUnique));
    // The same IDs for another call: a client that kept the old ones across the restart could
    // mistake one for the other.
    QCOMPARE(secondCall, firstCall);
    QCOMPARE(secondLeg, firstLeg);
    // What tells the calls apart across the restart is the unique ID.
    QVERIFY(!secondUnique.isEmpty() && secondUnique != firstUnique);
    // The log belongs to the new server, whose first client is c1 again.
    QVERIFY(server->waitForLog(QRegularExpression(QStringLiteral("^conn c1 open"))));
  }

  // The control port's stop drops every client and refuses new ones; its
  // start lets them in again, on the same port, with the telephone system
  // as it went on meanwhile.
  void controlPortStopAndStart() {
    QVERIFY(loginA());
    QVERIFY(loginB());
    const quint16 port = server->port();
    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, server->controlPort());
    QVERIFY(QTest::qWaitFor([&] { return control.state() == QAbstractSocket::ConnectedState; }, 5000));
    QByteArray got;
    // Searches everything received so far, not only the answer to this line. A text that has come
    // before would therefore match at once, which is why the second start below waits for "ok
    // listening" twice in a row and not once.
    auto say = [&](const QByteArray &line, const QByteArray &answer) {
      control.write(line + "\n");
      return QTest::qWaitFor(
          [&] {
            got += control.readAll();
            return got.contains(answer);
          },
          5000);
    };
    QVERIFY2(say("stop", "ok stopped"), got.constData());
    QVERIFY(a->waitClosed());
    QVERIFY(b->waitClosed());
    // The control connection is still open and is not among the clients counted here.
    QCOMPARE(server->clientCount(), 0);
    QVERIFY(!server->isListening());
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }, 5000));
    // The control port stays: the telephone system goes on while stopped.
    QVERIFY2(say("dnd 203 on", "ok\n"), got.constData());

    QVERIFY2(say("start", "ok listening"), got.constData());
    QVERIFY(server->isListening());
    QCOMPARE(server->port(), port);
    QVERIFY(loginA());
    QVERIFY(loginB());
    QCOMPARE(server->loggedInCount(), 2);
    // Set while the server was stopped, and still there after the start.
    QCOMPARE(server->device(QStringLiteral("203")).value(QStringLiteral("DNDState")).toString(), QStringLiteral("1"));
    // A second start while listening changes nothing.
    QVERIFY2(say("start", "ok listening\nok listening"), got.constData());
    // Both clients are still logged in, so the second start has not dropped them.
    QCOMPARE(server->loggedInCount(), 2);
  }

  // The encrypted port is served without a plain one beside it, and a client that does not speak
  // TLS gets nothing out of it.
  void tls() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TestCertificate cert = makeTestCertificate(dir.path());
    // The rest depends on this certificate: it is what the server presents and what the client is
    // told to trust.
    ORVALLE_REQUIRE_SERVICE(cert.ok(), QStringLiteral("a test certificate from openssl (package openssl): ") + cert.error);
    TelSimServer secure;
    QVERIFY(secure.loadScenario(fixture()));
    QString error;
    QVERIFY2(secure.listenTls(cert.certFile, cert.keyFile, 0, &error), qPrintable(error));
    QCOMPARE(secure.port(), quint16(0));  // no plain listener
    RawClient c;
    // Passing the certificate is what makes RawClient use TLS; the plain client below leaves it
    // out.
    QVERIFY(c.connectTo(secure.tlsPort(), cert.certificate));
    auto result = c.login(QStringLiteral("reception"), QStringLiteral("secret"), QStringLiteral("201"));
    QVERIFY(result);
    QCOMPARE(result->root().childText(QStringLiteral("Result")), QStringLiteral("OK"));
    QVERIFY(secure.waitForLog(QRegularExpression(QStringLiteral("^conn c\\d+ open .* tls$"))));

    // A plain client on the TLS port gets nothing and is dropped.
    RawClient plain;
    // Succeeds all the same, because the TCP connection is made before the TLS handshake begins.
    QVERIFY(plain.connectTo(secure.tlsPort()));
    // The bytes of a plain packet are no valid start of a handshake, so the server has to close
    // the connection instead of answering.
    plain.request(QStringLiteral("Ping"));
    QVERIFY(plain.waitClosed(10000));
    QVERIFY(plain.received.isEmpty());
  }

  // The chat file server against hostile clients: idle connections are
  // capped and closed, its log is bounded and cannot be forged, and a
  // method it does not serve is answered as such.
  void fileServerUnderHostileClients() {
    QTemporaryDir folder;
    QFile photo(folder.filePath(QStringLiteral("maya.png")));
    QVERIFY(photo.open(QIODevice::WriteOnly));
    photo.write("png");
    photo.close();
    TelSim::ChatFileServer files(folder.path());
    QVERIFY(files.listen(0));
    const quint16 port = files.port();
    // Requests from a thread of their own: the server runs on this one.
    auto fetch = [port](const QList<QByteArray> &requests) {
      // Holds one entry for each request in the same order, which lets the callers pick them by
      // index.
      QList<QByteArray> answers;
      // The thread uses the local variables by reference. That works because fetch() does not
      // return before the thread has finished.
      QThread *t = QThread::create([&] {
        for (const QByteArray &r : requests) {
          QTcpSocket s;
          s.connectToHost(QHostAddress::LocalHost, port);
          if (!s.waitForConnected(5000)) {
            // A failed connection counts as an empty answer, so the ones after it keep their
            // places.
            answers << QByteArray();
            continue;
          }
          s.write(r);
          QByteArray a;
          while (s.waitForReadyRead(5000)) a += s.readAll();
          answers << a;
        }
      });
      // Keeps this thread's events going while the other one blocks, as the server could not
      // answer otherwise. The connection to quit is made before the start, so the end of a quick
      // thread is not missed.
      QEventLoop loop;
      QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit);
      t->start();
      loop.exec();
      t->wait();
      delete t;
      return answers;
    };

    // Idle connections: at most the cap stays open, and not for long.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // 36 more than the cap, and none of them sends a byte.
    for (int i = 0; i < TelSim::ChatFileServer::MaxConnections + 36; ++i) {
      idle.push_back(std::make_unique<QTcpSocket>());
      idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // Waits until each attempt is decided. Being closed again already is as good as being
    // connected, since those over the cap may be turned away.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(idle.begin(), idle.end(),
                                         [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState ||
                                                                    s->state() == QAbstractSocket::UnconnectedState; }),
                             10000);
    QTRY_VERIFY(files.openConnections() > 0);
    QVERIFY(files.openConnections() <= TelSim::ChatFileServer::MaxConnections);
    // The sockets here are kept open, so reaching 0 must be the server's doing.
    QTRY_COMPARE_WITH_TIMEOUT(files.openConnections(), 0, 20000);
    idle.clear();
    // After the crowd is gone, an ordinary request has to be served again.
    QVERIFY(fetch({"GET /files/maya.png HTTP/1.1\r\nHost: x\r\n\r\n"}).value(0).startsWith("HTTP/1.1 200 OK"));

    // A name with a newline and a method the server does not serve.
    const QList<QByteArray> answers = fetch({"GET /files/x%0afiles%20GET%20maya.png%20200 HTTP/1.1\r\n\r\n",
                                             "POST /files/maya.png HTTP/1.1\r\nContent-Length: 0\r\n\r\n"});
    // The %0a is a newline once decoded, and no file has such a name.
    QVERIFY(answers.value(0).startsWith("HTTP/1.1 404 Not Found"));
    QVERIFY2(answers.value(1).startsWith("HTTP/1.1 405 Method Not Allowed"), answers.value(1).constData());
    for (const QString &line : files.log()) QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
    // Exactly one: the real request further up. The crafted name would read like a second such
    // line if its newline and spaces were written out in the log.
    QCOMPARE(files.log().filter(QStringLiteral("files GET maya.png 200")).size(), 1);
    // The name is logged in its encoded form, so the newline shows as %0A and the entry stays one
    // line.
    QVERIFY2(files.log().contains(QStringLiteral("files GET x%0Afiles%20GET%20maya.png%20200 404 bytes=0")), qPrintable(files.log().join(QLatin1Char('\n'))));

    // Many requests: the last ones are kept.
    const QList<QByteArray> many(TelSim::ChatFileServer::MaxLogLines + 200, "GET /files/none HTTP/1.1\r\n\r\n");
    fetch(many);
    // 200 more requests were made than the log has room for, so the early lines must have been
    // given up.
    QCOMPARE(files.log().size(), TelSim::ChatFileServer::MaxLogLines);
    QCOMPARE(files.log().last(), QStringLiteral("files GET none 404 bytes=0"));
  }

  // TelSimThread lets a test use blocking sockets. The server does its work on another thread, and
  // the calls made here through sim have to be fit for that.
  void serverOnItsOwnThread() {
    TelSimThread sim(fixture());
    QVERIFY2(sim.ok(), qPrintable(sim.error()));
    QVERIFY(sim->thread() != QThread::currentThread());
    // Blocking socket calls on this thread: no event loop runs here.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, sim->port());
    QVERIFY(s.waitForConnected(5000));
    // Put together by hand, because the waits of RawClient run an event loop and this test is
    // meant to do without one.
    Packet login;
    login.root().setAttribute(QStringLiteral("Type"), QStringLiteral("Login"));
    login.root().add(QStringLiteral("Mode"), QStringLiteral("2"));
    login.root().add(QStringLiteral("User"), QStringLiteral("reception"));
    login.root().add(QStringLiteral("Password"), QStringLiteral("secret"));
    login.root().add(QStringLiteral("Extension"), QStringLiteral("201"));
    s.write(RawClient::frame(login.toXml()));
    QVERIFY(s.waitForBytesWritten(5000));
    // Shows that the login went through without reading a single byte of the answer.
    QVERIFY(sim->waitForLog(QStringLiteral("evt SyncComplete")));
    QCOMPARE(sim->loggedInCount(), 1);
    QCOMPARE(sim->call(kOutside, QStringLiteral("201")), QString());
    // The IDs of legs are a C and a number, so the pattern leaves the number open and fixes the
    // rest of the line.
    QVERIFY(sim->waitForLog(QRegularExpression(QStringLiteral("^evt ConnectionEvent 201 id=C\\d+ state=12 event=3 other=01632960100"))));
    QCOMPARE(sim->liveLegs(QStringLiteral("201")).size(), 1);
    // Collects raw bytes and looks for the name of the event in them, without taking the frames
    // apart. The login's answers come first on the same socket, so several reads may be needed.
    QByteArray bytes;
    while (!bytes.contains("ConnectionEvent") && s.waitForReadyRead(5000)) bytes += s.readAll();
    QVERIFY(bytes.contains("ConnectionEvent"));
  }
};

// Runs on a QCoreApplication, so the tests need an event loop but no display.
QTEST_GUILESS_MAIN(TestTelSim)
#include "test_telsim.moc"
