/*
 * Answers three lookups by scanning constant tables from the top and copying the first matching
 * row into a map. The rows refer to each other by id, so a caller walks from an area to its
 * country and time zone with further calls. Area "7" (New York) gives CountryId "1", the United
 * States, and TimeZoneId "3", which as the number 3 finds America/New_York at -300. There is no
 * shared mutable state, so calls may come in any order and from any thread.
 */
#include "Areas/Areas.h"

#include <QString>

// A small built-in table: enough countries, dialling areas and time zones
// for the location the browser bridge reports. Every value is text, as the
// readers take them; numbers are written in decimal.

namespace {

// Rows are filled by position and every field is a C string, so two swapped columns still compile.
// A new field needs its value at the same place in each row.
struct Country {
  const char *id, *code, *name, *duplicate, *localName, *timeZoneId, *internationalAccess, *stdAccess,
      *format, *countryCode, *languageCode, *remainderMin, *remainderMax;
};

// The id is only a row key, not the dialling code: London has id "1" and code "20". The countryId
// must equal an id in the country table, or the walk from area to country ends in an empty map.
struct Area {
  const char *id, *countryId, *code, *localName, *timeZoneId, *mobile, *nonGeographic, *remainderMin,
      *remainderMax, *latitude, *longitude;
};

// The id is a number here, while countries and areas hold it as text, so a TimeZoneId has to be
// converted before the lookup.
struct TimeZone {
  int id;
  const char *code, *name;
  int gmtOffsetMinutes;
};

// A "Format" left empty is filled in by the caller with its default.
constexpr Country kCountries[] = {
    {"1", "US", "United States", "1", "United States", "3", "011", "1", "C (SA) NNN NNNN", "1", "en", "7", "7"},
    {"44", "GB", "United Kingdom", "0", "United Kingdom", "1", "00", "0", "C (SA) NNNN NNNN", "44", "en", "6", "8"},
    {"49", "DE", "Germany", "0", "Deutschland", "2", "00", "0", "", "49", "de", "3", "9"},
    {"353", "IE", "Ireland", "0", "Éire", "1", "00", "0", "C (SA) NNN NNNN", "353", "en", "5", "7"},
    {"61", "AU", "Australia", "0", "Australia", "5", "0011", "0", "C (SA) NNNN NNNN", "61", "en", "8", "8"},
    {"972", "IL", "Israel", "0", "ישראל", "6", "00", "0", "C (SA) NNN NNNN", "972", "he", "7", "7"},
};

// Empty texts mean the row states no value, as with the position of Mobile and Freephone;
// converting one to a number would give 0, so test for empty first. An area's remainder range may
// lie outside its country's: Mobile has 9 where the United Kingdom has 6 to 8.
constexpr Area kAreas[] = {
    {"1", "44", "20", "London", "1", "0", "0", "8", "8", "51.5074", "-0.1278"},
    {"2", "44", "161", "Manchester", "1", "0", "0", "7", "7", "53.4808", "-2.2426"},
    {"3", "44", "7", "Mobile", "1", "1", "0", "9", "9", "", ""},
    {"4", "44", "800", "Freephone", "1", "0", "1", "", "", "", ""},
    {"5", "49", "30", "Berlin", "2", "0", "0", "", "", "52.5200", "13.4050"},
    {"6", "49", "89", "München", "2", "0", "0", "", "", "48.1351", "11.5820"},
    {"7", "1", "212", "New York", "3", "0", "0", "", "", "40.7128", "-74.0060"},
    {"8", "1", "415", "San Francisco", "4", "0", "0", "", "", "37.7749", "-122.4194"},
    {"9", "353", "1", "Dublin", "1", "0", "0", "7", "7", "53.3498", "-6.2603"},
    {"10", "61", "2", "Sydney", "5", "0", "0", "", "", "-33.8688", "151.2093"},
    {"11", "972", "3", "תל אביב", "6", "0", "0", "", "", "32.0853", "34.7818"},
};

// The offsets are fixed standard time: Europe/London stays at 0 in summer too. Daylight saving has
// to come from the zone name.
constexpr TimeZone kTimeZones[] = {
    {1, "GMT", "Europe/London", 0},         {2, "CET", "Europe/Berlin", 60},
    {3, "EST", "America/New_York", -300},   {4, "PST", "America/Los_Angeles", -480},
    {5, "AEST", "Australia/Sydney", 600},   {6, "IST", "Asia/Jerusalem", 120},
};

// The tables hold UTF-8, such as "München" and "תל אביב", which a Latin-1 conversion would garble.
QString text(const char *s) { return QString::fromUtf8(s); }

}  // namespace

QVariantMap Areas::GetCountryById(const QString &id) {
  // Spaces around the id are ignored, so " 44 " finds the United Kingdom, but the rest must match
  // exactly: "044" finds nothing.
  const QString key = id.trimmed();
  for (const Country &c : kCountries) {
    if (key != QLatin1String(c.id)) continue;
    return {{QStringLiteral("ID"), text(c.id)},
            {QStringLiteral("Code"), text(c.code)},
            {QStringLiteral("Name"), text(c.name)},
            {QStringLiteral("Duplicate"), text(c.duplicate)},
            {QStringLiteral("LocalName"), text(c.localName)},
            {QStringLiteral("TimeZoneId"), text(c.timeZoneId)},
            {QStringLiteral("InternationalAccess"), text(c.internationalAccess)},
            {QStringLiteral("StdAccess"), text(c.stdAccess)},
            {QStringLiteral("Format"), text(c.format)},
            {QStringLiteral("CountryCode"), text(c.countryCode)},
            {QStringLiteral("LanguageCode"), text(c.languageCode)},
            {QStringLiteral("RemainderMin"), text(c.remainderMin)},
            {QStringLiteral("RemainderMax"), text(c.remainderMax)}};
  }
  return {};
}

QVariantMap Areas::GetAreaById(const QString &id) {
  const QString key = id.trimmed();
  for (const Area &a : kAreas) {
    // Latin-1 is enough for this comparison because the ids are plain digits.
    if (key != QLatin1String(a.id)) continue;
    return {{QStringLiteral("ID"), text(a.id)},
            {QStringLiteral("CountryId"), text(a.countryId)},
            {QStringLiteral("Code"), text(a.code)},
            {QStringLiteral("LocalName"), text(a.localName)},
            {QStringLiteral("TimeZoneId"), text(a.timeZoneId)},
            {QStringLiteral("Mobile"), text(a.mobile)},
            {QStringLiteral("NonGeographic"), text(a.nonGeographic)},
            {QStringLiteral("RemainderMin"), text(a.remainderMin)},
            {QStringLiteral("RemainderMax"), text(a.remainderMax)},
            {QStringLiteral("Latitude"), text(a.latitude)},
            {QStringLiteral("Longitude"), text(a.longitude)}};
  }
  return {};
}

QVariantMap Areas::GetTimeZone(int id) {
  for (const TimeZone &z : kTimeZones) {
    if (z.id != id) continue;
    // The number goes back out as text, so the offset of zone 4 reads "-480", eight hours west.
    return {{QStringLiteral("ID"), QString::number(z.id)},
            {QStringLiteral("Code"), text(z.code)},
            {QStringLiteral("Name"), text(z.name)},
            {QStringLiteral("GMTOffset"), QString::number(z.gmtOffsetMinutes)}};
  }
  return {};
}
