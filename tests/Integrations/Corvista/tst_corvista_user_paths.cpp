// User paths of a Dynamics 365 instance against an identity service and an
// organisation that behave as strictly as real ones may: refresh tokens
// rotated and retired on use, access tokens revoked before they expire,
// rotated tokens in refused or late answers, redirects refused or replaced,
// and an organisation that pages without end.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include "tests/common/OwnThread.h"
#include "ContactsCache.h"
#include "CorvistaIntegration.h"
#include "CorvistaTestSupport.h"
#include "CorvistaView.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Workspace.h"
#include "tests/common/RequireService.h"
#include "tests/platform/fakes/FakeWorkspace.h"

using namespace CorvistaPeer;
using namespace CorvistaTest;

namespace {
const QString kId = QStringLiteral("3C9E2B7A-6D1F-4E8A-B5C2-9F0A1D2E3B4C");

QStringList names(const ContactList &contacts) {
  QStringList out;
  for (const ContactPtr &c : contacts) out << c->ContactStr();
  return out;
}

int countOf(const QStringList &lines, const QString &text) {
  int n = 0;
  for (const QString &l : lines) n += l.contains(text);
  return n;
}
}  // namespace

class TestCorvistaUserPaths : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void viewAndSearchesShareOneTokenChain_data();
  void viewAndSearchesShareOneTokenChain();
  void refusedAccessTokenIsRenewedOnce_data();
  void refusedAccessTokenIsRenewedOnce();
  void rotatedTokenIsKeptWhateverTheAnswer_data();
  void rotatedTokenIsKeptWhateverTheAnswer();
  void newRequestReplacesThePendingOne();
  void browserPageSaysWhatWasConcluded_data();
  void browserPageSaysWhatWasConcluded();
  void endlessPagingIsBounded_data();
  void endlessPagingIsBounded();
  void newSignInThenCancelMovesTheSearches();
  void lostGrantIsToldAndNotRefreshedAgain();
  void lostGrantFailsTheSearchInItsOwnWords();
  void drippingOrganisationEndsByTheDeadline_data();
  void drippingOrganisationEndsByTheDeadline();

private:
  void configure(Environment &env, DynamicsPeer &peer, const QString &mode,
                 const QStringList &entities = {"accounts", "contacts", "leads", "systemusers"}) {
    env.useEndpointsOf(peer);
    env.defaults.setObject(kId, QVariantMap{{SettingsKey::IntegrationName, "Nettlefield CRM"},
                                            {SettingsKey::IntegrationServiceURI, peer.baseUrl()},
                                            {SettingsKey::IntegrationSearchEntities, entities},
                                            {SettingsKey::IntegrationSearchMode, mode}});
    peer.addRefreshToken("RT1");
    env.credentials.store(CredentialNames::dynamics(kId), "RT1");
  }
  std::unique_ptr<CorvistaView> openView(bool initial = false) {
    auto view = std::make_unique<CorvistaView>(kId, initial);
    view->setRedirectPort(0);
    view->view();
    return view;
  }
  QByteArray location(const QUrl &url) { return CorvistaTest::redirectLocation(url, peerCert_); }
  QByteArray visit(const QString &url) { return CorvistaTest::visitPage(url, 40000); }
  // On https with a new throw-away certificate, which the test's browser
  // trusts as the client does.
  bool start(DynamicsPeer &peer) {
    if (!startPeer(peer, true, &certDir_)) return false;
    peerCert_ = QSslCertificate::fromPath(certDir_.path() + "/telsim-cert.pem");
    return true;
  }
  static quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
  }

  QTemporaryDir certDir_;
  QList<QSslCertificate> peerCert_;
};

void TestCorvistaUserPaths::initTestCase() {
  // The certificate is made once; each test starts peers of its own with it.
  DynamicsPeer probe;
  ORVALLE_REQUIRE_SERVICE(startPeer(probe, true, &certDir_), "the https peer (the openssl program is needed)");
  peerCert_ = QSslCertificate::fromPath(certDir_.path() + "/telsim-cert.pem");
}

// Opening the settings reads the signed-in user, which renews the access
// token; the identity service rotates the refresh token and retires the old
// one. The searches afterwards must present the new one.
void TestCorvistaUserPaths::viewAndSearchesShareOneTokenChain_data() {
  QTest::addColumn<bool>("viewFirst");
  QTest::newRow("search, settings, search") << false;
  QTest::newRow("settings, search, settings, search") << true;
}

void TestCorvistaUserPaths::viewAndSearchesShareOneTokenChain() {
  QFETCH(bool, viewFirst);
  Environment env;
  DynamicsPeer peer;
  peer.setRotateRefreshTokens(true);
  peer.setRevokeChainOnReuse(true);
  peer.setAccessTokenLifetime(30);  // renewed at every use
  QVERIFY(start(peer));
  configure(env, peer, "live");
  CorvistaIntegration integration;
  auto openAndCancel = [this] {
    auto view = openView();
    QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), QStringLiteral("Authorized (Jane Doe, jane@org.example)"),
                              20000);
    QVERIFY(view->CancelButtonClick());
  };
  if (viewFirst) openAndCancel();
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Smith"), {}, kId)),
           (QStringList{"Smith Ltd", "John Smith", "Erik Smithson"}));
  openAndCancel();
  // The caller is still named after the settings were opened and cancelled.
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  QCOMPARE(peer.refusedRefreshCount(), 0);
  QVERIFY(env.credentials.read(CredentialNames::dynamics(kId)).value_or("RT1") != "RT1");
  QVERIFY(logFreeOfTokens(env.log, peer, {"RT1"}));
}

void TestCorvistaUserPaths::refusedAccessTokenIsRenewedOnce_data() {
  QTest::addColumn<bool>("always");
  QTest::newRow("revoked once") << false;
  QTest::newRow("refused after renewal too") << true;
}

void TestCorvistaUserPaths::refusedAccessTokenIsRenewedOnce() {
  QFETCH(bool, always);
  Environment env;
  DynamicsPeer peer;
  QVERIFY(start(peer));
  configure(env, peer, "live", {"contacts"});
  CorvistaIntegration integration;
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  const qsizetype tokenPosts = peer.tokenRequests().size();
  const qsizetype gets = peer.dataRequests().size();
  if (always)
    peer.setRefuseAllBearers(true);
  else
    peer.revokeAccessTokens();  // well before the hour is up
  const ContactList found = integration.GetContactsBySearchTerm(who("Anna"), {}, kId);
  // One renewal, one retry.
  QCOMPARE(peer.tokenRequests().size() - tokenPosts, 1);
  QCOMPARE(peer.dataRequests().size() - gets, 2);
  const QStringList log = env.log.lines();
  if (!always) {
    QCOMPARE(names(found), QStringList{"Anna Berg"});
    QCOMPARE(countOf(log, "GET request failed"), 0);
    return;
  }
  QVERIFY(found.isEmpty());
  QCOMPARE(countOf(log, "refused a renewed access token too"), 1);
  // The settings view says so too.
  auto view = openView();
  QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), QStringLiteral("Status: The organisation refused access."),
                            20000);
  QVERIFY(logFreeOfTokens(env.log, peer, {"RT1"}));
}

// A rotating identity service retires the token it was sent as soon as it
// makes the new one, whether the answer is then refused or comes late.
void TestCorvistaUserPaths::rotatedTokenIsKeptWhateverTheAnswer_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("refused for the organisation") << "refused";
  QTest::newRow("answered after the client's time-out") << "late";
}

void TestCorvistaUserPaths::rotatedTokenIsKeptWhateverTheAnswer() {
  QFETCH(QString, how);
  Environment env;
  DynamicsPeer peer;
  peer.setRotateRefreshTokens(true);
  QVERIFY(start(peer));
  configure(env, peer, "live", {"contacts"});
  CorvistaIntegration integration;
  // The instance's token chain, as the searches use it.
  const std::shared_ptr<Authenticator> chain =
      CorvistaIntegration::createAuthenticatorWithSettings(kId, env.defaults.dictionaryForKey(kId));
  QVERIFY(chain);
  if (how == u"refused") {
    peer.setRefreshRefusedAfterRotation("invalid_resource");
    QVERIFY(integration.GetContactsBySearchTerm(who("Anna"), {}, kId).isEmpty());
    peer.setRefreshRefusedAfterRotation({});
  } else {
    chain->setTimeoutMs(300);
    peer.setRefreshAnswerDelayMs(1500);
    integration.GetContactsBySearchTerm(who("Anna"), {}, kId);
  }
  // The new token is kept at once, also in the credential store.
  QTRY_VERIFY_WITH_TIMEOUT(env.credentials.read(CredentialNames::dynamics(kId)).value_or("RT1") != "RT1", 20000);
  QCOMPARE(chain->refreshToken(), env.credentials.read(CredentialNames::dynamics(kId)).value_or(""));
  peer.setRefreshAnswerDelayMs(0);
  chain->setTimeoutMs(30000);
  chain->setAccessToken({}, 0);  // the next search renews
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  QCOMPARE(peer.refusedRefreshCount(), 0);
  QVERIFY(logFreeOfTokens(env.log, peer, {"RT1", chain->refreshToken()}));
}

void TestCorvistaUserPaths::newRequestReplacesThePendingOne() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(start(peer));
  env.useEndpointsOf(peer);
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  auto view = openView(true);
  view->setRedirectPort(freePort());  // the same port for both, as in use
  view->ServerURLBox->setText(peer.baseUrl());
  view->RequestAuthButton->click();
  QCOMPARE(workspace.opened().size(), 1);
  const QString first = QString::fromUtf8(location(workspace.opened().constLast()));
  // The browser tab was closed; the user asks again at once.
  QVERIFY(view->RequestAuthButton->isEnabled());
  view->RequestAuthButton->click();
  QCOMPARE(workspace.opened().size(), 2);
  QCOMPARE(view->AuthStatusLbl->text(), QStringLiteral("Status: Requesting authorisation..."));
  const QString second = QString::fromUtf8(location(workspace.opened().constLast()));
  // The first tab's redirect is told it was replaced; the request goes on.
  const QByteArray replaced = visit(first);
  QVERIFY2(replaced.contains("replaced by a newer one"), replaced.constData());
  QVERIFY(view->redirListener && view->redirListener->isListening());
  QCOMPARE(view->AuthStatusLbl->text(), QStringLiteral("Status: Requesting authorisation..."));
  QVERIFY(visit(second).contains("Authorisation received"));
  QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), QStringLiteral("Authorized (Jane Doe, jane@org.example)"),
                            20000);
  QVERIFY(env.credentials.read(CredentialNames::dynamics(kId)).value_or("").startsWith("RT"));
  Workspace::setShared(nullptr);
}

void TestCorvistaUserPaths::browserPageSaysWhatWasConcluded_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QByteArray>("page");
  QTest::newRow("signed in") << "ok" << "Authorized (Jane Doe, jane@org.example)" << QByteArray("Authorisation received");
  QTest::newRow("another request's state") << "state" << "Status: Request denied." << QByteArray("Request denied");
  QTest::newRow("error from the identity service")
      << "error" << "Status: Request denied." << QByteArray("Request denied: the service refused this sign-in");
  QTest::newRow("token endpoint refuses the code") << "token" << "Status: Request denied." << QByteArray("Request denied");
}

void TestCorvistaUserPaths::browserPageSaysWhatWasConcluded() {
  QFETCH(QString, how);
  QFETCH(QString, status);
  QFETCH(QByteArray, page);
  Environment env;
  DynamicsPeer peer;
  QVERIFY(start(peer));
  env.useEndpointsOf(peer);
  if (how == u"token")
    peer.setOverride([](const HttpRequest &r) -> std::optional<HttpResponse> {
      if (r.path.endsWith("/token") && r.body.contains("authorization_code"))
        return HttpResponse::json(R"({"error":"invalid_grant"})", 400);
      return std::nullopt;
    });
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  auto view = openView(true);
  view->ServerURLBox->setText(peer.baseUrl());
  view->RequestAuthButton->click();
  const quint16 port = view->redirListener->port();
  QString target = QString::fromUtf8(location(workspace.opened().constLast()));
  if (how == u"state") target.replace(view->authState, "0F0F0F0F-0000-4000-8000-000000000000");
  if (how == u"error")
    target = QStringLiteral("http://127.0.0.1:%1/?error=access_denied&state=%2").arg(port).arg(view->authState);
  const QByteArray shown = visit(target);
  QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), status, 20000);
  QVERIFY2(shown.contains(page), shown.constData());
  if (how != u"ok") QVERIFY(!shown.contains("Authorisation received"));
  // Only what this client concluded is put down to it.
  if (how == u"error") QVERIFY(!shown.contains("Orvalle did not accept"));
  Workspace::setShared(nullptr);
}

void TestCorvistaUserPaths::endlessPagingIsBounded_data() {
  QTest::addColumn<bool>("slowPages");
  QTest::addColumn<QString>("logged");
  QTest::newRow("by pages") << false << "contacts: more than 200 pages, query given up";
  QTest::newRow("by time") << true << "contacts: pages still coming after";
}

void TestCorvistaUserPaths::endlessPagingIsBounded() {
  QFETCH(bool, slowPages);
  QFETCH(QString, logged);
  Environment env;
  DynamicsPeer peer;
  QVERIFY(start(peer));
  configure(env, peer, "cache", {"contacts"});
  ManualClock clock;
  CorvistaIntegration integration;
  integration.setCacheClock(&clock);
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  if (slowPages) {
    // Only the time bound can stop it before the page bound would.
    const std::shared_ptr<ContactsCache> cache = integration.cachedResults(kId, env.defaults.dictionaryForKey(kId));
    cache->setMaxQueryMs(1000);
    cache->setMaxPages(1000);
    peer.setOverride([](const HttpRequest &) -> std::optional<HttpResponse> {
      QThread::msleep(100);
      return std::nullopt;
    });
  }
  peer.setEndlessPaging(true);
  clock.advance(3600 * 1000);
  const qsizetype before = peer.dataRequests().size();
  // The stale list is fetched again: the service pages without end. The
  // search ends with the contacts it had.
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  // On a busy machine the search can reach its own deadline while the
  // refresh still pages: the bound is logged when the refresh gives up.
  QTRY_VERIFY2_WITH_TIMEOUT(countOf(env.log.lines(), logged) == 1, qPrintable(env.log.lines().join("\n")), 60000);
  const qsizetype pages = peer.dataRequests().size() - before;
  QVERIFY2(pages <= 200, qPrintable(QString::number(pages)));
  // Not again a minute later, nor ten minutes later.
  clock.advance(61 * 1000);
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  clock.advance(600 * 1000);
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  QCOMPARE(peer.dataRequests().size() - before, pages);
  peer.setOverride({});
}

// A sign-in made in the settings succeeds, and the user leaves with Cancel.
// The identity service keeps one grant per user, so the chain the searches
// had is dead: they must go over the new one at once.
void TestCorvistaUserPaths::newSignInThenCancelMovesTheSearches() {
  Environment env;
  DynamicsPeer peer;
  peer.setOneGrantPerUser(true);
  QVERIFY(start(peer));
  configure(env, peer, "live");
  CorvistaIntegration integration;
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  {
    auto view = openView();
    QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), QStringLiteral("Authorized (Jane Doe, jane@org.example)"),
                              20000);
    view->RequestAuthButton->click();
    QVERIFY(visit(QString::fromUtf8(location(workspace.opened().constLast()))).contains("Authorisation received"));
    QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), QStringLiteral("Authorized (Jane Doe, jane@org.example)"),
                              20000);
    QVERIFY(view->CancelButtonClick());
  }
  Workspace::setShared(nullptr);
  const int refusedBefore = peer.refusedRefreshCount();
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Smith"), {}, kId)),
           (QStringList{"Smith Ltd", "John Smith", "Erik Smithson"}));
  QCOMPARE(peer.refusedRefreshCount(), refusedBefore);
  QVERIFY(logFreeOfTokens(env.log, peer, {"RT1"}));
}

// The identity service has withdrawn the grant (the stored refresh token is
// refused). The first search finds that out; later ones send no refresh
// with the same token, and the settings say what to do.
void TestCorvistaUserPaths::lostGrantIsToldAndNotRefreshedAgain() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(start(peer));
  configure(env, peer, "live");
  env.credentials.store(CredentialNames::dynamics(kId), "RT-withdrawn");
  CorvistaIntegration integration;
  QVERIFY(integration.GetContactsBySearchTerm(who("Anna"), {}, kId).isEmpty());
  QCOMPARE(peer.refusedRefreshCount(), 1);
  for (int i = 0; i < 3; ++i) QVERIFY(integration.GetContactsBySearchTerm(who("Smith"), {}, kId).isEmpty());
  QCOMPARE(peer.refusedRefreshCount(), 1);
  QVERIFY(env.log.lines().join('\n').contains("no longer accepts the sign-in"));
  auto view = openView();
  QTRY_VERIFY_WITH_TIMEOUT(view->AuthStatusLbl->text().contains("Sign in again"), 20000);
  QCOMPARE(peer.refusedRefreshCount(), 1);
  // A new sign-in ends it: the searches find again.
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  view->RequestAuthButton->click();
  QVERIFY(visit(QString::fromUtf8(location(workspace.opened().constLast()))).contains("Authorisation received"));
  QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), QStringLiteral("Authorized (Jane Doe, jane@org.example)"),
                            20000);
  Workspace::setShared(nullptr);
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("Anna"), {}, kId)), QStringList{"Anna Berg"});
  QCOMPARE(peer.refusedRefreshCount(), 1);
}

void TestCorvistaUserPaths::lostGrantFailsTheSearchInItsOwnWords() {
  // The refused grant is not sent again, and every search says why it
  // found nobody instead of looking like one that did.
  Environment env;
  DynamicsPeer peer;
  QVERIFY(start(peer));
  configure(env, peer, "live");
  env.credentials.store(CredentialNames::dynamics(kId), "RT-withdrawn");
  CorvistaIntegration integration;
  for (int i = 0; i < 2; ++i) {
    QVIntegration::TakeSearchFailure();
    QVERIFY(integration.GetContactsBySearchTerm(who("Smith"), {}, kId).isEmpty());
    QCOMPARE(QVIntegration::TakeSearchFailure(),
             QStringLiteral("the sign-in is no longer valid; sign in again in the settings"));
  }
  QCOMPARE(peer.refusedRefreshCount(), 1);
}

void TestCorvistaUserPaths::drippingOrganisationEndsByTheDeadline_data() {
  QTest::addColumn<QStringList>("dripping");
  QTest::addColumn<QStringList>("found");
  QTest::newRow("accounts drip") << QStringList{"accounts"} << QStringList{"John Smith", "Erik Smithson"};
  QTest::newRow("accounts and leads drip") << QStringList{"accounts", "leads"} << QStringList{"John Smith"};
  QTest::newRow("every set drips") << QStringList{"accounts", "contacts", "leads", "systemusers"} << QStringList{};
}

void TestCorvistaUserPaths::drippingOrganisationEndsByTheDeadline() {
  // A byte a second: each set's answer would take minutes. The search
  // gives what the others answered, and says it is not all.
  QFETCH(QStringList, dripping);
  QFETCH(QStringList, found);
  Environment env;
  DynamicsPeer peer;
  QVERIFY(start(peer));
  peer.setPageSize(0);
  configure(env, peer, "live");
  peer.setDrippingEntitySets(dripping, 1000);
  CorvistaIntegration integration;
  integration.setSearchDeadlineMs(1500);
  // On a worker, as the handler runs it; a request's own time-out (30 s)
  // is far past the generous wait below, the search's deadline well inside.
  auto search = startOnOwnThread([&integration] {
    QVIntegration::TakeSearchFailure();
    const QStringList shown = names(integration.GetContactsBySearchTerm(who("Smith"), {}, kId));
    return qMakePair(shown, QVIntegration::TakeSearchFailure());
  });
  // A failing check still waits for the worker before the integration goes.
  const auto settle = qScopeGuard([&search] { search.wait(); });
  QTRY_VERIFY_WITH_TIMEOUT(isReady(search), 15000);
  QCOMPARE(search.get().first, found);
  QCOMPARE(search.get().second, QStringLiteral("the server did not answer in time"));
  // Every set was asked, the dripping ones too, each once.
  for (const QString &set : QStringList{"accounts", "contacts", "leads", "systemusers"}) {
    int asked = 0;
    for (const HttpRequest &r : peer.dataRequests()) asked += r.path.endsWith("/" + set);
    QCOMPARE(asked, 1);
  }
}

QTEST_MAIN(TestCorvistaUserPaths)
#include "tst_corvista_user_paths.moc"
