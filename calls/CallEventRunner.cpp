#include "calls/CallEventRunner.h"

#include <QRandomGenerator>

#include "Translations/Translations.h"
#include "platform/AlertPresenter.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"

namespace CallEventRunner {

namespace {
bool isWebUrl(const QUrl &url) {
  return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
         url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}
}  // namespace

CallEventAction ActionFor(const QVariantMap &entry, const ConnectionPtr &connection) {
  CallEventAction action = CallEventEngine::ActionForEvent(entry, connection);
  if ((action.kind == CallEventAction::Kind::OpenURL || action.kind == CallEventAction::Kind::SilentWebRequest) &&
      !isWebUrl(action.url))
    return CallEventAction{};
  return action;
}

void Perform(const CallEventAction &action) {
  using Kind = CallEventAction::Kind;
  switch (action.kind) {
  case Kind::None:
    return;
  case Kind::OpenURL:
    Workspace::shared().openURL(action.url);
    return;
  case Kind::SilentWebRequest:
    HttpClient::shared().get(action.url);
    return;
  case Kind::MessageBox: {
    const QString text = action.text;
    MainQueue::post([text] {
      AlertPresenter::shared().runModal(
          AlertRequest{Translations::TranslatePhrase(QStringLiteral("Events")), text, QStringLiteral("OK"), {}, {}});
    });
    return;
  }
  case Kind::Notification: {
    UserNotification n;
    n.title = Translations::TranslatePhrase(QStringLiteral("Events"));
    n.informativeText = action.text;
    quint32 number = QRandomGenerator::global()->generate();
    if (number == 4294967295u) number = 0;
    n.identifier = QStringLiteral("QVEvent|%1").arg(number);
    if (NotificationCenter *center = NotificationCenter::shared()) center->deliverNotification(n);
    return;
  }
  case Kind::LaunchProgram: {
    Workspace &ws = Workspace::shared();
    const QString path = ws.fullPathForApplication(action.program);
    if (!path.isEmpty()) ws.launchApplication(path, action.arguments);
    return;
  }
  }
}

}  // namespace CallEventRunner
