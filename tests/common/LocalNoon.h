#pragma once
// Day headers ("Today", "Yesterday") follow the local date. A test whose
// records are made minutes or hours before now would see "Yesterday" when
// it runs just after midnight, so such a test runs in a zone where it is
// about noon: call pin() before anything reads the clock, e.g.
//   static const bool atNoon = LocalNoon::pin();
// at namespace scope in the test's source.
#include <QByteArray>
#include <QDateTime>
#include <ctime>

namespace LocalNoon {

inline bool pin() {
  // Hours east of UTC that make it 12 o'clock now (-11 to +12).
  const int east = 12 - QDateTime::currentDateTimeUtc().time().hour();
  // A POSIX zone counts hours west of UTC: "ORV-5" is five hours east.
  qputenv("TZ", "ORV" + QByteArray::number(-east));
  tzset();
  return true;
}

}  // namespace LocalNoon
