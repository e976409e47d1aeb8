// The sort order of the presence list is a strict weak ordering: checked as
// a property over random rows and by libstdc++'s debug mode, under which
// std::sort verifies its comparator. This file is built with _GLIBCXX_DEBUG;
// the rows come from code built without it (PresenceOrderingRows), since
// Qt's maps are std::map inside and must not cross between the two.
#include <QRandomGenerator>
#include <QStringList>
#include <QtTest>
#include <algorithm>
#include <vector>

#include "PresenceOrderingRows.h"
#include "presence/PresenceTree.h"

#ifndef _GLIBCXX_DEBUG
#error "built to run under libstdc++'s debug mode"
#endif

using namespace PresenceTree;

using PresenceOrderingRows::DeviceKeys;
using PresenceOrderingRows::RandomKeys;

class TestPresenceOrdering : public QObject {
  Q_OBJECT
private slots:
  void theOldCycleIsGone();
  void sortIsStrictWeakOrdering_data();
  void sortIsStrictWeakOrdering();
  void groupKeysSortCleanly();
};

void TestPresenceOrdering::theOldCycleIsGone() {
  // A by name before C; C before B and B before A by telephone, when a row
  // without a name fell back to the telephone: a cycle std::sort cannot take.
  const QList<SortKey> k = DeviceKeys({{"9", "a", "A"}, {"1", "b", "C"}, {"5", "", "B"}}, Sorting::Name);
  const SortKey a = k[0], c = k[1], b = k[2];
  QVERIFY(Less(a, c));
  QVERIFY(Less(c, b));
  QVERIFY(Less(a, b));
  QVERIFY(!Less(b, a));
}

void TestPresenceOrdering::sortIsStrictWeakOrdering_data() {
  QTest::addColumn<int>("sorting");
  QTest::newRow("telephone") << int(Sorting::Telephone);
  QTest::newRow("name") << int(Sorting::Name);
  QTest::newRow("department") << int(Sorting::Department);
  QTest::newRow("state") << int(Sorting::State);
}

void TestPresenceOrdering::sortIsStrictWeakOrdering() {
  QFETCH(int, sorting);
  // Small value sets, so that ties are common.
  const QList<SortKey> keys = RandomKeys(70, 20240519u + quint32(sorting), Sorting(sorting));
  auto equivalent = [](const SortKey &x, const SortKey &y) { return !Less(x, y) && !Less(y, x); };
  for (const SortKey &x : keys) {
    QVERIFY(!Less(x, x));
    for (const SortKey &y : keys) {
      if (Less(x, y)) QVERIFY(!Less(y, x));
      for (const SortKey &z : keys) {
        if (Less(x, y) && Less(y, z)) QVERIFY(Less(x, z));
        if (equivalent(x, y) && equivalent(y, z)) QVERIFY(equivalent(x, z));
      }
    }
  }
  // The sorts the list runs; debug mode checks the comparator as they go.
  const QList<SortKey> many = RandomKeys(3000, 99u + quint32(sorting), Sorting(sorting));
  std::vector<SortKey> big(many.begin(), many.end());
  std::vector<SortKey> stable = big;
  std::sort(big.begin(), big.end(), Less);
  std::stable_sort(stable.begin(), stable.end(), Less);
  QVERIFY(std::is_sorted(big.begin(), big.end(), Less));
  QVERIFY(big == stable);  // a total order: both sorts agree
}

void TestPresenceOrdering::groupKeysSortCleanly() {
  std::vector<QString> keys;
  QRandomGenerator rng(3);
  const QStringList pool = {"Sales", "sales", "SALES", "Lab", "(None)", "(Unknown)", "Äpfel", "apfel", "", "Zoo"};
  for (int i = 0; i < 500; ++i) keys.push_back(pool[rng.bounded(pool.size())]);
  const QString none = QStringLiteral("(None)"), unknown = QStringLiteral("(Unknown)");
  const auto nNone = size_t(std::count(keys.begin(), keys.end(), none));
  const auto nUnknown = size_t(std::count(keys.begin(), keys.end(), unknown));
  QVERIFY(nNone > 0 && nUnknown > 0);
  std::sort(keys.begin(), keys.end(), [&](const QString &a, const QString &b) { return GroupKeyLess(a, b, none, unknown); });
  for (size_t i = 1; i < keys.size(); ++i) QVERIFY(!GroupKeyLess(keys[i], keys[i - 1], none, unknown));
  // The named groups first, then every "(Unknown)", then every "(None)" last.
  const size_t n = keys.size();
  for (size_t i = 0; i < n; ++i) {
    const QString where = QStringLiteral("at %1 of %2: \"%3\"").arg(i).arg(n).arg(keys[i]);
    if (i >= n - nNone)
      QVERIFY2(keys[i] == none, qPrintable(where));
    else if (i >= n - nNone - nUnknown)
      QVERIFY2(keys[i] == unknown, qPrintable(where));
    else
      QVERIFY2(keys[i] != none && keys[i] != unknown, qPrintable(where));
  }
}

QTEST_MAIN(TestPresenceOrdering)
#include "tst_presence_ordering.moc"
