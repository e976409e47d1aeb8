/*
 * Builds a bridge whose every outside call lands in a record that a test can read back.
 * neighboursFor turns one shared Telephony into the set of callbacks the bridge is constructed
 * with: some hand out scripted values such as the local device, others append to lists. Desktop
 * installs the fakes that the platform singletons return, and Fixture ties both together in the
 * order the bridge needs: fakes and script first, bridge second, then a drain of the GUI queue.
 * Callbacks may arrive on different threads, so Telephony's mutex guards its fields, and callbacks
 * that belong on the GUI thread are counted when they arrive elsewhere.
 */
#pragma once
// A telephony bridge wired to fakes: a scripted session, recording windows,
// images per state, and the platform's fake desktop services.
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QStringList>
#include <memory>

#include "BridgeTestSupport.h"
#include "telephony/BridgeNeighbours.h"
#include "telephony/QVBackgroundHandler.h"
#include "platform/HttpClient.h"
#include "platform/NotificationCenter.h"
#include "platform/Pasteboard.h"
#include "platform/SoundPlayer.h"
#include "platform/SpeakerMute.h"
#include "platform/StatusItem.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "tests/platform/fakes/FakeHttpClient.h"
#include "tests/platform/fakes/FakeNotificationCenter.h"
#include "tests/platform/fakes/FakePasteboard.h"
#include "tests/platform/fakes/FakeSoundPlayer.h"
#include "tests/platform/fakes/FakeSpeakerMute.h"
#include "tests/platform/fakes/FakeStatusItem.h"
#include "tests/platform/fakes/FakeWorkspace.h"

namespace BridgeTest {

// The colour of the state circle drawn for a device state.
inline QColor colourForState(int state) {
  switch (state) {
  case DeviceStateRinging:
  case DeviceStateAlerting:
  case DeviceStateOffHook: return Qt::red;
  case DeviceStateHeld: return Qt::yellow;
  case DeviceStateOnline:
  case DeviceStateOnHook: return Qt::green;
  default: return Qt::gray;
  }
}

// The mutex is a plain, non-recursive QMutex, and note(), gui(), imageFor() and read() take it
// themselves. Calling one of them while already holding it would deadlock.
struct Telephony {
  mutable QMutex mutex;
  DevicePtr local;
  EntityMap<Connection> live;
  // Optional, so a test can also script "not known"; it starts as a known "no call".
  std::optional<bool> inProgress = false;
  bool phase = true;

  QStringList journal;        // what the bridge asked and did, in order
  QStringList windows;        // windows opened
  QStringList calls;          // numbers dialled
  QStringList sent;           // "text|thread"
  QStringList popped;         // chat threads opened
  QStringList replied;        // "text|thread|sender": replies to message notifications
  QStringList messageBoxes;   // "message|informative"
  QStringList log;            // "source|text"
  QStringList badges;
  QList<QVariantList> availability;
  QStringList availabilityTexts;
  int iconChanges = 0;
  QImage icon;
  int offMainThread = 0;      // desktop calls made off the GUI thread
  // Goes up on attach and down on detach, so it is back at 0 once the two balance.
  int attached = 0;

  QHash<int, QImage> stateImages;  // one shared image per state

  void note(const QString &what) {
    QMutexLocker lock(&mutex);
    journal << what;
  }
  // Counts the stray call instead of failing on the spot, since it may happen on a thread where no
  // test assertion is running. The test reads the count afterwards.
  void gui() {
    if (!MainQueue::isMainThread()) {
      QMutexLocker lock(&mutex);
      ++offMainThread;
    }
  }
  // The first request for a state paints the image; later ones return a copy sharing the same
  // pixels, so repeated requests for one state give equal images.
  QImage imageFor(int state) {
    QMutexLocker lock(&mutex);
    auto it = stateImages.find(state);
    if (it != stateImages.end()) return *it;
    QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
    img.fill(colourForState(state));
    stateImages.insert(state, img);
    return img;
  }
  // Copies the field while the lock is held, so the caller gets a stable value:
  // read(&Telephony::phase) gives the phase as it was at that moment.
  template <class T>
  T read(T Telephony::*member) const {
    QMutexLocker lock(&mutex);
    return this->*member;
  }
};

inline QImage clipboardMark() {
  static const QImage mark = [] {
    QImage m(48, 48, QImage::Format_ARGB32_Premultiplied);
    m.fill(Qt::blue);
    return m;
  }();
  return mark;
}

// The callbacks hold the Telephony by shared_ptr and keep it alive, but defaults is a bare pointer
// that must outlive the bridge.
inline BridgeNeighbours neighboursFor(const std::shared_ptr<Telephony> &t, UserDefaults *defaults) {
  BridgeNeighbours n;
  n.localDevice = [t] {
    QMutexLocker lock(&t->mutex);
    return t->local;
  };
  n.liveConnections = [t] {
    // Must come before the lock below: note() takes the same mutex.
    t->note("liveConnections");
    QMutexLocker lock(&t->mutex);
    return t->live;
  };
  n.callInProgress = [t] {
    t->note("callInProgress");
    QMutexLocker lock(&t->mutex);
    return t->inProgress;
  };
  n.devicePhase = [t] {
    QMutexLocker lock(&t->mutex);
    return t->phase;
  };
  // The call is made at once, as a server answers: a dial left unanswered
  // would hold the same number off for the rest of the run.
  n.makeCall = [t](const QString &number, OutcomeHandler done) {
    {
      // The inner scope releases the mutex before done runs, because done may call back into a
      // neighbour that locks it.
      QMutexLocker lock(&t->mutex);
      t->calls << number;
    }
    if (done) done(RequestOutcome::done(nullptr));
  };
  n.sendMessageToThread = [t](const QString &text, const QString &thread) {
    QMutexLocker lock(&t->mutex);
    t->sent << text + "|" + thread;
  };
  n.attach = [t](QVBackgroundHandler *) {
    QMutexLocker lock(&t->mutex);
    ++t->attached;
  };
  n.detach = [t](QVBackgroundHandler *) {
    QMutexLocker lock(&t->mutex);
    --t->attached;
  };
  // Both callbacks return the same store, so a setting written through one is seen through the
  // other.
  n.hubDefaults = [defaults] { return defaults; };
  n.appDefaults = [defaults] { return defaults; };
  n.addItemToLog = [t](const QString &source, const QString &text) {
    QMutexLocker lock(&t->mutex);
    t->log << source + "|" + text;
  };
  n.openCustomWindow = [t](int kind) {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->windows << QString::number(kind);
  };
  n.openPresenceWindow = [t] {
    t->gui();
    t->note("openPresenceWindow");
    QMutexLocker lock(&t->mutex);
    t->windows << "presence";
  };
  n.openPhoneWindow = [t] {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->windows << "phone";
  };
  n.messageReply = [t](const QString &text, const QString &thread, const QVariantMap &info) {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->replied << text + "|" + thread + "|" + info.value("Sender").toString();
  };
  n.chatPop = [t](const QString &thread) {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->popped << thread;
  };
  n.showMessageBox = [t](const QString &message, const QString &informative) {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->messageBoxes << message + "|" + informative;
  };
  n.imageForDevice = [t](const DevicePtr &device) {
    t->gui();
    // A missing device is drawn as state 0. Otherwise the state is first corrected with the
    // scripted phase; read() has released the mutex before imageFor() takes it.
    return t->imageFor(device ? QVBackgroundHandler::GetCorrectedState(device->State(), t->read(&Telephony::phase)) : 0);
  };
  n.imageFromFileName = [](const QString &name) {
    if (name == QLatin1String("clipboard48")) return clipboardMark();
    if (name == QLatin1String("CircleGrey128")) {
      QImage g(128, 128, QImage::Format_ARGB32_Premultiplied);
      g.fill(Qt::gray);
      return g;
    }
    // A null image for a name not scripted here.
    return QImage();
  };
  n.applicationIconImage = [t] {
    QMutexLocker lock(&t->mutex);
    return t->icon;
  };
  n.setApplicationIconImage = [t](const QImage &image) {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->icon = image;
    ++t->iconChanges;
  };
  n.setBadgeLabel = [t](const QString &label) {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->badges << label;
  };
  n.setAvailabilityState = [t](int availability, int state, bool forwarding, bool dnd, bool message) {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->availability << QVariantList{availability, state, forwarding, dnd, message};
  };
  n.setAvailabilityText = [t](const QString &text) {
    t->gui();
    QMutexLocker lock(&t->mutex);
    t->availabilityTexts << text;
  };
  n.makePreviewHandler = [] { return std::unique_ptr<PreviewHandlerLink>(); };
  return n;
}

// The fakes of the desktop, installed for one test and removed after it.
struct Desktop {
  FakeStatusItem tray;
  FakeSpeakerMute mute;
  FakeSoundPlayer player;
  FakeNotificationCenter notifications;
  FakePasteboard pasteboard;
  FakeWorkspace workspace;
  FakeHttpClient http;

  // The fakes are members, so they exist before this body registers them and are destroyed only
  // after the destructor body has cleared the shared pointers.
  Desktop() {
    StatusItem::setShared(&tray);
    SpeakerMute::setShared(&mute);
    SoundPlayer::setShared(&player);
    NotificationCenter::setShared(&notifications);
    Pasteboard::setShared(&pasteboard);
    Workspace::setShared(&workspace);
    HttpClient::setShared(&http);
  }
  ~Desktop() {
    StatusItem::setShared(nullptr);
    SpeakerMute::setShared(nullptr);
    SoundPlayer::setShared(nullptr);
    NotificationCenter::setShared(nullptr);
    Pasteboard::setShared(nullptr);
    Workspace::setShared(nullptr);
    HttpClient::setShared(nullptr);
  }
};

// A new device on each call, so one test's changes do not reach another's. The default state is on
// hook, which colourForState paints green.
inline DevicePtr localDevice(int state = DeviceStateOnHook) {
  DevicePtr d = Device::New();
  d->setID(QStringLiteral("D201"));
  d->setShortName(QStringLiteral("201"));
  d->setUserId(QStringLiteral("u-201"));
  d->setState(state);
  d->setForwardState(QStringLiteral("OFF"));
  return d;
}

// One bridge over fakes.
struct Fixture {
  Desktop desktop;
  MemoryUserDefaults defaults;
  std::shared_ptr<Telephony> telephony = std::make_shared<Telephony>();
  std::unique_ptr<QVBackgroundHandler> bridge;

  explicit Fixture(DevicePtr local = localDevice()) {
    // Set before the bridge is made, so that the bridge finds its device from its first question
    // on.
    telephony->local = std::move(local);
    bridge = std::make_unique<QVBackgroundHandler>(neighboursFor(telephony, &defaults));
    // Runs what the construction queued, so a test starts from a settled bridge.
    drainMainQueue();
  }
  ~Fixture() {
    // The bridge goes first, while the fakes and defaults still exist; the drain then runs calls
    // it left in the queue before those are destroyed.
    bridge.reset();
    drainMainQueue();
  }
};

}  // namespace BridgeTest
