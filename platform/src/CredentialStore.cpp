#include "platform/CredentialStore.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>
#include <atomic>
#include <qt6keychain/keychain.h>

namespace {

std::atomic<CredentialStore *> g_override{nullptr};

// A store that never answers must not hang the caller for ever.
constexpr int kJobTimeoutMs = 30000;

// Runs the job to its end on the calling thread. The job and the loop are
// both created here, so its D-Bus replies are delivered to this thread's
// loop whether it is the GUI thread or a worker.
bool runJob(QKeychain::Job &job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  timeout.start(kJobTimeoutMs);
  job.start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return finished && job.error() == QKeychain::NoError;
}

}  // namespace

CredentialStore &CredentialStore::shared() {
  if (CredentialStore *s = g_override.load()) return *s;
  static KeychainCredentialStore keychain;
  return keychain;
}

void CredentialStore::setShared(CredentialStore *store) { g_override.store(store); }

KeychainCredentialStore::KeychainCredentialStore(QString service) : service_(std::move(service)) {}

bool KeychainCredentialStore::store(const QString &name, const QString &secret) {
  if (name.isEmpty()) return false;
  QKeychain::WritePasswordJob job(service_);
  job.setKey(name);
  job.setTextData(secret);
  return runJob(job);
}

std::optional<QString> KeychainCredentialStore::read(const QString &name) {
  if (name.isEmpty()) return std::nullopt;
  QKeychain::ReadPasswordJob job(service_);
  job.setKey(name);
  if (!runJob(job)) return std::nullopt;
  return job.textData();
}

bool KeychainCredentialStore::remove(const QString &name) {
  if (name.isEmpty()) return false;
  QKeychain::DeletePasswordJob job(service_);
  job.setKey(name);
  if (runJob(job)) return true;
  // Removing what is not there leaves the store as asked.
  return job.error() == QKeychain::EntryNotFound;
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
