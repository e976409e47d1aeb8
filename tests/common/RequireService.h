#pragma once
// A test that needs a service of the machine (a bus, a sound server, a
// Secret Service, a program, a peer) and cannot have it: under CI it fails,
// naming what is missing, so that a package missing from scripts/deps turns
// the run red; elsewhere it skips with the same message.
#include <QString>
#include <QtTest>

namespace RequireService {
// Under CI when the variable CI holds anything but nothing, "0" or "false"
// (.ci/run sets CI=true itself). cmake/Warnings.cmake reads it the same way
// for -Werror.
inline bool underCi() {
  const QString ci = qEnvironmentVariable("CI").trimmed().toLower();
  return !ci.isEmpty() && ci != QLatin1String("0") && ci != QLatin1String("false");
}
}  // namespace RequireService

#define ORVALLE_SERVICE_MISSING(what)                                                                     \
  do {                                                                                                    \
    const QString orvalleMissing_ = QString(what);                                                        \
    if (RequireService::underCi())                                                                        \
      QFAIL(qPrintable(QStringLiteral("needed under CI and not available: ") + orvalleMissing_));       \
    QSKIP(qPrintable(orvalleMissing_));                                                                   \
  } while (false)

#define ORVALLE_REQUIRE_SERVICE(available, what) \
  do {                                           \
    if (!(available)) ORVALLE_SERVICE_MISSING(what); \
  } while (false)
