#include "SessionPackets.h"

#include "RequestRouter.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/ModelCodec.h"

namespace {

constexpr qsizetype kMaxNoted = 64;

// A device state as the server writes it is never negative; none is fine.
bool negativeState(const QString &text) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  return ok && v < 0;
}

BackgroundHandler *hub() { return BackgroundHandler::SharedHandler(); }

// Contacts keep a link to the session so that their own operations
// (Delete) reach the server.
ContactList contactsIn(const PacketNode &parent, const std::weak_ptr<SessionLink> &link) {
  ContactList out = ModelCodec::contactsIn(parent);
  for (const ContactPtr &c : out) {
    c->setLink(link);
    if (c->TYPE().isEmpty()) c->setTYPE(ContactSources::SharedAddressBook);
  }
  return out;
}

}  // namespace

SessionPackets::SessionPackets(Session::Private *p, RequestRouter *requests, Connection *connection)
    : p_(p), requests_(requests), connection_(connection) {}

bool SessionPackets::closed() const { return connection_->closed(); }
bool SessionPackets::loggedIn() const { return connection_->loggedIn(); }
void SessionPackets::log(const QString &text, bool userLog) { connection_->log(text, userLog); }

void SessionPackets::noteDropped(const QString &kind, const QString &text) {
  if (noted_.contains(kind) || noted_.size() >= kMaxNoted) return;
  noted_.insert(kind);
  log(text + QStringLiteral(" (dropped; said once)"), false);
}

bool SessionPackets::isLocalShortName(const QString &shortName) const {
  QMutexLocker lock(&p_->state->mutex);
  return !shortName.isEmpty() && shortName == p_->state->extension;
}

bool SessionPackets::isLocalDevice(const DevicePtr &device) const {
  return device && isLocalShortName(device->ShortName()) && p_->devices->DeviceWithShortname(device->ShortName()) == device;
}

// ---- the snapshot ------------------------------------------------------------

void SessionPackets::beginSnapshot() {
  inSnapshot_ = true;
  // What a snapshot can drop was there before it: with empty collections
  // (the first login) there is nothing to look for afterwards.
  hadDevicesAtLogin_ = p_->devices->count() > 0;
  hadUsersAtLogin_ = !p_->users->GetCopyOfEntities().isEmpty();
  p_->devices->setPhase(false);
  p_->devices->beginResync();
  p_->users->beginResync();
  p_->connections->beginResync();
}

void SessionPackets::abandonSnapshot() { inSnapshot_ = false; }

// ---- answers, the address book and the consult cache ----------------------------

bool SessionPackets::routeAnswer(const PacketPtr &packet) {
  const RequestRouter::Answered answered = requests_->route(packet);
  if (!answered.ours) return false;
  if ((answered.type == QLatin1String("SaveContact") || answered.type == QLatin1String("DeleteContact")) &&
      packet->root().childText(QStringLiteral("Result")) == QLatin1String("OK"))
    addressBookChanged(true);
  return answered.delivered;  // nobody waits: deliver by its type
}

// Whoever holds names looked up in the shared address book looks them up
// again: one announcement per change.
void SessionPackets::addressBookChanged(bool byOwnRequest) {
  addressBookEchoDue_ = byOwnRequest;
  if (!closed()) hub()->ContactSearchRequest();
}

void SessionPackets::routeUnclaimedAnswer(const PacketPtr &packet) {
  // The collections wait for the answers to their own requests; an address
  // book answer nobody waited for still goes to the contact collection,
  // which drops what it did not ask for.
  if (packet->Type() == QLatin1String("ContactSearchResult"))
    p_->contacts->deliverSharedAddressBook(packet->RequestId(), contactsIn(packet->root(), p_->link));
}

void SessionPackets::recordConsult(const QString &heldId, const QString &consultId) {
  QMutexLocker lock(&p_->state->mutex);
  p_->state->consultCache.insert(heldId, consultId);
  p_->state->consultCache.insert(consultId, heldId);
}

void SessionPackets::forgetConsult(const QString &connectionId) {
  if (connectionId.isEmpty()) return;
  QMutexLocker lock(&p_->state->mutex);
  QVariantMap &cache = p_->state->consultCache;
  const QString other = cache.take(connectionId).toString();
  if (!other.isEmpty() && cache.value(other).toString() == connectionId) cache.remove(other);
}

// ---- server packets ----------------------------------------------------------

bool SessionPackets::handleScanned(const PacketScan &scan) {
  // As handlePacket would: only once logged in, and not for answers.
  if (!loggedIn() || !scan.attribute(0, QLatin1StringView("RequestId")).isEmpty()) return false;
  const QString type = scan.attribute(0, QLatin1StringView("Type"));
  if (type == QLatin1String("DeviceList")) {
    QString ext;
    {
      QMutexLocker lock(&p_->state->mutex);
      ext = p_->state->extension;
    }
    // The changed devices of the list are reported together.
    QList<DevicePtr> changed;
    bool local = false;
    // A device with a negative state is left out (and said once, after the
    // collection's lock is let go).
    QStringList negative;
    p_->devices->applyList(scan, 0, ext, &changed, &local, [this, &scan, &negative](qsizetype element) {
      const qsizetype state = scan.child(element, QLatin1StringView("State"));
      if (state < 0 || !negativeState(scan.leafText(state))) return false;
      negative << scan.leafText(state);
      return true;
    });
    for (const QString &state : std::as_const(negative)) noteNegativeState(state);
    if (!closed()) hub()->PostDevicesChanged(changed, local);
    return true;
  }
  if (type == QLatin1String("UserList")) {
    QList<UserPtr> changed;
    p_->users->applyList(scan, 0, &changed);
    if (!closed()) hub()->PostUsersChanged(changed);
    return true;
  }
  if (type == QLatin1String("DeviceEvent") || type == QLatin1String("UserEvent")) {
    const bool isDevice = type == QLatin1String("DeviceEvent");
    const qsizetype element = scan.child(0, isDevice ? QLatin1StringView("Device") : QLatin1StringView("User"));
    if (element < 0) return true;
    bool changed = false;
    if (isDevice) {
      const qsizetype state = scan.child(element, QLatin1StringView("State"));
      if (state >= 0 && negativeState(scan.leafText(state))) {
        noteNegativeState(scan.leafText(state));
        return true;
      }
      DevicePtr device = p_->devices->apply(scan, element, &changed);  // none without an ID
      if (device && !closed()) hub()->PostDeviceChanged(device, isLocalDevice(device));
    } else {
      const qsizetype id = scan.child(element, QLatin1StringView("ID"));
      if (id >= 0 && !p_->users->UserWithID(scan.leafText(id))) {
        noteUnknownUser(scan.leafText(id));
        return true;
      }
      UserPtr user = p_->users->apply(scan, element, &changed);
      if (user && !closed()) hub()->PostUserChanged(user);
    }
    return true;
  }
  return false;
}

void SessionPackets::handlePacket(const PacketPtr &packet) {
  const QString type = packet->Type();
  const bool addressBookEchoDue = std::exchange(addressBookEchoDue_, false);
  if (!packet->RequestId().isEmpty() && routeAnswer(packet)) return;

  const PacketNode &root = packet->root();
  if (type == QLatin1String("DeviceEvent")) {
    if (const PacketNode *n = root.child(QStringLiteral("Device"))) applyDevice(*n, false);
  } else if (type == QLatin1String("UserEvent")) {
    if (const PacketNode *n = root.child(QStringLiteral("User"))) applyUser(*n, false);
  } else if (type == QLatin1String("ConnectionEvent")) {
    if (const PacketNode *n = root.child(QStringLiteral("Connection"))) applyConnection(*packet, *n, false);
  } else if (type == QLatin1String("DeviceList")) {
    handleDeviceList(*packet);
  } else if (type == QLatin1String("UserList")) {
    handleUserList(*packet);
  } else if (type == QLatin1String("ConnectionList")) {
    handleConnectionList(*packet);
  } else if (type == QLatin1String("SyncComplete")) {
    handleSyncComplete();
  } else if (type == QLatin1String("ChatEvent")) {
    handleChat(*packet, false);
  } else if (type == QLatin1String("AlertEvent")) {
    handleChat(*packet, true);
  } else if (type == QLatin1String("MessageEvent")) {
    handleMessage(*packet);
  } else if (type == QLatin1String("CallHistoryEvent")) {
    handleCallHistory(*packet);
  } else if (type == QLatin1String("ContactsEvent")) {
    const QString action = root.childText(QStringLiteral("Action"));
    if (!closed() && p_->contacts) p_->contacts->notifyContactsChanged(action == QLatin1String("Clear"));
    if (!(addressBookEchoDue && action == QLatin1String("Update"))) addressBookChanged(false);
  } else if (!packet->RequestId().isEmpty()) {
    routeUnclaimedAnswer(packet);
  } else {
    const QString shown = GeneralHelpers::PrintableForLog(type.left(64));
    noteDropped(QStringLiteral("type ") + shown, QStringLiteral("A packet of the unknown type \"%1\"").arg(shown));
  }
}


void SessionPackets::handleDeviceList(const Packet &packet) {
  // The changed devices of the list are reported together.
  static const QString device = QStringLiteral("Device");
  QList<DevicePtr> changedDevices;
  changedDevices.reserve(packet.root().children.size());
  bool local = false;
  for (const PacketNode &n : packet.root().children) {
    if (n.name != device) continue;
    if (const QString state = n.childText(QStringLiteral("State")); negativeState(state)) {
      noteNegativeState(state);
      continue;
    }
    bool changed = false;
    DevicePtr d = p_->devices->apply(n, &changed);  // none without an ID
    if (!d || !changed) continue;
    local = local || isLocalShortName(d->ShortName());
    changedDevices.append(std::move(d));
  }
  if (closed()) return;
  hub()->PostDevicesChanged(changedDevices, local);
}

void SessionPackets::handleUserList(const Packet &packet) {
  static const QString user = QStringLiteral("User");
  QList<UserPtr> changedUsers;
  changedUsers.reserve(packet.root().children.size());
  for (const PacketNode &n : packet.root().children) {
    if (n.name != user) continue;
    bool changed = false;
    UserPtr u = p_->users->apply(n, &changed);
    if (u && changed) changedUsers.append(std::move(u));
  }
  if (closed()) return;
  hub()->PostUsersChanged(changedUsers);
}

void SessionPackets::handleConnectionList(const Packet &packet) {
  for (const PacketNode *n : packet.root().childrenNamed(QStringLiteral("Connection"))) {
    applyConnection(packet, *n, true);
    if (closed() || !loggedIn()) return;
  }
}

void SessionPackets::applyDevice(const PacketNode &node, bool onlyWhenChanged) {
  const QString state = node.childText(QStringLiteral("State"));
  if (negativeState(state)) {
    noteNegativeState(state);
    return;
  }
  bool changed = false;
  DevicePtr device = p_->devices->apply(node, &changed);  // none without an ID
  if (!device || (onlyWhenChanged && !changed) || closed()) return;
  hub()->PostDeviceChanged(device, isLocalDevice(device));
}

void SessionPackets::noteNegativeState(const QString &state) {
  noteDropped(QStringLiteral("negative state"), QStringLiteral("A device with the negative state %1")
                                                    .arg(GeneralHelpers::PrintableForLog(state.left(32))));
}

void SessionPackets::noteUnknownUser(const QString &id) {
  noteDropped(QStringLiteral("unknown user"),
              QStringLiteral("An event of the user %1, whom the directory does not hold")
                  .arg(GeneralHelpers::PrintableForLog(id.left(64))));
}

void SessionPackets::applyUser(const PacketNode &node, bool onlyWhenChanged) {
  // The directory's users come with the snapshot; an event cannot add one.
  if (!onlyWhenChanged) {
    const QString id = node.childText(QStringLiteral("ID"));
    if (!id.isEmpty() && !p_->users->UserWithID(id)) {
      noteUnknownUser(id);
      return;
    }
  }
  bool changed = false;
  UserPtr user = p_->users->apply(node, &changed);
  if (!user || (onlyWhenChanged && !changed) || closed()) return;
  hub()->PostUserChanged(user);
}

void SessionPackets::applyConnection(const Packet &packet, const PacketNode &node, bool onlyWhenChanged) {
  const QVariantMap fields = node.toMap();
  QString uniqueId = fields.value(QStringLiteral("UniqueID")).toString();
  if (uniqueId.isEmpty()) uniqueId = fields.value(QStringLiteral("ID")).toString();
  if (uniqueId.isEmpty()) return;
  // The server tells the legs of the logged-in extension only.
  const QString device = fields.value(QStringLiteral("Device")).toString();
  if (!device.isEmpty() && !isLocalShortName(device)) {
    noteDropped(QStringLiteral("leg of another device"),
                QStringLiteral("A call leg of the device %1, not of this extension").arg(GeneralHelpers::PrintableForLog(device.left(64))));
    return;
  }
  // The leg keeps a packet of its own (the call values are read from it by
  // path), also when it came in a list with others.
  auto own = Packet::New();
  own->root().attributes = packet.root().attributes;
  own->root().children = {node};

  const ConnectionPtr before = p_->connections->ConnectionWithUniqueID(uniqueId);
  const QVariantMap beforeValues = before ? before->values() : QVariantMap();
  ConnectionPtr replaced;
  ConnectionPtr connection = p_->connections->apply(own, fields, &replaced);
  if (!connection) return;
  if (replaced) {
    // The old call's end is told before the new call under its key.
    forgetConsult(replaced->ID());
    if (!closed()) hub()->PostConnectionChanged(replaced);
  }
  if (onlyWhenChanged && before == connection && beforeValues == connection->values()) return;
  if (connection->Event() == ConnectionEventEnded) forgetConsult(connection->ID());
  if (closed()) return;
  hub()->PostConnectionChanged(connection);
}

void SessionPackets::handleSyncComplete() {
  if (!inSnapshot_) return;
  inSnapshot_ = false;

  // What the new snapshot no longer holds is gone: no stale presence. A
  // dropped device is reported once more, as missing, so that views holding
  // it let it go.
  const EntityMap<Device> devicesBefore = hadDevicesAtLogin_ ? p_->devices->GetCopyOfEntities() : EntityMap<Device>();
  const QStringList droppedDevices = p_->devices->endResync();
  const EntityMap<User> usersBefore = hadUsersAtLogin_ ? p_->users->GetCopyOfEntities() : EntityMap<User>();
  const QStringList droppedUsers = p_->users->endResync();
  const QList<ConnectionPtr> endedLegs = p_->connections->endResync();
  p_->devices->setPhase(true);
  const bool reconnected = everSynced_;
  everSynced_ = true;

  for (const QString &id : droppedDevices) {
    const DevicePtr device = devicesBefore.value(id);
    if (!device || closed()) continue;
    device->setState(DeviceStateMissing);
    hub()->PostDeviceChanged(device, isLocalShortName(device->ShortName()));
  }
  for (const QString &id : droppedUsers) {
    const UserPtr user = usersBefore.value(id);
    if (user && !closed()) hub()->PostUserChanged(user);
  }
  for (const ConnectionPtr &leg : endedLegs) {
    forgetConsult(leg->ID());
    if (!closed()) hub()->PostConnectionChanged(leg);
  }
  if (closed() || !loggedIn()) return;

  // The local device is told again now that the load is complete, so that
  // what was drawn while loading is redrawn with the real state.
  QString ext;
  {
    QMutexLocker lock(&p_->state->mutex);
    ext = p_->state->extension;
  }
  if (DevicePtr local = p_->devices->DeviceWithShortname(ext)) hub()->PostDeviceChanged(local, true);
  if (reconnected && !closed()) {
    hub()->PostRefreshCallHistory();
    hub()->PostChatReceived(QStringLiteral("*"));
  }
  if (closed() || !loggedIn()) return;
  connection_->syncComplete();
}

void SessionPackets::handleChat(const Packet &packet, bool alert) {
  const PacketNode *n = packet.root().child(QStringLiteral("Chat"));
  if (!n) return;
  ChatPtr chat = ModelCodec::chatFrom(*n);
  chat->setLink(p_->link);
  if (alert)
    p_->chats->applyAlert(chat);
  else
    p_->chats->applyChat(chat);
  if (closed()) return;
  QString thread = chat->ThreadChatID();
  if (thread.isEmpty()) thread = chat->ID();
  if (alert)
    hub()->PostAlertReceived(thread);
  else
    hub()->PostChatReceived(thread);
}

void SessionPackets::handleMessage(const Packet &packet) {
  const PacketNode *n = packet.root().child(QStringLiteral("Message"));
  if (!n) return;
  MessagePtr message = ModelCodec::messageFrom(*n);
  message->setLink(p_->link);
  if (!closed()) hub()->PostMessageReceived(message);
}

void SessionPackets::handleCallHistory(const Packet &packet) {
  const PacketNode *n = packet.root().child(QStringLiteral("CallHistory"));
  if (!n) return;
  CallHistoryObjectPtr record = ModelCodec::callHistoryFrom(*n);
  record->setLink(p_->link);
  if (!closed()) hub()->PostCallHistoryObjectUpdate(record);
}
