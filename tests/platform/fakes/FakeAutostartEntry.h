#pragma once
// Test double of AutostartEntry: the entry in memory; counts the writes that changed it.
#include <QMutex>

#include "platform/AutostartEntry.h"

class FakeAutostartEntry : public AutostartEntry {
public:
  bool isEnabled() override;
  bool setEnabled(bool enabled) override;
  int writes() const;

private:
  mutable QMutex mutex_;
  bool enabled_ = false;
  int writes_ = 0;
};
