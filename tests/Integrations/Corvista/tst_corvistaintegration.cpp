// The Dynamics 365 integration: the plug-in as the handler loads it, the
// live filter, live and cache searches against the loopback organisation,
// the instance's settings and token, and the record page.
#include <QLibrary>
#include <QtTest>

#include "ContactsCache.h"
#include "CorvistaIntegration.h"
#include "CorvistaTestSupport.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/Workspace.h"
#include "tests/platform/fakes/FakeWorkspace.h"

using namespace CorvistaPeer;
using namespace CorvistaTest;

namespace {
// The same identifier keys the instance's settings dictionary and, through
// CredentialNames::dynamics, its refresh token.
const QString kId = QStringLiteral("5D0F6C1A-2B3E-4C5D-8E9F-0A1B2C3D4E5F");

// Keeps the order of the contacts, so a comparison with a list also checks the order of the
// results.
QStringList names(const ContactList &contacts) {
  QStringList out;
  for (const ContactPtr &c : contacts) out << c->ContactStr();
  return out;
}
}  // namespace

class TestCorvistaIntegration : public QObject {
  Q_OBJECT
private slots:
  void loadedByTheHandler();
  void filters_data();
  void filters();
  void withoutTokenNothingIsKept();
  void liveSearch();
  void cacheSearch_data();
  void cacheSearch();
  void disabledInstanceIsNotSearched();
  void settingsChangeDropsTheCache();
  void legacyTokenAndRotation();
  void recordPage_data();
  void recordPage();
  void callerFoundThroughTheHandler();

private:
  // Sets up a searchable instance: endpoints, settings, and a refresh token known both to the peer
  // and to the credential store. The peer must already be started, because its base URL goes into
  // the settings. Entries in extra replace the defaults of the same key, so a test that passes its
  // own entity list gets exactly that list and not a merged one.
  void configure(Environment &env, DynamicsPeer &peer, QVariantMap extra = {}) {
    env.useEndpointsOf(peer);
    QVariantMap settings{
        {SettingsKey::IntegrationName, "Org"},
        {SettingsKey::IntegrationServiceURI, peer.baseUrl()},
        {SettingsKey::IntegrationSearchEntities, QStringList{"accounts", "contacts", "leads", "systemusers"}}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) settings.insert(it.key(), it.value());
    env.defaults.setObject(kId, settings);
    peer.addRefreshToken("RT1");
    env.credentials.store(CredentialNames::dynamics(kId), "RT1");
  }
};

void TestCorvistaIntegration::loadedByTheHandler() {
  Environment env;
  QVIntegrationsHandler *handler = QVIntegrationsHandler::SharedIntegrationsHandler();
  handler->LoadPluginsFrom(qEnvironmentVariable("ORVALLE_PLUGIN_DIR"));
  QVIntegration *integration = handler->GetSingleIntegration("Dynamics 365");
  QVERIFY(integration);
  QVERIFY(handler->GetIntegrationNamesByVisibility(0).contains("Dynamics 365"));
  QCOMPARE(integration->GetIntegrationID(), QStringLiteral("ca1f0215-ae4e-4297-89e3-24547fcfc0cb"));
  QVERIFY(integration->AddressbookIntegration());
  QVERIFY(integration->MultipleInstances());
  QVERIFY(!integration->IsHidden());
  QVERIFY(!integration->GetIntegrationImage().isNull());

  // The exported names are looked up in the built library itself, so this also fails when a symbol
  // exists in the source but is not exported under its plain name.
  QLibrary library(qEnvironmentVariable("ORVALLE_PLUGIN_DIR") + "/libCorvista.so");
  QVERIFY(library.load());
  auto data = [&library](const char *symbol) { return reinterpret_cast<const void *>(library.resolve(symbol)); };
  const char *clientId = static_cast<const char *>(data("kClientID"));
  QVERIFY(clientId);
  // The round trip through QUuid checks the spelling too: a malformed text becomes the null UUID
  // and differs, and so do upper-case letters or surrounding braces.
  QCOMPARE(QUuid::fromString(QLatin1String(clientId)).toString(QUuid::WithoutBraces), QLatin1String(clientId));
  QVERIFY(QByteArray(static_cast<const char *>(data("kAuthServerURL"))).endsWith("/common/oauth2/authorize"));
  QVERIFY(QByteArray(static_cast<const char *>(data("kTokenEndpointURL"))).endsWith("/common/oauth2/token"));
  // The symbol is a double in memory, not a function, so its address is cast and read.
  QCOMPARE(*static_cast<const double *>(data("CorvistaVersionNumber")), 1.0);
  QVERIFY(library.resolve("CorvistaVersionString"));
  QVERIFY(library.resolve("redirHandler"));
}

void TestCorvistaIntegration::filters_data() {
  QTest::addColumn<QString>("entity");
  QTest::addColumn<QVariantMap>("term");
  QTest::addColumn<QString>("filter");
  QTest::newRow("accounts, simple Smith")
      << "accounts" << who("Smith")
      << "contains(name, 'Smith') or contains(websiteurl, 'Smith') or contains(description, 'Smith') or "
         "contains(emailaddress1, 'Smith') or contains(address1_line1, 'Smith') or contains(address1_line2, 'Smith') or "
         "contains(address1_line3, 'Smith') or contains(address1_country, 'Smith') or contains(address1_city, 'Smith') or "
         "contains(address1_postalcode, 'Smith')";
  // Text fields receive the term as typed, phone fields only its digits: "a1-2" gives 'a1-2' for
  // the names, mails and address, but '12' for mobilephone and homephone.
  QTest::newRow("systemusers, simple with digits")
      << "systemusers" << who("a1-2")
      << "contains(firstname, 'a1-2') or contains(middlename, 'a1-2') or contains(lastname, 'a1-2') or "
         "contains(fullname, 'a1-2') or contains(internalemailaddress, 'a1-2') or contains(personalemailaddress, 'a1-2') or "
         "contains(address1_line1, 'a1-2') or contains(address1_line2, 'a1-2') or contains(address1_line3, 'a1-2') or "
         "contains(address1_country, 'a1-2') or contains(address1_city, 'a1-2') or contains(address1_postalcode, 'a1-2') or "
         "contains(mobilephone, '12') or contains(homephone, '12')";
  // Each part of an advanced term goes to its own group of fields: Who to the names, What to the
  // details and phones, Where to the address. The phones again get digits only, so "020-7946"
  // becomes '0207946'. The groups are joined with "or", so a record matching one part is enough.
  QTest::newRow("leads, advanced, all three")
      << "leads" << advanced("Ann", "020-7946", "Leeds")
      << "contains(firstname, 'Ann') or contains(middlename, 'Ann') or contains(lastname, 'Ann') or "
         "contains(fullname, 'Ann') or contains(websiteurl, '020-7946') or contains(description, '020-7946') or "
         "contains(emailaddress1, '020-7946') or contains(companyname, '020-7946') or contains(mobilephone, '0207946') or "
         "contains(telephone1, '0207946') or contains(telephone2, '0207946') or contains(telephone3, '0207946') or "
         "contains(address1_line1, 'Leeds') or contains(address1_line2, 'Leeds') or contains(address1_line3, 'Leeds') or "
         "contains(address1_country, 'Leeds') or contains(address1_city, 'Leeds') or contains(address1_postalcode, 'Leeds')";
  // An empty part of an advanced term adds no condition at all. This differs from an empty simple
  // Who, which the test body checks separately.
  QTest::newRow("accounts, advanced, only Where")
      << "accounts" << advanced("", "", "Cork")
      << "contains(address1_line1, 'Cork') or contains(address1_line2, 'Cork') or contains(address1_line3, 'Cork') or "
         "contains(address1_country, 'Cork') or contains(address1_city, 'Cork') or contains(address1_postalcode, 'Cork')";
  // OData ends a string literal at a single quote, so a quote inside the value is written twice;
  // otherwise O'Neil would cut the literal after the O and break the filter.
  QTest::newRow("a quote is doubled") << "accounts" << advanced("O'Neil", "", "x")
                                      << "contains(name, 'O''Neil') or contains(address1_line1, 'x') or "
                                         "contains(address1_line2, 'x') or contains(address1_line3, 'x') or "
                                         "contains(address1_country, 'x') or contains(address1_city, 'x') or "
                                         "contains(address1_postalcode, 'x')";
  // An entity without known fields yields an empty filter instead of an error.
  QTest::newRow("unknown entity") << "products" << who("Smith") << "";
}

void TestCorvistaIntegration::filters() {
  QFETCH(QString, entity);
  QFETCH(QVariantMap, term);
  QFETCH(QString, filter);
  QCOMPARE(CorvistaIntegration::filterStringFor(entity, term), filter);
  // An empty simple Who still makes every name, detail and address condition.
  const QString empty = CorvistaIntegration::filterStringFor("contacts", who(""));
  // Conditions are counted by their separators: 13 times " or " means 14 conditions. Each holds
  // one empty literal, hence 14 pairs of quotes as well.
  QCOMPARE(empty.count(" or ") + 1, 14);
  QCOMPARE(empty.count("''"), 14);
}

// A search that cannot sign in must leave no trace. The settings are complete and only the token
// is missing, so the empty result comes from the token alone. The same integration object is then
// searched again with a token, which shows that the earlier failure was not remembered.
void TestCorvistaIntegration::withoutTokenNothingIsKept() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  configure(env, peer);
  env.credentials.remove(CredentialNames::dynamics(kId));
  CorvistaIntegration integration;
  QVERIFY(integration.GetContactsBySearchTerm(who("smith"), {}, kId).isEmpty());
  QCOMPARE(integration.cachedInstanceCount(), 0);
  QVERIFY(integration.GetContactsBySearchTerm(who("smith"), {}, "no-such-instance").isEmpty());
  // The count covers the token endpoint as well as the data requests, so without a token the peer
  // is not contacted at all.
  QCOMPARE(peer.server().requests().size(), 0);
  env.credentials.store(CredentialNames::dynamics(kId), "RT1");
  // No IntegrationsChanged is sent after the token is stored: the search has to read the
  // credential store itself.
  QCOMPARE(integration.GetContactsBySearchTerm(who("smith"), {}, kId).size(), 3);
  QCOMPARE(integration.cachedInstanceCount(), 1);
}

void TestCorvistaIntegration::liveSearch() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  // The entity list is deliberately out of alphabetical order and holds an unknown name. The
  // results must follow leads, contacts, accounts, and "bogus" must be skipped without failing the
  // others.
  configure(env, peer,
            {{SettingsKey::IntegrationSearchMode, "live"},
             {SettingsKey::IntegrationSearchEntities, QStringList{"leads", "bogus", "contacts", "accounts"}}});
  CorvistaIntegration integration;
  const ContactList found = integration.GetContactsBySearchTerm(who("smith"), {}, kId);
  QCOMPARE(names(found), (QStringList{"Erik Smithson", "John Smith", "Smith Ltd"}));
  // Each contact has to carry its origin: PopContact is later given a contact and an instance
  // identifier and builds the record page from the foreign ID.
  for (const ContactPtr &c : found) {
    QCOMPARE(c->ForeignKey(), QStringLiteral("Dynamics 365"));
    QCOMPARE(c->INTERNALIntegrationUUID(), kId);
    QCOMPARE(c->INTERNALIntegrationFoundIn(), &integration);
  }
  // The foreign ID is made of the organisation's address, the singular entity name and the
  // record's identifier, joined by "::". recordPage relies on this form.
  QVERIFY(found[1]->ForeignID().endsWith("::contact::7c2e9b10-6a4d-4f3e-8b21-5d9f0e3c2b01"));
  const QList<HttpRequest> gets = peer.dataRequests();
  // One per known entity, asked side by side: the answers keep the order
  // of the entities, the requests need not.
  QCOMPARE(gets.size(), 3);
  // A QMap keeps its keys sorted, which makes the comparison independent of the order of arrival.
  // Two requests for one path would collapse into one entry, so the count is checked first.
  QMap<QString, QString> filters;
  for (const HttpRequest &g : gets) filters.insert(g.path, g.queryValue("$filter"));
  QCOMPARE(filters.keys(), (QStringList{"/api/data/v8.2/accounts", "/api/data/v8.2/contacts", "/api/data/v8.2/leads"}));
  QCOMPARE(filters.value("/api/data/v8.2/leads"), CorvistaIntegration::filterStringFor("leads", who("smith")));
  // The live search redeems the refresh token, so this is where a token could slip into the log.
  QVERIFY(logFreeOfTokens(env.log, peer, {"RT1"}));
}

// Only the exact word "live" selects the live search. A missing mode and "Live ", with its capital
// and trailing blank, both fall back to the cache.
void TestCorvistaIntegration::cacheSearch_data() {
  QTest::addColumn<QVariant>("mode");
  QTest::newRow("cache") << QVariant("cache");
  QTest::newRow("no mode") << QVariant();
  QTest::newRow("another word") << QVariant("Live ");
}

// The first search fills the cache from the peer and later ones are answered from it. A missing
// mode is passed as no entry at all rather than as an empty value, so that the absent key itself
// is tested.
void TestCorvistaIntegration::cacheSearch() {
  QFETCH(QVariant, mode);
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  configure(env, peer, mode.isValid() ? QVariantMap{{SettingsKey::IntegrationSearchMode, mode}} : QVariantMap{});
  CorvistaIntegration integration;
  // The caller's number is found by the cache's own matching, as the requests checked below carry
  // no filter.
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("01632960123"), {}, kId)), QStringList{"John Smith"});
  const auto fetched = peer.dataRequests().size();
  // An empty filter shows that whole entities were fetched, which the cache needs in order to
  // answer later terms that differ from the first.
  for (const HttpRequest &r : peer.dataRequests()) QVERIFY(r.queryValue("$filter").isEmpty());
  QCOMPARE(integration.GetContactsBySearchTerm(who("jane"), {}, kId).size(), 1);
  QCOMPARE(peer.dataRequests().size(), fetched);  // answered from the cache
  // No entity list: nothing, and nothing fetched.
  env.defaults.setObject(kId, QVariantMap{{SettingsKey::IntegrationServiceURI, peer.baseUrl()}});
  QVERIFY(integration.GetContactsBySearchTerm(who("jane"), {}, kId).isEmpty());
}

// Live mode is set so that a search would have to contact the peer at once. With zero requests,
// neither a token nor data was asked for.
void TestCorvistaIntegration::disabledInstanceIsNotSearched() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  configure(env, peer, {{SettingsKey::IntegrationEnabled, false}, {SettingsKey::IntegrationSearchMode, "live"}});
  CorvistaIntegration integration;
  QVERIFY(integration.GetContactsBySearchTerm(who("smith"), {}, kId).isEmpty());
  QCOMPARE(peer.server().requests().size(), 0);
}

// Walks one integration object through the events that make a cache stale: changed settings, a new
// token, a removed token and a deleted instance. The steps build on one another, so moving one
// changes what the next finds.
void TestCorvistaIntegration::settingsChangeDropsTheCache() {
  Environment env;
  DynamicsPeer peer, other;
  QVERIFY(startPeer(peer));
  QVERIFY(startPeer(other));
  // Its tokens come from the same identity service as the first one's.
  other.setOverride([](const HttpRequest &r) -> std::optional<HttpResponse> {
    if (r.path != u"/api/data/v8.2/contacts") return std::nullopt;
    return HttpResponse::json(R"({"value":[{"contactid":"X1","fullname":"Other Smith"}]})");
  });
  configure(env, peer);
  CorvistaIntegration integration;
  QCOMPARE(names(integration.GetContactsBySearchTerm(who("smith"), {}, kId)).size(), 3);
  QCOMPARE(integration.cachedInstanceCount(), 1);
  // Another organisation: the old cache and its authenticator go.
  QVariantMap settings = env.defaults.dictionaryForKey(kId);
  settings.insert(SettingsKey::IntegrationServiceURI, other.baseUrl());
  settings.insert(SettingsKey::IntegrationSearchEntities, QStringList{"contacts"});
  env.defaults.setObject(kId, settings);
  // IntegrationsChanged has not been called yet, so the search itself must compare the settings
  // with those the cache was built from. Otherwise the three contacts of the first organisation
  // would come back.
  const ContactList found = integration.GetContactsBySearchTerm(who("smith"), {}, kId);
  QCOMPARE(names(found), QStringList{"Other Smith"});
  // The address in the foreign ID proves that the contact was built for the second organisation
  // and not just relabelled.
  QVERIFY(found[0]->ForeignID().startsWith(other.baseUrl() + "::"));
  // A save that changed nothing of the instance keeps its cache.
  integration.IntegrationsChanged();
  QCOMPARE(integration.cachedInstanceCount(), 1);
  // A new token drops it; a removed token too, and then nothing is found.
  peer.addRefreshToken("RT2");
  env.credentials.store(CredentialNames::dynamics(kId), "RT2");
  integration.IntegrationsChanged();
  // The count is read before the next search, because that search fills the cache again and would
  // hide a cache that had not been dropped.
  QCOMPARE(integration.cachedInstanceCount(), 0);
  QCOMPARE(integration.GetContactsBySearchTerm(who("smith"), {}, kId).size(), 1);
  env.credentials.remove(CredentialNames::dynamics(kId));
  BackgroundHandler::SharedHandler()->IntegrationsChanged();  // as the host announces it
  // The announcement travels through the shared handler and may arrive later, so the test waits
  // here, whereas the direct calls above are checked at once.
  QTRY_COMPARE_WITH_TIMEOUT(integration.cachedInstanceCount(), 0, 10000);
  QVERIFY(integration.GetContactsBySearchTerm(who("smith"), {}, kId).isEmpty());
  // A deleted instance's cache goes as well.
  env.credentials.store(CredentialNames::dynamics(kId), "RT1");
  QCOMPARE(integration.GetContactsBySearchTerm(who("smith"), {}, kId).size(), 1);
  // The token stays in the store, so it is the missing dictionary that has to remove the cache.
  env.defaults.removeObjectForKey(kId);
  integration.IntegrationsChanged();
  QCOMPARE(integration.cachedInstanceCount(), 0);
}

// A refresh token found only in the settings dictionary must still work, and the replacement the
// endpoint hands out must end up in the credential store. Were the new token lost, the next
// sign-in would use one that has already been exchanged.
void TestCorvistaIntegration::legacyTokenAndRotation() {
  Environment env;
  DynamicsPeer peer;
  peer.setRotateRefreshTokens(true);
  QVERIFY(startPeer(peer));
  // The token key spelled as an older version stored it.
  configure(env, peer, {{"QVIntegrationRefreshToken", "RT-legacy"}, {SettingsKey::IntegrationSearchMode, "live"}});
  // configure stored RT1, which has to go so that the token in the dictionary is the only one to
  // be found.
  env.credentials.remove(CredentialNames::dynamics(kId));
  peer.addRefreshToken("RT-legacy");
  CorvistaIntegration integration;
  QCOMPARE(integration.GetContactsBySearchTerm(who("smith"), {}, kId).size(), 3);
  // The endpoint rotated the token: the new one is kept where searches read it.
  const std::optional<QString> kept = env.credentials.read(CredentialNames::dynamics(kId));
  // "RT-legacy" begins with RT as well, so the inequality is what proves the rotation; the prefix
  // only shows that the value looks like one of the peer's tokens.
  QVERIFY(kept && kept->startsWith("RT") && *kept != "RT-legacy");
  QVERIFY(logFreeOfTokens(env.log, peer, {"RT-legacy", *kept}));
}

// Each row pairs a contact's foreign ID with the address of the instance it is opened for, and
// gives the exact URL the browser must receive. The record's identifier appears there in braces,
// encoded as %7B and %7D.
void TestCorvistaIntegration::recordPage_data() {
  QTest::addColumn<QString>("foreignID");
  QTest::addColumn<QString>("service");
  QTest::addColumn<QString>("page");  // "" when nothing opens
  const QString id = "1f0c7a52-3b8e-4d21-9a6f-0c5d8e7b1a01";
  QTest::newRow("account") << "https://org.example::account::" + id << "https://org.example"
                           << "https://org.example/main.aspx?etn=account&pagetype=entityrecord&id=%7B" + id + "%7D";
  // The slash at the end of the instance's address must neither prevent the match with the foreign
  // ID nor appear twice in the page's URL.
  QTest::newRow("instance address with a trailing slash")
      << "https://org.example::contact::C1" << "https://org.example/"
      << "https://org.example/main.aspx?etn=contact&pagetype=entityrecord&id=%7BC1%7D";
  // The host itself contains the "::" separator. Splitting at each one gives four pieces instead
  // of three, so the entity and the identifier have to be recognised from the end.
  QTest::newRow("IPv6 address") << "https://[::1]:8443::lead::L1" << "https://[::1]:8443"
                                << "https://[::1]:8443/main.aspx?etn=lead&pagetype=entityrecord&id=%7BL1%7D";
  // Reserved characters in the entity and identifier must stay inside their own parameter:
  // unencoded, the "&x=1" would become a further parameter and "#c" a fragment.
  QTest::newRow("parts encoded") << "https://org.example::account&x=1::a b#c" << "https://org.example"
                                 << "https://org.example/main.aspx?etn=account%26x%3D1&pagetype=entityrecord&id=%7Ba%20b%23c%7D";
  QTest::newRow("two parts") << "https://org.example::account" << "https://org.example" << "";
  // A contact opens only at the address of the instance it is shown for; a foreign ID alone cannot
  // choose the site.
  QTest::newRow("another organisation") << "https://evil.example::account::1" << "https://org.example" << "";
  // Here the contact and the instance agree, so it is the scheme that stops the page from opening.
  // The next row does the same for a text that is no web address.
  QTest::newRow("plain http") << "http://org.example::account::1" << "http://org.example" << "";
  QTest::newRow("not a URL") << "javascript:alert(1)::account::1" << "javascript:alert(1)" << "";
}

void TestCorvistaIntegration::recordPage() {
  QFETCH(QString, foreignID);
  QFETCH(QString, service);
  QFETCH(QString, page);
  Environment env;
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  env.defaults.setObject(kId, QVariantMap{{SettingsKey::IntegrationServiceURI, service}});
  CorvistaIntegration integration;
  ContactPtr contact = Contact::New();
  contact->setForeignID(foreignID);
  // Three calls share one workspace: a usable one, one without a contact and one without an
  // instance. The expected count of one therefore also shows that the last two opened nothing.
  integration.PopContact(contact, kId);
  integration.PopContact(nullptr, kId);
  integration.PopContact(contact, QString());
  // Reset before the checks: a failing QVERIFY or QCOMPARE returns at once and would leave the
  // shared pointer aimed at a destroyed local.
  Workspace::setShared(nullptr);
  if (page.isEmpty()) {
    QVERIFY(workspace.opened().isEmpty());
  } else {
    QCOMPARE(workspace.opened().size(), 1);
    // The encoded form is compared, since a decoded URL would hide whether the special characters
    // had been escaped.
    QCOMPARE(QString::fromLatin1(workspace.opened().first().toEncoded()), page);
  }
}

namespace {
// Receives the handler's answers on its worker threads while the test polls from its own, so both
// lists are touched only under the mutex.
class Collector : public ContactsReturnedDelegate {
public:
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override {
    QMutexLocker lock(&mutex);
    // Contacts are appended across calls, while each call adds one entry to answers, even when it
    // brings no contacts.
    for (const ContactPtr &c : contacts) found << c->ContactStr() + "|" + c->ForeignKey();
    answers << identifier + "|" + source + "|" + integrationUUID;
  }
  // Returns a copy made under the lock, so the caller can compare it while further answers arrive.
  QStringList snapshot(bool answersWanted) {
    QMutexLocker lock(&mutex);
    return answersWanted ? answers : found;
  }
  QMutex mutex;
  QStringList found, answers;
};
}  // namespace

// What a ringing call's preview asks: the caller's number, through the
// integrations handler, on its worker threads.
void TestCorvistaIntegration::callerFoundThroughTheHandler() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  configure(env, peer);
  // This list tells the handler which instances exist: the name selects the plug-in and the ID
  // leads to the dictionary that configure wrote.
  env.defaults.setObject(SettingsKey::Integrations,
                         QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Dynamics 365"},
                                                  {SettingsKey::IntegrationID, kId},
                                                  {SettingsKey::IntegrationLabel, ""}}});
  QVIntegrationsHandler *handler = QVIntegrationsHandler::SharedIntegrationsHandler();
  handler->LoadPluginsFrom(qEnvironmentVariable("ORVALLE_PLUGIN_DIR"));
  Collector collector;
  handler->FindIntegrationsWithGeneralSearchTerm({{"Who", "01632960123"}}, "All", "CALL-1", &collector);
  // Waits for an answer and not for a contact, so an empty answer fails quickly in the comparisons
  // below instead of running into the timeout.
  QTRY_COMPARE_WITH_TIMEOUT(collector.snapshot(true).size(), 1, 20000);
  // The collector is a local, so the handler must drop its pointer before the function returns.
  handler->ForgetDelegate(&collector);
  // The caller's identifier comes back unchanged, which lets an answer be matched to its call. The
  // source is "Org", the instance's own name, and not the plug-in name given in the list.
  QCOMPARE(collector.snapshot(true).first(), "CALL-1|Org|" + kId);
  QCOMPARE(collector.snapshot(false), QStringList{"John Smith|Dynamics 365"});
}

QTEST_MAIN(TestCorvistaIntegration)
#include "tst_corvistaintegration.moc"
