// The address book with more than one Dynamics 365 instance, one of them
// slow (an organisation at the end of a line that drips a byte a second, an
// identity service slow to answer): the other instances' searches still
// reach their servers at once, a search the address book replaced stops,
// and nothing of a search that is over is sent afterwards.
#include <QRegularExpression>
#include <QtTest>

#include "HelvaneTestSupport.h"

#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "contacts/AddressBookDataSource.h"
#include "corvistapeer/DynamicsPeer.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

using CorvistaPeer::DynamicsPeer;
using CorvistaPeer::HttpRequest;

namespace {
const QStringList kAllSets = {"accounts", "contacts", "leads", "systemusers"};

QVariantMap entryOf(const QString &id) {
  return {{SettingsKey::IntegrationName, "Dynamics 365"}, {SettingsKey::IntegrationID, id}, {SettingsKey::IntegrationLabel, ""}};
}

// The search terms of the organisation's data requests, in the order it saw them.
QStringList termsSeen(const DynamicsPeer &peer) {
  QStringList out;
  for (const HttpRequest &r : peer.dataRequests()) {
    const QString filter = r.queryValue(QStringLiteral("$filter"));
    const qsizetype from = filter.indexOf(QLatin1Char('\''));
    out << (from < 0 ? QString() : filter.mid(from + 1, filter.indexOf(QLatin1Char('\''), from + 1) - from - 1));
  }
  return out;
}

// The entity sets the organisation was asked with term (a set's later
// pages are asked with it too).
int setsAsked(const DynamicsPeer &peer, const QString &term) {
  QSet<QString> sets;
  const QList<HttpRequest> requests = peer.dataRequests();
  const QStringList terms = termsSeen(peer);
  for (qsizetype i = 0; i < requests.size(); ++i)
    if (terms.at(i) == term) sets.insert(requests.at(i).path);
  return int(sets.size());
}

// The rows the address book shows under the instance titled title.
QStringList rowsUnder(const AddressBookDataSource &book, const QString &title) {
  QStringList out;
  for (int g = 0; g < book.rowCount(); ++g) {
    const QModelIndex group = book.index(g, 0);
    if (book.data(group).toString() != title) continue;
    for (int r = 0; r < book.rowCount(group); ++r) out << book.data(book.index(r, 0, group)).toString();
  }
  return out;
}
}  // namespace

class TestSlowInstances : public QObject {
  Q_OBJECT
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  int round_ = 0;

  // Each test its own instance ids: nothing (cache, token chain, lane) is
  // carried over from another.
  QString newId() { return QStringLiteral("5EA4C0DE-0000-4000-8000-%1").arg(++round_, 12, 10, QLatin1Char('0')); }

  void configure(const QString &id, const QString &name, const DynamicsPeer &organisation, const QString &mode,
                 const QString &refreshToken) {
    defaults.setObject(id, QVariantMap{{SettingsKey::IntegrationName, name},
                                       {SettingsKey::IntegrationServiceURI, organisation.baseUrl()},
                                       {SettingsKey::IntegrationSearchMode, mode},
                                       {SettingsKey::IntegrationSearchEntities, kAllSets},
                                       {SettingsKey::IntegrationEnabled, true}});
    credentials.store(CredentialNames::dynamics(id), refreshToken);
  }
  // One identity service for every instance, as the plug-in has.
  void signInAt(DynamicsPeer &identity) {
    defaults.setString(SettingsKey::CorvistaAuthServerURL, identity.authorizeUrl());
    defaults.setString(SettingsKey::CorvistaTokenEndpointURL, identity.tokenUrl());
  }
  static bool startPeer(DynamicsPeer &peer) {
    return peer.loadFixtures(DynamicsPeer::defaultFixtureFolder()) && peer.start();
  }
  // Two organisations behind one sign-in, in this order: "Slowfield CRM"
  // (searched in mode), whose lists drip a byte a second, and the live
  // "Brightwater CRM", which answers at once.
  void drippingBesideHealthy(DynamicsPeer &slow, const QString &mode, DynamicsPeer &healthy) {
    QVERIFY(startPeer(slow));
    QVERIFY(startPeer(healthy));
    healthy.setTokenIssuer(&slow);
    signInAt(slow);
    slow.addRefreshToken("RT-SLOW");
    slow.addRefreshToken("RT-HEALTHY");
    slow.setDrippingEntitySets(kAllSets, 1000);
    const QString slowId = newId(), healthyId = newId();
    configure(slowId, "Slowfield CRM", slow, mode, "RT-SLOW");
    configure(healthyId, "Brightwater CRM", healthy, "live", "RT-HEALTHY");
    defaults.setObject(SettingsKey::Integrations, QVariantList{entryOf(slowId), entryOf(healthyId)});
  }
  // The address book's searches go to the integrations handler, as the
  // session's contact collection hands them on.
  static void searchThroughTheHandler(AddressBookDataSource &book) {
    book.setStarter([](bool plain, const QString &term, const QVariantMap &dictionary, const QString &source,
                       const QString &id, ContactsReturnedDelegate *delegate) {
      QVIntegrationsHandler::SharedIntegrationsHandler()->FindIntegrationsWithGeneralSearchTerm(
          plain ? QVariantMap{{QStringLiteral("Who"), term}} : dictionary, source, id, delegate);
    });
  }

  // Several calls ringing and a receptionist typing: fourteen searches in
  // a row, each replacing the one before, then the one wanted, which the
  // healthy organisation gets long before any search of the burst would
  // have reached its deadline.
  static void burstThenSmith(AddressBookDataSource &book, const DynamicsPeer &healthy, int deadlineMs) {
    searchThroughTheHandler(book);
    for (int i = 1; i <= 14; ++i) book.SetSearchTerm(QStringLiteral("Caller %1").arg(i));
    book.SetSearchTerm("Smith");
    QTRY_VERIFY_WITH_TIMEOUT(setsAsked(healthy, "Smith") == 4, deadlineMs / 3);
  }

private slots:
  void initTestCase() {
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    CredentialStore::setShared(&credentials);
    QVERIFY2(QVIntegrationsHandler::SharedIntegrationsHandler()->GetSingleIntegration("Dynamics 365"),
             qPrintable(qEnvironmentVariable("ORVALLE_PLUGIN_DIR")));
  }
  void cleanupTestCase() {
    QVIntegrationsHandler::SharedIntegrationsHandler()->setSearchDeadlineMs(0);
    BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
    CredentialStore::setShared(nullptr);
  }

  void cachedSlowOrganisationHoldsUpNoOther();
  void nextSearchAfterASlowTokenEndpointIsSent_data();
  void nextSearchAfterASlowTokenEndpointIsSent();
  void burstAgainstADrippingInstance();
  void burstAgainstASilentSysAid();
};

// One organisation in cache mode whose lists drip, one live and healthy;
// the receptionist types search after search. Each reaches the healthy
// organisation while it is the one shown, and the slow one fetches its
// lists once, for all of them.
void TestSlowInstances::cachedSlowOrganisationHoldsUpNoOther() {
  QVIntegrationsHandler::SharedIntegrationsHandler()->setSearchDeadlineMs(3000);
  DynamicsPeer slow, healthy;
  drippingBesideHealthy(slow, "cache", healthy);
  if (QTest::currentTestFailed()) return;

  AddressBookDataSource book;
  searchThroughTheHandler(book);
  for (int i = 1; i <= 20; ++i) {
    const QString term = QStringLiteral("Caller %1").arg(i);
    book.SetSearchTerm(term);
    // Its four sets, as soon as it is typed; the next is typed then.
    QTRY_VERIFY2_WITH_TIMEOUT(setsAsked(healthy, term) == 4, qPrintable(term + ": " + termsSeen(healthy).join(", ")), 1000);
  }
  book.SetSearchTerm("Smith");
  QTRY_COMPARE_WITH_TIMEOUT(rowsUnder(book, "Brightwater CRM"),
                            (QStringList{"Smith Ltd", "John Smith", "Erik Smithson"}), 1000);
  // The slow one says why it shows nothing once the search's time is up.
  QTRY_COMPARE_WITH_TIMEOUT(rowsUnder(book, "Slowfield CRM"),
                            QStringList{"(Could not search: the records are still being loaded)"}, 10000);
  // One fetch of the stale lists served every search.
  QCOMPARE(slow.dataRequests().size(), 1);
}

// The identity service is slow to answer a renewal: the search ends at its
// deadline. Once it answers promptly again, the next search is sent, and no
// renewal goes out for the search that is over. An endpoint that rotates
// its refresh tokens is waited for instead (a retired token presented
// again would cost the grant); the next search then presents the new one.
void TestSlowInstances::nextSearchAfterASlowTokenEndpointIsSent_data() {
  QTest::addColumn<bool>("rotates");
  QTest::addColumn<int>("lateMs");    // how late the slow renewal answers
  QTest::addColumn<int>("renewals");  // token requests in all
  // Later than any search would wait: the next one must not wait for it.
  QTest::newRow("endpoint keeps its refresh tokens") << false << 25000 << 3;
  QTest::newRow("endpoint rotates them, and revokes a chain on reuse") << true << 4000 << 2;
}

void TestSlowInstances::nextSearchAfterASlowTokenEndpointIsSent() {
  QFETCH(bool, rotates);
  QFETCH(int, lateMs);
  QFETCH(int, renewals);
  QVIntegrationsHandler::SharedIntegrationsHandler()->setSearchDeadlineMs(1500);
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  peer.setRotateRefreshTokens(rotates);
  peer.setRevokeChainOnReuse(rotates);
  signInAt(peer);
  peer.addRefreshToken("RT1");
  const QString id = newId();
  configure(id, "Nettlefield CRM", peer, "live", "RT1");
  defaults.setObject(SettingsKey::Integrations, QVariantList{entryOf(id)});

  AddressBookDataSource book;
  searchThroughTheHandler(book);
  book.SetSearchTerm("Anna");
  QTRY_COMPARE_WITH_TIMEOUT(rowsUnder(book, "Nettlefield CRM"), QStringList{"Anna Berg"}, 10000);
  QCOMPARE(peer.tokenRequests().size(), 1);

  // The organisation withdraws the access token; the renewal is slow.
  const QString heldBefore = credentials.read(CredentialNames::dynamics(id)).value_or("");
  peer.revokeAccessTokens();
  peer.setRefreshAnswerDelayMs(lateMs);
  book.SetSearchTerm("Smith");
  QTRY_COMPARE_WITH_TIMEOUT(rowsUnder(book, "Nettlefield CRM"),
                            QStringList{"(Could not search: the server did not answer in time)"}, 10000);
  QCOMPARE(peer.tokenRequests().size(), 2);
  peer.setRefreshAnswerDelayMs(0);
  // A rotated token is wanted first: the late answer carries it.
  if (rotates)
    QTRY_VERIFY_WITH_TIMEOUT(credentials.read(CredentialNames::dynamics(id)).value_or("") != heldBefore, 2 * lateMs);

  book.SetSearchTerm("Anna");
  QTRY_COMPARE_WITH_TIMEOUT(rowsUnder(book, "Nettlefield CRM"), QStringList{"Anna Berg"}, 10000);
  QCOMPARE(peer.tokenRequests().size(), renewals);
  QCOMPARE(peer.refusedRefreshCount(), 0);
}

// With one live organisation dripping, a burst of searches (several calls
// ringing, a receptionist typing) and then the one wanted: the healthy
// organisation gets the last at once, and what the dripping one still ran
// for the searches replaced stops.
void TestSlowInstances::burstAgainstADrippingInstance() {
  const int deadlineMs = 6000;
  QVIntegrationsHandler::SharedIntegrationsHandler()->setSearchDeadlineMs(deadlineMs);
  DynamicsPeer dripping, healthy;
  drippingBesideHealthy(dripping, "live", healthy);
  if (QTest::currentTestFailed()) return;

  AddressBookDataSource book;
  burstThenSmith(book, healthy, deadlineMs);
  if (QTest::currentTestFailed()) return;
  QTRY_COMPARE_WITH_TIMEOUT(rowsUnder(book, "Brightwater CRM"),
                            (QStringList{"Smith Ltd", "John Smith", "Erik Smithson"}), deadlineMs / 3);
  // What the dripping organisation was asked for the searches replaced was
  // let go of, and no more of them was sent.
  const auto replaced = [&dripping] { return int(dripping.dataRequests().size()) - int(termsSeen(dripping).count("Smith")); };
  QTRY_COMPARE_WITH_TIMEOUT(dripping.server().closedBeforeAnswer(), replaced(), deadlineMs / 3);
  QVERIFY2(replaced() <= QVIntegrationsHandler::SearchesPerInstance * 4, qPrintable(termsSeen(dripping).join(", ")));
  QTRY_COMPARE_WITH_TIMEOUT(rowsUnder(book, "Slowfield CRM"),
                            QStringList{"(Could not search: the server did not answer in time)"}, 3 * deadlineMs);
}

// The same burst with a SysAid help desk that takes the selects and never
// answers: the searches replaced are dropped before they ask it, and the
// Dynamics organisation beside it gets the last search at once.
void TestSlowInstances::burstAgainstASilentSysAid() {
  const int deadlineMs = 6000;
  QVIntegrationsHandler::SharedIntegrationsHandler()->setSearchDeadlineMs(deadlineMs);
  PeerFixture sysaid;
  START_PEER_OR_GIVE_UP(sysaid);
  sysaid.peer()->setScript([](const SoapPeerTools::SoapRequest &r, int) -> std::optional<SoapPeerTools::ScriptedReply> {
    if (r.operation == u"executeSelectQuery") return SoapPeerTools::ScriptedReply(SoapPeerTools::ScriptedReply::Hang, 200, {});
    return std::nullopt;
  });
  DynamicsPeer healthy;
  QVERIFY(startPeer(healthy));
  signInAt(healthy);
  healthy.addRefreshToken("RT-HEALTHY");
  const QString sysaidId = newId(), healthyId = newId();
  defaults.setObject(sysaidId, sysAidInstance("Alderby help desk", sysaid.url()));
  credentials.store(CredentialNames::sysaid(sysaidId), "secret");
  configure(healthyId, "Brightwater CRM", healthy, "live", "RT-HEALTHY");
  defaults.setObject(SettingsKey::Integrations, QVariantList{sysAidEntry(sysaidId), entryOf(healthyId)});

  AddressBookDataSource book;
  burstThenSmith(book, healthy, deadlineMs);
  if (QTest::currentTestFailed()) return;
  QTRY_COMPARE_WITH_TIMEOUT(rowsUnder(book, "Alderby help desk"),
                            QStringList{"(Could not search: the server did not answer in time)"}, 3 * deadlineMs);
  // The help desk was asked for no more of the burst than the instance
  // runs at once.
  static const QRegularExpression caller(QStringLiteral("Caller \\d+"));
  QSet<QString> asked;
  for (const SoapPeerTools::SoapRequest &r : sysaid.peer()->requests())
    if (r.operation == u"executeSelectQuery")
      if (const QRegularExpressionMatch m = caller.match(QString::fromUtf8(r.body)); m.hasMatch()) asked.insert(m.captured());
  QVERIFY2(asked.size() <= QVIntegrationsHandler::SearchesPerInstance, qPrintable(QStringList(asked.begin(), asked.end()).join(", ")));
}

QTEST_MAIN(TestSlowInstances)
#include "tst_slow_instances.moc"
