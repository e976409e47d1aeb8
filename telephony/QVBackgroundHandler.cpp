/*
 * Joins the telephony session to the desktop: device, call and message reports become the icons,
 * the badge, sounds, muting, configured actions and windows. The outside is reached through the
 * functions in BridgeNeighbours, each tested before use, so a missing one drops its effect.
 * Reports may come on other threads; drawing and playing move to the GUI thread, and what the
 * threads share is kept under mutexes. Device and call reports end in
 * SetApplicationDeviceChanged(), which merges bursts into one redraw. A clipboard timer offers
 * copied numbers as notifications and asks for the same redraw, and didActivateNotification()
 * takes the user's click or reply.
 */
#include "telephony/QVBackgroundHandler.h"

#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>

#include "Translations/Translations.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "telephony/DialNumber.h"
#include "telephony/DialOutcome.h"
#include "telephony/CallEventEngine.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/QVAppServices.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/Pasteboard.h"
#include "platform/SoundPlayer.h"
#include "platform/SpeakerMute.h"
#include "platform/StatusItem.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

namespace {
// The phase the class operation reads when no bridge is at hand.
bool sessionPhase() {
  // Without a session or a device collection the phase counts as false.
  std::shared_ptr<Session> s = Session::SharedSession();
  return s && s->Devices() && s->Devices()->GetPhase();
}

bool present(const Entity &e, const QString &name) {
  const QVariant v = e.value(name);
  return v.isValid() && !v.isNull();
}

// A flag of the local device: present and, upper-cased, not "OFF".
bool flagOn(const Entity &e, const QString &name) {
  return present(e, name) && e.text(name).toUpper() != QLatin1String("OFF");
}

// The neighbours' answers, empty where a neighbour is missing.
DevicePtr localDevice(const BridgeNeighbours &n) { return n.localDevice ? n.localDevice() : DevicePtr(); }

QImage imageNamed(const BridgeNeighbours &n, const QString &name) {
  return n.imageFromFileName ? n.imageFromFileName(name) : QImage();
}

// The image of the device's state; a missing device shows as a blank one.
QImage deviceImage(const BridgeNeighbours &n, const DevicePtr &device) {
  return n.imageForDevice ? n.imageForDevice(device ? device : Device::New()) : QImage();
}

// The bound is exclusive, so the range is 0 to 4294967294. The number keeps the identifiers of two
// notifications for the same telephone number apart.
quint32 randomIdentifierNumber() { return QRandomGenerator::global()->bounded(quint32(4294967295u)); }

constexpr int kRepeatDelayMs = 300;
}  // namespace

QVBackgroundHandler::QVBackgroundHandler() : QVBackgroundHandler(BridgeNeighbours::Defaults()) {}

QVBackgroundHandler::QVBackgroundHandler(BridgeNeighbours neighbours)
    : n_(std::move(neighbours)), engine_(std::make_unique<CallEventEngine>()) {
  construct();
}

QVBackgroundHandler::~QVBackgroundHandler() {
  // Detached first, so that the hub does not report into an object being taken down. The
  // notification delegate is cleared only while it is still this handler; another one may have
  // taken the place since.
  if (n_.detach) n_.detach(this);
  if (NotificationCenter *center = NotificationCenter::shared(); center && center->delegate() == this)
    center->setDelegate(nullptr);
}

void QVBackgroundHandler::construct() {
  // Single shot: each repeat is armed anew by armSoundRepeat() once the sound has ended, so a long
  // sound is not cut off by its own repeat.
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(kRepeatDelayMs);
  connect(timer_, &QTimer::timeout, this, &QVBackgroundHandler::SoundTimerTick);

  // 1 and 3: the hub, then the session's collections.
  if (n_.attach) n_.attach(this);
  // The tray follows the session's login as well as the device: the last
  // state of a session that is down is not shown as current.
  if (n_.watchSessionStatus) n_.watchSessionStatus(this, [this] { SetApplicationDeviceChanged(localDevice(n_)); });
  // 2
  SetInitialDeviceStateImages();
  // 4
  SetApplicationDeviceChanged(localDevice(n_));
  // 5
  if (n_.makePreviewHandler) previewHandler_ = n_.makePreviewHandler();
  // 6: from here on callbacks see the settings.
  {
    // The hub has been attached since the first step, so another thread may be reading the pointer
    // already. Until it is set, a reported call finds no settings: it mutes nothing, fires no
    // action and starts no sound.
    QMutexLocker lock(&defaultsMutex_);
    defaults_ = n_.hubDefaults ? n_.hubDefaults() : nullptr;
  }
  // 7
  if (NotificationCenter *center = NotificationCenter::shared()) center->setDelegate(this);
  // 8
  clipboardTimer_ = new QTimer(this);
  clipboardTimer_->setInterval(1000);
  connect(clipboardTimer_, &QTimer::timeout, this, &QVBackgroundHandler::clipboardTimerTick);
  clipboardTimer_->start();
}

UserDefaults *QVBackgroundHandler::Defaults() const {
  // The lock covers the pointer, which MenuIconClick() replaces, and not the settings object,
  // which callers use after it is released.
  QMutexLocker lock(&defaultsMutex_);
  return defaults_;
}

QVariant QVBackgroundHandler::setting(const QString &key) const {
  UserDefaults *d = Defaults();
  return d ? d->objectForKey(key) : QVariant();
}

void QVBackgroundHandler::ShowPreviewWindows() {
  if (previewHandler_) previewHandler_->ShowPreviewWindows();
}

// ---------------------------------------------------------------- states

int QVBackgroundHandler::GetCorrectedState(int state) { return GetCorrectedState(state, sessionPhase()); }

int QVBackgroundHandler::GetCorrectedState(int state, bool phase) { return ImageGenerator::CorrectedState(state, phase); }

// ---------------------------------------------------------------- devices

void QVBackgroundHandler::DeviceChanged(const DevicePtr &device) {
  // What is drawn is the local device; the argument only decides whether the report concerns it. A
  // null argument, as ConnectionChanged() passes, skips that test.
  DevicePtr local = localDevice(n_);
  if (!local) {
    SetApplicationDeviceChanged(nullptr);
    return;
  }
  if (device) {
    const bool sameShortName = device->ShortName() == local->ShortName();
    // An empty user id names nobody.
    const bool sameUser = !local->UserId().isEmpty() && device->UserId() == local->UserId();
    // One match is enough: a report about another device of the same user also redraws the local
    // one.
    if (!sameShortName && !sameUser) return;
  }
  const EntityMap<Connection> live = n_.liveConnections ? n_.liveConnections() : EntityMap<Connection>();
  // With exactly one live call, and that one held, the local device is set to held even if its own
  // state does not say so yet. With none, or with two or more, the reported state stands. The
  // change is written into the device object itself, so later readers of that object see it too.
  if (live.size() == 1 && live.first()->State() == ConnectionHeld && local->State() != DeviceStateHeld)
    local->setState(DeviceStateHeld);
  SetApplicationDeviceChanged(local);
}

void QVBackgroundHandler::ConnectionChanged(const ConnectionPtr &connection) {
  HandleSystemMuteOnConnectionChange(connection);
  HandleCustomEvents(connection);
  HandleNonCustomEvents(connection);
  HandleConnectionSounds(connection);
  // A call change can alter the held state computed in DeviceChanged(), so the icons are redrawn
  // without waiting for a device report.
  DeviceChanged(nullptr);
}

void QVBackgroundHandler::MessageReceived(const MessagePtr &) { HandleMessageReceivedSound(); }

// ---------------------------------------------------------------- redraw

void QVBackgroundHandler::SetApplicationDeviceChanged(const DevicePtr &device) {
  // A burst of changes leaves one redraw queued, of the latest state.
  {
    QMutexLocker lock(&redrawMutex_);
    // Stored before the pending test, so that the newest device wins. If A, B and C are reported
    // before the GUI thread gets to run, only A queues a redraw, and that redraw finds C.
    redrawDevice_ = device;
    if (redrawPending_) return;
    redrawPending_ = true;
  }
  MainQueue::postTo(
      this,
      [this] {
        DevicePtr latest;
        {
          QMutexLocker lock(&redrawMutex_);
          latest = std::move(redrawDevice_);
          redrawDevice_ = nullptr;
          // Cleared in the same lock that takes the device. A report arriving during the drawing
          // then queues a redraw of its own; with the flag still set it would be stored and not
          // drawn until some later report.
          redrawPending_ = false;
        }
        const QString down = notLoggedInReason();
        if (latest && down.isEmpty()) {
          SetMainImageFromDeviceStatus(latest);
          SetMiniImageFromDeviceStatus(latest);
          const bool phase = n_.devicePhase && n_.devicePhase();
          if (n_.setAvailabilityState)
            n_.setAvailabilityState(latest->Availability(), GetCorrectedState(latest->State(), phase),
                                    flagOn(*latest, QStringLiteral("ForwardState")), latest->DNDState(),
                                    flagOn(*latest, QStringLiteral("MessageState")));
          if (n_.setAvailabilityText) n_.setAvailabilityText(latest->AbsenceText());
          // A device that carries no MessageState leaves the badge as it was; an empty or "OFF"
          // one clears it.
          if (present(*latest, QStringLiteral("MessageState")))
            SetApplicationTileBasedOnMessageState(latest->MessageState());
        } else {
          // No device, or none whose state is known now: grey, no badge.
          SetMainImageFromDeviceStatus(nullptr);
          SetMiniImageFromDeviceStatus(Device::New());
          SetApplicationTileBasedOnMessageState(std::nullopt);
        }
        emit redrawn();
      });
}

void QVBackgroundHandler::SetInitialDeviceStateImages() {
  SetUpMenuIcon();
  SetMainImageFromDeviceStatus(nullptr);
}

void QVBackgroundHandler::SetUpMenuIcon() {
  QMutexLocker lock(&statusItemMutex_);
  StatusItem *item = StatusItem::shared();
  if (!item) return;
  QImage grey = imageNamed(n_, QStringLiteral("CircleGrey128"));
  item->setImage(grey.isNull() ? grey : grey.scaled(22, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  item->setTitle(QString());
  item->setVisible(true);
  // A double click opens the chosen window; a single click does nothing.
  connect(item, &StatusItem::doubleClicked, this, &QVBackgroundHandler::MenuIconClick, Qt::UniqueConnection);
}

void QVBackgroundHandler::MenuIconClick() {
  UserDefaults *d = n_.appDefaults ? n_.appDefaults() : nullptr;
  {
    // The click also renews the settings pointer that the call, sound and clipboard handlers read.
    // If appDefaults yields none, they go on without settings.
    QMutexLocker lock(&defaultsMutex_);
    defaults_ = d;
  }
  qint64 kind = d ? d->integerForKey(SettingsKey::MenuOpenWindow, 0) : 0;
  // No settings and an unset choice both read as 0; either way 33 is passed on, so
  // openCustomWindow is not called with 0.
  if (kind == 0) kind = 33;
  if (n_.openCustomWindow) n_.openCustomWindow(int(kind));
}

QImage QVBackgroundHandler::GetMainImageFromDeviceStatus(const DevicePtr &device) {
  QImage image = deviceImage(n_, device);
  if (!ClipboardNumber()) return image;
  const QImage mark = imageNamed(n_, QStringLiteral("clipboard48"));
  const double w = image.width(), h = image.height();
  // The mark fills a quarter of the icon at the lower right. On a 128 by 128 image it is 64 by 64
  // at x 64, 5 above the bottom edge, so its top row is 128 - 5 - 64 = 59.
  return ImageLayer(image, mark, w / 2, 5, w / 2, h / 2);
}

void QVBackgroundHandler::SetMainImageFromDeviceStatus(const DevicePtr &device) {
  auto draw = [this, device] {
    QImage image = GetMainImageFromDeviceStatus(device);
    // With the clipboard mark painted on it, the image is a fresh copy with a cache key of its
    // own, so the comparison below does not hold it back.
    const QImage current = n_.applicationIconImage ? n_.applicationIconImage() : QImage();
    // The generator hands out one shared image per state: an unchanged
    // state costs no redraw.
    if (image.cacheKey() != current.cacheKey() && n_.setApplicationIconImage) n_.setApplicationIconImage(image);
  };
  // Drawn at once on the GUI thread, so within the queued redraw the icon is in place before
  // redrawn() is emitted.
  if (MainQueue::isMainThread())
    draw();
  else
    MainQueue::postTo(this, draw);
}

void QVBackgroundHandler::SetMiniImageFromDeviceStatus(const DevicePtr &device) {
  QImage image = deviceImage(n_, device);
  if (ClipboardNumber()) {
    const QImage mark = imageNamed(n_, QStringLiteral("clipboard48"));
    const double w = image.width(), h = image.height();
    // The mark is laid on at full size and scaled down with the icon afterwards. On a 100 by 100
    // image it is 40 by 40 at x 50, resting on the bottom edge.
    image = ImageLayer(image, mark, w / 2, 0, w / 2.5, h / 2.5);
  }
  if (!image.isNull()) image = image.scaled(22, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Built from the local device and not from the argument, which may be a blank device standing
  // for "none". It is also built before the lock, so no neighbour's function runs while the status
  // item is locked.
  const QString tip = StatusToolTip(localDevice(n_), n_.devicePhase && n_.devicePhase(), notLoggedInReason());
  QMutexLocker lock(&statusItemMutex_);
  if (StatusItem *item = StatusItem::shared()) {
    item->setImage(image);
    item->setToolTip(tip);
  }
}

QString QVBackgroundHandler::notLoggedInReason() const {
  return n_.notLoggedInReason ? n_.notLoggedInReason() : QString();
}

QString QVBackgroundHandler::StatusToolTip(const DevicePtr &local, bool phase, const QString &notLoggedInReason) {
  if (notLoggedInReason.isEmpty()) return StatusToolTip(local, phase);
  const QString product = QVAppServices::ApplicationName();
  const QString notConnected = Translations::TranslatePhrase(QStringLiteral("Not connected to the telephony server"));
  // The general phrase alone is said once, where the form below would say "Not connected" twice. A
  // more exact reason follows that form: "Not connected: " and the reason. Both sides of the
  // comparison are translated, so the reason has to come in the user's language.
  if (notLoggedInReason == notConnected) return product + QStringLiteral(" — ") + notConnected;
  return QStringLiteral("%1 — %2: %3")
      .arg(product, Translations::TranslatePhrase(QStringLiteral("Not connected")), notLoggedInReason);
}

QString QVBackgroundHandler::StatusToolTip(const DevicePtr &local, bool phase) {
  const QString product = QVAppServices::ApplicationName();
  if (!local || local->ShortName().isEmpty())
    return product + QStringLiteral(" — ") + Translations::TranslatePhrase(QStringLiteral("Not connected"));
  QString text = StringFromDeviceState(GetCorrectedState(local->State(), phase));
  // A state without a name still gives a full tip: in English, short name 201 with do not disturb
  // set reads "201: Unknown, Do not disturb" after the product name.
  if (text.isEmpty()) text = QStringLiteral("Unknown");
  QString tip = QStringLiteral("%1 — %2: %3").arg(product, local->ShortName(), Translations::TranslatePhrase(text));
  if (local->DNDState()) tip += QStringLiteral(", ") + Translations::TranslatePhrase(QStringLiteral("Do not disturb"));
  return tip;
}

QImage QVBackgroundHandler::ImageLayer(const QImage &base, const QImage &overlay, double x, double y, double width,
                                       double height) {
  if (base.isNull()) return QImage();
  // The painting goes onto a copy. The base may be the image shared by everyone who shows that
  // state, and the mark must not appear there.
  QImage out = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (overlay.isNull() || width <= 0 || height <= 0) return out;
  const QImage mark = overlay.scaled(qRound(width), qRound(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setOpacity(1.0);
  // Points count from the lower-left corner; Qt's from the upper-left.
  p.drawImage(QPointF(x, out.height() - y - mark.height()), mark);
  // Painting has to end before the image is handed out; the painter object itself lives until the
  // function returns.
  p.end();
  return out;
}

QString QVBackgroundHandler::BadgeForMessageState(const std::optional<QString> &messageState) {
  // No value, "", "(NIL)" and "off" in any letter case all give an empty label, which means no
  // badge. Other text is shown as it is, so "3" gives "3".
  if (!messageState || messageState->isEmpty() || *messageState == QLatin1String("(NIL)") ||
      messageState->toUpper() == QLatin1String("OFF"))
    return QString();
  return *messageState;
}

void QVBackgroundHandler::SetApplicationTileBasedOnMessageState(const std::optional<QString> &messageState) {
  if (n_.setBadgeLabel) n_.setBadgeLabel(BadgeForMessageState(messageState));
}

// ---------------------------------------------------------------- muting

void QVBackgroundHandler::HandleSystemMuteOnConnectionChange(const ConnectionPtr &) {
  UserDefaults *d = Defaults();
  if (!d || !d->boolForKey(SettingsKey::MuteSpeakers, false)) return;
  // One path both mutes and unmutes: a report with a call in progress mutes, and a report with
  // none left unmutes. If it is unknown whether there is a call, the sound is left as it is.
  const std::optional<bool> inProgress = n_.callInProgress ? n_.callInProgress() : std::nullopt;
  if (!inProgress) return;
  SpeakerMute &mute = SpeakerMute::shared();
  const std::optional<QString> device = mute.defaultOutputDevice();
  // A missing device is logged but does not end the attempt: the mute is tried with an empty name,
  // and its failure makes a second log entry.
  if (!device && n_.addItemToLog) n_.addItemToLog(QStringLiteral("Audio"), QStringLiteral("Could not get audio device."));
  if (!mute.setOutputDeviceMute(device.value_or(QString()), *inProgress) && n_.addItemToLog)
    n_.addItemToLog(QStringLiteral("Mute volume"), QStringLiteral("Failed to change system sound."));
}

// ---------------------------------------------------------------- call events

void QVBackgroundHandler::HandleCustomEvents(const ConnectionPtr &connection) {
  const QVariant events = setting(SettingsKey::CustomEvents);
  if (!connection || !events.isValid() || events.isNull()) return;
  // The matching holds the engine's lock; the actions run after it.
  for (const auto &firing : engine_->Match(events.toList(), connection)) FireEvent(firing.entry, firing.connection);
}

void QVBackgroundHandler::FireEvent(const QVariantMap &entry, const ConnectionPtr &connection) {
  perform(CallEventEngine::ActionForEvent(entry, connection));
}

void QVBackgroundHandler::perform(const CallEventAction &action) {
  // The action runs on the thread that reported the call; only its message box is moved to the GUI
  // thread, with copies of the texts.
  CallEventEngine::Perform(action, [this](const QString &title, const QString &text) {
    MainQueue::postTo(
        this,
        [this, title, text] {
          if (n_.showMessageBox) n_.showMessageBox(title, text);
        });
  });
}

void QVBackgroundHandler::HandleNonCustomEvents(const ConnectionPtr &connection) {
  if (!connection) return;
  auto action = [this](const QString &key) -> QString {
    // A setting that holds something other than a string counts as not set, like "NoAction".
    const QVariant v = setting(key);
    return CallEventEngine::isAString(v) ? v.toString() : QString();
  };
  const QString ringing = action(SettingsKey::OnRingingEvent);
  const QString answer = action(SettingsKey::OnAnswerEvent);
  const QString outbound = action(SettingsKey::OnOutboundEvent);
  auto chosen = [](const QString &a) { return !a.isEmpty() && a != QLatin1String("NoAction"); };

  ConnectionCallPtr call = connection->mCall();
  const QString direction = call ? call->Direction() : QString();
  const int state = connection->State();
  if (chosen(ringing) && direction == QLatin1String("I") &&
      (state == ConnectionRinging || state == ConnectionRingBack)) {
    DoEvent(ringing, connection);
    return;
  }
  // The tests below need a known direction. An incoming call passes only when connected, an
  // outgoing one in whatever state it is reported.
  if (!call || direction.isEmpty()) return;
  if (chosen(answer) && state == ConnectionConnected && direction == QLatin1String("I"))
    DoEvent(answer, connection);
  else if (chosen(outbound) && direction == QLatin1String("O"))
    DoEvent(outbound, connection);
}

void QVBackgroundHandler::DoEvent(const QString &action, const ConnectionPtr &) {
  std::function<void()> open;
  if (action == QLatin1String("ShowPresence"))
    open = n_.openPresenceWindow;
  else if (action == QLatin1String("PhoneWindow"))
    open = n_.openPhoneWindow;
  // Empty for action names other than these two, and for a window function that was not supplied.
  // The posted call holds its own copy of the function and does not go back to the handler.
  if (!open) return;
  MainQueue::postTo(this, [open] { open(); });
}

// ---------------------------------------------------------------- sounds

void QVBackgroundHandler::HandleConnectionSounds(const ConnectionPtr &connection) {
  if (!connection) return;
  if (connection->State() != ConnectionRinging) {
    // No path means stop: it ends the playing sound and its repeat.
    PlaySoundAtPath(std::nullopt, false);
    return;
  }
  const std::optional<bool> inProgress = n_.callInProgress ? n_.callInProgress() : std::nullopt;
  if (!inProgress) return;
  const QVariant soundsValue = setting(SettingsKey::AlertSounds);
  if (!soundsValue.isValid() || soundsValue.isNull()) return;
  const QVariantMap sounds = soundsValue.toMap();
  const QString key = *inProgress ? SettingsKey::CallWaitingSound : SettingsKey::OnRingingSound;
  QVariant value = sounds.value(key);
  // Only a missing call-waiting sound falls back to the ringing one. During a call, an absent
  // CallWaitingSound plays OnRingingSound, while one set to "" is a choice of silence and starts
  // nothing.
  if (!value.isValid() || value.isNull()) value = sounds.value(SettingsKey::OnRingingSound);
  if (!value.isValid() || value.isNull()) return;
  const QString file = value.toString();
  if (file.isEmpty()) return;  // silent; a tone already repeating goes on
  PlaySoundAtPath(file, true);
}

void QVBackgroundHandler::HandleMessageReceivedSound() {
  const QVariantMap sounds = setting(SettingsKey::AlertSounds).toMap();
  // Missing settings turn into an empty map and then an empty name, so no sound is played and no
  // separate test is needed.
  const QString file = sounds.value(SettingsKey::NewMessageSound).toString();
  if (!file.isEmpty()) PlaySoundAtPath(file, false);
}

void QVBackgroundHandler::PlaySoundAtPath(const std::optional<QString> &fileUrl, bool repeat) {
  quint64 generation;
  {
    QMutexLocker lock(&soundMutex_);
    repeatTimer_ = repeat;
    currentSoundPath_ = fileUrl;
    // Numbers the requests so that only the newest acts. With 7 and 8 both queued, the block of 7
    // sees 8 and leaves; otherwise it would start the path of 8, and the block of 8 would start it
    // again.
    generation = ++soundGeneration_;
  }
  // The player and its repeat timer live on the GUI thread.
  MainQueue::run([this, generation, self = QPointer<QVBackgroundHandler>(this)] {
    if (!self) return;
    // Stops a repeat armed for the earlier sound, which would otherwise go off in the middle of
    // the new one.
    timer_->stop();
    {
      QMutexLocker lock(&soundMutex_);
      if (generation != soundGeneration_) return;  // a later sound took over
    }
    SoundTimerTick();
  });
}

void QVBackgroundHandler::SoundTimerTick() {
  std::optional<QString> path;
  {
    QMutexLocker lock(&soundMutex_);
    if (!currentSoundPath_) repeatTimer_ = false;
    // Copied so that the player is used without the lock. The player's finished signal leads to
    // armSoundRepeat(), which takes the same mutex and could not get it if it were still held
    // here.
    path = currentSoundPath_;
  }
  if (!path) {
    if (SoundPlayer *player = SoundPlayer::shared()) player->stop();
    return;
  }
  PlaySound(*path);
}

void QVBackgroundHandler::PlaySound(const QString &fileUrl) {
  SoundPlayer *player = SoundPlayer::shared();
  if (!player) return;
  // One connection at a time: with two, the end of a sound would be handled twice. The new one is
  // made before play(), so that even an immediate end is heard.
  if (soundFinished_) disconnect(soundFinished_);
  soundFinished_ = connect(player, &SoundPlayer::finished, this, &QVBackgroundHandler::armSoundRepeat);
  player->play(fileUrl);
}

void QVBackgroundHandler::armSoundRepeat(const QString &fileUrl) {
  QMutexLocker lock(&soundMutex_);
  // The next play starts 0.3 s after this one ended, never over it.
  if (repeatTimer_ && currentSoundPath_ == fileUrl) timer_->start();
}

bool QVBackgroundHandler::RepeatTimer() const {
  QMutexLocker lock(&soundMutex_);
  return repeatTimer_;
}

std::optional<QString> QVBackgroundHandler::CurrentSoundPath() const {
  QMutexLocker lock(&soundMutex_);
  return currentSoundPath_;
}

// ---------------------------------------------------------------- notifications

bool QVBackgroundHandler::shouldPresentNotification(const UserNotification &) { return true; }

void QVBackgroundHandler::didActivateNotification(const UserNotification &notification, const QString &reply) {
  const QString id = notification.identifier;
  const int bar = id.indexOf(QLatin1Char('|'));
  if (notification.hasReplyButton) {
    // The thread is the part between the first and the second bar: "Chat|42|7" gives "42". An
    // identifier without a bar is taken whole, and a reply to it does not go to
    // sendMessageToThread.
    const QString thread = bar >= 0 ? id.mid(bar + 1).section(QLatin1Char('|'), 0, 0) : id;
    if (!reply.isEmpty() && bar >= 0) {
      if (n_.sendMessageToThread) n_.sendMessageToThread(reply, thread);
      return;
    }
    // A message alert names no chat thread: its reply goes to whoever wrote,
    // through the message side.
    if (!reply.isEmpty() && n_.messageReply) {
      n_.messageReply(reply, thread, notification.userInfo);
      return;
    }
    // A click (or a reply nobody takes): the thread opens, so no reply is
    // swallowed unseen.
    if (n_.chatPop) n_.chatPop(thread);
    return;
  }
  // The clipboard notification dials the number it showed.
  const QString number = notification.userInfo.contains(QStringLiteral("Number"))
                             ? notification.userInfo.value(QStringLiteral("Number")).toString()
                             : id.section(QLatin1Char('|'), 0, 0);
  // The notification is gone by now: a call not made is told in an alert.
  if (StringIsPhoneNumber(number) && n_.makeCall) DialOutcome::dialWithAlert(QStringLiteral("clipboard"), number, n_.makeCall);
}

// ---------------------------------------------------------------- clipboard

void QVBackgroundHandler::clipboardTimerTick() {
  const QVariant enable = setting(SettingsKey::ClipboardEnable);
  // Only an explicit false turns the offer off; a setting that is absent counts as on.
  if (enable.isValid() && !enable.isNull() && !enable.toBool()) {
    clipboardNumber_ = false;
    clipboardSeen_ = 0;  // read again once enabled
    return;
  }
  // Read only after the clipboard changed: a large text on it costs
  // something every time it is fetched.
  const quint64 changes = Pasteboard::shared().changeCount();
  if (changes == clipboardSeen_) return;
  // Noted before the login is looked at, so a copy made while logged out is used up and not
  // offered by a later tick.
  clipboardSeen_ = changes;
  const bool before = clipboardNumber_;
  const std::optional<QString> number = GetClipboard();
  // While the session is not logged in no call can be made: nothing is
  // offered (not later either: the copy was made then).
  if (!notLoggedInReason().isEmpty()) {
    clipboardNumber_ = false;
  } else if (number && number->size() >= 1 && number->size() <= 20) {
    // VerifyTelephoneNumber() accepts up to 24 digits, but only a cleaned number of at most 20
    // characters is offered here.
    clipboardNumber_ = true;
    // Copying the same number again keeps the mark but brings no second notification. Only the
    // last number is remembered: copying A, B and A again notifies three times.
    if (*number != lastNumberOffered_) {
      lastNumberOffered_ = *number;
      UserNotification n;
      n.title = Translations::TranslatePhrase(QStringLiteral("Clipboard dialing"));
      n.informativeText =
          QStringLiteral("%1: %2").arg(Translations::TranslatePhrase(QStringLiteral("Click here to dial")), *number);
      n.contentImage = imageNamed(n_, QStringLiteral("clipboard48"));
      // The number stands before the bar because didActivateNotification() falls back on that
      // part.
      n.identifier = QStringLiteral("%1|%2").arg(*number).arg(randomIdentifierNumber());
      n.userInfo.insert(QStringLiteral("Number"), *number);
      if (NotificationCenter *center = NotificationCenter::shared()) center->deliverNotification(n);
    }
  } else {
    clipboardNumber_ = false;
  }
  // A redraw is asked for only when the mark appears or goes, not for each new number.
  if (clipboardNumber_ != before) SetApplicationDeviceChanged(localDevice(n_));
}

// The first clipboard text that reads as a telephone number wins, and the rest are not looked at.
// Each text is cut to a length limit before cleaning, so a huge copy stays cheap.
std::optional<QString> QVBackgroundHandler::GetClipboard() {
  // The number offered is the cleaned one, so that it is also the one dialled.
  for (const QString &text : Pasteboard::shared().textsUpTo(DialNumber::MaxTextChars)) {
    const QString number = DialNumber::Cleaned(text);
    if (StringIsPhoneNumber(number)) return number;
  }
  return std::nullopt;
}

// The one test for both ends of clipboard dialling: a number is checked when it is offered and
// again when its notification is clicked.
bool QVBackgroundHandler::StringIsPhoneNumber(const QString &text) {
  return DialNumber::IsPhoneNumber(text, &VerifyTelephoneNumber);
}

bool QVBackgroundHandler::VerifyTelephoneNumber(const QString &text) {
  const QString digits = GeneralHelpers::NumbersOnly(text);
  // Five digits are too few and 25 too many; the limits 6 and 24 themselves pass.
  if (digits.size() < 6 || digits.size() > 24) return false;
  // Read as a number it must be above 0: some digit is not a zero.
  for (QChar c : digits)
    if (c != QLatin1Char('0')) return true;
  // "000000" ends here, while "000001" has passed above. Looking at the digits one by one also
  // works for 24 of them, which would not fit a 64-bit integer.
  return false;
}
