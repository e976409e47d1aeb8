#pragma once
// A request asked from a menu item (the menu bar, the tray's menu, the
// presence window's forward menu), which has no window to say what became
// of it. It is sent unless its target and action is on its way already,
// from whichever menu: the items of that key are greyed meanwhile (they
// look at onItsWay() and redraw on PendingRequests::changed). A late answer
// is told by an alert that names the action, which the final answer takes
// down; a failure is then told with its reason. GUI thread.
#include <QString>
#include <functional>

#include "ZEZeda/Model.h"
#include "ZEZeda/RequestOutcome.h"
#include "telephony/PendingRequests.h"

namespace MenuRequest {

// The local device's settings a menu changes, one request at a time each:
// setting and cancelling do not disturb are one key, as are availabilities.
PendingRequests::Key doNotDisturb();
PendingRequests::Key availability();
PendingRequests::Key cancelForward();

// The alerts' titles of one request (translated): it was not done; the
// connection went after it was sent, so it may have been done.
struct Titles {
  QString notDone;
  QString unconfirmed;
};

// False, and nothing sent, while key is on its way. action names the
// request (a phrase-table key) in the alert while it is late.
bool send(const PendingRequests::Key &key, const Titles &titles, const QString &action,
          const std::function<void(OutcomeHandler)> &send);

// What a greyed item says on hover ("" when key is not on its way).
QString onItsWay(const PendingRequests::Key &key);

// The menus' requests of the local device (device null: not sent, and told
// why). off: the forward destination that cancels forwarding.
bool setDoNotDisturb(const DevicePtr &device, bool on);
bool cancelForward(const DevicePtr &device, const QString &off);
// send asks the session for the availability.
bool setAvailability(const QString &name, const std::function<void(const QString &, OutcomeHandler)> &send);

}  // namespace MenuRequest
