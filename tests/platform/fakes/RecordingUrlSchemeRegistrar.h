#pragma once
// Test double of UrlSchemeRegistrar: records the schemes asked for and registers nothing.
#include <QMutex>
#include <QStringList>

#include "platform/UrlSchemeRegistrar.h"

class RecordingUrlSchemeRegistrar : public UrlSchemeRegistrar {
public:
  bool registerDefaultHandler(const QString &scheme) override;
  QStringList schemes() const;

private:
  mutable QMutex mutex_;
  QStringList schemes_;
};
