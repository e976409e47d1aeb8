#pragma once
// The bridge between what the telephony session reports and the desktop.
// One instance lives for the whole run, made on the GUI thread at start-up.
// It draws the tray icon, the window icon and the badge from the local
// device, hands the local device's availability to the integrations, mutes
// the speakers during calls when so set, fires the user's call events and
// the ringing, answer and outbound window actions, plays the ring tone and
// the new-message sound, is the only delegate of the notification centre
// and offers telephone numbers copied to the clipboard for dialling.
//
// Session callbacks arrive on the session's thread: muting, the call
// events and the sound decisions run there; every change of the tray, the
// window icon, the badge and the integrations hand-off runs on the GUI
// thread.
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <optional>

#include "ZEZeda/Delegates.h"
#include "telephony/BridgeNeighbours.h"
#include "platform/NotificationCenter.h"

class UserDefaults;
class CallEventEngine;
struct CallEventAction;

class QVBackgroundHandler : public QObject,
                            public DevicesMonitorDelegate,
                            public ConnectionsMonitorDelegate,
                            public MessagesDelegate,
                            public CallHistoryReturnedDelegate,
                            public ChatDelegate,
                            public NotificationCenterDelegate {
  Q_OBJECT
public:
  QVBackgroundHandler();
  explicit QVBackgroundHandler(BridgeNeighbours neighbours);
  ~QVBackgroundHandler() override;

  // --- Operations for the rest of the application
  void ShowPreviewWindows();
  void HandleMessageReceivedSound();
  // The device state to show: ringing, alerting and held count as offline
  // until the device list is complete (GetPhase).
  static int GetCorrectedState(int state);
  // The tray icon's tooltip: the product, the local extension and its state.
  static QString StatusToolTip(const DevicePtr &localDevice, bool phase);
  // While the session is not logged in: not connected, and why.
  static QString StatusToolTip(const DevicePtr &localDevice, bool phase, const QString &notLoggedInReason);
  static int GetCorrectedState(int state, bool phase);
  // Redraws the tray, the window icon and the badge for the device (none:
  // an empty device) and hands its availability to the integrations.
  void SetApplicationDeviceChanged(const DevicePtr &device);

  // --- Session callbacks
  void DeviceChanged(const DevicePtr &device) override;
  void ConnectionChanged(const ConnectionPtr &connection) override;
  void MessageReceived(const MessagePtr &message) override;

  // --- Steps of a connection change, in the order ConnectionChanged runs them
  void HandleSystemMuteOnConnectionChange(const ConnectionPtr &connection);
  void HandleCustomEvents(const ConnectionPtr &connection);
  void HandleNonCustomEvents(const ConnectionPtr &connection);
  void HandleConnectionSounds(const ConnectionPtr &connection);

  // --- Call events
  // Carries out one entry of QVCustomEvents for the connection.
  void FireEvent(const QVariantMap &entry, const ConnectionPtr &connection);
  // "ShowPresence" opens the presence window, "PhoneWindow" the phone window.
  void DoEvent(const QString &action, const ConnectionPtr &connection);

  // --- Tray and window icon
  void MenuIconClick();
  QImage GetMainImageFromDeviceStatus(const DevicePtr &device);
  void SetMainImageFromDeviceStatus(const DevicePtr &device);
  void SetMiniImageFromDeviceStatus(const DevicePtr &device);
  void SetApplicationTileBasedOnMessageState(const std::optional<QString> &messageState);
  // The base with the overlay drawn at (x, y) points from its lower-left
  // corner, sized width × height.
  static QImage ImageLayer(const QImage &base, const QImage &overlay, double x, double y, double width,
                           double height);
  // The badge text for a message state ("" = no badge).
  static QString BadgeForMessageState(const std::optional<QString> &messageState);

  // --- Sounds
  void PlaySoundAtPath(const std::optional<QString> &fileUrl, bool repeat);
  void SoundTimerTick();
  void PlaySound(const QString &fileUrl);
  bool RepeatTimer() const;
  std::optional<QString> CurrentSoundPath() const;

  // --- Notifications (GUI thread)
  bool shouldPresentNotification(const UserNotification &notification) override;
  void didActivateNotification(const UserNotification &notification, const QString &reply) override;

  // --- Clipboard dialling (GUI thread)
  void clipboardTimerTick();
  std::optional<QString> GetClipboard();
  bool ClipboardNumber() const { return clipboardNumber_.load(); }
  static bool StringIsPhoneNumber(const QString &text);
  static bool VerifyTelephoneNumber(const QString &text);

  // Settings in use (taken from the hub at construction, again from the
  // application delegate on a tray double click); null before that.
  UserDefaults *Defaults() const;
  CallEventEngine &Engine() { return *engine_; }
  const BridgeNeighbours &Neighbours() const { return n_; }

signals:
  // A redraw for a device has run on the GUI thread (for tests and views).
  void redrawn();

private:
  void construct();
  void SetUpMenuIcon();
  void SetInitialDeviceStateImages();
  void perform(const CallEventAction &action);
  void armSoundRepeat(const QString &fileUrl);
  QVariant setting(const QString &key) const;
  QString notLoggedInReason() const;  // GUI thread

  BridgeNeighbours n_;
  mutable QMutex defaultsMutex_;
  UserDefaults *defaults_ = nullptr;
  QMutex statusItemMutex_;
  QTimer *timer_ = nullptr;           // replays the ring tone after a play ended
  QTimer *clipboardTimer_ = nullptr;  // the clipboard poll
  mutable QMutex soundMutex_;
  bool repeatTimer_ = false;
  std::optional<QString> currentSoundPath_;
  quint64 soundGeneration_ = 0;
  std::unique_ptr<PreviewHandlerLink> previewHandler_;
  std::atomic<bool> clipboardNumber_{false};
  QString lastNumberOffered_;
  quint64 clipboardSeen_ = 0;  // the clipboard's change count last read
  std::unique_ptr<CallEventEngine> engine_;
  QMetaObject::Connection soundFinished_;
  // At most one redraw waits for the GUI thread; it draws the latest device.
  QMutex redrawMutex_;
  bool redrawPending_ = false;
  DevicePtr redrawDevice_;
};
