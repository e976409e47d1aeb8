/*
 * Keeps two callbacks behind one mutex and calls them outside it, with a pending flag that folds
 * connect-check requests into one posted run.
 */
#include "preferences/PreferencesHooks.h"

#include <QCoreApplication>
#include <QMutex>

#include "platform/MainQueue.h"

namespace {
QMutex g_mutex;
std::function<void()> g_check;
std::function<void()> g_terminate;
bool g_pending = false;
}  // namespace

void PreferencesHooks::SetConnectCheck(std::function<void()> check) {
  QMutexLocker lock(&g_mutex);
  g_check = std::move(check);
}

void PreferencesHooks::RunConnectCheck() {
  {
    QMutexLocker lock(&g_mutex);
    if (g_pending) return;
    g_pending = true;
  }
  MainQueue::post([] {
    std::function<void()> check;
    {
      QMutexLocker lock(&g_mutex);
      // Cleared before the check runs, so a request made during the check posts another run.
      // Calling the copy after unlocking lets the callback use these functions without deadlock.
      g_pending = false;
      check = g_check;
    }
    if (check) check();
  });
}

void PreferencesHooks::SetTerminate(std::function<void()> terminate) {
  QMutexLocker lock(&g_mutex);
  g_terminate = std::move(terminate);
}

void PreferencesHooks::Terminate() {
  std::function<void()> terminate;
  {
    QMutexLocker lock(&g_mutex);
    terminate = g_terminate;
  }
  if (terminate)
    terminate();
  else
    QCoreApplication::quit();
}
