#pragma once
// A test that needs a service of the machine (a bus, a sound server, a
// Secret Service, a program) and cannot have it: under CI it fails, naming
// what is missing, so that a package missing from scripts/deps turns the
// run red; elsewhere it skips with the same message.
#include <QString>
#include <QtTest>

#define ORVALLE_REQUIRE_SERVICE(available, what)                                                          \
  do {                                                                                                    \
    if (!(available)) {                                                                                   \
      const QString orvalleMissing_ = QString(what);                                                      \
      if (qEnvironmentVariableIsSet("CI"))                                                                \
        QFAIL(qPrintable(QStringLiteral("needed under CI and not available: ") + orvalleMissing_));     \
      QSKIP(qPrintable(orvalleMissing_));                                                                 \
    }                                                                                                     \
  } while (false)
