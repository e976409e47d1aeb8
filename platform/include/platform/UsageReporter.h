#pragma once
// Usage and crash reporting. No reporting service is reachable from this
// build, so starting it records the request and sends nothing. The secret
// comes from configuration and is never logged or shown.
#include <QString>
#include <QStringList>

namespace UsageReporter {
// Starts the client with the application secret and the services
// ("Analytics", "Crashes"). An empty secret starts nothing. Returns whether
// the client counts as started.
bool start(const QString &secret, const QStringList &services);
bool isStarted();
QStringList services();
void resetForTesting();  // for tests: forgets the process-wide start
}  // namespace UsageReporter
