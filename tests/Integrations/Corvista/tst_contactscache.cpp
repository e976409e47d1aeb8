// The contacts cache: staleness at the hour with a hand-moved clock, the
// matching rules, entity order, failed fetches, copies handed out and many
// searches at once.
#include <QtTest>
#include <vector>

#include "ContactsCache.h"
#include "CorvistaTestSupport.h"
#include "platform/Clock.h"
#include "tests/common/OwnThread.h"

using namespace CorvistaPeer;
using namespace CorvistaTest;

namespace {
// Keeps the order of the list, so comparing its result checks the order of the contacts as well as
// which were found.
QStringList names(const ContactList &contacts) {
  QStringList out;
  for (const ContactPtr &c : contacts) out << c->ContactStr();
  return out;
}
}  // namespace

// Each test builds its own environment, peer and cache, so no fetched list or request count
// carries over from one test to the next.
class TestContactsCache : public QObject {
  Q_OBJECT
private slots:
  void staleAtTheHour();
  // Qt Test pairs this with matching() by name and runs that slot once for each row added here.
  void matching_data();
  void matching();
  void entityOrder();
  void failedFetchKeepsTheListAndRetriesSooner();
  void emptyUserListKeepsTheOldOne();
  void handsOutCopies();
  void concurrentSearchesFetchOnce();
};

void TestContactsCache::staleAtTheHour() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  // Declared before the cache, which is given its address: locals are destroyed in reverse order,
  // so the clock outlives the cache.
  ManualClock clock;
  ContactsCache cache(authFor(peer));
  cache.setClock(&clock);
  QCOMPARE(names(cache.search(who("smith"), {"contacts"})), QStringList{"John Smith"});
  const auto fetched = peer.dataRequests().size();
  QCOMPARE(fetched, 2);  // four contacts, two to a page
  // No filter is sent, so the whole list is fetched and the term is matched on this side. That is
  // what lets later searches with other terms use the same list.
  QVERIFY(peer.dataRequests().first().queryValue("$filter").isEmpty());
  // One second short of the hour the list still counts as fresh, so the count stays at 2. The
  // further second below makes exactly 3600, which is already stale, and the two pages are fetched
  // again: 4.
  clock.advance(3599 * 1000);
  cache.search(who("smith"), {"contacts"});
  QCOMPARE(peer.dataRequests().size(), fetched);
  clock.advance(1000);
  cache.search(who("smith"), {"contacts"});
  QCOMPARE(peer.dataRequests().size(), 2 * fetched);
  // Lists not searched are never fetched.
  for (const HttpRequest &r : peer.dataRequests()) QCOMPARE(r.path, QStringLiteral("/api/data/v8.2/contacts"));
}

void TestContactsCache::matching_data() {
  QTest::addColumn<QVariantMap>("term");
  QTest::addColumn<QStringList>("found");
  const QStringList all = {"accounts", "contacts", "leads", "systemusers"};
  QTest::newRow("simple: name, case ignored") << who("SMITH") << QStringList{"Smith Ltd", "John Smith", "Erik Smithson"};
  QTest::newRow("simple: only in the e-mail address") << who("berg.example") << QStringList{"Anna Berg"};
  QTest::newRow("simple: only in the street") << who("mill lane") << QStringList{"Anna Berg"};
  QTest::newRow("simple: only in the company") << who("berg design") << QStringList{"Anna Berg"};
  QTest::newRow("simple: telephone as stored") << who("01632960123") << QStringList{"John Smith"};
  QTest::newRow("simple: formatted digits do not match spaced text") << who("01134960101") << QStringList{};
  // An empty string is contained in every text, so without a rule of its own this term would find
  // everybody.
  QTest::newRow("simple: empty Who") << who("") << QStringList{};
  // Empty parts of an advanced term are left out of the match. Otherwise the empty Who and What
  // would let every contact through.
  QTest::newRow("advanced: only Where") << advanced("", "", "leeds")
                                        << QStringList{"Smith Ltd", "John Smith", "Fiona Grant"};
  // One matching part is enough: no contact has to satisfy both, and each contact is listed once.
  QTest::newRow("advanced: What or Where") << advanced("", "grant.example", "uppsala")
                                           << QStringList{"Anna Berg", "Fiona Grant"};
  // The Where matches nothing, so whatever is found comes from Who alone.
  QTest::newRow("advanced: Who not looked for in mail or telephones") << advanced("smith", "", "qqq")
                                                                      << QStringList{"Smith Ltd", "John Smith", "Erik Smithson"};
  QTest::newRow("advanced: Who in the name only") << advanced("smith.example", "", "qqq") << QStringList{};
  QTest::newRow("advanced: Where not in the company") << advanced("", "", "nettlefield") << QStringList{};
}

void TestContactsCache::matching() {
  QFETCH(QVariantMap, term);
  QFETCH(QStringList, found);
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  ContactsCache cache(authFor(peer));
  const QStringList all = {"accounts", "contacts", "leads", "systemusers"};
  const ContactList results = cache.search(term, all);
  QCOMPARE(names(results), found);
  // The index answers what the field-by-field test answers.
  int direct = 0;
  // Counts the matches in the lists that the search above has just filled, so it must run after
  // it. Only the number is compared: "SMITH" gives 3 both ways.
  for (const QString &e : all)
    for (const ContactPtr &c : cache.cacheFor(e)->cache()) direct += ContactsCache::contactMatches(*c, term);
  QCOMPARE(direct, int(found.size()));
}

void TestContactsCache::entityOrder() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  ContactsCache cache(authFor(peer));
  // Results follow the order of the caller's list, here the lead before the account, and an
  // unknown set name is passed over without ending the search.
  QCOMPARE(names(cache.search(who("smith"), {"leads", "bogus", "accounts"})),
           (QStringList{"Erik Smithson", "Smith Ltd"}));
  // No sets named means nothing is searched, not everything.
  QVERIFY(cache.search(who("smith"), {}).isEmpty());
}

void TestContactsCache::failedFetchKeepsTheListAndRetriesSooner() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  ManualClock clock;
  ContactsCache cache(authFor(peer));
  cache.setClock(&clock);
  QCOMPARE(cache.search(who("smith"), {"accounts"}).size(), 1);
  // Atomic, so that the override may read it on another thread while the test changes it.
  std::atomic<bool> failing{true};
  peer.setOverride([&](const HttpRequest &r) -> std::optional<HttpResponse> {
    // Only data requests fail. Others, such as those for tokens, fall through to the peer's normal
    // answer, so the failure is that of the list itself.
    if (failing && r.path.startsWith("/api/")) return HttpResponse::json("service busy", 503);
    return std::nullopt;
  });
  clock.advance(3600 * 1000);
  const auto before = peer.dataRequests().size();
  QCOMPARE(cache.search(who("smith"), {"accounts"}).size(), 1);  // the old list answers
  // The fetch stops at the first refused page and is not repeated within the same search.
  QCOMPARE(peer.dataRequests().size(), before + 1);
  clock.advance(30 * 1000);
  cache.search(who("smith"), {"accounts"});
  QCOMPARE(peer.dataRequests().size(), before + 1);  // not on every search
  failing = false;
  clock.advance(30 * 1000);
  QCOMPARE(cache.search(who("smith"), {"accounts"}).size(), 1);
  // The refused request plus the two pages of the retry make 3. The retry comes 60 seconds after
  // the failure, not a full hour later.
  QCOMPARE(peer.dataRequests().size(), before + 3);  // retried a minute later: two pages
}

void TestContactsCache::emptyUserListKeepsTheOldOne() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  ManualClock clock;
  ContactsCache cache(authFor(peer));
  cache.setClock(&clock);
  QCOMPARE(names(cache.search(who("jane"), {"systemusers"})), QStringList{"Jane Doe"});
  peer.setRecords("systemusers", {});
  clock.advance(3600 * 1000);
  // The stale list is due for a fetch, which now brings no users. Had that answer replaced the
  // list, nobody would be found here.
  QCOMPARE(names(cache.search(who("jane"), {"systemusers"})), QStringList{"Jane Doe"});
  // An empty list of the other sets is an answer like any other.
  peer.setRecords("leads", {});
  QCOMPARE(cache.search(who("erik"), {"leads"}).size(), 0);
}

void TestContactsCache::handsOutCopies() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  ContactsCache cache(authFor(peer));
  ContactList first = cache.search(who("john"), {"contacts"});
  QCOMPARE(first.size(), 1);
  // The list holds pointers, so these writes would reach the cached contact if the search handed
  // out its own objects.
  first[0]->setContactStr("changed by a caller");
  first[0]->setINTERNALIntegrationUUID("other");
  // Well within the hour, so the cached list answers. A new fetch would bring fresh objects and
  // hide a changed one.
  const ContactList again = cache.search(who("john"), {"contacts"});
  QCOMPARE(again[0]->ContactStr(), QStringLiteral("John Smith"));
  QVERIFY(again[0]->INTERNALIntegrationUUID().isEmpty());
  QVERIFY(again[0].get() != first[0].get());
}

void TestContactsCache::concurrentSearchesFetchOnce() {
  Environment env;
  DynamicsPeer peer;
  QVERIFY(startPeer(peer));
  ContactsCache cache(authFor(peer));
  const QStringList all = {"accounts", "contacts", "leads", "systemusers"};
  std::vector<std::future<QStringList>> futures;
  for (int i = 0; i < 16; ++i)
    futures.push_back(onOwnThread([&cache, all, i] {
      // Odd and even searches use different terms with different results, so an answer given to
      // the wrong search would show. The index is captured by value because the loop goes on
      // changing it.
      return names(cache.search(i % 2 ? who("smith") : advanced("", "", "leeds"), all));
    }));
  // Waiting for every result first makes the request count below final.
  for (int i = 0; i < 16; ++i)
    QCOMPARE(futures[i].get(), i % 2 ? (QStringList{"Smith Ltd", "John Smith", "Erik Smithson"})
                                        : (QStringList{"Smith Ltd", "John Smith", "Fiona Grant"}));
  // 2 + 2 + 1 + 1 pages: each list fetched once although all searched at once.
  QCOMPARE(peer.dataRequests().size(), 6);
}

// The cache needs no widgets, so the tests run on a core application without a display.
QTEST_GUILESS_MAIN(TestContactsCache)
#include "tst_contactscache.moc"
