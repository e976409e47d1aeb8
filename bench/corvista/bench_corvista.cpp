// Dynamics 365 contacts cache: a search answered from a cache of 50,000
// records (12,500 each of accounts, contacts, leads and users), against the
// field-by-field test over the same contacts as the yardstick; and a refresh
// of all four lists from the loopback organisation (5,000 records a page)
// on a worker thread while the GUI thread's timer measures its longest stall.
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/BenchSmoke.h"
#include "ContactsCache.h"
#include "QVIntegration/Authenticator.h"
#include "WebAPI.h"
#include "corvistapeer/DynamicsPeer.h"

namespace {
// Records in each of the four sets, so the full size of 12,500 gives 50,000 in the cache and again
// in the refresh.
const int kPerSet = BenchSmoke::size(12500, 300);
const char *kFirst[] = {"John", "Anna", "Carla", "Dev", "Erik", "Fiona", "Grace", "Hugo", "Ines", "Jonas", "Kara", "Liam"};
const char *kLast[] = {"Smith", "Berg", "Dunn", "Pellow", "Grant", "Okafor", "Novak", "Silva", "Keller", "Moreau"};
const char *kTown[] = {"Leeds", "Bristol", "Uppsala", "Cork", "Malmo", "London", "Lyon", "Porto", "Basel", "Gent"};

// Builds record i of a set from i alone, so two calls with the same arguments give the same
// record. First and last names would repeat after 120 records, but the index appended to the last
// name keeps them apart: i = 125 gives first name 125 % 12 = 5, Fiona, last name (125 / 12) % 10 =
// 0, Smith, so "Fiona Smith125" in London.
QJsonObject record(const QString &set, int i) {
  const QString first = QLatin1String(kFirst[i % 12]);
  const QString last = QLatin1String(kLast[(i / 12) % 10]) + QString::number(i);
  const QString full = first + QLatin1Char(' ') + last;
  QJsonObject r{{"address1_line1", QStringLiteral("%1 Market Street").arg(i % 200 + 1)},
                {"address1_line2", QJsonValue()},
                {"address1_line3", QJsonValue()},
                {"address1_country", "UK"},
                {"address1_city", QLatin1String(kTown[i % 10])},
                {"address1_postalcode", QStringLiteral("LS%1 %2AB").arg(i % 30).arg(i % 9)}};
  // The last four digits are i % 1000 padded with a zero, so numbers repeat every 1,000 records.
  // At full size 13 records of a set (i = 234, 1234 up to 12234) carry 01134960234, the number
  // searched for below.
  const QString phone = QStringLiteral("0113496%1").arg(i % 1000, 4, 10, QLatin1Char('0'));
  if (set == u"accounts") {
    r.insert("accountid", QStringLiteral("a-%1").arg(i));
    r.insert("name", last + QStringLiteral(" Ltd"));
    r.insert("telephone1", phone);
    r.insert("emailaddress1", QStringLiteral("info%1@example.com").arg(i));
    r.insert("websiteurl", QStringLiteral("https://www%1.example.com").arg(i));
    r.insert("description", "Customer account");
  } else {
    // The key names depend on the set: users have systemuserid, homephone and internalemailaddress
    // where contacts and leads have their own id key, telephone1 and emailaddress1. The set's name
    // in the value keeps ids distinct between these three sets.
    r.insert(set == u"systemusers" ? "systemuserid" : set == u"leads" ? "leadid" : "contactid",
             QStringLiteral("%1-%2").arg(set).arg(i));
    r.insert("firstname", first);
    r.insert("lastname", last);
    r.insert("fullname", full);
    r.insert("mobilephone", QStringLiteral("07700900%1").arg(i % 1000, 3, 10, QLatin1Char('0')));
    r.insert(set == u"systemusers" ? "homephone" : "telephone1", phone);
    r.insert(set == u"systemusers" ? "internalemailaddress" : "emailaddress1",
             first.toLower() + QLatin1Char('.') + last.toLower() + QStringLiteral("@example.com"));
    if (set == u"contacts") r.insert("company", QStringLiteral("Company %1").arg(i % 700));
    if (set == u"leads") r.insert("companyname", QStringLiteral("Prospect %1").arg(i % 500));
  }
  return r;
}

const QStringList kSets = {"accounts", "contacts", "leads", "systemusers"};

struct Stats {
  double median, max;
};
// Sorts its own copy, so the caller's order stays. With an even count the upper of the two middle
// values is the median: 30 runs give index 15. The vector must hold at least one value.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  std::printf("cores: %d\n", QThread::idealThreadCount());

  // --- search from the cache ----------------------------------------------
  auto auth = std::make_shared<Authenticator>("cid", "RT", "http://127.0.0.1:9", QString());
  // This cache is filled by hand through updateWithArray below; the download path is measured
  // later with a second cache.
  ContactsCache cache(auth);
  int total = 0;
  for (const QString &set : kSets) {
    ContactList contacts;
    for (int i = 0; i < kPerSet; ++i) {
      ContactPtr c = Contact::New();
      const QJsonObject r = record(set, i);
      // The records go through WebAPI's own copying for their set, so the search runs over
      // contacts filled from JSON fields and not over hand-set ones.
      if (set == u"accounts") WebAPI::copyAccount(r, *c, "https://org");
      if (set == u"contacts") WebAPI::copyContact(r, *c, "https://org");
      if (set == u"leads") WebAPI::copyLead(r, *c, "https://org");
      if (set == u"systemusers") WebAPI::copySystemUser(r, *c, "https://org");
      contacts << c;
    }
    total += contacts.size();
    // The clock starts once the contacts exist, so making the JSON and copying it are left out of
    // the index time.
    QElapsedTimer t;
    t.start();
    cache.cacheFor(set)->updateWithArray(contacts, QDateTime::currentDateTimeUtc());
    std::printf("index of %lld %s built in %.1f ms\n", static_cast<long long>(contacts.size()), qPrintable(set),
                t.nsecsElapsed() / 1e6);
  }
  std::printf("cache: %d records\n", total);

  // Smith12 is a beginning, not a whole name: its first hit is Smith120, since record 12 is a
  // Berg. zzqx occurs in no generated field and shows the cost of finding nothing.
  const QList<QPair<const char *, QVariantMap>> terms = {
      {"name 'Smith12'", {{"Who", "Smith12"}}},
      {"telephone '01134960234'", {{"Who", "01134960234"}}},
      {"no match 'zzqx'", {{"Who", "zzqx"}}},
      {"advanced Who+Where", {{"Who", "Okafor5"}, {"Where", "Basel"}}},
      {"common 'smith'", {{"Who", "smith"}}},
  };
  // Second yardstick: the same fields taken out of the contacts once, as
  // plain strings, each tested with QString::contains, case ignored.
  struct Plain {
    // simple holds the fields tested when Who stands alone; the other three belong to the advanced
    // search, one list for each of its terms.
    QStringList simple, who, what, where;
  };
  // Filled before the clocks start, so the plain-string figure leaves out the cost of reading
  // fields from the contacts.
  std::vector<Plain> plain;
  for (const QString &set : kSets)
    for (const ContactPtr &c : cache.cacheFor(set)->cache())
      plain.push_back({{c->CountryCode(), c->Town(), c->Street(), c->Email(), c->Company(), c->WebAddress(),
                        c->TelephoneNumberOne(), c->TelephoneNumberTwo(), c->TelephoneNumberThree(), c->ContactStr()},
                       {c->ContactStr()},
                       {c->Email(), c->WebAddress(), c->TelephoneNumberOne(), c->TelephoneNumberTwo(),
                        c->TelephoneNumberThree()},
                       {c->Town(), c->Street(), c->PostalCode(), c->CountryCode()}});
  // An empty text must count as no match, because QString::contains is true for an empty string
  // and an unset What would then match each record that has fields in its list.
  auto anyContains = [](const QStringList &fields, const QString &text) {
    if (text.isEmpty()) return false;
    for (const QString &f : fields)
      if (f.contains(text, Qt::CaseInsensitive)) return true;
    return false;
  };
  for (const auto &[label, term] : terms) {
    std::vector<double> ours, naive, strings;
    qsizetype found = 0, naiveFound = 0;
    // The three methods take turns within a run, so a busy spell on the machine is less likely to
    // fall on one of them alone.
    for (int run = 0; run < BenchSmoke::size(30, 1); ++run) {
      QElapsedTimer t;
      t.start();
      found = cache.search(term, kSets).size();
      ours.push_back(t.nsecsElapsed() / 1e6);
      // Yardstick: each contact's fields tested one by one.
      t.restart();
      naiveFound = 0;
      for (const QString &set : kSets)
        for (const ContactPtr &c : cache.cacheFor(set)->cache())
          if (ContactsCache::contactMatches(*c, term)) ++naiveFound;
      naive.push_back(t.nsecsElapsed() / 1e6);
      t.restart();
      qsizetype plainFound = 0;
      const QString w = term.value("Who").toString(), wt = term.value("What").toString(),
                    wh = term.value("Where").toString();
      const bool adv = !wt.isEmpty() || !wh.isEmpty();
      // In the advanced case one matching term is enough: for Okafor5 and Basel, a Silva in Basel
      // counts although Who fails.
      for (const Plain &p : plain)
        plainFound += adv ? (anyContains(p.who, w) || anyContains(p.what, wt) || anyContains(p.where, wh))
                          : anyContains(p.simple, w);
      strings.push_back(t.nsecsElapsed() / 1e6);
      // Both yardsticks go over the same records, so their counts must be equal. The cache's own
      // count is printed beside theirs for comparison.
      if (plainFound != naiveFound) std::printf("yardsticks disagree\n");
    }
    const Stats o = stats(ours), n = stats(naive), p = stats(strings);
    std::printf("search %-26s found %5lld: median %.2f ms, max %.2f ms | contact by contact %.1f ms, plain strings "
                "%.1f ms (%lld found)\n",
                label, static_cast<long long>(found), o.median, o.max, n.median, p.median,
                static_cast<long long>(naiveFound));
  }

  // --- refresh from the loopback organisation ------------------------------
  CorvistaPeer::DynamicsPeer peer;
  for (const QString &set : kSets) {
    QJsonArray records;
    for (int i = 0; i < kPerSet; ++i) records.append(record(set, i));
    peer.setRecords(set, records);
  }
  // At full size a set of 12,500 needs at least three pages, the last one half full.
  peer.setPageSize(BenchSmoke::size(5000, 100));
  // The token must be the one the Authenticator below is given.
  peer.addRefreshToken("RT");
  if (!peer.start()) {
    std::printf("cannot start the peer\n");
    return 1;
  }
  auto live = std::make_shared<Authenticator>("cid", "RT", peer.baseUrl(), QString());
  live->setKTokenEndpointURL(peer.tokenUrl());
  ContactsCache fresh(live);

  // Written by the timer's handler and read by main, both on the GUI thread, so it needs no lock.
  qint64 longestStall = 0;
  QElapsedTimer sinceTick;
  sinceTick.start();
  QTimer tick;
  tick.setInterval(1);
  // The gap includes the timer's own interval, so about 1 ms is the floor even for an idle thread.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestStall = std::max(longestStall, sinceTick.nsecsElapsed());
    sinceTick.restart();
  });
  // The same timer with nothing else to do: what the machine's load alone
  // costs the GUI thread.
  tick.start();
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < BenchSmoke::size(2000, 50)) app.processEvents(QEventLoop::AllEvents, 5);
  // The idle figure is set aside and both counters start afresh, so no gap from the idle spell is
  // charged to the refresh.
  const qint64 idleStall = longestStall;
  longestStall = 0;
  sinceTick.restart();
  QElapsedTimer refresh;
  refresh.start();
  // The worker uses fresh by reference; the loop below does not end before the worker has, which
  // keeps the cache alive and lets the timer tick meanwhile.
  QFuture<void> done = QtConcurrent::run([&fresh] { fresh.updateCaches(kSets); });
  while (!done.isFinished()) app.processEvents(QEventLoop::AllEvents, 5);
  const double refreshMs = refresh.nsecsElapsed() / 1e6;
  tick.stop();
  int refreshed = 0;
  // The caches are read after the worker has finished, so the count is of the completed refresh.
  for (const QString &set : kSets) refreshed += fresh.cacheFor(set)->cache().size();
  std::printf("refresh of %d records in %lld pages: %.0f ms; longest GUI-thread gap %.2f ms (timer every 1 ms; "
              "%.2f ms over 2 s with nothing running)\n",
              refreshed, static_cast<long long>(peer.dataRequests().size()), refreshMs, longestStall / 1e6,
              idleStall / 1e6);
  return 0;
}
