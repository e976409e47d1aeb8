/*
 * Turns connection reports into preview windows and stacks them. The session callbacks post their
 * work to the GUI thread, where Decide adds, updates or removes a window and ShowPreviewWindows
 * places the stack again. previews_ owns the windows, ended_ keeps late reports from reopening a
 * finished call, and awaited_ holds the calls whose windows outlived their session. A successful
 * login settles awaited_ and then goes through the session's whole collection. This state is
 * changed on the GUI thread, so it has no lock.
 */
#include "calls/PreviewWindowHandler.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <utility>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "calls/AltPreviewWindow.h"
#include "calls/CallActions.h"
#include "calls/CallDurationClock.h"
#include "calls/DigitEntryWindow.h"
#include "calls/PreviewStacking.h"
#include "platform/UserDefaults.h"
#include "platform/MainQueue.h"

namespace {
constexpr int kEndedMemory = 256;
}

PreviewWindowHandler::PreviewWindowHandler() {
  screenArea_ = []() -> std::optional<QRect> {
    if (QScreen *screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
    return std::nullopt;
  };
  // The hub reaches the collections' delegates too, each once.
  BackgroundHandler::SharedHandler()->AddConnectionsMonitorDelegate(this);
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(this);
  auto s = Session::SharedSession();
  if (s->Connections()) s->Connections()->AddDelegate(this);
  // Kept weakly so that the destructor can leave the very collection joined here, even if another
  // session is the shared one by then.
  session_ = s;
  // The windows go before the application does.
  if (QCoreApplication *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { previews_.clear(); });
  CreateInitialPreviewWindows();
}

PreviewWindowHandler::~PreviewWindowHandler() {
  BackgroundHandler::SharedHandler()->RemoveConnectionsMonitorDelegate(this);
  BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(this);
  if (auto s = session_.lock(); s && s->Connections()) s->Connections()->RemoveDelegate(this);
  // Widgets cannot be deleted once the application is gone.
  if (!QCoreApplication::instance())
    for (auto &p : previews_) (void)p.release();
  previews_.clear();
}

void PreviewWindowHandler::InstallIntoBridge() {
  BridgeNeighbours::InstallPreviewHandlerFactory([] { return std::make_unique<PreviewWindowHandler>(); });
}

void PreviewWindowHandler::setScreenArea(std::function<std::optional<QRect>()> area) { screenArea_ = std::move(area); }

bool PreviewWindowHandler::ShouldDisplayPreviewWindows() const {
  UserDefaults *d = BackgroundHandler::SharedHandler()->GetUserDefaults();
  return d ? d->boolForKey(SettingsKey::ShowPreview, true) : true;
}

void PreviewWindowHandler::ConnectionChanged(const ConnectionPtr &connection) {
  CallDurationClock::Reported(connection);
  // The event as reported now: the object itself is updated in place later.
  const int event = connection ? connection->Event() : 0;
  MainQueue::postTo(this, [this, connection, event] { Decide(connection, event); });
}

void PreviewWindowHandler::ConnectionsCleared() {
  // The session ended, not necessarily the calls: a restarted session
  // reports the calls that go on, and only those it does not report are over.
  MainQueue::postTo(this, [this] {
    // The windows stay open; their keys wait here until Decide gets a report for them or a login
    // ends them.
    for (const auto &p : previews_)
      if (p->MainConnection()) awaited_.insert(CallActions::CallKey(p->MainConnection()));
    forgetEnded();
    emit decided();
  });
}

void PreviewWindowHandler::ServerState(const QString &state) {
  // A login's snapshot is complete when it succeeds. A failed login or an
  // unreachable server confirms nothing, and ends nothing either: the
  // calls may well go on, and the next login tells.
  if (state != ServerStates::LoginSucceed) return;
  MainQueue::postTo(this, [this] {
    // The ends seen belong to the login before; this one's reports hold.
    forgetEnded();
    // The order matters: ended_ is emptied before this because EndAwaitedPreviews adds to it, and
    // the awaited windows go before the live calls are looked up, so that a call the session does
    // hold gets a window again.
    EndAwaitedPreviews();
    PreviewEveryLiveCall();
    ShowPreviewWindows();
    emit decided();
  });
}

void PreviewWindowHandler::EndAwaitedPreviews() {
  const QSet<QString> gone = std::exchange(awaited_, {});
  for (const QString &key : gone) {
    rememberEnded(key);
    if (AltPreviewWindow *p = PreviewForCall(key)) {
      p->callEnded();
      RemoveWindowItself(p);
    }
  }
}

void PreviewWindowHandler::PreviewEveryLiveCall() {
  if (!ShouldDisplayPreviewWindows()) return;
  auto s = Session::SharedSession();
  if (!s->Connections()) return;
  // Only the event is tested here, not ended_: after a successful login the collection decides. A
  // window that still shows another object for the same call is given the session's present one.
  for (const ConnectionPtr &c : s->Connections()->GetCopyOfEntities()) {
    if (c->Event() == ConnectionEventEnded) continue;
    const QString key = CallActions::CallKey(c);
    if (AltPreviewWindow *p = PreviewForCall(key)) {
      if (p->MainConnection() != c) p->Update(c);
    } else {
      previews_.push_back(std::make_unique<AltPreviewWindow>(c, GetXferConnection()));
    }
  }
}

void PreviewWindowHandler::CreateInitialPreviewWindows() {
  auto s = Session::SharedSession();
  if (!s->Connections()) return;
  // Calls already running are passed through ConnectionChanged, so their windows come by the same
  // queue and the same decision as new reports.
  for (const ConnectionPtr &c : s->Connections()->GetCopyOfEntities()) ConnectionChanged(c);
}

void PreviewWindowHandler::Decide(const ConnectionPtr &c, int event) {
  if (!ShouldDisplayPreviewWindows()) {
    ClearPreviewWindows();
    emit decided();
    return;
  }
  if (!c) {
    // A null report means looking at every call again; each one posts a decision of its own, which
    // stacks and emits decided, so nothing more is done here.
    CreateInitialPreviewWindows();
    return;
  }
  const auto current = Session::SharedSession();
  // On the first report decidedFor_ is empty, which counts as a new session too.
  if (decidedFor_.lock() != current) {
    // A new session: the ends of the old one's calls say nothing of its own.
    forgetEnded();
    decidedFor_ = current;
  }
  const QString key = CallActions::CallKey(c);
  // Any report settles the wait, an end included, so the next login does not end this call a
  // second time.
  awaited_.remove(key);
  if (event == ConnectionEventEnded) {
    // Remembered even when no window is open, so that a ringing report arriving after the end
    // opens none.
    rememberEnded(key);
    if (AltPreviewWindow *p = PreviewForCall(key)) {
      p->callEnded();
      RemoveWindowItself(p);
    }
  } else if (AltPreviewWindow *p = PreviewForCall(key)) {
    p->Update(c);
  } else if (!ended_.contains(key) && CallActions::LiveConnection(c)) {
    previews_.push_back(std::make_unique<AltPreviewWindow>(c, GetXferConnection()));
  }
  ShowPreviewWindows();
  emit decided();
}

void PreviewWindowHandler::rememberEnded(const QString &key) {
  // A repeated key would stand twice in endedOrder_, and dropping its older entry would take it
  // out of ended_ too early. The 257th key pushes out the first.
  if (key.isEmpty() || ended_.contains(key)) return;
  ended_.insert(key);
  endedOrder_.append(key);
  while (endedOrder_.size() > kEndedMemory) ended_.remove(endedOrder_.takeFirst());
}

void PreviewWindowHandler::forgetEnded() {
  ended_.clear();
  endedOrder_.clear();
}

AltPreviewWindow *PreviewWindowHandler::PreviewFor(const QString &connectionId) const {
  for (const auto &p : previews_)
    if (p->MainConnection() && p->MainConnection()->ID() == connectionId) return p.get();
  return nullptr;
}

AltPreviewWindow *PreviewWindowHandler::PreviewForCall(const QString &key) const {
  // An empty key matches nothing; otherwise calls without one would all share the first such
  // window.
  if (key.isEmpty()) return nullptr;
  for (const auto &p : previews_)
    if (CallActions::CallKey(p->MainConnection()) == key) return p.get();
  return nullptr;
}

QList<AltPreviewWindow *> PreviewWindowHandler::PreviewWindows() const {
  QList<AltPreviewWindow *> out;
  for (const auto &p : previews_) out.append(p.get());
  return out;
}

// Finds the transfer partner for a new preview: a copy of the call whose preview is marked by
// XferWindow, the last one if several are marked. There is none when no preview is marked or when
// some preview already has a partner.
ConnectionPtr PreviewWindowHandler::GetXferConnection() const {
  ConnectionPtr marked;
  bool anyPartner = false;
  for (const auto &p : previews_) {
    if (p->XferWindow()) marked = p->MainConnection();
    if (p->XFerConnection()) anyPartner = true;
  }
  if (anyPartner || !marked) return nullptr;
  return marked->copy();
}

void PreviewWindowHandler::RemoveWindowItself(AltPreviewWindow *preview) {
  for (auto it = previews_.begin(); it != previews_.end(); ++it) {
    if (it->get() != preview) continue;
    // Taken out of previews_ before it closes, so whatever closing sets off no longer finds it
    // among the windows.
    std::unique_ptr<AltPreviewWindow> gone = std::move(*it);
    previews_.erase(it);
    gone->closePreview();
    gone.reset();
    break;
  }
  // The one window left has no other beside it now, so its controls are worked out again.
  if (previews_.size() == 1) previews_.front()->UpdateControls();
}

void PreviewWindowHandler::ClearPreviewWindows() {
  // No window is left for a login to end, so none is awaited; ended_ stays as it is.
  awaited_.clear();
  while (!previews_.empty()) RemoveWindowItself(previews_.front().get());
}

void PreviewWindowHandler::ShowPreviewWindows() {
  // Windows with a manual position and dismissed ones take no slot: if the second of three is
  // dismissed, the third stands in the second slot.
  QList<AltPreviewWindow *> stacked;
  for (const auto &p : previews_)
    if (!p->WindowManualPosition() && !p->Dismissed()) stacked.append(p.get());
  if (stacked.isEmpty()) return;
  // The first window's height is used for all, so the stack relies on equally high windows.
  const QList<QPoint> positions =
      PreviewStacking::WindowPositions(screenArea_ ? screenArea_() : std::nullopt, int(stacked.size()), stacked.first()->height());
  for (int i = 0; i < stacked.size(); ++i) {
    stacked[i]->placeAt(positions.at(i));
    stacked[i]->showWindow();
  }
}
