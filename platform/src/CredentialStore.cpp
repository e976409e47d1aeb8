#include "platform/CredentialStore.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <qt6keychain/keychain.h>
#include <utility>

namespace {

std::atomic<CredentialStore *> g_override{nullptr};

// A Secret Service that never answers must not block the caller for ever;
// generous, since the service may ask the user to unlock the keyring.
constexpr int kJobTimeoutMs = 60000;
std::atomic<int> g_saveWaitMs{kJobTimeoutMs};

// The outcome of one job, shared between the caller and the keychain thread.
struct Outcome {
  QMutex mutex;
  // Not QWaitCondition: its wait releases the mutex out of sight of the
  // thread checker, which then reports every later lock as a double lock.
  std::condition_variable_any finished;
  bool done = false;
  QKeychain::Error error = QKeychain::OtherError;
  QString text;
  QString errorText;
  QEventLoop *waitingLoop = nullptr;  // the caller's loop while it waits there
  // Called with the mutex let go when the job ends after its caller gave up.
  std::function<void(const Outcome &)> late;
};

// Every job runs on one thread of its own: the keychain library keeps its
// connection to the Secret Service bound to the thread that first used it,
// so jobs started from several threads would not all be answered.
QObject *keychainContext() {
  static QObject *context = [] {
    auto *thread = new QThread;  // lives for the process
    thread->setObjectName(QStringLiteral("Keychain"));
    thread->start();
    auto *obj = new QObject;
    obj->moveToThread(thread);
    return obj;
  }();
  return context;
}

using JobFactory = std::function<QKeychain::Job *()>;

// The jobs of a read and a write, made on the keychain's thread.
JobFactory readJob(const QString &service, const QString &name) {
  return [service, name] {
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(name);
    return job;
  };
}

JobFactory writeJob(const QString &service, const QString &name, const QString &secret) {
  return [service, name, secret] {
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(name);
    job->setTextData(secret);
    return job;
  };
}

// Runs the job to its end and reports it. The caller waits in a local event
// loop when its thread has one (the GUI stays responsive), else blocks.
std::shared_ptr<Outcome> runJob(JobFactory make, int timeoutMs = kJobTimeoutMs) {
  auto outcome = std::make_shared<Outcome>();
  MainQueue::postTo(keychainContext(), [outcome, make = std::move(make)] {
    QKeychain::Job *job = make();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job *j) {
      QMutexLocker lock(&outcome->mutex);
      outcome->error = j->error();
      outcome->errorText = j->errorString();
      if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j)) outcome->text = read->textData();
      outcome->done = true;
      outcome->finished.notify_all();
      if (outcome->waitingLoop)
        QMetaObject::invokeMethod(outcome->waitingLoop, &QEventLoop::quit, Qt::QueuedConnection);
      if (const std::function<void(const Outcome &)> late = std::exchange(outcome->late, {})) {
        lock.unlock();
        late(*outcome);
      }
    });
    job->start();
  });

  QThread *self = QThread::currentThread();
  if (self->eventDispatcher() && self->loopLevel() >= 0 && QCoreApplication::instance()) {
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    {
      QMutexLocker lock(&outcome->mutex);
      if (outcome->done) return outcome;
      outcome->waitingLoop = &loop;
    }
    timeout.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QMutexLocker lock(&outcome->mutex);
    outcome->waitingLoop = nullptr;  // a late answer must not reach a dead loop
    return outcome;
  }
  QMutexLocker lock(&outcome->mutex);
  outcome->finished.wait_for(outcome->mutex, std::chrono::milliseconds(timeoutMs), [&] { return outcome->done; });
  return outcome;
}

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// Whether a Secret Service is on the session bus now. Asked after a job
// failed: one that could be started would have been by the job itself.
bool secretServiceRunning() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kSecretService).value();
}

struct WhyNot {
  CredentialStore::Failure failure = CredentialStore::Failure::None;
  QString why;     // as a user would say it
  QString detail;  // the library's own words
};

// Why a job that ended did not do what was asked. The keyring answers a
// dismissed prompt with a denial (or, through libsecret, with a locked
// collection it was not let into); a missing service comes back as a bus
// error, whose words are not the user's.
WhyNot whyNot(QKeychain::Error error, const QString &text) {
  using F = CredentialStore::Failure;
  switch (error) {
  case QKeychain::NoError:
    return {};
  case QKeychain::EntryNotFound:
    return {F::Refused, QStringLiteral("no such secret is kept"), text};
  case QKeychain::AccessDenied:
  case QKeychain::AccessDeniedByUser:
    return {F::Dismissed, QStringLiteral("the request was dismissed"), text};
  case QKeychain::NoBackendAvailable:
    return {F::NoService, QStringLiteral("no keyring service (Secret Service) runs on this desktop"), text};
  default:
    break;
  }
  if (!secretServiceRunning())
    return {F::NoService, QStringLiteral("no keyring service (Secret Service) runs on this desktop"), text};
  const QString lower = text.toLower();
  if (lower.contains(QLatin1String("locked")) || lower.contains(QLatin1String("dismiss")) ||
      lower.contains(QLatin1String("cancel")) || lower.contains(QLatin1String("denied")))
    return {F::Dismissed, QStringLiteral("the request was dismissed"), text};
  return {F::Refused, QStringLiteral("the keyring refused it"), text};
}

bool succeeded(const std::shared_ptr<Outcome> &o) {
  QMutexLocker lock(&o->mutex);
  return o->done && o->error == QKeychain::NoError;
}

// Whether the desktop's default keyring is there and locked. The keyring
// library answers a read whose unlock prompt was dismissed as it answers
// one of a secret never kept; only the first is a keyring that has not
// answered, and a password it holds must not be taken for none.
bool defaultKeyringLocked() {
  const QString &service = kSecretService;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service).value()) return false;
  QDBusMessage alias = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                      QStringLiteral("org.freedesktop.Secret.Service"),
                                                      QStringLiteral("ReadAlias"));
  alias << QStringLiteral("default");
  const QDBusMessage path = bus.call(alias, QDBus::Block, 5000);
  if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty()) return false;
  const QString collection = path.arguments().constFirst().value<QDBusObjectPath>().path();
  if (collection.isEmpty() || collection == QLatin1String("/")) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(service, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
  const QDBusMessage locked = bus.call(get, QDBus::Block, 5000);
  if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().isEmpty()) return false;
  return locked.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// What an ended read says: a secret, none kept, or no answer about it.
CredentialStore::Answer answerOf(const Outcome &o) {
  CredentialStore::Answer answer;
  if (o.error == QKeychain::NoError) {
    answer.secret = o.text;
    return answer;
  }
  if (o.error == QKeychain::EntryNotFound) {
    if (defaultKeyringLocked()) {
      answer.answered = false;
      answer.failure = CredentialStore::Failure::Dismissed;
      answer.why = QStringLiteral("the keyring stayed locked: the request was dismissed");
    }
    return answer;
  }
  const WhyNot why = whyNot(o.error, o.errorText);
  answer.answered = false;
  answer.failure = why.failure;
  answer.why = why.why;
  answer.detail = why.detail;
  return answer;
}

CredentialStore::Answer notAnswered(int waitMs, bool pending) {
  CredentialStore::Answer answer;
  answer.answered = false;
  answer.pending = pending;
  answer.failure = CredentialStore::Failure::NoAnswer;
  answer.why = QStringLiteral("the keyring did not answer within %1 s").arg(waitMs / 1000.0);
  return answer;
}

}  // namespace

int CredentialStore::saveWaitMs() { return g_saveWaitMs; }

void CredentialStore::setSaveWaitMs(int ms) { g_saveWaitMs = ms > 0 ? ms : kJobTimeoutMs; }

CredentialStore &CredentialStore::shared() {
  if (CredentialStore *s = g_override.load()) return *s;
  static KeychainCredentialStore keychain;
  return keychain;
}

void CredentialStore::setShared(CredentialStore *store) { g_override.store(store); }

KeychainCredentialStore::KeychainCredentialStore(QString service) : service_(std::move(service)) {}

bool KeychainCredentialStore::store(const QString &name, const QString &secret) {
  if (name.isEmpty()) return false;
  return succeeded(runJob(writeJob(service_, name, secret)));
}

CredentialStore::Written KeychainCredentialStore::storeWithin(const QString &name, const QString &secret, int waitMs,
                                                              std::function<void(bool)> late) {
  if (name.isEmpty()) return {false, true, QStringLiteral("no name"), Failure::Refused, {}};
  auto outcome = runJob(writeJob(service_, name, secret), waitMs);
  QMutexLocker lock(&outcome->mutex);
  if (outcome->done) {
    const WhyNot why = whyNot(outcome->error, outcome->errorText);
    return {why.failure == Failure::None, true, why.why, why.failure, why.detail};
  }
  // Still under way (a prompt the user has not answered): its end is told.
  outcome->late = [late = std::move(late)](const Outcome &o) {
    if (late) late(o.error == QKeychain::NoError);
  };
  return {false, false, QStringLiteral("the keyring did not answer within %1 s").arg(waitMs / 1000.0), Failure::NoAnswer,
          {}};
}

std::optional<QString> KeychainCredentialStore::read(const QString &name) {
  if (name.isEmpty()) return std::nullopt;
  auto outcome = runJob(readJob(service_, name));
  if (!succeeded(outcome)) return std::nullopt;
  QMutexLocker lock(&outcome->mutex);
  return outcome->text;
}

CredentialStore::Answer KeychainCredentialStore::readWithin(const QString &name, int waitMs) {
  if (name.isEmpty()) return {};
  // While a read that timed out is still unanswered, the store is not
  // waited for again: one stalled store costs one wait, not one per read.
  static QMutex unansweredMutex;
  static std::shared_ptr<Outcome> unanswered;
  {
    QMutexLocker lock(&unansweredMutex);
    if (unanswered) {
      QMutexLocker outcomeLock(&unanswered->mutex);
      if (!unanswered->done) {
        Answer answer = notAnswered(0, false);
        answer.why = QStringLiteral("the keyring has not answered an earlier read");
        return answer;
      }
      outcomeLock.unlock();
      unanswered.reset();
    }
  }
  auto outcome = runJob(readJob(service_, name), waitMs);
  QMutexLocker lock(&outcome->mutex);
  if (!outcome->done) {
    lock.unlock();
    QMutexLocker stalled(&unansweredMutex);
    unanswered = outcome;
    return notAnswered(waitMs, false);
  }
  return answerOf(*outcome);
}

CredentialStore::Answer KeychainCredentialStore::readOrAwait(const QString &name, int waitMs,
                                                             std::function<void(const Answer &)> late) {
  if (name.isEmpty()) return {};
  auto outcome = runJob(readJob(service_, name), waitMs);
  QMutexLocker lock(&outcome->mutex);
  if (outcome->done) return answerOf(*outcome);
  if (late) outcome->late = [late = std::move(late)](const Outcome &o) { late(answerOf(o)); };
  return notAnswered(waitMs, true);
}

bool KeychainCredentialStore::remove(const QString &name) {
  if (name.isEmpty()) return false;
  auto outcome = runJob([service = service_, name] {
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(name);
    return job;
  });
  QMutexLocker lock(&outcome->mutex);
  // Removing what is not there leaves the store as asked.
  return outcome->done && (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound);
}

CredentialStore::Answer CredentialStore::readWithin(const QString &name, int) {
  Answer answer;
  answer.secret = read(name);
  return answer;
}

CredentialStore::Answer CredentialStore::readOrAwait(const QString &name, int waitMs,
                                                     std::function<void(const Answer &)>) {
  return readWithin(name, waitMs);
}

CredentialStore::Written CredentialStore::storeWithin(const QString &name, const QString &secret, int,
                                                      std::function<void(bool)>) {
  const bool stored = store(name, secret);
  return {stored, true, stored ? QString() : QStringLiteral("the keyring refused it"),
          stored ? Failure::None : Failure::Refused, {}};
}

bool MemoryCredentialStore::store(const QString &name, const QString &secret) {
  if (name.isEmpty()) return false;
  QMutexLocker lock(&mutex_);
  secrets_.insert(name, secret);
  return true;
}

std::optional<QString> MemoryCredentialStore::read(const QString &name) {
  QMutexLocker lock(&mutex_);
  auto it = secrets_.constFind(name);
  if (it == secrets_.constEnd()) return std::nullopt;
  return *it;
}

bool MemoryCredentialStore::remove(const QString &name) {
  QMutexLocker lock(&mutex_);
  secrets_.remove(name);
  return true;
}
