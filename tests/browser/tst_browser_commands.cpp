// The bridge's commands and events on one client, without sockets: each
// packet that would go out is recorded.
#include <QtTest>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/SettingsKeys.h"
#include "browser/WSConnection.h"
#include "platform/UserDefaults.h"

namespace {

// Holds what the bridge reads and what it asks for. The lambdas in makeClient() share it by
// shared_ptr, so it lives as long as a client that may still call them, and a test can change
// local, live or defaults between two commands.
struct Fakes {
  QMutex mutex;
  DevicePtr local;
  QList<ConnectionPtr> live;
  QStringList calls;     // "short name|number"
  QStringList controls;  // "op|connection id"
  // Calls and controls add to the same list, so an index counts requests of both kinds together. A
  // test may run one handler more than once, to play a late notice followed by the final answer.
  QList<OutcomeHandler> outcomes;  // of the requests made, in order
  MemoryUserDefaults defaults;
};

// A contact look-up caught by the starter set in init(). The delegate is a plain pointer that this
// struct does not own, so a search can only be answered while its delegate still exists.
struct Search {
  QString text, id;
  ContactsReturnedDelegate *delegate;
};

// The ID is derived from the short name ("201" gives "D201"). The state is the raw number that
// deviceEvents() expects to see translated, such as 6 to ONHOOK.
DevicePtr device(const QString &shortName, const QString &name, int state) {
  DevicePtr d = Device::New();
  d->setID("D" + shortName);
  d->setShortName(shortName);
  d->setName(name);
  d->setState(state);
  return d;
}

ContactPtr contact(const QString &tel, const QString &name) {
  ContactPtr c = Contact::New();
  c->setTelephoneNumberOne(tel);
  c->setContactStr(name);
  return c;
}

// The call gets its own ID, "K" plus the connection's, so a packet shows which of the two was
// used: "C7" gives "KC7". The start is fixed and in UTC, so the expected text does not depend on
// the clock or time zone of the machine. Tests pass state 12 with event 3 for a ringing call,
// event 1 for a later change, and state 0 with event 2 for its end.
ConnectionPtr connection(const QString &id, int state, int event, const QString &direction, const ContactPtr &caller,
                         const ContactPtr &called) {
  ConnectionPtr c = Connection::New();
  c->setID(id);
  c->setState(state);
  c->setEvent(event);
  ConnectionCallPtr call = ConnectionCall::New();
  call->setID("K" + id);
  call->setDirection(direction);
  call->setCallerContact(caller);
  call->setCalledContact(called);
  call->setStart(QDateTime(QDate(2021, 2, 3), QTime(14, 5, 9), Qt::UTC));
  call->setMissed("0");
  c->setmCall(call);
  return c;
}

// Nothing is escaped here: a rid or extra with XML special characters must come escaped, or the
// packet is not well formed. The three values go in with one arg() call, so a "%1" inside one of
// them is not replaced in turn.
QString cmd(const QString &command, const QString &extra = {}, const QString &rid = "r1") {
  return QStringLiteral("<Packet RequestId=\"%1\"><Command>%2</Command>%3</Packet>").arg(rid, command, extra);
}

}  // namespace

// Lets QList<RequestOutcome> be a column of commandOutcomeReply_data(). The macro must stand
// outside any namespace and before the type is first used that way.
Q_DECLARE_METATYPE(RequestOutcome)

class TestBrowserCommands : public QObject {
  Q_OBJECT
  std::shared_ptr<Fakes> fakes;
  // Packets of the main client, in the order sent. The client's sink writes through a pointer to
  // this list, so the list is declared before the client and is destroyed after it.
  QStringList sent;
  QList<Search> searches;
  std::unique_ptr<WSConnection> client;

  // The list behind out must outlive the client returned. Clients made in one test share the same
  // fakes, so their requests end up in the same lists.
  std::unique_ptr<WSConnection> makeClient(QStringList *out) {
    BridgeSessionAccess a;
    auto f = fakes;
    a.localDevice = [f] {
      QMutexLocker lock(&f->mutex);
      return f->local;
    };
    // Asked when it is needed, not once at construction: inboundConnectionEvent() adds a call
    // after login and still sees it reported.
    a.liveConnections = [f] {
      QMutexLocker lock(&f->mutex);
      return f->live;
    };
    // Keeps the handler without running it, so the request stays open until a test answers it.
    // That is why makecall() can expect no packet at all after a valid command.
    a.makeCall = [f](const DevicePtr &d, const QString &n, OutcomeHandler done) {
      QMutexLocker lock(&f->mutex);
      f->calls << d->ShortName() + "|" + n;
      f->outcomes << done;
    };
    // Notes the connection's own ID, not the "201:C1" form that a page sends, so a test sees that
    // the bridge translated one into the other.
    a.control = [f](const ConnectionPtr &c, const QString &op, OutcomeHandler done) {
      QMutexLocker lock(&f->mutex);
      f->controls << op + "|" + c->ID();
      f->outcomes << done;
    };
    a.defaults = [f] { return &f->defaults; };
    // The sink appends at once, on the caller's stack, so tests can check the list right after
    // wsCallBack() without waiting for an event loop.
    return std::make_unique<WSConnection>("C1", [out](const QString &p) { *out << p; }, a);
  }

  // Throws the login reply away, so packet counts in a test start from zero. loginState() and
  // replies() do not use it, because there the reply itself is checked.
  void login() {
    client->wsCallBack(cmd("login"));
    sent.clear();
  }
  // The index counts from the last time searches was emptied. The search's own id goes back with
  // the answer, since an answer under another id names nobody. The entry is copied first, so it
  // stays valid if the answer starts a new search and the list grows.
  void answerSearch(int index, const ContactList &contacts) {
    const Search s = searches.at(index);
    s.delegate->HandleReturnedGeneralContacts(contacts, s.id, "Shared Address Book", "00000000-0000-0000-0000-000000000000");
  }
  // An integration instance's answer.
  void answerSearchFrom(int index, const QString &instance, const ContactList &contacts) {
    // The instance serves as both name and identifier of the source, so answers under "crm-1"
    // count as a different source from those of answerSearch().
    const Search s = searches.at(index);
    s.delegate->HandleReturnedGeneralContacts(contacts, s.id, instance, instance);
  }

private slots:
  // Runs before each test function and again for each data row. The connection table and the
  // search starter are static and would carry calls or a dead pointer from one row into the next,
  // so both are set afresh here. The fakes must exist before makeClient(), which copies the
  // pointer to them.
  void init() {
    fakes = std::make_shared<Fakes>();
    fakes->local = device("201", "Ann Archer", 6);
    sent.clear();
    searches.clear();
    BridgeConnectionTable::Clear();
    // Look-ups are only noted and never answer by themselves; a test decides when an answer comes,
    // from which source, or that none comes.
    IntegrationsFromContact::SetSearchStarterForTesting(
        [this](const QString &t, const QString &, const QString &id, ContactsReturnedDelegate *d) {
          searches << Search{t, id, d};
        });
    client = makeClient(&sent);
  }
  // The client goes first, while the starter is still in place. The empty starter then drops the
  // lambda that holds this, which must not be called after the test object is gone.
  void cleanup() {
    client.reset();
    IntegrationsFromContact::SetSearchStarterForTesting({});
  }

  // A row gives the commands in order, the number of packets sent in total, and whether the last
  // one is a DEVICE event. Command names and entity names are matched without regard to case.
  void loginState_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("replies");
    QTest::addColumn<bool>("monitoring");
    QTest::newRow("LOGIN upper case") << QStringList{cmd("LOGIN")} << 1 << false;
    QTest::newRow("Login twice") << QStringList{cmd("Login"), cmd("login")} << 2 << false;
    // Of the three commands only the login is answered, hence 1. The two pings stay silent both
    // before and after the login.
    QTest::newRow("ping never answered") << QStringList{cmd("ping"), cmd("login"), cmd("PING")} << 1 << false;
    QTest::newRow("monitor before login") << QStringList{cmd("monitor", "<Entity>DEVICE</Entity>")} << 0 << false;
    QTest::newRow("monitor after login")
        << QStringList{cmd("login"), cmd("monitor", "<Entity>device</Entity>")} << 2 << true;
    // The two replies are those to login and requestresource; the monitor command then brings
    // nothing. So requestresource puts the client back to not logged in, and a page must log in
    // again before it can monitor.
    QTest::newRow("monitor after requestresource")
        << QStringList{cmd("login"), cmd("requestresource"), cmd("monitor", "<Entity>DEVICE</Entity>")} << 2 << false;
    QTest::newRow("getlocation before login") << QStringList{cmd("getlocation")} << 0 << false;
    QTest::newRow("unknown command") << QStringList{cmd("login"), cmd("reboot")} << 1 << false;
    QTest::newRow("no command") << QStringList{"<Packet RequestId=\"1\"><Other/></Packet>"} << 0 << false;
    QTest::newRow("not well formed") << QStringList{"<Packet><Command>login</Packet>"} << 0 << false;
    // If the entity were expanded, the command would read "login" and bring one reply. Zero
    // replies shows that the packet is dropped as a whole.
    QTest::newRow("a DTD is refused")
        << QStringList{"<Packet><!DOCTYPE x [<!ENTITY e \"login\">]><Command>&e;</Command></Packet>"} << 0 << false;
  }
  void loginState() {
    QFETCH(QStringList, commands);
    QFETCH(int, replies);
    QFETCH(bool, monitoring);
    for (const QString &c : commands) client->wsCallBack(c);
    QCOMPARE(sent.size(), replies);
    // Looks at the last packet only. The device starts in state 6, so a monitor command that is
    // accepted sends that state at once, with no change needed.
    const bool deviceEvent = !sent.isEmpty() && sent.last().contains("DEVICE_Monitor");
    QCOMPARE(deviceEvent, monitoring);
  }

  // The request identifier comes back twice, as an attribute and as an element, and must be
  // escaped in both. Words such as #SESSIONID are sent literally. Neither command needs an earlier
  // login.
  void replies_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::newRow("requestresource")
        << cmd("requestresource", {}, "q&<\"7")
        << "<Packet RequestId=\"q&amp;&lt;&quot;7\"><SessionId>#SESSIONID</SessionId><Version>2.6</Version><Count>1</Count>"
           "<RequestId>q&amp;&lt;&quot;7</RequestId><Result>SUCCESS</Result></Packet>";
    QTest::newRow("login")
        << cmd("login", {}, "42")
        << "<Packet RequestId=\"42\"><SessionId>#SESSIONID</SessionId><UserId>#USERID</UserId><UserShortName>#SHORTNAME</UserShortName>"
           "<UserName>#USERNAME</UserName><PolicyId>#POLICYID</PolicyId><RequestId>42</RequestId>"
           "<Result>SUCCESS</Result></Packet>";
  }
  void replies() {
    QFETCH(QString, command);
    QFETCH(QString, reply);
    // cmd() put the identifier in raw, which would not parse, so it is swapped for its escaped
    // form here. The login row does not contain the text and passes unchanged.
    client->wsCallBack(QString(command).replace("q&<\"7", "q&amp;&lt;&quot;7"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0], reply);
    // The text parses back to the request identifier as sent.
    const auto parsed = Packet::Parse(sent[0].toUtf8());
    QVERIFY(parsed);
    const QString rid = parsed->FindElementByName("RequestId")->text;
    QCOMPARE(rid, QTest::currentDataTag() == QLatin1String("login") ? QString("42") : QString("q&<\"7"));
  }

  // An empty expected text means that only the order of the elements and a few chosen values are
  // compared, not the whole reply.
  void location_data() {
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("expected");
    QTest::newRow("London")
        << "44" << "1"
        << "<Packet RequestId=\"r1\"><Location><LocalArea>20</LocalArea><Area><ID Type=\"Number\">1</ID><CountryId Type=\"Number\">44</CountryId>"
           "<Code>20</Code><Name>London</Name><LocalName>London</LocalName><TimeZoneId Type=\"Number\">1</TimeZoneId>"
           "<Mobile>False</Mobile><NonGeographic>False</NonGeographic><RemainderMin Type=\"Number\">8</RemainderMin>"
           "<RemainderMax Type=\"Number\">8</RemainderMax><Latitude Type=\"Number\">51.5074</Latitude>"
           "<Longitude Type=\"Number\">-0.1278</Longitude></Area><Country><ID Type=\"Number\">44</ID><Code>GB</Code>"
           "<Name>United Kingdom</Name><Duplicate>False</Duplicate><LocalName>United Kingdom</LocalName>"
           "<TimeZoneId Type=\"Number\">1</TimeZoneId><InternationalAccess>00</InternationalAccess><StdAccess>0</StdAccess>"
           "<Format>C (SA) NNNN NNNN</Format><CountryCode>44</CountryCode><LanguageCode>en</LanguageCode></Country>"
           "</Location><TimeZone><ID Type=\"Number\">1</ID><Code>GMT</Code><Name>Europe/London</Name>"
           "<GmtOffset Type=\"Number\">0</GmtOffset></TimeZone><RequestId>r1</RequestId><Result>SUCCESS</Result></Packet>";
    // Germany has no format: the default; Berlin has no remainders: the country's.
    QTest::newRow("Berlin") << "49" << "5" << "";
    // Identifiers that match nothing still bring a full reply with SUCCESS, holding the same four
    // parts and the default format, so a page does not have to cope with missing elements.
    QTest::newRow("unknown ids") << "999" << "999" << "";
  }
  void location() {
    QFETCH(QString, country);
    QFETCH(QString, area);
    QFETCH(QString, expected);
    // The location comes from the settings and not from the command, which carries no arguments.
    fakes->defaults.setString(SettingsKey::LocCountryID, country);
    fakes->defaults.setString(SettingsKey::LocAreaID, area);
    login();
    client->wsCallBack(cmd("getlocation"));
    QCOMPARE(sent.size(), 1);
    if (!expected.isEmpty()) QCOMPARE(sent[0], expected);
    const auto p = Packet::Parse(sent[0].toUtf8());
    QVERIFY(p);
    QStringList order;
    for (const PacketNode &n : p->root().children) order << n.name;
    QCOMPARE(order, QStringList({"Location", "TimeZone", "RequestId", "Result"}));
    if (QTest::currentDataTag() == QLatin1String("Berlin")) {
      QCOMPARE(*p->ReadValueFromNodeAtPath({"Location", "Country", "Format"}), QString("C (SA) NNN N"));
      QCOMPARE(*p->ReadValueFromNodeAtPath({"Location", "Area", "RemainderMin"}), QString("3"));
      QCOMPARE(*p->ReadValueFromNodeAtPath({"Location", "Area", "RemainderMax"}), QString("9"));
    }
    if (QTest::currentDataTag() == QLatin1String("unknown ids"))
      QCOMPARE(*p->ReadValueFromNodeAtPath({"Location", "Country", "Format"}), QString("C (SA) NNN N"));
  }

  void deviceEvents_data() {
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QStringList>("sentStates");
    QTest::newRow("on hook, again") << QList<int>{6, 6} << QStringList{"ONHOOK"};
    // Traced: 6 sends ONHOOK; 7 sends nothing and leaves the last sent state as it was; the second
    // 6 is therefore a repeat and is dropped; 3 sends OFFHOOK. Four changes give two events.
    QTest::newRow("offline and back") << QList<int>{6, 7, 6, 3} << QStringList{"ONHOOK", "OFFHOOK"};
    // State 0 sends nothing, either as the first state or after another one, so only the 1 in the
    // middle shows.
    QTest::newRow("state 0 never") << QList<int>{0, 1, 0} << QStringList{"RINGING"};
    QTest::newRow("unknown state") << QList<int>{42} << QStringList{"UNKNOWN"};
    QTest::newRow("not monitored") << QList<int>{8} << QStringList{"NOTMONITORED"};
  }
  void deviceEvents() {
    QFETCH(QList<int>, states);
    QFETCH(QStringList, sentStates);
    // init() left the device in state 6, which the monitor command would report at once as an
    // extra first event. State 0 is never sent, so the list starts empty.
    fakes->local->setState(0);
    login();
    client->wsCallBack(cmd("monitor", "<Entity>DEVICE</Entity>"));
    for (int s : states) {
      // The same device object is changed and posted again, so the bridge has to remember the
      // state it last sent; comparing the object with itself would show no change.
      fakes->local->setState(s);
      BackgroundHandler::SharedHandler()->PostDeviceChanged(fakes->local, true);
    }
    // A colleague's device never counts.
    BackgroundHandler::SharedHandler()->PostDeviceChanged(device("202", "Bea", 1), false);
    QStringList got;
    for (const QString &p : sent) got << *Packet::Parse(p.toUtf8())->ReadValueFromNodeAtPath({"Values", "State"});
    QCOMPARE(got, sentStates);
    if (!sent.isEmpty())
      QCOMPARE(sent[0], QStringLiteral("<Packet Type=\"Event\"><EntityName>DEVICE</EntityName><MonitorId>DEVICE_Monitor"
                                       "</MonitorId><Event>UPDATE</Event><Id>10000000-1000-1000-1000-100000000a01</Id>"
                                       "<Values><State>%1</State></Values></Packet>")
                            .arg(sentStates[0]));
    // Monitoring again does not repeat the last state.
    client->wsCallBack(cmd("monitor", "<Entity>DEVICE</Entity>"));
    // got was filled before the second monitor command, so a repeated state would make sent one
    // longer than got.
    QCOMPARE(got.size(), sent.size());
  }

  // The call exists before monitoring starts, so its event must come from the monitor command
  // itself, without a change being posted.
  void inboundConnectionEvent() {
    login();
    fakes->live << connection("C7", 12, 3, "I", contact("01632960123", "Zoë <&> Quinn"), contact("201", "Ann Archer"));
    client->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    QCOMPARE(sent.size(), 1);
    // The Id joins the local device's short name and the connection's ID, 201 and C7. Connection
    // and ConnectionId both carry the call's ID, KC7. State 12 becomes RINGING, and the caller's
    // name is escaped in both places where it appears.
    QCOMPARE(sent[0],
             QStringLiteral(
                 "<Packet Type=\"Event\"><Event>CHANGED</Event><EntityName>CONNECTION</EntityName>"
                 "<MonitorId>CONNECTION_Monitor</MonitorId><Id>201:C7</Id><Values><Id>201:C7</Id>"
                 "<Connection>KC7</Connection><ConnectionId>KC7</ConnectionId><Direction>I</Direction>"
                 "<CallerTel>01632960123</CallerTel><CalledTel>201</CalledTel><CalledName>Ann Archer</CalledName>"
                 "<State>RINGING</State><Device>201</Device><Entity>CONNECTION</Entity><Call><CallerContact>"
                 "<Tel>01632960123</Tel><Name>Zoë &lt;&amp;&gt; Quinn</Name><DisplayTel>01632960123</DisplayTel>"
                 "<DisplayName>Zoë &lt;&amp;&gt; Quinn</DisplayName></CallerContact><CalledContact><Tel>201</Tel>"
                 "<Name>Ann Archer</Name><DisplayTel>201</DisplayTel><DisplayName>Ann Archer</DisplayName>"
                 "</CalledContact></Call><Start Type=\"Date\">2021/02/03 14:05:09</Start><Missed>0</Missed>"
                 "</Values></Packet>"));
    QCOMPARE(*Packet::Parse(sent[0].toUtf8())->ReadValueFromNodeAtPath({"Values", "Call", "CallerContact", "Name"}),
             QString::fromUtf8("Zoë <&> Quinn"));
    // Reporting a call also enters it in the table under the Id the page was given. Later hold or
    // hangup commands find the connection through that entry.
    QVERIFY(BridgeConnectionTable::Find("201:C7"));
    // The look-up was of the caller's number.
    QCOMPARE(searches.size(), 1);
    QCOMPARE(searches[0].text, QString("01632960123"));
  }

  void directionAndStates_data() {
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("callerTel");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("wantDirection");
    QTest::addColumn<QString>("wantState");
    QTest::addColumn<QString>("wantCallerName");
    // With no direction given, it follows from the caller: 201 is the local device's short name,
    // so the call is outbound ("O"). Any other caller makes it inbound ("I"), as in the next row.
    QTest::newRow("no direction, caller is us") << "" << "201" << 3 << "O" << "DIALING" << "Ann Archer";
    QTest::newRow("no direction, caller outside") << "" << "01632960123" << 8 << "I" << "HELDXFER" << "Outside";
    QTest::newRow("outbound") << "O" << "201" << 11 << "O" << "RINGBACK" << "Ann Archer";
    // The state just above 12, the highest number these tests expect to have a name, must become
    // UNKNOWN like a far higher one.
    QTest::newRow("state 13") << "I" << "01632960123" << 13 << "I" << "UNKNOWN" << "Outside";
    QTest::newRow("state 99") << "I" << "01632960123" << 99 << "I" << "UNKNOWN" << "Outside";
  }
  void directionAndStates() {
    QFETCH(QString, direction);
    QFETCH(QString, callerTel);
    QFETCH(int, state);
    QFETCH(QString, wantDirection);
    QFETCH(QString, wantState);
    QFETCH(QString, wantCallerName);
    login();
    client->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    const bool out = callerTel == "201";
    // The names differ from the device's own on purpose. For an outbound call the event must show
    // "Ann Archer" from the local device and not "Server name for 201".
    const ContactPtr caller = contact(callerTel, out ? "Server name for 201" : "Outside");
    const ContactPtr called = contact(out ? "01632960999" : "201", out ? "Dialled" : "Ann");
    BackgroundHandler::SharedHandler()->PostConnectionChanged(connection("C1", state, 1, direction, caller, called));
    QCOMPARE(sent.size(), 1);
    const auto p = Packet::Parse(sent[0].toUtf8());
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "Direction"}), wantDirection);
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "State"}), wantState);
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "Call", "CallerContact", "Name"}), wantCallerName);
    // On an outbound call the other party is the called one, so its number and name must come from
    // the called contact.
    if (wantDirection == "O") {
      QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "CalledTel"}), QString("01632960999"));
      QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "Call", "CalledContact", "DisplayName"}), QString("Dialled"));
    }
  }

  void removalAndControl() {
    login();
    client->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    auto hub = BackgroundHandler::SharedHandler();
    hub->PostConnectionChanged(connection("C1", 2, 1, "I", contact("01632960101", "X"), contact("201", "Ann")));
    // The mixed case checks that the operation is passed on in lower case: "UNHOLD" is noted as
    // "unhold".
    for (const char *op : {"hold", "UNHOLD", "answer", "hangup"}) client->wsCallBack(cmd(op, "<Id>201:C1</Id>"));
    // An Id that is not in the table, and a command with no Id at all, are both dropped without a
    // request, so the count stays at four.
    client->wsCallBack(cmd("hold", "<Id>201:C2</Id>"));
    client->wsCallBack(cmd("hold"));
    QCOMPARE(fakes->controls, QStringList({"hold|C1", "unhold|C1", "answer|C1", "hangup|C1"}));
    // State 0 with event 2 ends the call. The packet then carries the Id alone, with no Values,
    // and the call leaves the table, so the hold that follows finds nothing.
    hub->PostConnectionChanged(connection("C1", 0, 2, "I", contact("01632960101", "X"), contact("201", "Ann")));
    QCOMPARE(sent.last(), QStringLiteral("<Packet Type=\"Event\"><Event>ENDED</Event><EntityName>CONNECTION</EntityName>"
                                         "<MonitorId>CONNECTION_Monitor</MonitorId><Id>201:C1</Id></Packet>"));
    client->wsCallBack(cmd("hold", "<Id>201:C1</Id>"));
    QCOMPARE(fakes->controls.size(), 4);
    hub->PostConnectionChanged(connection("C3", 2, 1, "I", contact("01632960101", "X"), contact("201", "Ann")));
    // C1 has already left the table, so the one entry is C3.
    QCOMPARE(BridgeConnectionTable::Count(), 1);
    hub->PostConnectionsCleared();
    QCOMPARE(BridgeConnectionTable::Count(), 0);
    // A client that is not logged in controls nothing.
    QStringList other;
    auto second = makeClient(&other);
    // The first client is monitoring, so this call does enter the table. The hold by the second
    // client is thus dropped for want of a login and not because the Id is unknown.
    hub->PostConnectionChanged(connection("C4", 2, 1, "I", contact("01632960101", "X"), contact("201", "Ann")));
    second->wsCallBack(cmd("hold", "<Id>201:C4</Id>"));
    QCOMPARE(fakes->controls.size(), 4);
    QVERIFY(other.isEmpty());
  }

  void makecall_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("dialled");  // "" = refused
    QTest::newRow("digits") << "<Destination>01632960123</Destination>" << "01632960123";
    // Spaces, brackets and hyphens are taken out and a leading plus is kept, so " +44 (20)
    // 7946-0018 " is dialled as "+442079460018".
    QTest::newRow("separators dropped") << "<Destination> +44 (20) 7946-0018 </Destination>" << "+442079460018";
    QTest::newRow("star and hash") << "<Destination>*21#</Destination>" << "*21#";
    // A character that cannot be dialled refuses the whole number. Leaving the letters out would
    // dial 0800, a different number from the one asked for.
    QTest::newRow("letters") << "<Destination>0800-FLOWERS</Destination>" << "";
    QTest::newRow("a plus inside") << "<Destination>44+20</Destination>" << "";
    QTest::newRow("two plus signs") << "<Destination>++44</Destination>" << "";
    QTest::newRow("a URL") << "<Destination>sip:201@evil</Destination>" << "";
    // The reference is parsed into a real line feed, which is refused and not dropped as a space
    // would be.
    QTest::newRow("a line break") << "<Destination>201&#10;MakeCall</Destination>" << "";
    QTest::newRow("empty") << "<Destination></Destination>" << "";
    QTest::newRow("missing") << "" << "";
  }
  void makecall() {
    QFETCH(QString, destination);
    QFETCH(QString, dialled);
    login();
    client->wsCallBack(cmd("makecall", destination));
    QCOMPARE(fakes->calls, dialled.isEmpty() ? QStringList() : QStringList{"201|" + dialled});
    // An accepted number is also looked up among the contacts; a refused one starts neither a call
    // nor a look-up.
    QCOMPARE(searches.size(), dialled.isEmpty() ? 0 : 1);
    QVERIFY(sent.isEmpty());
    // Without a local device there is no call.
    fakes->local.reset();
    client->wsCallBack(cmd("makecall", "<Destination>201</Destination>"));
    // The count is the same as before the local device was taken away, so the second command,
    // though its number is valid, made no call.
    QCOMPARE(fakes->calls.size(), dialled.isEmpty() ? 0 : 1);
  }

  // What a page is told of a command by what became of its request: nothing
  // when done or while overdue (its change shows in the events), FAILURE
  // with why when not done (refused, or never sent), and UNCONFIRMED for one
  // given up by the bound of overdue answers, or whose connection was lost
  // before the answer, which went out and may still be carried out (a page
  // told FAILURE dials, holds or hangs up again).
  void commandOutcomeReply_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<RequestOutcome>>("outcomes");
    QTest::addColumn<QString>("result");  // "" = no reply
    QTest::addColumn<QString>("reason");
    const RequestOutcome late = RequestOutcome::overdue(RequestReasons::NotConfirmed);
    const RequestOutcome givenUp = RequestOutcome::noAnswer(RequestReasons::NoAnswerInTime);
    // The reason carried by an outcome without an answer is not passed on: both this one and
    // givenUp reach the page as NotConfirmed. The reasons of refused and notSent are sent as they
    // are.
    const RequestOutcome lost = RequestOutcome::noAnswer(RequestReasons::ConnectionLost);
    const RequestOutcome refused = RequestOutcome::refused(QStringLiteral("Number barred"), nullptr);
    const RequestOutcome done = RequestOutcome::done(nullptr);
    const RequestOutcome notSent = RequestOutcome::notSent(RequestReasons::NotLoggedIn);
    // clang-format off
    for (const char *command : {"makecall", "hold"}) {
      // Both commands are tried because their requests leave by different ways, makeCall and
      // control, and must still be reported alike.
      const QString c = QString::fromLatin1(command);
      QTest::newRow(qPrintable(c + ", done")) << c << QList{done} << "" << "";
      QTest::newRow(qPrintable(c + ", answered late, done")) << c << QList{late, done} << "" << "";
      QTest::newRow(qPrintable(c + ", refused")) << c << QList{refused} << "FAILURE" << "Number barred";
      QTest::newRow(qPrintable(c + ", late, then the connection lost")) << c << QList{late, lost} << "UNCONFIRMED" << RequestReasons::NotConfirmed;
      QTest::newRow(qPrintable(c + ", the connection lost before the answer")) << c << QList{lost} << "UNCONFIRMED" << RequestReasons::NotConfirmed;
      QTest::newRow(qPrintable(c + ", not sent")) << c << QList{notSent} << "FAILURE" << RequestReasons::NotLoggedIn;
      QTest::newRow(qPrintable(c + ", late, given up by the bound")) << c << QList{late, givenUp} << "UNCONFIRMED" << RequestReasons::NotConfirmed;
    }
    // clang-format on
  }
  void commandOutcomeReply() {
    QFETCH(QString, command);
    QFETCH(QList<RequestOutcome>, outcomes);
    QFETCH(QString, result);
    QFETCH(QString, reason);
    login();
    client->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    // Hold needs a call in the table to act on. The event this causes is cleared away before the
    // command is sent.
    BackgroundHandler::SharedHandler()->PostConnectionChanged(
        connection("C1", 2, 1, "I", contact("01632960101", "X"), contact("201", "Ann")));
    sent.clear();
    client->wsCallBack(command == "makecall" ? cmd(command, "<Destination>01632960177</Destination>", "m1")
                                             : cmd(command, "<Id>201:C1</Id>", "m1"));
    QCOMPARE(fakes->outcomes.size(), 1);
    // The outcomes are fed to the one stored handler in order. An overdue one settles nothing, so
    // the handler must still accept the outcome that follows it.
    for (const RequestOutcome &o : std::as_const(outcomes)) fakes->outcomes.first()(o);
    QStringList replies;
    // The identifier m1 is used by this command alone, so the filter keeps its replies and leaves
    // out any event packets.
    for (const QString &p : std::as_const(sent))
      if (p.contains("<RequestId>m1</RequestId>")) replies << p;
    if (result.isEmpty()) {
      QVERIFY2(replies.isEmpty(), qPrintable(replies.join('\n')));
      return;
    }
    QCOMPARE(replies.size(), 1);
    const auto p = Packet::Parse(replies.first().toUtf8());
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Command"}), command);
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Result"}), result);
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Reason"}), reason);
  }

  void laterCallNotNamedAfterEarlierCaller() {
    login();
    client->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    auto hub = BackgroundHandler::SharedHandler();
    // The server gives no name, so a name in a later event can only come from a look-up.
    hub->PostConnectionChanged(connection("C1", 12, 3, "I", contact("01632960111", ""), contact("201", "Ann")));
    QCOMPARE(searches.size(), 1);
    answerSearch(0, {contact("01632960111", "Carla Caller")});
    // An unrelated search result (another window's) names nobody.
    client->GeneralSearchContactsReturned({contact("01632960999", "Someone Else")}, "other-search", "X", "Y");
    hub->PostConnectionChanged(connection("C1", 2, 1, "I", contact("01632960111", ""), contact("201", "Ann")));
    auto p = Packet::Parse(sent.last().toUtf8());
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "Call", "CallerContact", "Name"}), QString("Carla Caller"));
    hub->PostConnectionChanged(connection("C1", 0, 2, "I", contact("01632960111", ""), contact("201", "Ann")));
    // A second call from another number: its own number, no earlier name.
    hub->PostConnectionChanged(connection("C2", 12, 3, "I", contact("01632960222", ""), contact("201", "Ann")));
    p = Packet::Parse(sent.last().toUtf8());
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "CallerTel"}), QString("01632960222"));
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "Call", "CallerContact", "Name"}), QString());
    // An empty answer from another source keeps the match found before.
    const int last = int(searches.size()) - 1;
    QCOMPARE(searches[last].text, QString("01632960222"));
    answerSearch(last, {contact("01632960222", "Dora Dial")});
    // The second answer is to the same search, so a look-up must go on taking answers from further
    // sources after the first has replied.
    answerSearchFrom(last, "crm-1", {});
    hub->PostConnectionChanged(connection("C2", 2, 1, "I", contact("01632960222", ""), contact("201", "Ann")));
    p = Packet::Parse(sent.last().toUtf8());
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "Call", "CallerContact", "Name"}), QString("Dora Dial"));
  }

  // A look-up is pending only until it is answered: a later call of the
  // number asks again (and a changed name replaces the old one); a look-up
  // that never came back does not keep later calls unnamed; a repeat
  // request asks for the number of every live call.
  void lookUpsAreAskedAgain() {
    login();
    client->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    auto hub = BackgroundHandler::SharedHandler();
    // The default event stands for a new call; passing 1 makes it a later change of the same call,
    // which must not start another look-up.
    auto ring = [&](const QString &id, const QString &number, int event = 3) {
      hub->PostConnectionChanged(connection(id, 12, event, "I", contact(number, ""), contact("201", "Ann")));
    };
    auto end = [&](const QString &id, const QString &number) {
      hub->PostConnectionChanged(connection(id, 0, 2, "I", contact(number, ""), contact("201", "Ann")));
    };
    // Use this straight after ring(). The packet for an ended call has no Values, so there would
    // be no name to read.
    auto lastName = [&] {
      return *Packet::Parse(sent.last().toUtf8())->ReadValueFromNodeAtPath({"Values", "Call", "CallerContact", "Name"});
    };
    auto searchedFor = [&] {
      QStringList texts;
      for (const Search &s : searches) texts << s.text;
      return texts;
    };

    ring("C1", "01632960111");
    // An answer that finds nobody still settles the look-up. The number is asked for again when C2
    // arrives, which gives the second entry checked below.
    answerSearch(0, {});
    ring("C1", "01632960111", 1);  // the same call: not asked again
    end("C1", "01632960111");
    ring("C2", "01632960111");
    QCOMPARE(searchedFor(), QStringList({"01632960111", "01632960111"}));
    answerSearch(1, {contact("01632960111", "Mara Moss")});
    ring("C2", "01632960111", 1);
    QCOMPARE(lastName(), QString("Mara Moss"));
    end("C2", "01632960111");
    ring("C3", "01632960111");
    // C3 asks again although the name is already known from C2. Otherwise the changed name in the
    // next answer could never show up.
    QCOMPARE(searches.size(), 3);
    answerSearch(2, {contact("01632960111", "Mara Moss-Hart")});
    ring("C3", "01632960111", 1);
    QCOMPARE(lastName(), QString("Mara Moss-Hart"));
    end("C3", "01632960111");

    ring("C4", "01632960222");  // never answered
    end("C4", "01632960222");
    ring("C5", "01632960222");
    // The first three searches were for the other number. The two left belong to C4, which was
    // never answered, and C5, so an open look-up does not hold back a new one.
    QCOMPARE(searchedFor().mid(3), QStringList({"01632960222", "01632960222"}));

    ring("C6", "01632960333");
    // Emptied so that only the repeated look-ups are counted. C5 and C6 are the calls still live
    // at this point, hence the two numbers expected; the ended calls are not asked for.
    searches.clear();
    hub->ContactSearchRequest();
    QStringList again = searchedFor();
    // Sorted because the order in which live calls are asked for does not matter here.
    again.sort();
    QCOMPARE(again, QStringList({"01632960222", "01632960333"}));
  }

  // The address book changed (a contact deleted or renamed): each source's
  // answer to the look-up asked again replaces what it said before, so a
  // deleted caller is unknown again unless another source still knows them.
  void answersAskedAgainReplaceTheName_data() {
    QTest::addColumn<QStringList>("answers");  // "source=name" ("source=" knows nobody); "again": the book changed
    QTest::addColumn<QString>("name");         // the caller's name in the call's next event
    QTest::newRow("deleted from the book") << QStringList{"book=Mara Moss", "again", "book="} << "";
    QTest::newRow("renamed in the book") << QStringList{"book=Mara Moss", "again", "book=Mara Moss-Hart"}
                                         << "Mara Moss-Hart";
    QTest::newRow("deleted, then added again")
        << QStringList{"book=Mara Moss", "again", "book=", "again", "book=Mara Hart"} << "Mara Hart";
    // An empty answer removes only what the same source said before, so the name from the book
    // stays.
    QTest::newRow("another source knows nobody") << QStringList{"book=Mara Moss", "crm-1="} << "Mara Moss";
    // After the change the book's empty answer removes "Mara Moss", and the name falls back to
    // what crm-1 says, "M. Moss".
    QTest::newRow("deleted from the book, another source still knows")
        << QStringList{"book=Mara Moss", "crm-1=M. Moss", "again", "book=", "crm-1=M. Moss"} << "M. Moss";
    QTest::newRow("both forgot") << QStringList{"book=Mara Moss", "crm-1=M. Moss", "again", "crm-1=", "book="} << "";
  }
  void answersAskedAgainReplaceTheName() {
    QFETCH(QStringList, answers);
    QFETCH(QString, name);
    login();
    client->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    auto hub = BackgroundHandler::SharedHandler();
    const QString number = QStringLiteral("01632960155");
    hub->PostConnectionChanged(connection("C1", 12, 3, "I", contact(number, ""), contact("201", "Ann")));
    QCOMPARE(searches.size(), 1);
    for (const QString &a : std::as_const(answers)) {
      if (a == QLatin1String("again")) {
        // This starts a new look-up for the live call, so the answers that follow go to the newest
        // search and not to the first one.
        hub->ContactSearchRequest();
        continue;
      }
      // Split at the equals sign: "crm-1=M. Moss" gives the source "crm-1" and the name "M. Moss",
      // while "book=" gives an empty name and so an empty contact list.
      const QString source = a.section(u'=', 0, 0);
      const QString found = a.section(u'=', 1);
      const ContactList contacts = found.isEmpty() ? ContactList{} : ContactList{contact(number, found)};
      const int last = int(searches.size()) - 1;
      QCOMPARE(searches.at(last).text, number);
      if (source == QLatin1String("book")) answerSearch(last, contacts);
      else answerSearchFrom(last, source, contacts);
    }
    // The name is read from an event, so a change of the call is posted to bring one out after the
    // last answer.
    hub->PostConnectionChanged(connection("C1", 2, 1, "I", contact(number, ""), contact("201", "Ann")));
    const auto p = Packet::Parse(sent.last().toUtf8());
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "Call", "CallerContact", "Name"}), name);
    // Losing the name must not lose the number, which comes from the call and not from the
    // look-up.
    QCOMPARE(*p->ReadValueFromNodeAtPath({"Values", "CallerTel"}), number);
  }

  void twoClientsBothReceive() {
    QStringList other;
    // Declared after the list it writes to, so it is destroyed first.
    auto second = makeClient(&other);
    login();
    // Login and monitoring are held per client, so the second one has to send both commands for
    // itself.
    second->wsCallBack(cmd("login"));
    other.clear();
    client->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    second->wsCallBack(cmd("monitor", "<Entity>CONNECTION</Entity>"));
    BackgroundHandler::SharedHandler()->PostConnectionChanged(
        connection("C9", 12, 3, "I", contact("01632960101", "X"), contact("201", "Ann")));
    // No call was live when monitoring began, so this single packet is the posted change, and each
    // client gets it exactly once.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(other.size(), 1);
    // Once detached, nothing more reaches a client.
    second->Detach();
    BackgroundHandler::SharedHandler()->PostConnectionChanged(
        connection("C9", 2, 1, "I", contact("01632960101", "X"), contact("201", "Ann")));
    // The main client goes from one packet to two while the detached one stays at one, so
    // detaching one client does not disturb the other.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(other.size(), 1);
  }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBrowserCommands)
#include "tst_browser_commands.moc"
