/*
 * Tracks one current URL in place of real playback.
 */
#include "tests/platform/fakes/FakeSoundPlayer.h"

void FakeSoundPlayer::play(const QString &fileUrl) {
  plays_ << fileUrl;
  playing_ = fileUrl;
}

void FakeSoundPlayer::stop() {
  ++stops_;
  playing_.clear();
}

void FakeSoundPlayer::finish() {
  if (playing_.isEmpty()) return;
  QString done = playing_;
  // Cleared before the emit, so a slot can start the next play.
  playing_.clear();
  emit finished(done);
}
