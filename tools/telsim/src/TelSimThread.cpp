// A server on a thread of its own.
#include <QCoreApplication>
#include <QJsonObject>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "platform/MainQueue.h"
#include "telsim/TelSimServer.h"

namespace TelSim {

class TelSimThread::Runner : public QThread {
public:
  QJsonObject scenario;
  ListenOptions options;
  TelSimServer *server = nullptr;
  bool ok = false;
  QString error;

  // A standard condition rather than Qt's semaphore: the thread checker
  // sees this hand-off, so what the new thread set up reads as set.
  void waitUntilReady() {
    std::unique_lock lock(mutex_);
    readyChanged_.wait(lock, [this] { return ready_; });
  }

protected:
  void run() override {
    TelSimServer s;
    server = &s;
    ok = s.loadScenario(scenario, &error) && s.listen(options, &error);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    readyChanged_.notify_all();
    exec();
  }

private:
  std::mutex mutex_;
  std::condition_variable readyChanged_;
  bool ready_ = false;
};

TelSimThread::TelSimThread(const QJsonObject &scenario, const ListenOptions &options) {
  auto *runner = new Runner;
  runner->scenario = scenario;
  runner->options = options;
  runner->setObjectName(QStringLiteral("telsim"));
  thread_.reset(runner);
  runner->start();
  runner->waitUntilReady();
  server_ = runner->server;
  ok_ = runner->ok;
  error_ = runner->error;
}

TelSimThread::~TelSimThread() {
  // Ended by a call on the server's own thread, so that what this thread
  // did to the server comes before the server's end there. Once the
  // application is gone (a program's static clean-up) Qt delivers no posted
  // call, and the loop is told to quit at once.
  QThread *thread = thread_.get();
  if (!QCoreApplication::instance() || !MainQueue::postTo(server_, [thread] { thread->quit(); })) thread->quit();
  thread->wait();
}

}  // namespace TelSim
