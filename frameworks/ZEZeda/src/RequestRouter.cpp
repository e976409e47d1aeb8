/*
 * Keeps requests from submission until they are answered, given up or forgotten. submit() refuses,
 * writes or holds a request; releaseHeld() later writes the held ones, and route() matches an
 * answer to its request by id. One timer serves both tables: it drops held requests past their
 * deadline but only marks written ones overdue, so a late answer still finds them. Tables and
 * overdue counts are updated before the slots are fired, because what a slot runs may call back
 * into the router.
 */
#include "RequestRouter.h"

#include <QStringList>
#include <QTimer>
#include <QtGlobal>

#include "ZEZeda/EnvironmentMs.h"

int RequestRouter::timeoutMs() { return envMs("ORVALLE_REQUEST_TIMEOUT_MS", 15000, 1); }

bool RequestRouter::isLookUp(const QString &type) {
  static const QStringList lookUps{
      QStringLiteral("ContactSearch"),     QStringLiteral("CallHistoryPage"),    QStringLiteral("CallHistoryDetail"),
      QStringLiteral("GetChatThread"),     QStringLiteral("GetLastChats"),       QStringLiteral("GetMessages"),
      QStringLiteral("GetMessageHistory"), QStringLiteral("ConfirmDestination"), QStringLiteral("Ping"),
  };
  return lookUps.contains(type);
}

RequestRouter::RequestRouter(Writer write, Logger log, QObject *parent)
    : QObject(parent), write_(std::move(write)), log_(std::move(log)) {
  tick_ = new QTimer(this);
  // A quarter of the timeout, kept within 10 to 1000 ms: 15000 gives 3750, cut to 1000; 200 gives
  // 50.
  tick_->setInterval(qBound(10, timeoutMs() / 4, 1000));
  connect(tick_, &QTimer::timeout, this, &RequestRouter::onTick);
}

RequestRouter::~RequestRouter() { failAll(SessionReason::ofKind(SessionReason::Kind::SessionEnded)); }

void RequestRouter::expireHeld(const AnswerSlotPtr &slot) {
  slot->fire(RequestOutcome::notSent(SessionReason::Kind::NotLoggedIn));
}

void RequestRouter::submit(Packet request, const AnswerSlotPtr &slot, Accepting accepting, const SessionReason &whyNot) {
  if (accepting == Accepting::No) {
    slot->fire(whyNot.isEmpty() ? RequestOutcome::notSent(SessionReason::Kind::NotLoggedIn) : RequestOutcome::notSent(whyNot));
    return;
  }
  // The time starts here, so waiting in held_ uses up the same deadline as waiting for the answer.
  const QDeadlineTimer deadline(timeoutMs());
  if (accepting == Accepting::Now) {
    writeNow(std::move(request), slot, deadline);
  } else {
    held_.append({std::move(request), slot, deadline});
    if (!tick_->isActive()) tick_->start();
  }
}

void RequestRouter::releaseHeld() {
  // Emptied first, so a request held during the loop lands in the new list and not in the one
  // being walked.
  const QList<Held> held = std::exchange(held_, {});
  for (const Held &h : held) {
    if (h.deadline.hasExpired())
      expireHeld(h.slot);
    else
      writeNow(h.request, h.slot, h.deadline);
  }
}

void RequestRouter::writeNow(Packet request, const AnswerSlotPtr &slot, QDeadlineTimer deadline) {
  const QString id = request.RequestId();
  const QString type = request.Type();
  SessionReason whyNot;
  // A failed write leaves nothing in written_, so neither the tick nor failAll() reports this
  // request again.
  if (!write_(request, &whyNot)) {
    slot->fire(whyNot.isEmpty() ? RequestOutcome::notSent(SessionReason::Kind::NotLoggedIn) : RequestOutcome::notSent(whyNot));
    return;
  }
  // Kept also without a callback: the request type tells where an answer
  // nobody waits for belongs.
  written_.insert(id, {slot, deadline, type, false, ++writtenCount_, isLookUp(type)});
  if (!tick_->isActive()) tick_->start();
}

RequestRouter::Answered RequestRouter::route(const PacketPtr &answer) {
  auto it = written_.find(answer->RequestId());
  if (it == written_.end()) return {};
  const Written w = *it;
  written_.erase(it);
  if (w.overdue) {
    settleOverdue(w);
    log_(QStringLiteral("A %1 request was answered late").arg(w.type));
  }
  stopTickWhenIdle();
  Answered out{true, w.slot->wantsAnswer(), w.type};
  w.slot->fire(RequestOutcome::fromAnswer(answer));
  return out;
}

// Drops the request without firing its slot; an answer arriving later is then unknown to route().
void RequestRouter::forget(const QString &requestId) {
  auto it = written_.find(requestId);
  if (it == written_.end()) return;
  if (it->overdue) settleOverdue(*it);
  written_.erase(it);
  stopTickWhenIdle();
}

// Written requests may have reached the other side, so they hear noAnswer whatever whyNotSent
// says; held ones never left and get whyNotSent. Overdue requests are still in written_, so their
// slots are fired again here.
void RequestRouter::failAll(const SessionReason &whyNotSent) {
  QList<AnswerSlotPtr> written;
  for (const Written &w : std::as_const(written_)) written.append(w.slot);
  const QList<Held> held = std::exchange(held_, {});
  written_.clear();
  overdue_ = 0;
  overdueLookUps_ = 0;
  tick_->stop();
  for (const AnswerSlotPtr &slot : written) slot->fire(RequestOutcome::noAnswer(SessionReason::Kind::ConnectionLost));
  for (const Held &h : held) h.slot->fire(RequestOutcome::notSent(whyNotSent));
}

void RequestRouter::onTick() {
  QList<AnswerSlotPtr> late;
  for (auto it = written_.begin(); it != written_.end(); ++it) {
    if (it->overdue || !it->deadline.hasExpired()) continue;
    if (it->slot->wantsAnswer())
      log_(QStringLiteral("No answer to a %1 request within %2 ms; still awaited").arg(it->type).arg(timeoutMs()));
    it->overdue = true;
    ++overdue_;
    if (it->lookUp) ++overdueLookUps_;
    late.append(it->slot);
  }
  // Runs after the marking, so a request that has just become overdue can be in both lists; its
  // slot then hears overdue first and noAnswer second.
  const QList<AnswerSlotPtr> givenUp = dropOverdueBeyondCap();
  QList<AnswerSlotPtr> unsent;
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->deadline.hasExpired()) {
      unsent.append(it->slot);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  stopTickWhenIdle();
  for (const AnswerSlotPtr &slot : late) slot->fire(RequestOutcome::overdue(RequestReasons::NotConfirmed));
  for (const AnswerSlotPtr &slot : givenUp) slot->fire(RequestOutcome::noAnswer(SessionReason::Kind::NoAnswerInTime));
  for (const AnswerSlotPtr &slot : unsent) expireHeld(slot);
}

void RequestRouter::settleOverdue(const Written &w) {
  --overdue_;
  if (w.lookUp) --overdueLookUps_;
}

QList<AnswerSlotPtr> RequestRouter::dropOverdueBeyondCap() {
  QList<AnswerSlotPtr> givenUp;
  // Look-ups and other requests are capped separately, so unanswered look-ups can't push out the
  // rest: with 5 overdue, 3 of them look-ups, the passes count 3 and 2.
  for (const bool lookUps : {true, false}) {
    const auto count = [&] { return lookUps ? overdueLookUps_ : overdue_ - overdueLookUps_; };
    while (count() > kMaxOverdue) {
      auto oldest = written_.end();
      for (auto it = written_.begin(); it != written_.end(); ++it)
        if (it->overdue && it->lookUp == lookUps && (oldest == written_.end() || it->order < oldest->order))
          oldest = it;
      // Stops the loop when no entry matches, as end() must not be dereferenced.
      if (oldest == written_.end()) break;
      log_(QStringLiteral("A %1 request is given up: more than %2 answers are overdue")
               .arg(oldest->type)
               .arg(kMaxOverdue));
      givenUp.append(oldest->slot);
      settleOverdue(*oldest);
      written_.erase(oldest);
    }
  }
  return givenUp;
}

// Equal sizes mean every written request is overdue. That holds only if settleOverdue() goes with
// each single erase of an overdue entry, both before this call.
void RequestRouter::stopTickWhenIdle() {
  // Overdue requests need no tick: only their answer or the connection's
  // end settles them.
  if (written_.size() == overdue_ && held_.isEmpty()) tick_->stop();
}
