#pragma once
// Test double of SoundPlayer: records plays; a test ends them with finish().
#include <QString>
#include <QStringList>

#include "platform/SoundPlayer.h"

class FakeSoundPlayer : public SoundPlayer {
  Q_OBJECT
public:
  using SoundPlayer::SoundPlayer;
  void play(const QString &fileUrl) override;
  void stop() override;
  void finish();  // the current play reaches its end

  QStringList plays() const { return plays_; }
  QString playing() const { return playing_; }  // "" when idle
  int stops() const { return stops_; }

private:
  QStringList plays_;
  QString playing_;
  int stops_ = 0;
};
