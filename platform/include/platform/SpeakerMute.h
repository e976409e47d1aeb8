#pragma once
// Muting of the desktop's default sound output. The Linux implementation
// talks to the PulseAudio server (PipeWire's pulse server too) of the
// session; calls block the caller for at most a short time-out and may be
// made from any thread.
#include <QString>
#include <optional>

class SpeakerMute {
public:
  virtual ~SpeakerMute() = default;
  // The default output device, or nullopt when there is none or the sound
  // server cannot be reached.
  virtual std::optional<QString> defaultOutputDevice() = 0;
  // Sets the device's mute; false when the device is "" (none) or the
  // change could not be made.
  virtual bool setOutputDeviceMute(const QString &device, bool mute) = 0;

  // The one in use: PulseAudio unless a test installed another.
  static SpeakerMute &shared();
  static void setShared(SpeakerMute *mute);  // nullptr restores the default
};

class PulseSpeakerMute : public SpeakerMute {
public:
  // The server is the session's (PULSE_SERVER, else the user's runtime
  // directory); a missing server is never started.
  explicit PulseSpeakerMute(int timeoutMs = 2000);
  std::optional<QString> defaultOutputDevice() override;
  bool setOutputDeviceMute(const QString &device, bool mute) override;
  // Whether the device is muted now; nullopt when it cannot be read.
  std::optional<bool> isMuted(const QString &device);

private:
  int timeoutMs_;
};
