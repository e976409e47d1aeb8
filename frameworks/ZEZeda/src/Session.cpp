#include "ZEZeda/Session.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <thread>

#include "SessionCore.h"
#include "SessionPrivate.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "platform/MainQueue.h"

namespace {

// The version the application reports to the server and to help links.
const QString kAppBaseVersion = QStringLiteral("1.0");

// How long closing waits for the session's thread to finish with the socket.
constexpr int kCloseWaitMs = 5000;

QMutex g_sessionMutex;
std::shared_ptr<Session> g_session;  // guarded by g_sessionMutex
QMutex g_resetMutex;                 // one reset at a time
std::atomic<bool> g_replacing{false};   // while a reset closes the old session
bool g_cleanupRegistered = false;    // guarded by g_sessionMutex

QMutex g_providerMutex;
std::function<QString()> g_extensionProvider;

// At application exit the current session is closed while the event
// dispatchers still exist. It stays the shared one until it is closed: a
// callback of its last reports that asks for the shared session must not
// make a new one on the way out.
void closeSharedSessionAtExit() {
  std::shared_ptr<Session> last;
  {
    QMutexLocker lock(&g_sessionMutex);
    last = g_session;
  }
  if (last) last->CloseSocket();
  QMutexLocker lock(&g_sessionMutex);
  if (g_session == last) g_session.reset();
}

}  // namespace

struct SessionFactory {
  static std::shared_ptr<Session> make() { return std::shared_ptr<Session>(new Session()); }
};

// ---- link ----------------------------------------------------------------

SessionLinkImpl::SessionLinkImpl(std::shared_ptr<SessionState> state)
    : state_(std::move(state)), prefix_(QRandomGenerator::global()->generate() | 1u) {}

QString SessionLinkImpl::newRequestId() {
  return QStringLiteral("%1-%2").arg(prefix_, 8, 16, QLatin1Char('0')).arg(nextId_.fetch_add(1));
}

QString SessionLinkImpl::sendRequest(Packet request, std::function<void(const PacketPtr &)> onAnswer) {
  if (!onAnswer) return queue(std::move(request), {});
  // An answer-or-nothing caller waits on through Overdue: the late answer,
  // or nullptr once the connection goes.
  return queue(std::move(request), [onAnswer = std::move(onAnswer)](const RequestOutcome &outcome) {
    if (outcome.settled()) onAnswer(outcome.answer);
  });
}

QString SessionLinkImpl::submitRequest(Packet request, OutcomeHandler onOutcome) {
  return queue(std::move(request), std::move(onOutcome));
}

QString SessionLinkImpl::queue(Packet request, OutcomeHandler onOutcome) {
  if (request.RequestId().isEmpty()) request.root().setAttribute(QStringLiteral("RequestId"), newRequestId());
  const QString id = request.RequestId();
  auto slot = std::make_shared<AnswerSlot>(std::move(onOutcome), request.Type());
  QMutexLocker lock(&mutex_);
  if (!core_) {
    lock.unlock();
    // Never answered from inside the caller's own call, which may hold locks.
    GlobalQueue::post([slot] { slot->fire(RequestOutcome::notSent(SessionReason::Kind::SessionEnded)); });
    return id;
  }
  SessionCore *core = core_;
  MainQueue::postTo(
      core, [core, request = std::move(request), slot]() mutable { core->submit(std::move(request), slot); });
  return id;
}

QString SessionLinkImpl::whyNotLoggedIn() const { return whyNotLoggedInReason().text; }

SessionReason SessionLinkImpl::whyNotLoggedInReason() const {
  QMutexLocker lock(&state_->mutex);
  // Closed first: a closing session is still logged in until its thread
  // has shut it down, and takes no request meanwhile.
  if (state_->closed.load()) return SessionReason::ofKind(SessionReason::Kind::SessionEnded);
  if (state_->loggedIn) return {};
  if (state_->failure.isEmpty()) return SessionReason::ofKind(SessionReason::Kind::NotLoggedIn);
  SessionReason why = state_->failureWhy;
  if (why.kind == SessionReason::Kind::None) why.kind = SessionReason::Kind::Other;
  why.text = RequestReasons::NotLoggedIn + QStringLiteral(": ") + state_->failure;
  return why;
}

void AnswerSlot::fire(const RequestOutcome &outcome, bool logUnheard) {
  if (!outcome.settled()) {
    if (done_.load() || overdueHeard_.exchange(true)) return;
    if (fn_)
      fn_(outcome);
    else if (logUnheard)
      BackgroundHandler::SharedHandler()->Log(
          QStringLiteral("SESSION"), QStringLiteral("A %1 request is not answered yet: %2").arg(type_, outcome.reason()));
    return;
  }
  if (done_.exchange(true)) return;
  auto fn = std::move(fn_);
  if (fn) {
    fn(outcome);
  } else if (logUnheard && !outcome.ok()) {
    BackgroundHandler::SharedHandler()->Log(
        QStringLiteral("SESSION"), QStringLiteral("A %1 request failed: %2").arg(type_, outcome.reason()));
  }
}

QString SessionLinkImpl::localShortName() const {
  QMutexLocker lock(&state_->mutex);
  return state_->extension;
}

void SessionLinkImpl::post(std::function<void(SessionCore *)> fn) {
  QMutexLocker lock(&mutex_);
  if (!core_) return;
  SessionCore *core = core_;
  MainQueue::postTo(core, [core, fn = std::move(fn)] { fn(core); });
}

void SessionLinkImpl::attach(SessionCore *core) {
  QMutexLocker lock(&mutex_);
  core_ = core;
}

void SessionLinkImpl::detach() {
  QMutexLocker lock(&mutex_);
  core_ = nullptr;
}

// ---- private ---------------------------------------------------------------

// Back from sleep or on a network again, a session waiting to reconnect
// tries at once, and a connected one checks that its connection survived.
class SessionWakeWatcher : public SleepDelegate, public NetworkDelegate {
public:
  explicit SessionWakeWatcher(std::shared_ptr<SessionLinkImpl> link) : link_(std::move(link)) {
    BackgroundHandler::SharedHandler()->AddSleepDelegate(this);
    BackgroundHandler::SharedHandler()->AddNetworkDelegate(this);
  }
  ~SessionWakeWatcher() override {
    BackgroundHandler::SharedHandler()->RemoveSleepDelegate(this);
    BackgroundHandler::SharedHandler()->RemoveNetworkDelegate(this);
  }
  void SleepExiting() override { wake(); }
  void NetworkAvailable() override { wake(); }

private:
  void wake() {
    link_->post([](SessionCore *core) { core->wake(); });
  }
  std::shared_ptr<SessionLinkImpl> link_;
};

Session::Private::Private() {
  link = std::make_shared<SessionLinkImpl>(state);
  const std::weak_ptr<SessionLink> weak = link;
  devices = std::make_unique<DeviceCollection>(weak);
  users = std::make_unique<UserCollection>(weak);
  connections = std::make_unique<ConnectionCollection>(weak);
  contacts = std::make_unique<ContactCollection>(weak);
  callHistory = std::make_unique<CallHistoryCollection>(weak);
  chats = std::make_unique<ChatCollection>(weak);

  thread = new QThread;
  thread->setObjectName(QStringLiteral("TelephonySession"));
  core = new SessionCore(this);
  core->moveToThread(thread);
  QObject::connect(thread, &QThread::finished, core, &QObject::deleteLater);
  link->attach(core);
  thread->start();
  wakeWatcher = std::make_unique<SessionWakeWatcher>(link);
}

Session::Private::~Private() {
  wakeWatcher.reset();
  close();
  thread->quit();
  thread->wait();
  delete thread;  // the core went with the thread's end
  link->detach();
}

bool Session::Private::onOwnThread() const { return QThread::currentThread() == thread; }

void Session::Private::close() {
  // From now on the session reports nothing but its own end.
  state->closed = true;
  if (thread->isFinished() || !thread->isRunning()) return;
  if (onOwnThread()) {
    core->shutdown();
    return;
  }
  quint64 ticket = 0;
  {
    std::lock_guard lock(closeMutex);
    ticket = ++closesAsked;
  }
  // Only plain values travel with the call: this object outlives the
  // thread, which runs the call or drops it before it ends.
  SessionCore *c = core;
  if (!MainQueue::postTo(
          c, [this, c, ticket] {
            c->shutdown();
            std::lock_guard lock(closeMutex);
            closesDone = qMax(closesDone, ticket);
            closeAnswered.notify_all();
          }))
    return;
  std::unique_lock lock(closeMutex);
  closeAnswered.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs), [&] { return closesDone >= ticket; });
}

// ---- session ---------------------------------------------------------------

Session::Session() : d(std::make_unique<Private>()) {}

Session::~Session() {
  if (!d) return;
  if (d->onOwnThread()) {
    // Destroyed from one of its own callbacks: the thread cannot wait for
    // itself, and the code that called back still runs on it. Close now and
    // free everything once the thread has unwound and finished.
    d->close();
    d->thread->quit();
    Private *rest = d.release();
    std::thread([rest] {
      rest->thread->wait();
      delete rest;
    }).detach();
    return;
  }
  d.reset();
}

std::shared_ptr<Session> Session::SharedSession() {
  QMutexLocker lock(&g_sessionMutex);
  if (!g_session) {
    g_session = SessionFactory::make();
    if (!g_cleanupRegistered) {
      g_cleanupRegistered = true;
      qAddPostRoutine(closeSharedSessionAtExit);
    }
  }
  return g_session;
}

bool Session::ReplacingSharedSession() { return g_replacing.load(); }

std::shared_ptr<Session> Session::ResetSharedSession() {
  QMutexLocker resetLock(&g_resetMutex);
  std::shared_ptr<Session> old;
  {
    QMutexLocker lock(&g_sessionMutex);
    old = g_session;
  }
  // The old session is closed before the new one exists, so that its last
  // reports come before the new one's first.
  if (old) {
    g_replacing.store(true);
    old->d->close();
    g_replacing.store(false);
  }
  std::shared_ptr<Session> fresh = SessionFactory::make();
  {
    QMutexLocker lock(&g_sessionMutex);
    g_session = fresh;
    if (!g_cleanupRegistered) {
      g_cleanupRegistered = true;
      qAddPostRoutine(closeSharedSessionAtExit);
    }
  }
  return fresh;
}

QString Session::requestExtension() {
  std::function<QString()> provider;
  {
    QMutexLocker lock(&g_providerMutex);
    provider = g_extensionProvider;
  }
  return provider ? provider() : QString();
}

void Session::SetExtensionProvider(std::function<QString()> provider) {
  QMutexLocker lock(&g_providerMutex);
  g_extensionProvider = std::move(provider);
}

namespace {
std::atomic<bool> g_packetLogging{false};
}

void Session::SetPacketLogging(bool on) { g_packetLogging.store(on); }
bool Session::PacketLogging() { return g_packetLogging.load(); }

QString Session::ServerBaseVersion() {
  const auto s = SharedSession();
  QMutexLocker lock(&s->d->state->mutex);
  return s->d->state->serverBaseVersion;
}

QString Session::ServerVersion() {
  const auto s = SharedSession();
  QMutexLocker lock(&s->d->state->mutex);
  return s->d->state->serverVersion;
}

QString Session::AppBaseVersion() { return kAppBaseVersion; }

bool Session::AppIsSameOrNewer(const QString &minVersion) {
  return GeneralHelpers::SameOrNewer(AppBaseVersion(), minVersion);
}

bool Session::ServerCapability(const QString &name) {
  const auto s = SharedSession();
  QMutexLocker lock(&s->d->state->mutex);
  return s->d->state->capabilities.contains(name, Qt::CaseInsensitive);
}

void Session::StartSessionWithServer(const QString &server, const QString &userName, const QString &password,
                                     const QString &extension, bool tls, int loginMode, int, const QVariant &,
                                     const QVariant &) {
  SessionConfig config;
  config.server = server;
  config.userName = userName;
  config.password = password;
  config.extension = extension.trimmed();
  config.tls = tls;
  config.loginMode = loginMode;
  {
    QMutexLocker lock(&d->state->mutex);
    d->state->extension = config.extension;
    d->state->started = true;
  }
  SessionCore *core = d->core;
  MainQueue::postTo(core, [core, config] { core->start(config); });
}

void Session::CloseSocket() { d->close(); }

void Session::DisconnectSession() { d->close(); }

bool Session::isConnected() const {
  QMutexLocker lock(&d->state->mutex);
  return d->state->connected;
}

bool Session::isLoggedIn() const {
  QMutexLocker lock(&d->state->mutex);
  return d->state->loggedIn;
}

QString Session::LastFailure() const {
  QMutexLocker lock(&d->state->mutex);
  return d->state->failure;
}

SessionReason Session::LastFailureReason() const {
  QMutexLocker lock(&d->state->mutex);
  return d->state->failureWhy;
}

QString Session::UserID() const {
  QMutexLocker lock(&d->state->mutex);
  return d->state->userId;
}

QString Session::Extension() const {
  QMutexLocker lock(&d->state->mutex);
  return d->state->extension;
}

DevicePtr Session::localDevice() const {
  const QString ext = Extension();
  return ext.isEmpty() ? nullptr : d->devices->DeviceWithShortname(ext);
}

UserPtr Session::localUser() const {
  const QString id = UserID();
  if (!id.isEmpty())
    if (UserPtr u = d->users->UserWithID(id)) return u;
  const QString ext = Extension();
  return ext.isEmpty() ? nullptr : d->users->UserWithShortname(ext);
}

DeviceCollection *Session::Devices() const { return d->devices.get(); }
UserCollection *Session::Users() const { return d->users.get(); }
ConnectionCollection *Session::Connections() const { return d->connections.get(); }
ContactCollection *Session::Contacts() const { return d->contacts.get(); }
CallHistoryCollection *Session::CallHistory() const { return d->callHistory.get(); }
ChatCollection *Session::Chats() const { return d->chats.get(); }

namespace {
// Why nothing can go from the local device: the session is not logged in,
// or the server has not reported the extension. Read once: a login can
// come between two reads.
SessionReason noLocalDevice(const SessionLinkImpl &link) {
  const SessionReason why = link.whyNotLoggedInReason();
  return why.isEmpty() ? SessionReason::ofKind(SessionReason::Kind::NoLocalDevice) : why;
}
}  // namespace

void Session::MakeCall(const QString &number, OutcomeHandler done) {
  if (DevicePtr device = localDevice())
    device->MakeCall(number, std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), noLocalDevice(*d->link));
}

namespace {
// Callers name the two legs of a consult in either order; the held one is
// the leg the consult was made from.
std::pair<QString, QString> heldAndConsult(const ConnectionCollection *legs, const QString &a, const QString &b) {
  auto isHeld = [legs](const QString &id) {
    const ConnectionPtr c = legs->ConnectionWithID(id);
    return c && (c->State() == ConnectionHeld || c->State() == ConnectionHeldForTransfer);
  };
  if (isHeld(b) && !isHeld(a)) return {b, a};
  return {a, b};
}

QString wireText(const QVariant &v) {
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toUTC().toString(Qt::ISODate);
  return v.toString();
}
}  // namespace

void Session::CompleteConsultTransfer(const QString &consultId, const QString &otherCallId, OutcomeHandler done) {
  if (consultId.isEmpty() || otherCallId.isEmpty()) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoTarget);
    return;
  }
  const auto [held, consult] = heldAndConsult(d->connections.get(), consultId, otherCallId);
  Packet request;
  request.root().setAttribute(QStringLiteral("Type"), QStringLiteral("CompleteConsult"));
  request.AddNode(QStringLiteral("ConnectionID"), held);
  request.AddNode(QStringLiteral("ConsultID"), consult);
  d->link->submitRequest(std::move(request), std::move(done));
}

void Session::TransferCancel(const QString &consultId, const QString &connectionId, OutcomeHandler done) {
  if (consultId.isEmpty() || connectionId.isEmpty()) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoTarget);
    return;
  }
  const auto [held, consult] = heldAndConsult(d->connections.get(), consultId, connectionId);
  Packet request;
  request.root().setAttribute(QStringLiteral("Type"), QStringLiteral("CancelConsult"));
  request.AddNode(QStringLiteral("ConnectionID"), held);
  request.AddNode(QStringLiteral("ConsultID"), consult);
  d->link->submitRequest(std::move(request), std::move(done));
}

QVariantMap Session::ConsultCache() const {
  QVariantMap cache;
  {
    QMutexLocker lock(&d->state->mutex);
    cache = d->state->consultCache;
  }
  // A consult begun before this session (a restart, a new login) is not in
  // its cache: a leg held for transfer beside one other live leg of its own
  // is that consult, when neither is paired yet.
  if (!d->connections) return cache;
  QStringList held, others;
  for (const ConnectionPtr &c : d->connections->GetCopyOfEntities()) {
    if (c->ID().isEmpty() || cache.contains(c->ID()) || c->Event() == ConnectionEventEnded) continue;
    const int state = c->State();
    if (state == ConnectionHeldForTransfer)
      held << c->ID();
    else if (state == ConnectionConnected || state == ConnectionDialling || state == ConnectionRingBack)
      others << c->ID();
  }
  if (held.size() == 1 && others.size() == 1) {
    cache.insert(held.first(), others.first());
    cache.insert(others.first(), held.first());
  }
  return cache;
}

QVariantMap Session::ServicesAvailable() const {
  QMutexLocker lock(&d->state->mutex);
  return d->state->services;
}

bool Session::isMenuAvailable(const QString &feature) const {
  QMutexLocker lock(&d->state->mutex);
  return !d->state->featuresKnown || d->state->features.contains(feature);
}

void Session::SaveAddressBookContact(const ContactPtr &contact, bool newContact, OutcomeHandler done) {
  if (!contact) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NotInTheBook);
    return;
  }
  Packet request;
  request.root().setAttribute(QStringLiteral("Type"), QStringLiteral("SaveContact"));
  request.AddNode(QStringLiteral("New"), newContact ? QStringLiteral("1") : QStringLiteral("0"));
  QVariantMap values;
  const QVariantMap all = contact->values();
  // Only the contact's own fields: what this client keeps beside them
  // (where it was found, whether it was shown or known) is not the server's.
  static const QStringList clientOnly{QStringLiteral("HasPopped"), QStringLiteral("isKnown"),
                                      QStringLiteral("MultiValue"), QStringLiteral("TYPE")};
  for (auto it = all.begin(); it != all.end(); ++it) {
    const QVariant &v = it.value();
    if (!v.isValid() || v.isNull() || v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList)
      continue;
    if (clientOnly.contains(it.key()) || it.key().startsWith(QLatin1String("INTERNAL"))) continue;
    values.insert(it.key(), wireText(v));
  }
  request.root().children.append(PacketNode::fromMap(QStringLiteral("Contact"), values));
  d->link->submitRequest(std::move(request), std::move(done));
}

void Session::DeleteAddressBookContact(const ContactPtr &contact, OutcomeHandler done) {
  if (!contact) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NotInTheBook);
    return;
  }
  ContactPtr bound = contact->copy();
  bound->setLink(d->link);
  bound->Delete(std::move(done));
}

void Session::AvailabilityItemClick(const QString &availabilityName, OutcomeHandler done) {
  if (DevicePtr device = localDevice())
    device->SetAvailability(availabilityName, std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), noLocalDevice(*d->link));
}

QString Session::WhyNotLoggedIn() const { return d->link->whyNotLoggedIn(); }

SessionReason Session::WhyNotLoggedInReason() const { return d->link->whyNotLoggedInReason(); }
