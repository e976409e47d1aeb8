// The log: kept in memory, echoed, streamed and waited on.
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "TelSimServerPrivate.h"

namespace TelSim {

namespace {
constexpr int kLogKeep = 20000;
}  // namespace

QString mapSummary(const QVariantMap &m) {
  QStringList parts;
  for (auto it = m.begin(); it != m.end(); ++it)
    if (it.value().typeId() != QMetaType::QVariantMap && it.value().typeId() != QMetaType::QVariantList)
      parts << Wire::kv(it.key(), Wire::text(it.value()));
  return parts.join(u' ');
}

void TelSimServer::setEchoToStderr(bool on) { d->echo = on; }

void TelSimServer::writeLog(const QString &line) {
  {
    QMutexLocker lock(&d->logMutex);
    d->logLines.append(line);
    if (d->logLines.size() > kLogKeep) d->logLines.remove(0, d->logLines.size() - kLogKeep);
  }
  d->logChanged.notify_all();
  if (d->echo) {
    const QByteArray bytes = ("telsim: " + line + '\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
  }
  for (ControlClient *cc : std::as_const(d->controlClients))
    if (cc->streamLog && cc->socket) cc->socket->write(("log " + line + '\n').toUtf8());
  emit logLine(line);
}

QStringList TelSimServer::log() const {
  QMutexLocker lock(&d->logMutex);
  // An array of the caller's own: one shared with the log would let the
  // server's next line move the entries the caller still reads, as the list
  // reads its share count without ordering.
  return QStringList(d->logLines.cbegin(), d->logLines.cend());
}

void TelSimServer::clearLog() {
  QMutexLocker lock(&d->logMutex);
  d->logLines.clear();
}

bool TelSimServer::waitForLog(const QRegularExpression &pattern, int timeoutMs) const {
  auto seen = [&] {
    QMutexLocker lock(&d->logMutex);
    for (const QString &l : std::as_const(d->logLines))
      if (pattern.match(l).hasMatch()) return true;
    return false;
  };
  if (seen()) return true;
  if (QThread::currentThread() == thread()) {
    QEventLoop loop;
    bool found = false;
    auto conn = connect(this, &TelSimServer::logLine, &loop, [&](const QString &l) {
      if (pattern.match(l).hasMatch()) {
        found = true;
        loop.quit();
      }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(conn);
    return found || seen();
  }
  QDeadlineTimer deadline(timeoutMs);
  QMutexLocker lock(&d->logMutex);
  qsizetype from = 0;
  for (;;) {
    for (qsizetype i = from; i < d->logLines.size(); ++i)
      if (pattern.match(d->logLines[i]).hasMatch()) return true;
    from = d->logLines.size();
    if (deadline.hasExpired()) return false;
    const qsizetype before = d->logLines.size();
    if (deadline.isForever())
      d->logChanged.wait(d->logMutex);
    else
      d->logChanged.wait_for(d->logMutex, std::chrono::milliseconds(deadline.remainingTime()));
    // The list was trimmed or cleared meanwhile: look at all of it again.
    if (d->logLines.size() <= before) from = 0;
  }
}

bool TelSimServer::waitForLog(const QString &substring, int timeoutMs) const {
  return waitForLog(QRegularExpression(QRegularExpression::escape(substring)), timeoutMs);
}

}  // namespace TelSim
