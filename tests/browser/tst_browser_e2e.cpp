// End to end with real clients against the simulator: Node's ws and a page
// in headless Chromium log in, monitor, and answer and hang up a call that
// the simulator rings on the local extension; a page from an origin that is
// not on the allow-list gets nothing.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSslKey>
#include <QUrlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "BridgeClient.h"
#include "tests/common/RequireService.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "browser/QVWebSockets.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "telsim/TelSimServer.h"
#include "tests/common/TwoDeskOffice.h"

namespace {

// Upper limit in milliseconds for one wait, not a fixed delay: the QTRY macros poll and go on as
// soon as their condition holds.
constexpr int kWait = 30000;
// The outside caller of the Node and Chromium tests. The tests between them use numbers of their
// own, because countLog reads the whole log and a shared number would mix their search counts.
const QString kOutside = QStringLiteral("01632960123");


// With ORVALLE_SOURCE_DIR unset this becomes "/tests/browser/e2e". The page then cannot be read
// there, and the check on allowedPage->page in initTestCase stops the run.
QString sourceDir() { return qEnvironmentVariable("ORVALLE_SOURCE_DIR") + "/tests/browser/e2e"; }


// Serves the test page and records the steps it reports.
class PageServer : public QObject {
public:
  QTcpServer server;
  // Steps in order of arrival. Nothing clears the list and repeats are kept, so has() means
  // "reported at some time since this server was made".
  QStringList steps;
  // Stays empty when the file cannot be opened.
  QByteArray page;

  PageServer() {
    QFile f(sourceDir() + "/bridge-page.html");
    if (f.open(QIODevice::ReadOnly)) page = f.readAll();
    // Port 0 lets the system pick a free port, which gives the two servers different origins.
    // origin() is meaningful only after this call.
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
          // Peeking leaves the bytes in the socket, so a request that arrives in pieces is looked
          // at again, from its start, on the next readyRead. Reading here would lose the first
          // piece.
          const QByteArray req = s->peek(8192);
          if (!req.contains("\r\n\r\n")) return;
          s->readAll();
          // "GET /report?step=READY HTTP/1.1" splits at the blanks and element 1 is the target.
          // value(1) yields an empty array for a line without blanks, where an index would be out
          // of range.
          const QByteArray target = req.split(' ').value(1);
          const QUrl url(QString::fromLatin1(target));
          QByteArray body;
          QByteArray type = "text/plain";
          if (url.path() == "/page.html") {
            body = page;
            type = "text/html; charset=utf-8";
          } else if (url.path() == "/report") {
            // Full decoding matters for steps with a blank: "CLOSED%201000" has to be stored as
            // "CLOSED 1000" for has() to find it. Other paths fall through to an empty 200 reply.
            steps << QUrlQuery(url).queryItemValue("step", QUrl::FullyDecoded);
          }
          // no-store keeps the browser from answering a repeated report out of its cache, which
          // would hide the step from the test.
          s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
          // Closes only after the pending reply has been written; the disconnected signal then
          // frees the socket.
          s->disconnectFromHost();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  // Has the same host spelling as the URL Chromium is started with. To a browser "localhost" would
  // be another origin and would not match the allow-list entry.
  QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
  bool has(const QString &step) const { return steps.contains(step); }
};

using WSTest::EventReader;

// A missing node and an empty value both give an empty string, so a comparison with QString()
// cannot tell them apart.
QString field(const Packet &p, const QStringList &path) { return p.ReadValueFromNodeAtPath(path).value_or(QString()); }

// A connection event of the call with the other party's number, in a state.
auto connectionOf(const QString &number, const QString &state) {
  // Captures by value, since the returned predicate outlives the arguments of connectionOf.
  return [number, state](const Packet &p) {
    // The other party is the called number on an outgoing call and the caller otherwise. A
    // makecall to 01632960177 is matched on CalledTel, a call rung from 01632960199 on CallerTel.
    const QString other = field(p, {"Values", "Direction"}) == "O" ? field(p, {"Values", "CalledTel"})
                                                                   : field(p, {"Values", "CallerTel"});
    // An empty state accepts the connection in whatever state it is reported. Removal events never
    // match a real number, because they have no Values to read it from.
    return field(p, {"EntityName"}) == "CONNECTION" && other == number &&
           (state.isEmpty() || field(p, {"Values", "State"}) == state);
  };
}

// Chooses the side as connectionOf does, so the name belongs to the number that was matched there.
// Empty when the event names nobody.
QString otherPartyName(const Packet &p) {
  return field(p, {"Values", "Direction"}) == "O" ? field(p, {"Values", "Call", "CalledContact", "Name"})
                                                  : field(p, {"Values", "Call", "CallerContact", "Name"});
}

}  // namespace

// One simulator, one bridge and one logged-in session serve all the tests, which Qt Test runs in
// the order of declaration. Commands go from a browser client through the bridge and session to
// the simulator; the checks read both the events that come back and the simulator's log. Since the
// state is shared, each test that makes calls has to see them ended before the next one starts.
class TestBrowserE2E : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // sim-> reaches the thread wrapper (ok, error), while (*sim)-> reaches the simulator itself
  // (port, call, log).
  std::unique_ptr<TelSim::TelSimThread> sim;
  // BackgroundHandler gets the address of this member and the bridge options get that of
  // credentials. Both are declared before bridge, so they are destroyed after it.
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  std::unique_ptr<QVWebSockets> bridge;
  QString caFile;
  // Only the origin of allowedPage is written to the allow-list; otherPage serves the same file
  // from a port that is not listed.
  std::unique_ptr<PageServer> allowedPage, otherPage;

  // Base64 of the SHA-256 over the DER public key, the form Chromium's
  // --ignore-certificate-errors-spki-list takes. It waives certificate errors for this key alone,
  // so the self-made certificate works without turning checks off altogether.
  QString spkiHash() const {
    return QString::fromLatin1(
        QCryptographicHash::hash(bridge->Certificate().publicKey().toDer(), QCryptographicHash::Sha256).toBase64());
  }

private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    qputenv("ORVALLE_RECONNECT_MS", "40");
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    // The page servers come first because the allow-list entry contains the port that was picked
    // when they began to listen.
    allowedPage = std::make_unique<PageServer>();
    otherPage = std::make_unique<PageServer>();
    QVERIFY(!allowedPage->page.isEmpty());
    defaults.setObject(SettingsKey::BridgeAllowedOrigins, QStringList{allowedPage->origin()});

    sim = std::make_unique<TelSim::TelSimThread>(twoDeskOffice());
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    QVWebSockets::Options o;
    o.port = 0;
    o.identityFolder = dir.path();
    o.credentials = &credentials;
    bridge = std::make_unique<QVWebSockets>(o);
    auto session = Session::ResetSharedSession();
    // Logs in on extension 201, the one every simulated call below rings.
    session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim)->port()), "ann", "pw-ann", "201", false,
                                    2, 0, {}, {});
    // The log line shows that the simulator has accepted the login; a call rung on 201 before that
    // could find nobody there.
    QVERIFY((*sim)->waitForLog("LoginResult OK ext=201", kWait));
    // Port() and Certificate() are read only after this wait, as the requested port 0 says nothing
    // about the real one.
    QTRY_VERIFY_WITH_TIMEOUT(bridge->IsListening(), kWait);
    caFile = dir.filePath("bridge.pem");
    QFile ca(caFile);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    // The buffered text reaches the disk at the latest when ca is destroyed at the end of this
    // function, before Node is given the path.
    ca.write(bridge->Certificate().toPem());
  }
  // Takes things down from the client side: the session closes its socket while the simulator
  // still runs, then the bridge goes, and the simulator last.
  void cleanupTestCase() {
    Session::SharedSession()->CloseSocket();
    bridge.reset();
    sim.reset();
  }

  // The script tells its progress in lines on standard output. READY is the gate: the call is rung
  // only after it, so the client is already monitoring and cannot miss the ringing event.
  void nodeWsRoundTrip() {
    const QString node = QStandardPaths::findExecutable("node");
    const QString modules = qEnvironmentVariable("ORVALLE_NODE_MODULES");
    ORVALLE_REQUIRE_SERVICE(!node.isEmpty(), "node (package nodejs)");
    ORVALLE_REQUIRE_SERVICE(QFile::exists(modules + "/ws/package.json"), "the Node module ws (package node-ws)");
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the script find ws although the module is not installed beside it.
    env.insert("NODE_PATH", modules);
    client.setProcessEnvironment(env);
    // Errors go straight to the test's own output, so that lines holds nothing but the script's
    // reports.
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList lines;
    connect(&client, &QProcess::readyReadStandardOutput, this, [&] {
      while (client.canReadLine()) lines << QString::fromUtf8(client.readLine()).trimmed();
    });
    client.start(node, {sourceDir() + "/ws-client.js", QString::number(bridge->Port()), caFile});
    QVERIFY(client.waitForStarted(10000));
    // Also ends when the process dies, so a crashing script fails at the next check with its
    // output instead of after the full wait.
    QTRY_VERIFY_WITH_TIMEOUT(lines.contains("READY") || client.state() == QProcess::NotRunning, kWait);
    QVERIFY2(lines.contains("READY"), qPrintable(lines.join('\n')));
    // Checked without waiting: the script has to report the refusal and the pong before READY.
    QVERIFY(lines.contains("REFUSED 403"));
    QVERIFY(lines.contains("PONG are-you-there"));
    // The simulator's call functions return an error text; empty means success.
    QCOMPARE((*sim)->call(kOutside, "201"), QString());
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, kWait);
    QVERIFY2(client.exitCode() == 0 && lines.contains("PASS"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("CONNECTION CHANGED RINGING " + kOutside));
    // The simulator's log confirms that the requests arrived, independently of what the script
    // says of itself.
    QVERIFY((*sim)->waitForLog(QRegularExpression("req \\S+ Answer"), kWait));
    QVERIFY((*sim)->waitForLog(QRegularExpression("req \\S+ HangUp"), kWait));
    // Wait for the session to drop the call, or the next test would start with a stale connection.
    QTRY_COMPARE_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().size(), 0, kWait);
  }

  // Qt Test runs only private slots that return void and take no arguments, so this helper and the
  // two after it are not taken for tests.
  bool openMonitor(WSTest::BridgeClient &c) { return c.openMonitor(bridge->Port(), bridge->Certificate()); }
  static void command(WSTest::BridgeClient &c, const QString &text) { c.command(text); }

  // Counts over the log since the simulator started or since the last clearLog. The numbers are
  // therefore running totals: the second search for a number is awaited as 2, not as 1.
  int countLog(const QRegularExpression &pattern) const {
    int n = 0;
    for (const QString &line : (*sim)->log()) n += pattern.match(line).hasMatch() ? 1 : 0;
    return n;
  }

  // makecall, hold and unhold from the browser reach the telephone system.
  void callControlReachesSimulator() {
    const QString number = QStringLiteral("01632960177");
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    EventReader events{c, {}};
    command(c, QStringLiteral("<Packet><Command>makecall</Command><Destination>%1</Destination></Packet>").arg(number));
    // Device=201 checks that the call is made on the extension the session logged in with.
    QVERIFY2((*sim)->waitForLog(QRegularExpression("req \\S+ MakeCall .*Device=201.*Number=" + number), kWait),
             qPrintable((*sim)->log().join('\n')));
    // Any state will do, since the event is needed only for the Id that hold, unhold and hangup
    // must name.
    std::optional<Packet> p = events.until(connectionOf(number, {}));
    QVERIFY2(p, qPrintable(events.seen.join('\n')));
    const QString key = field(*p, {"Id"});
    QCOMPARE((*sim)->answer(number), QString());
    QVERIFY2(events.until(connectionOf(number, "CONNECTED")), qPrintable(events.seen.join('\n')));

    command(c, QStringLiteral("<Packet><Command>hold</Command><Id>%1</Id></Packet>").arg(key));
    QVERIFY((*sim)->waitForLog(QRegularExpression("req \\S+ Hold "), kWait));
    QVERIFY2(events.until(connectionOf(number, "HELD")), qPrintable(events.seen.join('\n')));
    command(c, QStringLiteral("<Packet><Command>unhold</Command><Id>%1</Id></Packet>").arg(key));
    QVERIFY((*sim)->waitForLog(QRegularExpression("req \\S+ Unhold "), kWait));
    QVERIFY2(events.until(connectionOf(number, "CONNECTED")), qPrintable(events.seen.join('\n')));

    command(c, QStringLiteral("<Packet><Command>hangup</Command><Id>%1</Id></Packet>").arg(key));
    // The end of a call is an event with its Id but without a Values node, so connectionOf cannot
    // be used to wait for it.
    QVERIFY(events.until([&key](const Packet &e) { return field(e, {"Id"}) == key && !e.root().child("Values"); }));
    QTRY_COMPARE_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().size(), 0, kWait);
  }

  // A caller unknown at the first call is named at a later call once the
  // address book knows them; and a change of the address book asks again
  // for every live call's number, not only the last one reported.
  void lookUpsAreAskedAgain() {
    const QString first = QStringLiteral("01632960199");
    const QString second = QStringLiteral("01632960188");
    const QString dialled = QStringLiteral("01632960166");
    auto searchesFor = [this](const QString &n) {
      return countLog(QRegularExpression("req \\S+ ContactSearch .*Term=" + n));
    };
    auto save = [](const QString &number, const QString &name) {
      ContactPtr contact = Contact::New();
      contact->setTelephoneNumberOne(number);
      contact->setContactStr(name);
      Session::SharedSession()->SaveAddressBookContact(contact, true);
    };
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    EventReader events{c, {}};

    // First call: nobody in the address book has the number.
    QCOMPARE((*sim)->call(first, "201"), QString());
    QVERIFY(events.until(connectionOf(first, "RINGING")));
    QTRY_COMPARE_WITH_TIMEOUT(searchesFor(first), 1, kWait);
    // The empty answer has to be in before the hangup, so that the number is known to be unknown
    // when it calls again.
    QVERIFY((*sim)->waitForLog(QRegularExpression("ans \\S+ ContactSearchResult .*count=0"), kWait));
    QCOMPARE((*sim)->hangup(first), QString());
    QVERIFY(events.until([](const Packet &e) { return !e.root().child("Values"); }));

    save(first, "Mara Moss");
    // Wait until the simulator has announced the change; a call rung earlier could still be looked
    // up in the old address book.
    QVERIFY((*sim)->waitForLog("evt ContactsEvent Update", kWait));
    // The same number calls again: it is asked for again, and named.
    QCOMPARE((*sim)->call(first, "201"), QString());
    QVERIFY(events.until(connectionOf(first, "RINGING")));
    QTRY_COMPARE_WITH_TIMEOUT(searchesFor(first), 2, kWait);
    // Answer only after the contact has been found: the name is expected in the CONNECTED event,
    // so it must be known before that event is made.
    QVERIFY((*sim)->waitForLog(QRegularExpression("ans \\S+ ContactSearchResult .*count=1"), kWait));
    QCOMPARE((*sim)->answer("201"), QString());
    std::optional<Packet> p = events.until(connectionOf(first, "CONNECTED"));
    QVERIFY2(p, qPrintable(events.seen.join('\n')));
    QCOMPARE(otherPartyName(*p), QString("Mara Moss"));
    QCOMPARE((*sim)->hangup(first), QString());
    QVERIFY(events.until([](const Packet &e) { return !e.root().child("Values"); }));

    // Two live calls: an unknown caller, held, and then a call the browser
    // makes. The caller is added to the address book.
    QCOMPARE((*sim)->call(second, "201"), QString());
    p = events.until(connectionOf(second, "RINGING"));
    QVERIFY(p);
    // Two calls will be live below, and this Id tells the bridge which one to take off hold.
    const QString heldKey = field(*p, {"Id"});
    QCOMPARE((*sim)->answer("201"), QString());
    QVERIFY(events.until(connectionOf(second, "CONNECTED")));
    // Wait for the search of the first ring, so that a count of 2 further down can only come from
    // the address book change.
    QTRY_COMPARE_WITH_TIMEOUT(searchesFor(second), 1, kWait);
    command(c, QStringLiteral("<Packet><Command>hold</Command><Id>%1</Id></Packet>").arg(heldKey));
    QVERIFY(events.until(connectionOf(second, "HELD")));
    command(c, QStringLiteral("<Packet><Command>makecall</Command><Destination>%1</Destination></Packet>").arg(dialled));
    QVERIFY(events.until(connectionOf(dialled, {})));
    // A starting count rather than a fixed number: the test needs only that the change causes at
    // least one more search for the dialled number.
    const int dialledSearches = searchesFor(dialled);
    save(second, "Nico Nash");
    // One Update came from saving Mara Moss and one comes from this save; the log is not cleared
    // in between.
    QTRY_COMPARE_WITH_TIMEOUT(countLog(QRegularExpression("evt ContactsEvent Update")), 2, kWait);
    // What the telephony bridge raises when the address book changes.
    BackgroundHandler::SharedHandler()->ContactSearchRequest();
    QTRY_VERIFY_WITH_TIMEOUT(searchesFor(second) >= 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(searchesFor(dialled) > dialledSearches, kWait);
    // The first answer with count=1 belonged to Mara Moss, so a second one is needed before Nico
    // Nash can be expected in an event.
    QTRY_VERIFY_WITH_TIMEOUT(countLog(QRegularExpression("ans \\S+ ContactSearchResult .*count=1")) >= 2, kWait);
    // The held call's next event names the caller.
    QCOMPARE((*sim)->hangup(dialled), QString());
    command(c, QStringLiteral("<Packet><Command>unhold</Command><Id>%1</Id></Packet>").arg(heldKey));
    p = events.until(connectionOf(second, "CONNECTED"));
    QVERIFY2(p, qPrintable(events.seen.join('\n')));
    QCOMPARE(otherPartyName(*p), QString("Nico Nash"));
    QCOMPARE((*sim)->hangup(second), QString());
    QTRY_COMPARE_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().size(), 0, kWait);
  }

  // The caller is added to the address book during the call and deleted
  // again before the call's next event: each change asks again, and the
  // event names nobody (the call's own record has no name).
  void deletedCallerIsUnknownAgain() {
    const QString number = QStringLiteral("01632960144");
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    EventReader events{c, {}};
    (*sim)->clearLog();
    auto answers = [this](int count) {
      return countLog(QRegularExpression(QStringLiteral("ans \\S+ ContactSearchResult .*count=%1").arg(count)));
    };
    // changes is the total since clearLog, so the caller passes 1 after the save and 2 after the
    // deletion.
    auto bookChanged = [&](int changes) {
      QTRY_COMPARE_WITH_TIMEOUT(countLog(QRegularExpression("evt ContactsEvent Update")), changes, kWait);
      // What the telephony bridge raises when the address book changes.
      BackgroundHandler::SharedHandler()->ContactSearchRequest();
    };

    QCOMPARE((*sim)->call(number, "201"), QString());
    // A failed check leaves no call to the tests after it.
    const auto hangUp = qScopeGuard([&] { (*sim)->hangup(number); });
    std::optional<Packet> p = events.until(connectionOf(number, "RINGING"));
    QVERIFY(p);
    const QString key = field(*p, {"Id"});
    QTRY_COMPARE_WITH_TIMEOUT(answers(0), 1, kWait);
    QCOMPARE((*sim)->answer("201"), QString());
    p = events.until(connectionOf(number, "CONNECTED"));
    QVERIFY2(p, qPrintable(events.seen.join('\n')));
    // Shows that the call's own record brings no name. Without this, the empty name at the end
    // would not prove that the deletion took effect.
    QCOMPARE(otherPartyName(*p), QString());

    ContactPtr saved = Contact::New();
    saved->setTelephoneNumberOne(number);
    saved->setContactStr(QStringLiteral("Wren Tolley"));
    Session::SharedSession()->SaveAddressBookContact(saved, true);
    bookChanged(1);
    // The contact must have been found before it is deleted, or the test would never pass through
    // the state in which the caller is known.
    QTRY_VERIFY_WITH_TIMEOUT(answers(1) >= 1, kWait);

    // Deleted as the address book window does it: the contact of a search answer.
    struct BookAnswer : ContactsReturnedDelegate {
      using ContactsReturnedDelegate::GenericEvent;
      // Guards found between the delivery of the answer in GenericEvent and the polling through
      // first().
      QMutex mutex;
      ContactList found;
      void GenericEvent(const ContactList &contacts, const QString &) override {
        QMutexLocker lock(&mutex);
        found = contacts;
      }
      // Null until an answer with at least one contact has come, which is what the wait below
      // polls for.
      ContactPtr first() {
        QMutexLocker lock(&mutex);
        return found.isEmpty() ? nullptr : found.first();
      }
    } book;
    Session::SharedSession()->Contacts()->SearchInQVBySearchDictionary({{QStringLiteral("Who"), number}},
                                                                       QStringLiteral("DELETE-TEST"), &book);
    QTRY_VERIFY_WITH_TIMEOUT(book.first(), kWait);
    // book is a local object, so it is withdrawn before it goes out of scope. The contact already
    // found stays usable.
    Session::SharedSession()->Contacts()->forgetDelegate(&book);
    // Empty answers from the start of the call are already in the log; only an increase shows the
    // search after the deletion.
    const int emptyAnswers = answers(0);
    QVERIFY(book.first()->Delete());
    QVERIFY((*sim)->waitForLog(QRegularExpression("req \\S+ DeleteContact "), kWait));
    bookChanged(2);
    QTRY_VERIFY_WITH_TIMEOUT(answers(0) > emptyAnswers, kWait);
    // The hold serves to bring about a new event for the call, in which the name can be checked.
    command(c, QStringLiteral("<Packet><Command>hold</Command><Id>%1</Id></Packet>").arg(key));
    p = events.until(connectionOf(number, "HELD"));
    QVERIFY2(p, qPrintable(events.seen.join('\n')));
    QCOMPARE(otherPartyName(*p), QString());
    // Makes sure that the event still describes this caller, so the empty name is not just the
    // result of missing Values.
    QCOMPARE(field(*p, {"Values", "CallerTel"}), number);
    QCOMPARE((*sim)->hangup(number), QString());
    QTRY_COMPARE_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().size(), 0, kWait);
  }

  // The page reports its steps over HTTP to its PageServer, as the test cannot look into the
  // browser. The refused page runs first and is ended before the allowed one starts.
  void chromiumPageRoundTrip() {
    QString chromium = QStandardPaths::findExecutable("chromium");
    ORVALLE_REQUIRE_SERVICE(!chromium.isEmpty(), "chromium (package chromium)");
    QTemporaryDir profile;
    auto start = [&](QProcess &p, PageServer &page) {
      // With both channels merged, readAll in the failure messages also shows what Chromium wrote
      // to its error output.
      p.setProcessChannelMode(QProcess::MergedChannels);
      // Each start gets a profile folder named after the page's port. A second Chromium on a
      // profile in use would hand its URL to the running one and exit. The query tells the page
      // the bridge's port.
      p.start(chromium, {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                         "--user-data-dir=" + profile.path() + "/" + QString::number(page.server.serverPort()),
                         "--ignore-certificate-errors-spki-list=" + spkiHash(),
                         QStringLiteral("http://127.0.0.1:%1/page.html?port=%2")
                             .arg(page.server.serverPort())
                             .arg(bridge->Port())});
      return p.waitForStarted(10000);
    };
    // A page from another origin is refused.
    QProcess refused;
    QVERIFY(start(refused, *otherPage));
    QTRY_VERIFY_WITH_TIMEOUT(otherPage->has("REFUSED") || refused.state() == QProcess::NotRunning, kWait);
    QVERIFY2(otherPage->has("REFUSED"), qPrintable(otherPage->steps.join('|') + QString::fromUtf8(refused.readAll())));
    QVERIFY(!otherPage->has("OPEN"));
    // Headless Chromium keeps running after the page is done, so it is ended here; waiting for it
    // avoids destroying a running QProcess.
    refused.kill();
    refused.waitForFinished(10000);

    QProcess browser;
    QVERIFY(start(browser, *allowedPage));
    QTRY_VERIFY_WITH_TIMEOUT(allowedPage->has("READY") || browser.state() == QProcess::NotRunning, kWait);
    QVERIFY2(allowedPage->has("READY"), qPrintable(allowedPage->steps.join('|') + QString::fromUtf8(browser.readAll())));
    QCOMPARE((*sim)->call(kOutside, "201"), QString());
    // BIG-FAILED and an early exit end the wait at once; the check for PASS then fails and prints
    // the steps so far.
    QTRY_VERIFY_WITH_TIMEOUT(allowedPage->has("PASS") || allowedPage->has("BIG-FAILED") ||
                                 browser.state() == QProcess::NotRunning,
                             kWait);
    QVERIFY2(allowedPage->has("PASS"), qPrintable(allowedPage->steps.join('|')));
    QVERIFY(allowedPage->has("CONNECTION CHANGED RINGING"));
    // Awaited separately, because the report of the close may arrive after PASS.
    QTRY_VERIFY_WITH_TIMEOUT(allowedPage->has("CLOSED 1000"), kWait);
    browser.kill();
    browser.waitForFinished(10000);
  }
};

// Sockets, processes and the QTRY waits need an application object and its event loop, which this
// main provides.
QTEST_MAIN(TestBrowserE2E)
#include "tst_browser_e2e.moc"
