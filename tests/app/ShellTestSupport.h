/*
 * Building a ShellFixture puts its own members in place as the process-wide shared services, so
 * shell code under test reaches the fakes through the same static accessors it uses in the
 * program. A test first presets settings and answers, then runs the shell code, then reads what
 * the session, the window registry and the other fakes recorded. The window registry is the real
 * one with three hooks that write into the fixture's lists. Because the shared pointers and hooks
 * refer to the fixture's members, two fixtures must not be alive at once, and whatever uses them
 * has to end before the fixture does.
 */
#pragma once
#include <optional>
// Fakes for the application shell's tests: a telephony session that
// records what it is asked, a bridge, a tray icon, and a fixture that puts
// them (and in-memory settings, credentials, alerts, scheme registration,
// system log and workspace) in place of the real ones.
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QVariantMap>
#include <atomic>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Model.h"
#include "app/QVAppDelegate.h"
#include "app/TelephonySession.h"
#include "widgets/WindowController.h"
#include "app/WindowHandler.h"
#include "browser/QVWebSockets.h"
#include "platform/AlertPresenter.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/CredentialStore.h"
#include "platform/StatusItem.h"
#include "platform/SystemLog.h"
#include "platform/UrlSchemeRegistrar.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "tests/platform/fakes/FakeStatusItem.h"
#include "tests/platform/fakes/FakeWorkspace.h"
#include "tests/platform/fakes/RecordingAlertPresenter.h"
#include "tests/platform/fakes/RecordingUrlSchemeRegistrar.h"

// The methods lock the mutex around the recorded fields, because the shell may call in from a
// thread other than the test's. Tests also set or read some fields directly, which is sound only
// while no other thread is using the session.
class FakeSession : public TelephonySession {
public:
  QString requestExtension() override {
    QMutexLocker lock(&mutex);
    ++extensionRequests;
    return extensionAnswer;
  }
  // Starts nothing: each call becomes one entry, so the length of the list is the number of
  // connection attempts.
  void resetAndStart(const SessionStartArguments &a) override {
    QMutexLocker lock(&mutex);
    starts.append(a);
  }
  DevicePtr localDevice() override {
    QMutexLocker lock(&mutex);
    return device;
  }
  // A preset outcome wins, with or without a device. With none set, a device present means the
  // number is recorded and done is never called; no device means nothing is recorded and done
  // hears NoLocalDevice.
  void dialFromLocalDevice(const QString &number, OutcomeHandler done) override {
    std::optional<RequestOutcome> outcome;
    {
      QMutexLocker lock(&mutex);
      if (device) dialled.append(number);
      outcome = dialOutcome;
      // As the real one: without an own extension nothing is sent, and done hears so.
      if (!device && !outcome) outcome = RequestOutcome::notSent(RequestReasons::NoLocalDevice);
    }
    // Called after the lock is released: done may call back into this session, and the mutex is
    // not recursive.
    if (done && outcome) done(*outcome);
  }
  // Takes no notice of the device, unlike dialFromLocalDevice, but shares its preset outcome, so
  // one answerDialsWith sets the reply for both.
  void makeCall(const QString &number, OutcomeHandler done) override {
    std::optional<RequestOutcome> outcome;
    {
      QMutexLocker lock(&mutex);
      sessionCalls.append(number);
      outcome = dialOutcome;
    }
    if (done && outcome) done(*outcome);
  }
  // What a dial hears (nothing when unset).
  void answerDialsWith(const RequestOutcome &outcome) {
    QMutexLocker lock(&mutex);
    dialOutcome = outcome;
  }
  // A feature is available unless listed, so the default empty set enables them all.
  bool isMenuAvailable(const QString &feature) override {
    QMutexLocker lock(&mutex);
    return !unavailable.contains(feature);
  }
  QString serverBaseVersion() override {
    QMutexLocker lock(&mutex);
    return baseVersion;
  }
  QString appBaseVersion() override { return QStringLiteral("3.2"); }
  void closeSocket() override {
    QMutexLocker lock(&mutex);
    ++socketCloses;
  }
  // Has an outcome of its own, apart from the dials'. While that is unset, done is not called,
  // like a request still waiting for its answer.
  void availabilityItemClick(const QString &name, OutcomeHandler done) override {
    std::optional<RequestOutcome> outcome;
    {
      QMutexLocker lock(&mutex);
      availabilities.append(name);
      outcome = availabilityOutcome;
    }
    if (done && outcome) done(*outcome);
  }
  // Logged in unless a reason is set.
  QString notLoggedInReason() override {
    QMutexLocker lock(&mutex);
    return downReason;
  }
  void setDown(const QString &reason) {
    QMutexLocker lock(&mutex);
    downReason = reason;
  }
  void answerAvailabilityWith(const RequestOutcome &outcome) {
    QMutexLocker lock(&mutex);
    availabilityOutcome = outcome;
  }

  void setDevice(DevicePtr d) {
    QMutexLocker lock(&mutex);
    device = std::move(d);
  }
  // Replaces the whole set; features named in an earlier call become available again.
  void setUnavailable(const QSet<QString> &features) {
    QMutexLocker lock(&mutex);
    unavailable = features;
  }
  // Returns a copy taken under the lock, so the caller can go through it while another thread adds
  // entries.
  QList<SessionStartArguments> startList() {
    QMutexLocker lock(&mutex);
    return starts;
  }
  QStringList dialList() {
    QMutexLocker lock(&mutex);
    return dialled;
  }

  QMutex mutex;
  QString extensionAnswer;
  int extensionRequests = 0;
  QList<SessionStartArguments> starts;
  DevicePtr device;
  QStringList dialled;
  QStringList sessionCalls;
  QSet<QString> unavailable;
  // The same as appBaseVersion's fixed answer, so server and application agree until a test
  // changes this.
  QString baseVersion = QStringLiteral("3.2");
  int socketCloses = 0;
  QStringList availabilities;
  QString downReason;
  std::optional<RequestOutcome> availabilityOutcome;
  std::optional<RequestOutcome> dialOutcome;
};

// The counters belong to the fixture, so they can still be read once the bridge is gone. They are
// atomic so that calls from different threads are all counted.
class FakeBridge : public TelephonyBridge {
public:
  explicit FakeBridge(std::atomic<int> *previews, std::atomic<int> *sounds) : previews_(previews), sounds_(sounds) {}
  void ShowPreviewWindows() override { ++*previews_; }
  void HandleMessageReceivedSound() override { ++*sounds_; }

private:
  std::atomic<int> *previews_;
  std::atomic<int> *sounds_;
};

// A plain window of a kind, counting the registry's awakeFromNib.
class CountingWindow : public WindowController {
  Q_OBJECT
public:
  using WindowController::WindowController;
  void awakeFromNib() override { ++awakes; }
  void showWindow() override {
    ++shows;
    // thread() is the thread the window object belongs to, so this is true when the window is
    // shown on that same thread.
    madeOnMainThread = QThread::currentThread() == thread();
    WindowController::showWindow();
  }
  int awakes = 0;
  int shows = 0;
  bool madeOnMainThread = false;
};

// Puts every fake in place; restores the real ones when destroyed.
struct ShellFixture {
  ShellFixture() {
    BundleInfo::setValuesForTesting({{QStringLiteral("CFBundleName"), QStringLiteral("Orvalle")},
                                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.4.1")},
                                     {QStringLiteral("CFBundleVersion"), QStringLiteral("1187")},
                                     {QStringLiteral("CFBundleIconFile"), QStringLiteral("Orvalle")},
                                     {QStringLiteral("HelpURL"), QStringLiteral("https://help.example/%@/%@/%@")}});
    QVAppDelegate::resetProcessStateForTesting();
    // The shell's logins must not start the real browser bridge: on its own
    // thread it would read this fixture's stores after the fixture is gone.
    BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(QVWebSockets::SharedHandler());
    QVAppDelegate::setStandardUserDefaults(&defaults);
    TelephonySession::setShared(&session);
    CredentialStore::setShared(&credentials);
    AlertPresenter::setShared(&alerts);
    UrlSchemeRegistrar::setShared(&schemes);
    SystemLog::setShared(&systemLog);
    Workspace::setShared(&workspace);
    Clock::setShared(&clock);
    StatusItem::setShared(&tray);
    WindowHandler *registry = WindowHandler::SharedWindowHandler();
    // Reset before the hooks are set, so that the reset cannot take away what is installed next.
    registry->resetForTesting();
    registry->setFactory([this](WindowHandler::Kind kind) {
      auto *w = new CountingWindow();
      made.append(kind);
      return w;
    });
    registry->setActivator([this](QWidget *w) { activated.append(w->objectName()); });
    registry->setRequestObserver([this](const QString &op) {
      requests.append(op);
      // A later request of the same name overwrites the snapshot, which thus shows the settings'
      // keys at the latest such request.
      keysAtRequest.insert(op, defaults.allKeys());
    });
  }
  // Events run while the fakes are still in place, so queued work finds them. The shared pointers
  // are then cleared before the members they point to are destroyed, which happens after this
  // body.
  ~ShellFixture() {
    // Work a test queued (a splash, a window) runs now, not in the next test.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    WindowHandler::SharedWindowHandler()->resetForTesting();
    TelephonySession::setShared(nullptr);
    CredentialStore::setShared(nullptr);
    AlertPresenter::setShared(nullptr);
    UrlSchemeRegistrar::setShared(nullptr);
    SystemLog::setShared(nullptr);
    Workspace::setShared(nullptr);
    Clock::setShared(nullptr);
    StatusItem::setShared(nullptr);
    QVAppDelegate::resetProcessStateForTesting();
    QVAppDelegate::setStandardUserDefaults(nullptr);
    BundleInfo::resetForTesting();
  }

  // A delegate whose bridge is a fake.
  std::unique_ptr<QVAppDelegate> makeDelegate() {
    auto d = std::make_unique<QVAppDelegate>();
    // The factory captures the fixture, so the delegate must be destroyed first; a local in a test
    // is, when the fixture goes in cleanup.
    d->setBridgeFactory([this] { return std::make_unique<FakeBridge>(&previews, &sounds); });
    return d;
  }

  // Counts windows made by the fixture's own factory; a test that replaces the factory gets no
  // count from here.
  int count(WindowHandler::Kind kind) const { return int(made.count(kind)); }

  MemoryUserDefaults defaults;
  FakeSession session;
  MemoryCredentialStore credentials;
  RecordingAlertPresenter alerts;
  RecordingUrlSchemeRegistrar schemes;
  MemorySystemLog systemLog;
  FakeWorkspace workspace;
  ManualClock clock;
  FakeStatusItem tray;
  QList<WindowHandler::Kind> made;
  QStringList activated;
  QStringList requests;
  QHash<QString, QStringList> keysAtRequest;
  std::atomic<int> previews{0};
  std::atomic<int> sounds{0};
};

// A device as the session would report it.
inline DevicePtr makeDevice(const QString &shortName, const QString &forward = QStringLiteral("OFF"), bool dnd = false,
                            int state = 6) {
  DevicePtr d = Device::New();
  // For example, short name 201 gives the ID D201.
  d->setID(QStringLiteral("D") + shortName);
  d->setShortName(shortName);
  d->setForwardState(forward);
  d->setDNDState(dnd);
  d->setState(state);
  return d;
}
