/*
 * Follows the links between area, country and time zone records, first for a few known areas and
 * then for a range of ids. An area map supplies CountryId and TimeZoneId, which feed the next
 * lookups, and an empty map is the answer for an unknown id.
 */
#include <QtTest>

#include "Areas/Areas.h"

class TestAreas : public QObject {
  Q_OBJECT
private slots:
  void lookups_data();
  void lookups();
  void unknownIdsGiveEmptyMaps_data();
  void unknownIdsGiveEmptyMaps();
  void areasPointAtKnownCountriesAndTimeZones();
};

namespace {
// These lists check presence only. QVariantMap::value returns an invalid QVariant for a missing
// key, which would read as empty text without any error.
const QStringList kCountryKeys = {"ID", "Code", "Name", "Duplicate", "LocalName", "TimeZoneId",
                                  "InternationalAccess", "StdAccess", "Format", "CountryCode",
                                  "LanguageCode", "RemainderMin", "RemainderMax"};
const QStringList kAreaKeys = {"ID", "CountryId", "Code", "LocalName", "TimeZoneId", "Mobile",
                               "NonGeographic", "RemainderMin", "RemainderMax", "Latitude", "Longitude"};
const QStringList kZoneKeys = {"ID", "Code", "Name", "GMTOffset"};
}  // namespace

void TestAreas::lookups_data() {
  QTest::addColumn<QString>("areaId");
  QTest::addColumn<QString>("areaCode");
  QTest::addColumn<QString>("countryCode");
  QTest::addColumn<QString>("zoneName");
  QTest::addColumn<QString>("gmtOffset");
  QTest::newRow("London") << "1" << "20" << "44" << "Europe/London" << "0";
  QTest::newRow("Berlin") << "5" << "30" << "49" << "Europe/Berlin" << "60";
  // Offsets are in minutes relative to GMT, negative to the west: five hours behind is -300.
  QTest::newRow("New York") << "7" << "212" << "1" << "America/New_York" << "-300";
  // Blanks around an id must not stop the lookup.
  QTest::newRow("padded id") << " 9 " << "1" << "353" << "Europe/London" << "0";
}

void TestAreas::lookups() {
  QFETCH(QString, areaId);
  QFETCH(QString, areaCode);
  QFETCH(QString, countryCode);
  QFETCH(QString, zoneName);
  QFETCH(QString, gmtOffset);
  const QVariantMap area = Areas::GetAreaById(areaId);
  // QVERIFY2 leaves the function on failure, naming the missing key, so the lookups below start
  // from a complete map.
  for (const QString &k : kAreaKeys) QVERIFY2(area.contains(k), qPrintable(k));
  QCOMPARE(area.value("Code").toString(), areaCode);
  const QVariantMap country = Areas::GetCountryById(area.value("CountryId").toString());
  for (const QString &k : kCountryKeys) QVERIFY2(country.contains(k), qPrintable(k));
  QCOMPARE(country.value("CountryCode").toString(), countryCode);
  const QVariantMap zone = Areas::GetTimeZone(area.value("TimeZoneId").toInt());
  for (const QString &k : kZoneKeys) QVERIFY2(zone.contains(k), qPrintable(k));
  QCOMPARE(zone.value("Name").toString(), zoneName);
  QCOMPARE(zone.value("GMTOffset").toString(), gmtOffset);
}

void TestAreas::unknownIdsGiveEmptyMaps_data() {
  QTest::addColumn<QString>("id");
  QTest::newRow("empty") << "";
  QTest::newRow("unknown") << "99999";
  QTest::newRow("text") << "London";
}

void TestAreas::unknownIdsGiveEmptyMaps() {
  QFETCH(QString, id);
  QVERIFY(Areas::GetCountryById(id).isEmpty());
  QVERIFY(Areas::GetAreaById(id).isEmpty());
  // toInt gives 0 for both "" and "London", so this also requires that no time zone has id 0.
  QVERIFY(Areas::GetTimeZone(id.toInt()).isEmpty());
}

void TestAreas::areasPointAtKnownCountriesAndTimeZones() {
  int found = 0;
  for (int id = 1; id <= 100; ++id) {
    const QVariantMap area = Areas::GetAreaById(QString::number(id));
    // Ids may have gaps, so an empty map is skipped here and not counted.
    if (area.isEmpty()) continue;
    ++found;
    const QVariantMap country = Areas::GetCountryById(area.value("CountryId").toString());
    QVERIFY2(!country.isEmpty(), qPrintable(area.value("LocalName").toString()));
    QVERIFY(!Areas::GetTimeZone(area.value("TimeZoneId").toInt()).isEmpty());
    // The country carries a time zone id of its own, which must resolve separately from the
    // area's.
    QVERIFY(!Areas::GetTimeZone(country.value("TimeZoneId").toInt()).isEmpty());
    for (const char *flag : {"Mobile", "NonGeographic"}) {
      const QString v = area.value(flag).toString();
      // Flags must be exactly "0" or "1"; "true" or an empty value fails.
      QVERIFY(v == u"0" || v == u"1");
    }
  }
  // Without this minimum, a table with no areas would pass, since the loop would skip each id.
  QVERIFY(found >= 5);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAreas)
#include "tst_areas.moc"
