// The Dynamics 365 settings view: loading and saving the instance, the
// address rules, the enable toggle, and the browser authorisation against
// the loopback identity service and organisation (the test plays the
// browser: it follows the authorise page's redirect to the listener).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include "CorvistaExports.h"
#include "CorvistaTestSupport.h"
#include "CorvistaView.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/Workspace.h"
#include "tests/common/RequireService.h"
#include "tests/platform/fakes/FakeWorkspace.h"

using namespace CorvistaPeer;
using namespace CorvistaTest;

namespace {
// Keys both the settings dictionary and, through CredentialNames::dynamics, the refresh token in
// the credential store.
const QString kId = QStringLiteral("0B7A1C2D-3E4F-4A5B-9C6D-7E8F9A0B1C2D");

// Counts the change announcements for as long as it lives. It registers and deregisters itself, so
// the shared handler keeps no pointer to it after the test. The counter is atomic because an
// announcement may arrive on another thread than the one that reads it.
class IntegrationsRecorder : public IntegrationsDelegate {
public:
  IntegrationsRecorder() { BackgroundHandler::SharedHandler()->AddIntegrationsDelegate(this); }
  ~IntegrationsRecorder() override { BackgroundHandler::SharedHandler()->RemoveIntegrationsDelegate(this); }
  void IntegrationsChanged() override { ++calls; }
  std::atomic<int> calls{0};
};
}  // namespace

class TestCorvistaView : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void newInstance();
  void loads_data();
  void loads();
  void saves_data();
  void saves();
  void addresses_data();
  void addresses();
  void enableToggle();
  void emptyAddressOpensNoListener();
  void viewSaysItInTheLanguage_data();
  void viewSaysItInTheLanguage();
  void busyPortIsReported();
  void signInThroughTheBrowser();
  void failedRedirects_data();
  void failedRedirects();
  void signedInUserTexts_data();
  void signedInUserTexts();
  void deleteRemovesDictionaryAndToken();
  void tokenTheStoreRefusesIsReported();

private:
  // Passes on the certificate loaded in initTestCase, because the peer's certificate is made for
  // the test and no system authority vouches for it.
  QByteArray location_(const QUrl &url) { return CorvistaTest::redirectLocation(url, peerCert_); }
  QByteArray visit(const QString &url) { return CorvistaTest::visitPage(url, 10000); }
  // Builds a view with its widgets filled. Tests must store settings and token before calling
  // this, because the view reads them while it is made. Port 0 lets the system pick a free port
  // for the redirect listener; a test that wants a certain port sets it again before clicking.
  std::unique_ptr<CorvistaView> makeView(const QString &id = kId, bool initial = false) {
    auto view = std::make_unique<CorvistaView>(id, initial);
    view->setRedirectPort(0);
    view->view();
    return view;
  }

  // Declared before the peer, so the directory with its certificate files is removed only after
  // the peer is gone.
  QTemporaryDir certDir_;
  std::unique_ptr<DynamicsPeer> peer_;
  QList<QSslCertificate> peerCert_;
};

// One https peer serves all the tests of this class. Whatever a test changes on it stays for the
// next ones, so overrides are cleared again and requests are counted as differences.
void TestCorvistaView::initTestCase() {
  peer_ = std::make_unique<DynamicsPeer>();
  ORVALLE_REQUIRE_SERVICE(startPeer(*peer_, true, &certDir_), "the https peer (the openssl program is needed)");
  peerCert_ = QSslCertificate::fromPath(certDir_.path() + "/telsim-cert.pem");
}

// With nothing stored, a view made as initial offers a default name and starts enabled and ready
// for a sign-in.
void TestCorvistaView::newInstance() {
  Environment env;
  auto view = makeView(kId, true);
  QCOMPARE(view->IntegrationNameBox->text(), QStringLiteral("Dynamics 365 Integration"));
  QCOMPARE(view->FormTitle->text(), QStringLiteral("Dynamics 365"));
  QCOMPARE(view->AuthStatusLbl->text(), QStringLiteral("Authorization status"));
  QCOMPARE(view->EnableButton->text(), QStringLiteral("Disable"));
  QVERIFY(view->Enabled);
  QCOMPARE(view->RequestAuthButton->text(), QStringLiteral("Request authorization"));
  QVERIFY(view->RequestAuthButton->isEnabled());
}

// The mode column is the index in the search mode box: 0 is the cache and 1 is live. The letters
// stand for accounts, contacts, leads and users, in the order of the check boxes.
void TestCorvistaView::loads_data() {
  QTest::addColumn<QVariantMap>("stored");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("boxes");  // a c l u, on as upper case
  // No entities are given here; the test body adds "contacts", which is why the C is the only
  // capital.
  QTest::newRow("live") << QVariantMap{{SettingsKey::IntegrationSearchMode, "live"}} << 1 << "aClu";
  QTest::newRow("cache, only contacts")
      << QVariantMap{{SettingsKey::IntegrationSearchMode, "cache"},
                     {SettingsKey::IntegrationSearchEntities, QStringList{"contacts"}}}
      << 0 << "aClu";
  // The stored order of the entities does not matter: users before accounts still ticks the first
  // and the last box, "AclU".
  QTest::newRow("no mode keeps the layout's choice")
      << QVariantMap{{SettingsKey::IntegrationSearchEntities, QStringList{"systemusers", "accounts"}}} << 0 << "AclU";
}

void TestCorvistaView::loads() {
  QFETCH(QVariantMap, stored);
  QFETCH(int, mode);
  QFETCH(QString, boxes);
  Environment env;
  stored.insert(SettingsKey::IntegrationName, "Alderby Works");
  stored.insert(SettingsKey::IntegrationServiceURI, "https://alderby-crm.example");
  if (!stored.contains(SettingsKey::IntegrationSearchEntities))
    stored.insert(SettingsKey::IntegrationSearchEntities, QStringList{"contacts"});
  env.defaults.setObject(kId, stored);
  auto view = makeView();
  QCOMPARE(view->IntegrationNameBox->text(), QStringLiteral("Alderby Works"));
  QCOMPARE(view->ServerURLBox->text(), QStringLiteral("https://alderby-crm.example"));
  QCOMPARE(view->SearchModeSelect->currentIndex(), mode);
  const QList<QCheckBox *> checks = {view->SearchAccountsCheck, view->SearchContactsCheck, view->SearchLeadsCheck,
                                     view->SearchUsersCheck};
  // The letter's case is the expected state: for "AclU", boxes 0 and 3 are ticked, 1 and 2 are
  // not.
  for (int i = 0; i < 4; ++i) QCOMPARE(checks[i]->isChecked(), boxes[i].isUpper());
  // No token was stored, so the view can say this at once, without asking the peer.
  QCOMPARE(view->AuthStatusLbl->text(), QStringLiteral("Not authorized"));
}

// The entities column is in the order of the check boxes, which is the order the saved list must
// have.
void TestCorvistaView::saves_data() {
  QTest::addColumn<QString>("boxes");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QStringList>("entities");
  QTest::newRow("all, cache") << "ACLU" << 0 << QStringList{"accounts", "contacts", "leads", "systemusers"};
  QTest::newRow("contacts, live") << "aClu" << 1 << QStringList{"contacts"};
  QTest::newRow("leads") << "acLu" << 0 << QStringList{"leads"};
  // Ticking nothing is accepted: the save succeeds and the list reads back empty.
  QTest::newRow("none") << "aclu" << 1 << QStringList{};
}

void TestCorvistaView::saves() {
  QFETCH(QString, boxes);
  QFETCH(int, mode);
  QFETCH(QStringList, entities);
  Environment env;
  // The token key spelled as an older version stored it.
  env.defaults.setObject(kId, QVariantMap{{"QVIntegrationRefreshToken", "RT-old"}, {"Extra", 1}});
  IntegrationsRecorder recorder;
  auto view = makeView();
  // Checked straight after loading, so being authorised here means that a token is held, not that
  // the server has accepted it.
  QVERIFY(view->auth->authorized());  // the token of older versions is read
  view->IntegrationNameBox->setText("Alderby Works");
  // The address is typed with plain http and a trailing slash, so the save must normalise it; the
  // expected value below has https and no slash.
  view->ServerURLBox->setText("http://alderby-crm.example/");
  const QList<QCheckBox *> checks = {view->SearchAccountsCheck, view->SearchContactsCheck, view->SearchLeadsCheck,
                                     view->SearchUsersCheck};
  for (int i = 0; i < 4; ++i) checks[i]->setChecked(boxes[i].isUpper());
  view->SearchModeSelect->setCurrentIndex(mode);
  QVERIFY(view->SaveButtonClick());
  const QVariantMap saved = env.defaults.dictionaryForKey(kId);
  QCOMPARE(saved.value(SettingsKey::IntegrationName).toString(), QStringLiteral("Alderby Works"));
  QCOMPARE(saved.value(SettingsKey::IntegrationServiceURI).toString(), QStringLiteral("https://alderby-crm.example"));
  QCOMPARE(saved.value(SettingsKey::IntegrationEnabled).toBool(), true);
  QCOMPARE(saved.value(SettingsKey::IntegrationSearchEntities).toStringList(), entities);
  QCOMPARE(saved.value(SettingsKey::IntegrationSearchMode).toString(),
           mode == 1 ? QStringLiteral("live") : QStringLiteral("cache"));
  // The token moves to the credential store; the dictionary is replaced whole.
  QVERIFY(!saved.contains(SettingsKey::IntegrationRefreshTokenLegacy));
  QVERIFY(!saved.contains("Extra"));
  // The refresh token must survive the move unchanged. If it were only dropped from the
  // dictionary, the user would have to sign in again.
  QCOMPARE(env.credentials.read(CredentialNames::dynamics(kId)).value_or(""), QStringLiteral("RT-old"));
  // The announcement may arrive after the save has returned, hence the wait. The exact count shows
  // that one save announces one change; the second save below brings it to 2.
  QTRY_COMPARE_WITH_TIMEOUT(recorder.calls.load(), 1, 10000);
  // Not authorised: the save removes the token.
  view->auth->setRefreshToken({});
  QVERIFY(view->SaveButtonClick());
  QVERIFY(!env.credentials.read(CredentialNames::dynamics(kId)));
  QTRY_COMPARE_WITH_TIMEOUT(recorder.calls.load(), 2, 10000);
}

void TestCorvistaView::addresses_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("saved");
  QTest::newRow("http") << "http://org.example" << "https://org.example";
  QTest::newRow("no scheme") << "org.example" << "https://org.example";
  QTest::newRow("https") << "https://org.example:8443" << "https://org.example:8443";
  // An empty entry still gets the scheme. The result is therefore not empty, and a missing address
  // cannot be recognised by testing the normalised text with isEmpty().
  QTest::newRow("empty") << "" << "https://";
  // The scheme is recognised regardless of case. Otherwise the text would pass as having no scheme
  // and end up with two.
  QTest::newRow("upper-case scheme") << "HTTP://org.example" << "https://org.example";
  // Surrounding blanks go, and so does more than one trailing slash, while the two slashes after
  // the scheme stay.
  QTest::newRow("blanks and trailing slashes") << "  https://org.example//  " << "https://org.example";
}

void TestCorvistaView::addresses() {
  QFETCH(QString, typed);
  QFETCH(QString, saved);
  QCOMPARE(CorvistaView::normaliseServiceURI(typed), saved);
}

// The toggle changes the view at once but the stored settings only on save, so leaving the view
// without saving keeps the instance as it was.
void TestCorvistaView::enableToggle() {
  Environment env;
  env.defaults.setObject(
      kId, QVariantMap{{SettingsKey::IntegrationEnabled, true}, {SettingsKey::IntegrationServiceURI, "https://o"}});
  auto view = makeView();
  view->EnableButton->click();
  QVERIFY(!view->Enabled);
  QCOMPARE(view->EnableButton->text(), QStringLiteral("Enable"));
  // These controls are locked while the instance is disabled; the address and the search mode,
  // checked after the loop, stay editable.
  for (QWidget *w : std::initializer_list<QWidget *>{view->IntegrationNameBox, view->RequestAuthButton,
                                                     view->SearchAccountsCheck, view->SearchContactsCheck,
                                                     view->SearchLeadsCheck, view->SearchUsersCheck})
    QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
  QVERIFY(view->ServerURLBox->isEnabled());
  QVERIFY(view->SearchModeSelect->isEnabled());
  QCOMPARE(env.defaults.dictionaryForKey(kId).value(SettingsKey::IntegrationEnabled).toBool(), true);  // until saved
  QVERIFY(view->SaveButtonClick());
  QCOMPARE(env.defaults.dictionaryForKey(kId).value(SettingsKey::IntegrationEnabled).toBool(), false);
  view->EnableButton->click();
  // Enabling again must also release the locked controls, here shown by the authorisation button.
  QVERIFY(view->Enabled && view->RequestAuthButton->isEnabled());
}

void TestCorvistaView::emptyAddressOpensNoListener() {
  Environment env;
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  auto view = makeView();
  // Blanks alone count as no address, so the text has to be trimmed before it is tested.
  view->ServerURLBox->setText("   ");
  view->RequestAuthButton->click();
  Workspace::setShared(nullptr);
  QCOMPARE(view->AuthStatusLbl->text(), QStringLiteral("Status: Server URL is not set."));
  // The address is checked before anything is opened: no listener is left waiting for a redirect
  // that cannot come, and the global redirHandler stays null.
  QVERIFY(!view->redirListener);
  QVERIFY(!redirHandler);
  QVERIFY(workspace.opened().isEmpty());
  QVERIFY(env.log.lines().join("\n").contains("server URL is not set"));
}

// The view in German and Hebrew: its captions and the status lines it
// says are the language's words, not the English ones.
void TestCorvistaView::viewSaysItInTheLanguage_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("address");  // the caption of the organisation's address
  QTest::addColumn<QString>("notSet");   // the status for an empty address
  QTest::newRow("German") << "de" << "Adresse der Organisation"
                          << "Status: Die Adresse der Organisation ist nicht eingetragen.";
  QTest::newRow("Hebrew") << "he" << QString::fromUtf8("כתובת הארגון")
                          << QString::fromUtf8("מצב: כתובת הארגון לא הוזנה.");
}

// The language is set before the view is made, so that its captions are built from it, and the
// status line follows when the button is clicked.
void TestCorvistaView::viewSaysItInTheLanguage() {
  QFETCH(QString, language);
  QFETCH(QString, address);
  QFETCH(QString, notSet);
  Environment env;
  Translations::SetLanguage(language);
  // The guard restores English even when a failing comparison returns early. The other tests of
  // this class compare English texts and would otherwise fail too.
  const auto english = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  auto view = makeView();
  QCOMPARE(view->ServerURLLbl->text(), address);
  view->ServerURLBox->setText(QString());
  view->RequestAuthButton->click();
  Workspace::setShared(nullptr);
  QCOMPARE(view->AuthStatusLbl->text(), notSet);
}

void TestCorvistaView::busyPortIsReported() {
  Environment env;
  QTcpServer holder;
  // Holding a port that the system picked makes the conflict certain: the view is then told to
  // listen on this very port.
  QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  auto view = makeView();
  view->setRedirectPort(holder.serverPort());
  view->ServerURLBox->setText("org.example");
  view->RequestAuthButton->click();
  Workspace::setShared(nullptr);
  QCOMPARE(view->AuthStatusLbl->text(), QStringLiteral("Status: Unable to retrieve response."));
  QVERIFY(view->RequestAuthButton->isEnabled());
  // Without a listener the redirect would have nowhere to go, so the browser must not be opened.
  // The button stays enabled for another try.
  QVERIFY(workspace.opened().isEmpty());
}

// Follows a successful sign-in step by step: the click opens the listener and the authorise page,
// the redirect brings the code, the code is exchanged for tokens, and the signed-in user is looked
// up and shown.
void TestCorvistaView::signInThroughTheBrowser() {
  Environment env;
  env.useEndpointsOf(*peer_);
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  auto view = makeView(kId, true);
  view->ServerURLBox->setText(peer_->baseUrl());
  view->RequestAuthButton->click();
  QCOMPARE(view->AuthStatusLbl->text(), QStringLiteral("Status: Requesting authorisation..."));
  QVERIFY(view->RequestAuthButton->isEnabled());  // a new click would replace this sign-in
  // The exported global and the view must refer to the same listener while a sign-in is running;
  // both are null again when it is over.
  QVERIFY(view->redirListener && redirHandler == view->redirListener.data());
  // Bound to the loopback address only, so the redirect with its code cannot be received from
  // other machines.
  QCOMPARE(view->redirListener->listenAddress(), QHostAddress(QHostAddress::LocalHost));
  // Copied now because the listener is gone once the sign-in ends, while the probe below still
  // needs the port.
  const quint16 port = view->redirListener->port();
  QCOMPARE(workspace.opened().size(), 1);
  const QUrl authorizeUrl = workspace.opened().first();
  const QUrlQuery query(authorizeUrl);
  // The redirect address must name the port the listener really got; with port 0 requested it is
  // known only after listening has begun.
  QCOMPARE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), QStringLiteral("http://127.0.0.1:%1").arg(port));
  // The state ties the redirect to this request. failedRedirects shows that another state, or
  // none, is refused.
  QCOMPARE(query.queryItemValue("state", QUrl::FullyDecoded), view->authState);
  // With S256 the page's URL carries only a hash of the verifier, so someone who sees the URL
  // cannot redeem the code with it.
  QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("S256"));

  // Fetching the redirect target and visiting it are separate steps, so the target can be
  // inspected here, and altered in failedRedirects, before the listener sees it.
  const QString target = QString::fromUtf8(location_(authorizeUrl));
  QVERIFY2(target.startsWith(QStringLiteral("http://127.0.0.1:%1/?code=").arg(port)), qPrintable(target));
  // The browser gets its page although the listener goes with the outcome.
  QVERIFY(visit(target).contains("Authorisation received"));
  QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), QStringLiteral("Authorized (Jane Doe, jane@org.example)"),
                            20000);
  // Kept at once, before any save; the listener is gone; a new request can start.
  const std::optional<QString> token = env.credentials.read(CredentialNames::dynamics(kId));
  QVERIFY(token && token->startsWith("RT"));
  QVERIFY(!view->redirListener);
  QVERIFY(!redirHandler);
  QVERIFY(view->RequestAuthButton->isEnabled());
  QTcpSocket probe;
  // A null pointer alone would not prove that the socket is closed; a refused connection to the
  // old port does.
  probe.connectToHost(QHostAddress::LocalHost, port);
  QVERIFY(!probe.waitForConnected(2000));
  Workspace::setShared(nullptr);
  QVERIFY(logFreeOfTokens(env.log, *peer_, {*token}));
}

void TestCorvistaView::failedRedirects_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("another request's state") << "state";
  QTest::newRow("no state") << "nostate";
  QTest::newRow("denied by the user") << "denied";
  QTest::newRow("token endpoint refuses") << "token";
}

// In each case the sign-in must fail with the same status, leave the token already stored
// untouched, close the listener and allow a new attempt.
void TestCorvistaView::failedRedirects() {
  QFETCH(QString, how);
  Environment env;
  env.useEndpointsOf(*peer_);
  env.credentials.store(CredentialNames::dynamics(kId), "RT-kept");
  env.defaults.setObject(kId, QVariantMap{{SettingsKey::IntegrationServiceURI, peer_->baseUrl()}});
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  auto view = makeView();
  // Counts only the posts that exchange a code, leaving out those that redeem a refresh token. The
  // result of contains() is added as 0 or 1.
  auto codePosts = [this] {
    int n = 0;
    for (const HttpRequest &r : peer_->tokenRequests()) n += r.body.contains("grant_type=authorization_code");
    return n;
  };
  // The peer is shared and has seen the exchanges of earlier tests, so only the difference from
  // this count is meaningful.
  const int tokenPosts = codePosts();
  if (how == u"token")
    peer_->setOverride([](const HttpRequest &r) -> std::optional<HttpResponse> {
      // Refuses the code exchange alone. The authorise page and the remaining requests go to the
      // peer as usual, so the sign-in really gets as far as the token endpoint.
      if (r.path.endsWith("/token") && r.body.contains("authorization_code"))
        return HttpResponse::json(R"({"error":"invalid_grant"})", 400);
      return std::nullopt;
    });
  view->RequestAuthButton->click();
  const quint16 port = view->redirListener->port();
  QString target = QString::fromUtf8(location_(workspace.opened().constLast()));
  // The replacement has the form of a UUID, so it is refused for being a different value and not
  // for its shape.
  if (how == u"state") target.replace(view->authState, "0F0F0F0F-0000-4000-8000-000000000000");
  // Cuts off everything from the state onwards and keeps the code, so that the missing state is
  // the only thing wrong.
  if (how == u"nostate") target = target.left(target.indexOf("&state="));
  // The state is the right one here, so the refusal comes from the error parameter and not from a
  // mismatch.
  if (how == u"denied") target = QStringLiteral("http://127.0.0.1:%1/?error=access_denied&state=%2").arg(port).arg(view->authState);
  visit(target);
  QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), QStringLiteral("Status: Request denied."), 20000);
  peer_->setOverride({});
  // A failed attempt must not cost the user an authorisation that was there before.
  QCOMPARE(env.credentials.read(CredentialNames::dynamics(kId)).value_or(""), QStringLiteral("RT-kept"));
  // Redirects with a wrong or missing state, or an error, must be refused before any code is sent:
  // 0 exchanges. In the "token" case the code is sent once and then refused: 1.
  QCOMPARE(codePosts() - tokenPosts, how == u"token" ? 1 : 0);
  QVERIFY(!view->redirListener);
  QVERIFY(view->RequestAuthButton->isEnabled());
  // And a new request starts at once.
  view->RequestAuthButton->click();
  QVERIFY(view->redirListener && view->redirListener->isListening());
  Workspace::setShared(nullptr);
}

// The text is put together from the parts that exist. A JSON null counts as missing, a personal
// address serves when there is no internal one, and with neither name nor mail the status is
// "Unavailable".
void TestCorvistaView::signedInUserTexts_data() {
  QTest::addColumn<QByteArray>("user");
  QTest::addColumn<QString>("status");
  QTest::newRow("name only") << QByteArray(R"({"fullname":"Jane Doe","internalemailaddress":null})")
                             << "Authorized (Jane Doe)";
  QTest::newRow("personal mail only") << QByteArray(R"({"personalemailaddress":"j@p.example"})")
                                      << "Authorized (j@p.example)";
  QTest::newRow("nothing to show") << QByteArray(R"({"fullname":null})") << "Unavailable";
  QTest::newRow("no user") << QByteArray(R"({"error":{"code":"1","message":"gone"}})") << "Unavailable";
}

void TestCorvistaView::signedInUserTexts() {
  QFETCH(QByteArray, user);
  QFETCH(QString, status);
  Environment env;
  env.useEndpointsOf(*peer_);
  // The token is registered with the peer, so the view can redeem it and the outcome depends only
  // on the user record.
  peer_->addRefreshToken("RT-user");
  env.credentials.store(CredentialNames::dynamics(kId), "RT-user");
  env.defaults.setObject(kId, QVariantMap{{SettingsKey::IntegrationServiceURI, peer_->baseUrl()}});
  peer_->setOverride([user](const HttpRequest &r) -> std::optional<HttpResponse> {
    // The opening bracket limits the match to a single record addressed by its key; a request for
    // the whole list of users has none.
    if (r.path.contains("/systemusers(")) return HttpResponse::json(user);
    return std::nullopt;
  });
  auto view = makeView();
  // Nothing is clicked: opening a view with a stored token starts the lookup of the user by
  // itself.
  QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(), status, 20000);
  peer_->setOverride({});
}

// Deleting has to clear both places, as the token lives outside the settings dictionary and would
// otherwise stay behind in the credential store.
void TestCorvistaView::deleteRemovesDictionaryAndToken() {
  Environment env;
  env.defaults.setObject(kId, QVariantMap{{SettingsKey::IntegrationName, "X"}});
  env.credentials.store(CredentialNames::dynamics(kId), "RT-x");
  auto view = makeView();
  QVERIFY(view->DeleteButtonClick());
  QVERIFY(!env.defaults.hasKey(kId));
  QVERIFY(!env.credentials.read(CredentialNames::dynamics(kId)));
  // Closing the view with Cancel after the deletion must still succeed.
  QVERIFY(view->CancelButtonClick());
}

namespace {
// A keyring that is locked or gone: reads find nothing, writes fail.
class RefusingStore : public CredentialStore {
public:
  bool store(const QString &, const QString &) override { return false; }
  std::optional<QString> read(const QString &) override { return std::nullopt; }
  bool remove(const QString &) override { return false; }
};
}  // namespace

void TestCorvistaView::tokenTheStoreRefusesIsReported() {
  Environment env;
  RefusingStore refusing;
  // Put in place before the view is made, so that its reads as well as its writes meet the
  // refusing store.
  CredentialStore::setShared(&refusing);
  env.useEndpointsOf(*peer_);
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  auto view = makeView(kId, true);
  view->ServerURLBox->setText(peer_->baseUrl());
  view->RequestAuthButton->click();
  // The browser's page reports only that the redirect arrived. That the token could not be stored
  // shows in the view alone.
  QVERIFY(visit(QString::fromUtf8(location_(workspace.opened().constLast()))).contains("Authorisation received"));
  QTRY_COMPARE_WITH_TIMEOUT(view->AuthStatusLbl->text(),
                            QStringLiteral("Status: Unable to keep the authorisation in the credential store."), 20000);
  // The save still returns true although the store refuses the token again, so the status line is
  // what tells the user about it.
  QVERIFY(view->SaveButtonClick());
  QCOMPARE(view->AuthStatusLbl->text(),
           QStringLiteral("Status: Unable to keep the authorisation in the credential store."));
  Workspace::setShared(nullptr);
  // The refusing store is a local, so the shared pointer goes back to the environment's store
  // before it disappears.
  CredentialStore::setShared(&env.credentials);
}

QTEST_MAIN(TestCorvistaView)
#include "tst_corvistaview.moc"
