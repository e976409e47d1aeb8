// A server on a thread of its own.
#include <QJsonObject>
#include <QSemaphore>
#include <QThread>

#include "telsim/TelSimServer.h"

namespace TelSim {

class TelSimThread::Runner : public QThread {
public:
  QJsonObject scenario;
  ListenOptions options;
  QSemaphore ready;
  TelSimServer *server = nullptr;
  bool ok = false;
  QString error;

protected:
  void run() override {
    TelSimServer s;
    server = &s;
    ok = s.loadScenario(scenario, &error) && s.listen(options, &error);
    ready.release();
    exec();
    server = nullptr;
  }
};

TelSimThread::TelSimThread(const QJsonObject &scenario, const ListenOptions &options) {
  auto *runner = new Runner;
  runner->scenario = scenario;
  runner->options = options;
  runner->setObjectName(QStringLiteral("telsim"));
  thread_.reset(runner);
  runner->start();
  runner->ready.acquire();
  server_ = runner->server;
  ok_ = runner->ok;
  error_ = runner->error;
}

TelSimThread::~TelSimThread() {
  thread_->quit();
  thread_->wait();
}

}  // namespace TelSim
