#pragma once
// Test double of SpeakerMute: one output device in memory ("fake-sink"); a test takes it away or makes changes fail.
#include <QMutex>
#include <QString>
#include <optional>

#include "platform/SpeakerMute.h"

class FakeSpeakerMute : public SpeakerMute {
public:
  std::optional<QString> defaultOutputDevice() override;
  bool setOutputDeviceMute(const QString &device, bool mute) override;

  void setDevice(std::optional<QString> device);
  void setChangeFails(bool fails);
  std::optional<bool> muted() const;  // nullopt until set
  int changes() const;

private:
  mutable QMutex mutex_;
  std::optional<QString> device_ = QStringLiteral("fake-sink");
  bool changeFails_ = false;
  std::optional<bool> muted_;
  int changes_ = 0;
};
