#include "telephony/MenuRequest.h"

#include "Translations/Translations.h"
#include "telephony/RequestFailure.h"
#include "telephony/WindowRequest.h"

namespace MenuRequest {

PendingRequests::Key doNotDisturb() { return PendingRequests::Key::localDevice(QStringLiteral("Set Do Not Disturb")); }
PendingRequests::Key availability() { return PendingRequests::Key::localDevice(QStringLiteral("Set Availability")); }
PendingRequests::Key cancelForward() { return PendingRequests::Key::localDevice(QStringLiteral("Cancel Forward")); }

bool send(const PendingRequests::Key &key, const QString &failureTitle, const QString &action,
          const std::function<void(OutcomeHandler)> &send) {
  return PendingRequests::shared()->sendUnder(key, send, RequestFailure::TellIfNotDone(failureTitle, action));
}

QString onItsWay(const PendingRequests::Key &key) {
  return PendingRequests::shared()->isPending(key) ? WindowRequest::onItsWay(key.action) : QString();
}

namespace {
// The device's request, or NotSent with the reason when there is no device.
void toDevice(const DevicePtr &device, const std::function<void(const DevicePtr &, OutcomeHandler)> &ask,
              OutcomeHandler done) {
  if (device)
    ask(device, std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), RequestFailure::WhyNoLocalDevice());
}
}  // namespace

bool setDoNotDisturb(const DevicePtr &device, bool on) {
  return send(doNotDisturb(),
              Translations::TranslatePhrase(on ? QStringLiteral("Do not disturb was not set")
                                               : QStringLiteral("Do not disturb was not cancelled")),
              on ? QStringLiteral("Set Do Not Disturb") : QStringLiteral("Cancel Do Not Disturb"),
              [device, on](OutcomeHandler done) {
                toDevice(device, [on](const DevicePtr &d, OutcomeHandler h) { d->SetDND(on, std::move(h)); },
                         std::move(done));
              });
}

bool cancelForward(const DevicePtr &device, const QString &off) {
  return send(cancelForward(), Translations::TranslatePhrase(QStringLiteral("Forwarding was not cancelled")),
              QStringLiteral("Cancel Forward"), [device, off](OutcomeHandler done) {
                toDevice(device, [off](const DevicePtr &d, OutcomeHandler h) { d->SetForward(off, std::move(h)); },
                         std::move(done));
              });
}

bool setAvailability(const QString &name, const std::function<void(const QString &, OutcomeHandler)> &ask) {
  return send(availability(), Translations::TranslatePhrase(QStringLiteral("The availability was not set")),
              QStringLiteral("Set Availability"), [name, ask](OutcomeHandler done) { ask(name, std::move(done)); });
}

}  // namespace MenuRequest
