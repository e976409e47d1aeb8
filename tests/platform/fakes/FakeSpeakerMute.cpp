/*
 * Simulates one output device whose state each method reads or writes under the same mutex.
 */
#include "tests/platform/fakes/FakeSpeakerMute.h"

std::optional<QString> FakeSpeakerMute::defaultOutputDevice() {
  QMutexLocker lock(&mutex_);
  return device_;
}

bool FakeSpeakerMute::setOutputDeviceMute(const QString &device, bool mute) {
  QMutexLocker lock(&mutex_);
  // An absent device, a forced failure or a name other than the current one leaves muted_ and
  // changes_ untouched.
  if (device.isEmpty() || changeFails_ || !device_ || device != *device_) return false;
  muted_ = mute;
  // Counts accepted calls, not transitions: muting twice adds 2.
  ++changes_;
  return true;
}

void FakeSpeakerMute::setDevice(std::optional<QString> device) {
  QMutexLocker lock(&mutex_);
  device_ = std::move(device);
}

void FakeSpeakerMute::setChangeFails(bool fails) {
  QMutexLocker lock(&mutex_);
  changeFails_ = fails;
}

std::optional<bool> FakeSpeakerMute::muted() const {
  QMutexLocker lock(&mutex_);
  return muted_;
}

int FakeSpeakerMute::changes() const {
  QMutexLocker lock(&mutex_);
  return changes_;
}
