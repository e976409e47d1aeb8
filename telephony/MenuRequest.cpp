/*
 * Sends a menu's choice for the local device as a request held under one PendingRequests key. Each
 * setter picks its two alert titles, wraps the device or session call in a lambda and gives both
 * to send(), which takes the key, runs the lambda and passes its outcomes to the alert handler
 * from RequestFailure. While the key is taken a setter returns false and its lambda does not run.
 * onItsWay() reads the same key back.
 */
#include "telephony/MenuRequest.h"

#include "Translations/Translations.h"
#include "telephony/RequestFailure.h"
#include "telephony/WindowRequest.h"

namespace MenuRequest {

// The key's text is the same for switching on and off; the action given to send() is what tells
// the two apart in the alert.
PendingRequests::Key doNotDisturb() { return PendingRequests::Key::localDevice(QStringLiteral("Set Do Not Disturb")); }
PendingRequests::Key availability() { return PendingRequests::Key::localDevice(QStringLiteral("Set Availability")); }
PendingRequests::Key cancelForward() { return PendingRequests::Key::localDevice(QStringLiteral("Cancel Forward")); }

bool send(const PendingRequests::Key &key, const Titles &titles, const QString &action,
          const std::function<void(OutcomeHandler)> &send) {
  return PendingRequests::shared()->sendUnder(
      key, send, RequestFailure::TellIfNotDone(titles.notDone, action, {}, titles.unconfirmed));
}

QString onItsWay(const PendingRequests::Key &key) {
  return PendingRequests::shared()->isPending(key) ? WindowRequest::onItsWay(key.action) : QString();
}

namespace {
// The device's request, or NotSent with the reason when there is no device.
void toDevice(const DevicePtr &device, const std::function<void(const DevicePtr &, OutcomeHandler)> &ask,
              OutcomeHandler done) {
  // Even without a device an outcome has to come: send() has taken the key by now, and unanswered
  // it would stay taken until the session goes.
  if (device)
    ask(device, std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), RequestFailure::WhyNoLocalDevice());
}
}  // namespace

bool setDoNotDisturb(const DevicePtr &device, bool on) {
  const Titles titles = on ? Titles{Translations::TranslatePhrase(QStringLiteral("Do not disturb was not set")),
                                    Translations::TranslatePhrase(
                                        QStringLiteral("Do not disturb is not confirmed: it may have been set"))}
                           : Titles{Translations::TranslatePhrase(QStringLiteral("Do not disturb was not cancelled")),
                                    Translations::TranslatePhrase(
                                        QStringLiteral("Do not disturb is not confirmed: it may have been cancelled"))};
  return send(doNotDisturb(), titles,
              on ? QStringLiteral("Set Do Not Disturb") : QStringLiteral("Cancel Do Not Disturb"),
              [device, on](OutcomeHandler done) {
                toDevice(device, [on](const DevicePtr &d, OutcomeHandler h) { d->SetDND(on, std::move(h)); },
                         std::move(done));
              });
}

bool cancelForward(const DevicePtr &device, const QString &off) {
  const Titles titles{
      Translations::TranslatePhrase(QStringLiteral("Forwarding was not cancelled")),
      Translations::TranslatePhrase(QStringLiteral("Forwarding is not confirmed: it may have been cancelled"))};
  // cancelForward() without arguments is the key function above, not a recursive call.
  return send(cancelForward(), titles, QStringLiteral("Cancel Forward"), [device, off](OutcomeHandler done) {
    toDevice(
        device, [off](const DevicePtr &d, OutcomeHandler h) { d->SetForward(off, std::move(h)); }, std::move(done));
  });
}

bool setAvailability(const QString &name, const std::function<void(const QString &, OutcomeHandler)> &ask) {
  const Titles titles{
      Translations::TranslatePhrase(QStringLiteral("The availability was not set")),
      Translations::TranslatePhrase(QStringLiteral("The availability is not confirmed: it may have been set"))};
  // A second availability chosen while the first is on its way is refused, not queued.
  return send(availability(), titles, QStringLiteral("Set Availability"),
              [name, ask](OutcomeHandler done) { ask(name, std::move(done)); });
}

}  // namespace MenuRequest
