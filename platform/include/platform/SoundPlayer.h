#pragma once
// Plays sound files. One reusable player per file; starting a sound stops
// the one playing. GUI thread only: callers on other threads post to it.
#include <QHash>
#include <QObject>
#include <QString>

class QMediaPlayer;
class QAudioOutput;

class SoundPlayer : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~SoundPlayer() override = default;
  // fileUrl is a file URL text ("file:///…") or a plain path.
  virtual void play(const QString &fileUrl) = 0;
  virtual void stop() = 0;

  // The player in use; Qt Multimedia unless a test installed another.
  static SoundPlayer *shared();
  static void setShared(SoundPlayer *player);  // nullptr restores the default

signals:
  // A play of fileUrl is over: it reached its end, failed or could not start
  // (a stop() emits nothing).
  void finished(const QString &fileUrl);
};

class MediaSoundPlayer : public SoundPlayer {
  Q_OBJECT
public:
  explicit MediaSoundPlayer(QObject *parent = nullptr);
  ~MediaSoundPlayer() override;
  void play(const QString &fileUrl) override;
  void stop() override;
  int playerCount() const { return players_.size(); }

private:
  struct Entry {
    QMediaPlayer *player = nullptr;
    QAudioOutput *output = nullptr;
  };
  Entry &entryFor(const QString &fileUrl);
  QHash<QString, Entry> players_;
};
