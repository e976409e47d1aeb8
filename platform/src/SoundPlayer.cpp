/*
 * Plays sound files by URL, keeping one media player per file so that a repeat reuses the loaded
 * source. Starting a file stops the others, and the end of a file or a failure is reported through
 * finished with the string the caller passed.
 */
#include "platform/SoundPlayer.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

namespace {
QPointer<SoundPlayer> installed;
QPointer<SoundPlayer> standard;

QUrl toUrl(const QString &fileUrl) {
  QUrl url(fileUrl);
  // A plain path such as /tmp/a.wav has no scheme and is made a file URL.
  if (url.scheme().isEmpty()) url = QUrl::fromLocalFile(fileUrl);
  return url;
}
}  // namespace

SoundPlayer *SoundPlayer::shared() {
  if (installed) return installed;
  if (!standard && qApp) standard = new MediaSoundPlayer(qApp);
  return standard;
}

void SoundPlayer::setShared(SoundPlayer *player) { installed = player; }

MediaSoundPlayer::MediaSoundPlayer(QObject *parent) : SoundPlayer(parent) {}

MediaSoundPlayer::~MediaSoundPlayer() = default;  // players are children

// The map's key is the caller's exact string, so a path and its file URL get separate players.
MediaSoundPlayer::Entry &MediaSoundPlayer::entryFor(const QString &fileUrl) {
  auto it = players_.find(fileUrl);
  if (it != players_.end()) return *it;
  Entry e;
  e.player = new QMediaPlayer(this);
  e.output = new QAudioOutput(this);
  e.player->setAudioOutput(e.output);
  e.player->setSource(toUrl(fileUrl));
  connect(e.player, &QMediaPlayer::mediaStatusChanged, this, [this, fileUrl](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia) emit finished(fileUrl);
  });
  connect(e.player, &QMediaPlayer::errorOccurred, this, [this, fileUrl](QMediaPlayer::Error error, const QString &) {
    if (error != QMediaPlayer::NoError) emit finished(fileUrl);
  });
  return *players_.insert(fileUrl, e);
}

void MediaSoundPlayer::play(const QString &fileUrl) {
  for (auto it = players_.begin(); it != players_.end(); ++it)
    if (it.key() != fileUrl) it->player->stop();
  Entry &e = entryFor(fileUrl);
  // The source is emptied first, so that setting the same URL again counts as a change and loads
  // it anew.
  if (e.player->error() != QMediaPlayer::NoError) {
    // A file that failed once is tried again from scratch.
    e.player->setSource(QUrl());
    e.player->setSource(toUrl(fileUrl));
  }
  // Playing a file that is already running restarts it from the beginning.
  e.player->setPosition(0);
  e.player->play();
}

void MediaSoundPlayer::stop() {
  for (auto &e : players_) e.player->stop();
}
