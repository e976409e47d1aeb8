/*
 * Puts a URL check in front of the call-event engine and brings its message boxes to the main
 * queue.
 */
#include "calls/CallEventRunner.h"


#include "platform/AlertPresenter.h"
#include "platform/MainQueue.h"

namespace CallEventRunner {

namespace {
bool isWebUrl(const QUrl &url) {
  return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
         url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}
}  // namespace

// The check follows the engine's work, so it judges the finished URL; other kinds of action pass
// unchanged.
CallEventAction ActionFor(const QVariantMap &entry, const ConnectionPtr &connection) {
  CallEventAction action = CallEventEngine::ActionForEvent(entry, connection);
  if ((action.kind == CallEventAction::Kind::OpenURL || action.kind == CallEventAction::Kind::SilentWebRequest) &&
      !isWebUrl(action.url))
    return CallEventAction{};
  return action;
}

void Perform(const CallEventAction &action) {
  CallEventEngine::Perform(action, [](const QString &title, const QString &text) {
    // Title and text are captured by value because the posted task may run after this callback has
    // returned.
    MainQueue::post([title, text] {
      AlertPresenter::shared().runModal(AlertRequest{title, text, QStringLiteral("OK"), {}, {}});
    });
  });
}

}  // namespace CallEventRunner
