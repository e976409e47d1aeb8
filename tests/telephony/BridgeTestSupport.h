#pragma once
// Call legs and a scripted telephony for the bridge's tests.
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>

#include "ZEZeda/Model.h"
#include "platform/MainQueue.h"

namespace BridgeTest {

// The state circle of the tray image, away from the marks drawn over it.
inline QColor circleOf(const QImage &tray) { return tray.isNull() ? QColor() : tray.pixelColor(16, 14); }
inline bool isRed(const QColor &c) { return c.red() > 150 && c.green() < 120 && c.blue() < 120; }
inline bool isGreen(const QColor &c) { return c.green() > 120 && c.red() < 120 && c.blue() < 120; }
inline bool isGrey(const QColor &c) {
  return c.isValid() && c.alpha() > 0 && qAbs(c.red() - c.green()) < 30 && qAbs(c.green() - c.blue()) < 30;
}

struct LegValues {
  QString uniqueId = QStringLiteral("U1");
  int state = ConnectionRinging;
  QString direction = QStringLiteral("I");  // "" = no call record
  QString callId = QStringLiteral("C1");
  int external = 1;
  QString missed = QStringLiteral("0");
  QString callerTel = QStringLiteral("01632 960123");
  QString callerName = QStringLiteral("Alice Example");
  QString calledTel = QStringLiteral("201");
  QString calledName = QStringLiteral("Office 201");
  QString contactTel = QStringLiteral("01632-960123");
  int durationTotal = 42;
  int event = ConnectionEventChanged;
  QDateTime start;  // invalid: not reported
};

inline ConnectionPtr leg(const LegValues &s) {
  ConnectionPtr c = Connection::New();
  c->setID(QStringLiteral("conn-") + s.uniqueId);
  c->setUniqueID(s.uniqueId);
  c->setState(s.state);
  c->setEvent(s.event);
  c->setContactTel(s.contactTel);
  if (s.start.isValid()) c->setStart(s.start);
  if (!s.direction.isNull()) {
    ConnectionCallPtr call = ConnectionCall::New();
    call->setID(s.callId);
    call->setDirection(s.direction);
    call->setExternal(s.external);
    call->setMissed(s.missed);
    call->setDurationTotal(s.durationTotal);
    ContactPtr caller = Contact::New();
    caller->setDisplayTel(s.callerTel);
    caller->setDisplayName(s.callerName);
    ContactPtr called = Contact::New();
    called->setDisplayTel(s.calledTel);
    called->setDisplayName(s.calledName);
    call->setCallerContact(caller);
    call->setCalledContact(called);
    c->setmCall(call);
  }
  return c;
}

inline LegValues legValues(const QString &uid, int state, const QString &callId = QStringLiteral("C1")) {
  LegValues s;
  s.uniqueId = uid;
  s.state = state;
  s.callId = callId;
  return s;
}

// Runs fn on a thread of its own (as the session delivers) and waits.
inline void onWorker(std::function<void()> fn) {
  QThread *t = QThread::create(std::move(fn));
  t->start();
  while (!t->wait(10)) QCoreApplication::processEvents();
  delete t;
}

// Lets every call queued to the GUI thread so far run.
inline void drainMainQueue() {
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> done{false};
    MainQueue::post([&done] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

}  // namespace BridgeTest
