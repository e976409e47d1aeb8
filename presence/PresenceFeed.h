#pragma once
// What the presence list hears from the session, gathered for its next pass.
//
// The session's callbacks arrive on its own thread: each only records what
// changed (under the lock) and asks for a pass on the GUI thread. Changes
// arriving together are coalesced into one pass: at most one is queued and,
// while the list is shown, at most one runs a frame. Requests (rebuild,
// reset, re-initialisation) are never held for a frame.
//
// The feed knows no widget: how long a frame lasts is told by its list.
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "ZEZeda/Delegates.h"

class QTimer;
class Session;

class PresenceFeed : public QObject,
                     public LanguageDelegate,
                     public DevicesMonitorDelegate,
                     public UsersMonitorDelegate,
                     public PolicyDelegate,
                     public CustomContactsDelegate,
                     public SleepDelegate,
                     public NetworkDelegate,
                     public ServerMonitorDelegate {
  Q_OBJECT
public:
  // Registers with the session's hub; follows no session's collections yet.
  explicit PresenceFeed(QObject *parent = nullptr);
  ~PresenceFeed() override;

  // What was recorded since the last take, each device and user once.
  struct Changes {
    QHash<const void *, DevicePtr> devices;
    QHash<const void *, UserPtr> users;
    bool rebuild = false;
    bool reset = false;
    bool reInit = false;
    bool entitiesChanged() const { return !devices.isEmpty() || !users.isEmpty(); }
  };
  // GUI thread: takes what was recorded; the pass queued for it is done.
  Changes take();
  // GUI thread: a reset asked for since the last take is already covered by
  // the pass being run (a re-initialisation asks for one itself).
  void dropReset();
  // GUI thread: the pass was applied; the next one waits for the next frame.
  void passApplied();

  // Requests from the list or the session (any thread).
  void requestRebuild();
  void requestReset();
  void requestReInit();
  // A pass without anything recorded for it (it finds what was).
  void requestPass();

  // The session whose device and user collections are followed. Switching
  // answers true when current is another session than the one followed.
  bool followSession(const std::shared_ptr<Session> &current);
  const std::shared_ptr<Session> &session() const { return session_; }

  // How long a frame of the list lasts in milliseconds, 0 while the list is
  // not shown (every pass runs at once). GUI thread.
  using FrameLength = std::function<qint64()>;
  void setFrameLength(FrameLength frameLength) { frameLength_ = std::move(frameLength); }

  // Telephony callbacks (any thread).
  void LanguageUpdate() override;
  void DeviceChanged(const DevicePtr &device) override;
  void DevicesChanged(const QList<DevicePtr> &devices) override;
  void UserChanged(const UserPtr &user) override;
  void UsersChanged(const QList<UserPtr> &users) override;
  void PolicyUpdated() override;
  void CustomContactsRequest(const QStringList &shortNames) override;
  void SleepEntering() override;
  void SleepExiting() override;
  void NetworkAvailable() override;
  void NetworkUnAvailable() override;
  void ServerState(const QString &state) override;

signals:
  // GUI thread, each of them.
  // The queued pass is due: take the changes and apply them.
  void passDue();
  // The user's policy was updated.
  void policyChanged();
  // The language changed.
  void languageChanged();
  // The session asks for these short names in the customised list.
  void customContactsRequested(const QStringList &shortNames);

private:
  void queuePass(bool request);
  void paceOrRun();
  void registerWithCollections();
  void unregisterFromCollections();

  std::shared_ptr<Session> session_;  // GUI thread
  FrameLength frameLength_;
  QElapsedTimer sinceLastPass_;
  QTimer *frameTimer_ = nullptr;  // the deferred pass of a frame
  QTimer *dueTimer_ = nullptr;    // a pass queued from the GUI thread

  // Recorded from the session's thread, taken by the next pass.
  mutable QMutex mutex_;
  Changes pending_;
  std::atomic<bool> passQueued_{false};
};
