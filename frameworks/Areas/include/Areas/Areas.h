#pragma once
#include <QVariantMap>

// Dialling-area and location data. An unknown id gives an empty map.
class Areas {
public:
  // "ID", "Code", "Name", "Duplicate", "LocalName", "TimeZoneId",
  // "InternationalAccess", "StdAccess", "Format", "CountryCode",
  // "LanguageCode", "RemainderMin", "RemainderMax".
  static QVariantMap GetCountryById(const QString &id);
  // "ID", "CountryId", "Code", "LocalName", "TimeZoneId", "Mobile",
  // "NonGeographic", "RemainderMin", "RemainderMax", "Latitude", "Longitude".
  static QVariantMap GetAreaById(const QString &id);
  // "ID", "Code", "Name", "GMTOffset" (minutes east of UTC). Values are texts.
  static QVariantMap GetTimeZone(int id);
};
