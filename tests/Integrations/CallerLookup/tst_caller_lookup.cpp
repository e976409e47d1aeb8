// The path of a caller's name from an integration to the call windows: the
// contact-search bridge asks the logged-in session's contact collection,
// which hands the number to the integrations handler; the handler runs the
// SysAid plug-in it loaded from the plug-in folder against the scripted
// SOAP peer (and the Dynamics 365 plug-in against its stand-in), and each
// answer comes back through the bridge with the instance's name and id.
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QtTest>

#include "HelvaneTestSupport.h"
#include "corvistapeer/DynamicsPeer.h"
#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/BackgroundHandler.h"
#include "contacts/AddressBookDataSource.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "telephony/IntegrationsFromContact.h"
#include "telsim/TelSimServer.h"

namespace {
// Milliseconds, the upper limit of each wait for an answer. The waits poll and end as soon as
// their condition holds, so a generous value costs time only when something fails.
constexpr int kWait = 30000;
// Each id serves three times: as the instance's entry in the list of integrations, as the settings
// key its own map is stored under, and as part of its credential's name. The two must differ, for
// from() tells the answers apart by id alone.
const QString kId = QStringLiteral("C0FFEE00-0000-0000-0000-0000000000A1");
const QString kDynamicsId = QStringLiteral("C0FFEE00-0000-0000-0000-0000000000D1");

// The records hang together by U201: device 201, the user ann and her login all carry it. User,
// password and extension must equal what initTestCase() passes to StartSessionWithServer(), or the
// awaited "LoginResult OK ext=201" is not logged.
QJsonObject office() {
  return QJsonObject{
      {"Devices", QJsonArray{QJsonObject{{"ShortName", "201"}, {"Name", "Ann Archer"}, {"UserId", "U201"}}}},
      {"Users", QJsonArray{QJsonObject{{"ID", "U201"}, {"ShortName", "ann"}, {"Name", "Ann Archer"}}}},
      {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "ann"}, {"Password", "pw-ann"}, {"Extension", "201"},
                                        {"UserID", "U201"}}}},
  };
}

// Stands in for a call window: it keeps each answer as one text line of four fields parted by '|',
// in order of arrival, and the tests poll these lines until the instance they wait for has spoken.
class Owner : public IntegrationsFromContactDelegate {
public:
  // An answer without contacts is kept too, with an empty last field, so "asked but found nobody"
  // differs from "never answered". A hit reads, for example, "CALL-01632960123|Help
  // desk|<kId>|Carla Green".
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                     const QString &fromSource, const QString &integrationUUID) override {
    QMutexLocker lock(&mutex);
    QStringList names;
    for (const ContactPtr &c : contacts) names << c->ContactStr();
    // The four texts go in with one arg() call, which replaces all the markers in a single pass;
    // chained calls would take a "%1" inside a name for a marker.
    answers << QStringLiteral("%1|%2|%3|%4").arg(identifier, fromSource, integrationUUID, names.join(','));
  }
  QStringList take() {
    QMutexLocker lock(&mutex);
    return answers;
  }
  // The answer from the given instance, "" until it came.
  QString from(const QString &uuid) {
    // Sections count from 0, so 2 is the instance's id. The first matching line wins; a later
    // answer of the same instance is not seen here.
    QMutexLocker lock(&mutex);
    for (const QString &a : answers)
      if (a.section('|', 2, 2) == uuid) return a;
    return {};
  }
  bool sharedBookAnswered() {
    QMutexLocker lock(&mutex);
    for (const QString &a : answers)
      if (a.section('|', 2, 2) == ContactSources::SharedAddressBookUUID) return true;
    return false;
  }
  // Guards answers, whichever thread delivers them. It is not recursive: a method that holds it
  // must not call another one that locks.
  QMutex mutex;
  QStringList answers;
};
}  // namespace

class TestCallerLookup : public QObject {
  Q_OBJECT
  std::unique_ptr<TelSim::TelSimThread> sim;
  // The peer, the settings and the credentials are shared by all the tests, so a test writes the
  // integrations it needs itself before it searches.
  PeerFixture peer;
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;

private slots:
  void initTestCase() {
    START_PEER_OR_GIVE_UP(peer);
    // The background handler and the credential store are process-wide and get plain pointers to
    // members of this object; cleanupTestCase() takes them back before the members are destroyed.
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    CredentialStore::setShared(&credentials);
    // Stored once for kId and relied on by two tests. The failure rows use ids of their own, so
    // their wrong password never replaces this one.
    credentials.store(CredentialNames::sysaid(kId), "secret");
    // The plug-in comes from the build's plug-in folder, as in the application.
    QVERIFY2(QVIntegrationsHandler::SharedIntegrationsHandler()->GetSingleIntegration("SysAid"),
             qPrintable(qEnvironmentVariable("ORVALLE_PLUGIN_DIR")));
    sim = std::make_unique<TelSim::TelSimThread>(office());
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    auto session = Session::ResetSharedSession();
    session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim)->port()), "ann", "pw-ann", "201",
                                    false, 2, 0, {}, {});
    QVERIFY((*sim)->waitForLog("LoginResult OK ext=201", kWait));
    // The server logs the login before the client has necessarily dealt with it, hence a second
    // wait on the client's side. The look-ups go through this contact collection and need it to
    // exist.
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->Contacts(), kWait);
  }
  void cleanupTestCase() {
    // Without a simulator the set-up stopped before a session was started, and there is nothing to
    // close. Otherwise the client hangs up first, then its server goes.
    if (sim) Session::SharedSession()->CloseSocket();
    sim.reset();
    BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
    CredentialStore::setShared(nullptr);
  }

  // The settings as the preferences' SysAid view saves them.
  void numberReachesTheInstance_data() {
    // A QVariant rather than a bool, because three cases are needed: true, false and no key at
    // all.
    QTest::addColumn<QVariant>("enabled");  // invalid: the key is absent
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("names");     // "" = the instance is not asked
    QTest::newRow("telephone") << QVariant(true) << "01632960123" << "Carla Green";
    QTest::newRow("mobile, leading plus") << QVariant(true) << "+07700900999" << "Carla Green";
    QTest::newRow("enabled by default") << QVariant() << "01632960123" << "Carla Green";
    QTest::newRow("disabled") << QVariant(false) << "01632960123" << "";
  }
  void numberReachesTheInstance() {
    QFETCH(QVariant, enabled);
    QFETCH(QString, number);
    QFETCH(QString, names);
    // Settings come in two parts: this list says which instances exist, and the map stored under
    // the id says how each one is set up.
    defaults.setObject(SettingsKey::Integrations, QVariantList{sysAidEntry(kId)});
    QVariantMap instance = sysAidInstance("Help desk", peer.url());
    instance.remove(SettingsKey::IntegrationEnabled);  // absent: enabled
    if (enabled.isValid()) instance.insert(SettingsKey::IntegrationEnabled, enabled);
    defaults.setObject(kId, instance);

    // Declared before the bridge, which holds its address: locals are destroyed in reverse order,
    // so the bridge goes first.
    Owner owner;
    IntegrationsFromContact bridge(&owner);
    const QString id = bridge.GetIntegrationResults(number, ContactSources::All, "CALL-" + number);
    QCOMPARE(id, "CALL-" + number);
    if (names.isEmpty()) {
      // The shared address book answers; the disabled instance never does.
      QTRY_VERIFY_WITH_TIMEOUT(owner.sharedBookAnswered(), kWait);
      // That nothing comes can't be waited for directly. The shared book's answer proves the
      // look-up ran; the extra 300 ms, with events still processed, give an unwanted answer time
      // to show itself.
      QTest::qWait(300);
      QCOMPARE(owner.from(kId), QString());
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(!owner.from(kId).isEmpty(), kWait);
      QCOMPARE(owner.from(kId), QStringList({id, "Help desk", kId, names}).join('|'));
    }
    bridge.close();
  }

  // What the address book shows under an instance whose search failed:
  // each kind of failure in its own words, never "(Not found)".
  void failuresShowTheirOwnWordsInTheAddressBook_data() {
    // The part before the dash picks the plug-in, the whole word picks the failure.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("rows");  // under the instance
    QTest::newRow("SysAid: oversized reply") << "sysaid-huge" << QStringList{"(Could not search: the answer was too large)"};
    QTest::newRow("SysAid: malformed reply")
        << "sysaid-garbled" << QStringList{"(Could not search: the answer could not be read)"};
    QTest::newRow("SysAid: server silent")
        << "sysaid-silent" << QStringList{"(Could not search: the server did not answer in time)"};
    QTest::newRow("SysAid: login fault in German") << "sysaid-login" << QStringList{"(Could not search: the login failed)"};
    QTest::newRow("Dynamics: grant lost")
        << "dynamics-grant"
        << QStringList{"(Could not search: the sign-in is no longer valid; sign in again in the settings)"};
    // The one partial result: what was found before the time ran out stays, and the note follows
    // it as a last row.
    QTest::newRow("Dynamics: accounts drip")
        << "dynamics-drip" << QStringList{"John Smith", "(Search incomplete: the server did not answer in time)"};
    QTest::newRow("Dynamics: malformed reply")
        << "dynamics-garbled" << QStringList{"(Could not search: the answer could not be read)"};
  }
  void failuresShowTheirOwnWordsInTheAddressBook() {
    QFETCH(QString, kind);
    QFETCH(QStringList, rows);
    // Static, since the function is called anew for each row. The number is padded to five digits:
    // the first row gets an id ending in 000000000001.
    static int round = 0;
    // An instance of its own per row: no login or hold is carried over.
    const QString id = QStringLiteral("C0FFEE00-0000-0000-0000-0000000%1").arg(++round, 5, 10, QLatin1Char('0'));
    // Declared outside the branches so that it still runs while the address book searches below;
    // the SysAid rows never start it.
    CorvistaPeer::DynamicsPeer dynamics;
    if (kind.startsWith("sysaid")) {
      defaults.setObject(SettingsKey::Integrations, QVariantList{sysAidEntry(id)});
      defaults.setObject(id, sysAidInstance("Help desk", peer.url()));
      credentials.store(CredentialNames::sysaid(id), kind == u"sysaid-login" ? "wrong" : "secret");
      // The fault is in German while the expected row is in English: the row must show the
      // application's own words, not the server's text.
      peer.peer()->setLoginFaultText("Anmeldung fehlgeschlagen");
      peer.peer()->setScript([kind](const SoapPeerTools::SoapRequest &r, int) -> std::optional<SoapPeerTools::ScriptedReply> {
        using SoapPeerTools::ScriptedReply;
        // Only the search is tampered with. The login keeps its normal reply, so the failure shown
        // is that of the query.
        if (r.operation != u"executeSelectQuery") return std::nullopt;
        if (kind == u"sysaid-huge") return ScriptedReply::stream(64ll << 20, ScriptedReply::Declared);
        if (kind == u"sysaid-garbled") return ScriptedReply(ScriptedReply::Answer, 200, "<html>maintenance</html");
        if (kind == u"sysaid-silent") return ScriptedReply(ScriptedReply::Hang, 200, {});
        return std::nullopt;
      });
    } else {
      QVERIFY(dynamics.loadFixtures(CorvistaPeer::DynamicsPeer::defaultFixtureFolder()));
      QVERIFY(dynamics.start());
      defaults.setString(SettingsKey::CorvistaAuthServerURL, dynamics.authorizeUrl());
      defaults.setString(SettingsKey::CorvistaTokenEndpointURL, dynamics.tokenUrl());
      dynamics.addRefreshToken("RT1");
      // The peer knows RT1 alone, so the other token is refused when the plug-in tries to renew
      // its sign-in.
      credentials.store(CredentialNames::dynamics(id), kind == u"dynamics-grant" ? "RT-withdrawn" : "RT1");
      if (kind == u"dynamics-drip") dynamics.setDrippingEntitySets({"accounts"}, 1000);
      if (kind == u"dynamics-garbled")
        dynamics.setOverride([](const CorvistaPeer::HttpRequest &r) -> std::optional<CorvistaPeer::HttpResponse> {
          // JSON cut off in the middle but sent with status 200, so that reading it fails and not
          // the request. Paths outside the data service, such as the token's, are answered as
          // usual.
          if (r.path.startsWith("/api/data/")) return CorvistaPeer::HttpResponse::json("{\"value\": [", 200);
          return std::nullopt;
        });
      defaults.setObject(SettingsKey::Integrations,
                         QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Dynamics 365"},
                                                  {SettingsKey::IntegrationID, id},
                                                  {SettingsKey::IntegrationLabel, ""}}});
      defaults.setObject(id, QVariantMap{{SettingsKey::IntegrationName, "Help desk"},
                                         {SettingsKey::IntegrationServiceURI, dynamics.baseUrl()},
                                         {SettingsKey::IntegrationSearchMode, "live"},
                                         {SettingsKey::IntegrationSearchEntities,
                                          QStringList{"accounts", "contacts", "leads", "systemusers"}},
                                         {SettingsKey::IntegrationEnabled, true}});
    }
    AddressBookDataSource book;
    book.SetSearchTerm(kind == u"dynamics-drip" ? "John" : "Carla");
    // Reads the model afresh on each call and gives an empty list while the group is absent or has
    // no rows, which is what the wait below tests for. Both plug-ins' instances are named "Help
    // desk", so one lookup serves all rows.
    auto rowsUnder = [&book]() {
      QStringList out;
      for (int g = 0; g < book.rowCount(); ++g) {
        const QModelIndex group = book.index(g, 0);
        if (book.data(group).toString() != u"Help desk") continue;
        for (int r = 0; r < book.rowCount(group); ++r) out << book.data(book.index(r, 0, group)).toString();
      }
      return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!rowsUnder().isEmpty(), kWait);
    QCOMPARE(rowsUnder(), rows);
    // The SysAid peer outlives this row: a script or fault text left behind would spoil the tests
    // that follow.
    peer.peer()->setScript({});
    peer.peer()->setLoginFaultText("Login failed");
  }

  // Both plug-ins configured: one look-up of a ringing number asks both
  // instances, and each names the caller it knows.
  void bothInstancesAnswerOneLookUp() {
    CorvistaPeer::DynamicsPeer dynamics;
    QVERIFY(dynamics.loadFixtures(CorvistaPeer::DynamicsPeer::defaultFixtureFolder()));
    QVERIFY(dynamics.start());
    defaults.setString(SettingsKey::CorvistaAuthServerURL, dynamics.authorizeUrl());
    defaults.setString(SettingsKey::CorvistaTokenEndpointURL, dynamics.tokenUrl());
    dynamics.addRefreshToken("RT1");
    credentials.store(CredentialNames::dynamics(kDynamicsId), "RT1");
    defaults.setObject(SettingsKey::Integrations,
                       QVariantList{sysAidEntry(kId), QVariantMap{{SettingsKey::IntegrationName, "Dynamics 365"},
                                                                  {SettingsKey::IntegrationID, kDynamicsId},
                                                                  {SettingsKey::IntegrationLabel, ""}}});
    defaults.setObject(kId, sysAidInstance("Help desk", peer.url()));
    defaults.setObject(kDynamicsId, QVariantMap{{SettingsKey::IntegrationName, "Org"},
                                                {SettingsKey::IntegrationServiceURI, dynamics.baseUrl()},
                                                {SettingsKey::IntegrationSearchMode, "live"},
                                                {SettingsKey::IntegrationSearchEntities,
                                                 QStringList{"accounts", "contacts", "leads", "systemusers"}},
                                                {SettingsKey::IntegrationEnabled, true}});

    Owner owner;
    IntegrationsFromContact bridge(&owner);
    // Both instances know this number under different names, and both must answer with the one id
    // given here, so an answer credited to the wrong instance would show.
    const QString id = bridge.GetIntegrationResults("01632960123", ContactSources::All, "CALL-BOTH");
    QTRY_VERIFY_WITH_TIMEOUT(!owner.from(kId).isEmpty() && !owner.from(kDynamicsId).isEmpty(), kWait);
    // Closed ahead of the comparisons, because a failing QCOMPARE leaves the function at once.
    bridge.close();
    QCOMPARE(owner.from(kId), QStringList({id, "Help desk", kId, "Carla Green"}).join('|'));
    QCOMPARE(owner.from(kDynamicsId), QStringList({id, "Org", kDynamicsId, "John Smith"}).join('|'));
  }
};

// Supplies main() with an application object, which the event-driven waits need. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestCallerLookup)
#include "tst_caller_lookup.moc"
