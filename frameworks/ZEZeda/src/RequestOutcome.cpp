#include "ZEZeda/RequestOutcome.h"

#include "ZEZeda/SessionLink.h"
#include "platform/MainQueue.h"

RequestOutcome RequestOutcome::fromAnswer(const PacketPtr &answer) {
  if (!answer) return noAnswer(RequestReasons::ConnectionLost);
  const PacketNode *result = answer->root().child(QStringLiteral("Result"));
  if (!result || result->text.trimmed() == QLatin1String("OK")) return done(answer);
  const QString why = answer->root().childText(QStringLiteral("Reason")).trimmed();
  return refused(why.isEmpty() ? RequestReasons::Refused : why, answer);
}

void RequestOutcome::notSentLater(std::function<void(const RequestOutcome &)> done, const QString &reason) {
  if (!done) return;
  GlobalQueue::post([done = std::move(done), reason] { done(notSent(reason)); });
}

QString SessionLink::submitRequest(Packet request, OutcomeHandler onOutcome) {
  // An answer-or-nothing link has no Overdue: its caller hears the final
  // outcome only.
  if (!onOutcome) return sendRequest(std::move(request));
  return sendRequest(std::move(request), [onOutcome = std::move(onOutcome)](const PacketPtr &answer) {
    onOutcome(RequestOutcome::fromAnswer(answer));
  });
}
