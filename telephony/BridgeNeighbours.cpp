/*
 * Connects the telephony bridge to the running application through a table of functions.
 * Defaults() fills the table with lambdas that look up the shared objects when they run, not when
 * the table is built, so a session replaced in between is the one they reach. Handlers of other
 * subsystems arrive through the Install functions and lie in variables common to all tables.
 * attach and detach belong together: the first notes which session it joined, and the second
 * leaves that one.
 */
#include "telephony/BridgeNeighbours.h"

#include <QMutex>

#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "telephony/DialOutcome.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/QVAppServices.h"
#include "telephony/QVBackgroundHandler.h"
#include "telephony/SessionStatus.h"
#include "widgets/core/WindowOpener.h"
#include "platform/AlertPresenter.h"
#include "platform/DockTile.h"

namespace {
// Guards the four handlers below. It is held only while one is stored or copied, and the copy is
// called after the lock is gone: QMutex is not recursive, so a handler that installed another one
// while it was held would deadlock.
QMutex installMutex;
std::function<void(const QString &)> installedChatPop;
std::function<void(const QString &, const QString &, const QVariantMap &)> installedMessageReply;
std::function<void(const QString &, const QString &)> installedChatReply;
std::function<std::unique_ptr<PreviewHandlerLink>()> installedPreviewFactory;

std::shared_ptr<Session> session() { return Session::SharedSession(); }
}  // namespace

// A later call replaces the earlier handler, and an empty function brings back the behaviour
// without one. The lambdas of Defaults() read the variable on each call, so tables already handed
// out see the change; this holds for the other Install functions too.
void BridgeNeighbours::InstallChatPop(std::function<void(const QString &)> chatPop) {
  QMutexLocker lock(&installMutex);
  installedChatPop = std::move(chatPop);
}

void BridgeNeighbours::InstallChatReply(std::function<void(const QString &, const QString &)> reply) {
  QMutexLocker lock(&installMutex);
  installedChatReply = std::move(reply);
}

void BridgeNeighbours::InstallMessageReply(
    std::function<void(const QString &, const QString &, const QVariantMap &)> reply) {
  QMutexLocker lock(&installMutex);
  installedMessageReply = std::move(reply);
}

void BridgeNeighbours::InstallPreviewHandlerFactory(std::function<std::unique_ptr<PreviewHandlerLink>()> factory) {
  QMutexLocker lock(&installMutex);
  installedPreviewFactory = std::move(factory);
}

BridgeNeighbours BridgeNeighbours::Defaults() {
  BridgeNeighbours n;
  n.localDevice = [] { return session()->localDevice(); };
  // A missing collection gives an empty map, which looks the same as no calls at all. A caller
  // that must tell the two apart uses callInProgress, which returns nullopt in the first case.
  n.liveConnections = [] {
    // The local pointer keeps one session for both the test and the use, even if the shared one is
    // replaced between them.
    auto s = session();
    return s->Connections() ? s->Connections()->GetCopyOfEntities() : EntityMap<Connection>();
  };
  n.callInProgress = []() -> std::optional<bool> {
    auto s = session();
    if (!s->Connections()) return std::nullopt;
    return s->Connections()->CallInProgress();
  };
  // False also stands for a session without a device collection.
  n.devicePhase = [] {
    auto s = session();
    return s->Devices() && s->Devices()->GetPhase();
  };
  n.makeCall = [](const QString &number, OutcomeHandler done) { session()->MakeCall(number, std::move(done)); };
  n.notLoggedInReason = [] {
    const SessionStatus *status = SessionStatus::shared();
    return status->loggedIn() ? QString() : status->reason();
  };
  // With context as the receiver, Qt drops the connection when that object is destroyed, so the
  // callback cannot run after it.
  n.watchSessionStatus = [](QObject *context, std::function<void()> changed) {
    QObject::connect(SessionStatus::shared(), &SessionStatus::changed, context, std::move(changed));
  };
  n.sendMessageToThread = [](const QString &text, const QString &threadId) {
    std::function<void(const QString &, const QString &)> reply;
    {
      QMutexLocker lock(&installMutex);
      reply = installedChatReply;
    }
    if (reply)
      reply(text, threadId);
    else if (auto *chats = session()->Chats())
      // Without the chat windows no thread can keep the reply: an alert
      // tells a reply that was not sent.
      chats->SendMessageToThread(text, threadId, DialOutcome::alertIfNotDone(QStringLiteral("Send")));
  };
  // The collections the bridge joined are those of the session of that
  // moment; it leaves those, also after the session was replaced.
  auto joined = std::make_shared<std::weak_ptr<Session>>();
  // Both lambdas, and all copies of the table, share the one cell that names the joined session.
  // It is a weak pointer, so being attached does not keep an old session alive. Call detach before
  // attaching again: a second attach overwrites the cell, and the session joined first could no
  // longer be left.
  n.attach = [joined](QVBackgroundHandler *bridge) {
    BackgroundHandler *hub = BackgroundHandler::SharedHandler();
    hub->AddDevicesMonitorDelegate(bridge);
    hub->AddConnectionsMonitorDelegate(bridge);
    // Also through the hub, so that messages still arrive once the session
    // has been replaced (each report is delivered once either way).
    hub->AddMessageDelegate(bridge);
    auto s = session();
    *joined = s;
    if (auto *chats = s->Chats()) {
      chats->AddDelegate(bridge);
      chats->AddMessagesDelegate(bridge);
    }
    if (auto *devices = s->Devices()) devices->AddDelegate(bridge);
    if (auto *connections = s->Connections()) connections->AddDelegate(bridge);
  };
  n.detach = [joined](QVBackgroundHandler *bridge) {
    // The hub is left first because that does not depend on the session; the early return below
    // would otherwise skip it when the session is gone.
    BackgroundHandler *hub = BackgroundHandler::SharedHandler();
    hub->RemoveDevicesMonitorDelegate(bridge);
    hub->RemoveConnectionsMonitorDelegate(bridge);
    hub->RemoveMessageDelegate(bridge);
    // The lock gives a strong pointer, which keeps the session in place until its collections have
    // been left.
    auto s = joined->lock();
    if (!s) return;
    if (auto *chats = s->Chats()) {
      chats->RemoveDelegate(bridge);
      chats->RemoveMessagesDelegate(bridge);
    }
    if (auto *devices = s->Devices()) devices->RemoveDelegate(bridge);
    if (auto *connections = s->Connections()) connections->RemoveDelegate(bridge);
  };

  n.hubDefaults = [] { return BackgroundHandler::SharedHandler()->GetUserDefaults(); };
  n.appDefaults = [] { return QVAppServices::GetUserDefaults(); };
  n.addItemToLog = [](const QString &source, const QString &text) {
    BackgroundHandler::SharedHandler()->AddItemToLog(source, text);
  };

  n.openCustomWindow = [](int kind) { WindowOpener::Shared()->OpenCustomWindow(kind); };
  n.openPresenceWindow = [] { WindowOpener::Shared()->OpenPresenceWindow(); };
  n.openPhoneWindow = [] { WindowOpener::Shared()->OpenPhoneWindow(); };
  n.chatPop = [](const QString &threadId) {
    std::function<void(const QString &)> pop;
    {
      QMutexLocker lock(&installMutex);
      pop = installedChatPop;
    }
    if (pop) pop(threadId);
  };
  // Takes a copy of chatPop as it stands here, so chatPop must be set before this line; calling an
  // empty copy would throw. Replacing chatPop in the returned table later does not change this
  // fallback.
  n.messageReply = [chatPop = n.chatPop](const QString &text, const QString &threadId, const QVariantMap &userInfo) {
    std::function<void(const QString &, const QString &, const QVariantMap &)> reply;
    {
      QMutexLocker lock(&installMutex);
      reply = installedMessageReply;
    }
    if (reply)
      reply(text, threadId, userInfo);
    else
      chatPop(threadId);
  };
  n.showMessageBox = [](const QString &message, const QString &informative) {
    AlertPresenter::shared().runModal(
        AlertRequest{message, informative, QStringLiteral("OK"), QString(), QString()});
  };
  n.makePreviewHandler = []() -> std::unique_ptr<PreviewHandlerLink> {
    std::function<std::unique_ptr<PreviewHandlerLink>()> make;
    {
      QMutexLocker lock(&installMutex);
      make = installedPreviewFactory;
    }
    // The factory runs anew on each call and the caller owns what it makes; without a factory the
    // result is null.
    return make ? make() : nullptr;
  };

  n.imageFromFileName = [](const QString &name) { return ImageGenerator::ImageFromFileName(name); };
  n.imageForDevice = [](const DevicePtr &device) { return ImageGenerator::Shared()->ImageForDevice(device); };
  // Without a dock tile this returns a null image and the two setters below do nothing, so callers
  // need not ask whether there is one.
  n.applicationIconImage = [] { return DockTile::shared() ? DockTile::shared()->image() : QImage(); };
  n.setApplicationIconImage = [](const QImage &image) {
    if (DockTile *tile = DockTile::shared()) tile->setImage(image);
  };
  n.setBadgeLabel = [](const QString &label) {
    if (DockTile *tile = DockTile::shared()) tile->setBadgeLabel(label);
  };

  n.setAvailabilityState = [](int availability, int deviceState, bool isForwarding, bool isDND, bool isMessage) {
    QVIntegrationsHandler::SharedIntegrationsHandler()->SetAvailabilityState(availability, deviceState, isForwarding,
                                                                           isDND, isMessage);
  };
  n.setAvailabilityText = [](const QString &text) {
    QVIntegrationsHandler::SharedIntegrationsHandler()->SetAvailabilityText(text);
  };
  return n;
}
