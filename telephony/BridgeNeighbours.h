#pragma once
// What the telephony bridge needs of the session, the window registry, the
// image generator, the dock, the integrations and the messaging and call
// windows, as replaceable functions. Defaults() reaches the real ones; tests
// put in their own. The desktop pieces (tray, sounds, notifications,
// clipboard, speaker mute) are the platform's shared instances.
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "ZEZeda/Collections.h"
#include "ZEZeda/Model.h"

class UserDefaults;
class QVBackgroundHandler;

// The preview-window handler of the call windows, as the bridge sees it.
class PreviewHandlerLink {
public:
  virtual ~PreviewHandlerLink() = default;
  virtual void ShowPreviewWindows() = 0;
};

struct BridgeNeighbours {
  // The session.
  std::function<DevicePtr()> localDevice;
  std::function<EntityMap<Connection>()> liveConnections;
  std::function<std::optional<bool>()> callInProgress;  // nullopt: no connection collection
  std::function<bool()> devicePhase;                    // GetPhase of the device collection
  // Dials from the own extension; done hears the outcome (NotSent without
  // an own extension).
  std::function<void(const QString &, OutcomeHandler done)> makeCall;
  std::function<void(const QString &text, const QString &threadId)> sendMessageToThread;
  // Why the session is not logged in, translated ("" while it is); GUI
  // thread. Missing: the session counts as logged in.
  std::function<QString()> notLoggedInReason;
  // Calls back on the GUI thread, for as long as context lives, whenever
  // the session logs in or stops being logged in.
  std::function<void(QObject *context, std::function<void()> changed)> watchSessionStatus;
  // Registers the bridge with the hub and the session's collections, and
  // undoes it.
  std::function<void(QVBackgroundHandler *)> attach;
  std::function<void(QVBackgroundHandler *)> detach;

  // Settings and log.
  std::function<UserDefaults *()> hubDefaults;  // GetUserDefaults of the hub
  std::function<UserDefaults *()> appDefaults;  // GetUserDefaults of the application delegate
  std::function<void(const QString &source, const QString &text)> addItemToLog;

  // Windows (called on the GUI thread).
  std::function<void(int kind)> openCustomWindow;
  std::function<void()> openPresenceWindow;
  std::function<void()> openPhoneWindow;
  std::function<void(const QString &threadId)> chatPop;
  // A reply typed into a message notification (older servers), with the
  // values the notification carried (who wrote).
  std::function<void(const QString &text, const QString &threadId, const QVariantMap &userInfo)> messageReply;
  std::function<void(const QString &message, const QString &informative)> showMessageBox;
  std::function<std::unique_ptr<PreviewHandlerLink>()> makePreviewHandler;

  // Images and the dock (GUI thread).
  std::function<QImage(const DevicePtr &)> imageForDevice;
  std::function<QImage(const QString &)> imageFromFileName;
  std::function<QImage()> applicationIconImage;
  std::function<void(const QImage &)> setApplicationIconImage;
  std::function<void(const QString &)> setBadgeLabel;

  // Integrations (GUI thread).
  std::function<void(int availability, int deviceState, bool isForwarding, bool isDND, bool isMessage)>
      setAvailabilityState;
  std::function<void(const QString &)> setAvailabilityText;

  static BridgeNeighbours Defaults();

  // Installed by the subsystems that own them, before the bridge is made:
  // the chat window handler's ChatPop, the messaging handler's reply and the
  // call windows' preview-window handler. Until then a click on a chat
  // notification opens nothing, a reply to a message notification opens its
  // thread, and the bridge keeps no preview handler.
  static void InstallChatPop(std::function<void(const QString &)> chatPop);
  // The chat side's send of a reply typed into a chat notification (plain
  // text); until installed the text is sent as it was typed.
  static void InstallChatReply(std::function<void(const QString &text, const QString &threadId)> reply);
  static void InstallMessageReply(
      std::function<void(const QString &text, const QString &threadId, const QVariantMap &userInfo)> reply);
  static void InstallPreviewHandlerFactory(std::function<std::unique_ptr<PreviewHandlerLink>()> factory);
};
