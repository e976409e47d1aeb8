#include "ZEZeda/Collections.h"

#include <QMutexLocker>
#include <utility>

#include "CollectionSupport.h"
#include "ZEZeda/ModelCodec.h"

using namespace CollectionSupport;

ConnectionCollection::ConnectionCollection(std::weak_ptr<SessionLink> link) : link_(std::move(link)) {
  hub()->attach(this);
}

ConnectionCollection::~ConnectionCollection() { hub()->detach(this); }

void ConnectionCollection::AddDelegate(ConnectionsMonitorDelegate *x) { delegates_.add(x); }
void ConnectionCollection::RemoveDelegate(ConnectionsMonitorDelegate *x) { delegates_.remove(x); }

EntityMap<Connection> ConnectionCollection::GetCopyOfEntities() const {
  QMutexLocker lock(&mutex_);
  // A map of the caller's own (calls are few): one shared with the
  // collection would let the session's next change write, in place, the
  // nodes the caller still reads, as the map reads its share count without
  // ordering once the caller has let its copy go.
  return EntityMap<Connection>(byUniqueId_.toStdMap());
}

ConnectionPtr ConnectionCollection::ConnectionWithID(const QString &id) const {
  QMutexLocker lock(&mutex_);
  for (const ConnectionPtr &c : byUniqueId_)
    if (c->ID() == id) return c;
  return nullptr;
}

ConnectionPtr ConnectionCollection::ConnectionWithUniqueID(const QString &uniqueId) const {
  QMutexLocker lock(&mutex_);
  return byUniqueId_.value(uniqueId);
}

namespace {
bool inProgress(int state) {
  switch (state) {
  case ConnectionConferenced:
  case ConnectionConnected:
  case ConnectionDialling:
  case ConnectionHeld:
  case ConnectionHeldForTransfer:
  case ConnectionRingBack: return true;
  default: return false;
  }
}

// A state in which the leg has been answered.
bool answeredState(int state) {
  return state == ConnectionConferenced || state == ConnectionConnected || state == ConnectionHeld ||
         state == ConnectionHeldForTransfer;
}

// An inbound leg that ends without ever having been answered is missed
// (for ends the server does not qualify itself).
void markMissedIfUnanswered(const ConnectionPtr &leg, bool answered) {
  ConnectionCallPtr call = leg->mCall();
  if (call && !answered && call->Direction().compare(QLatin1String("I"), Qt::CaseInsensitive) == 0)
    call->setMissed(QStringLiteral("1"));
}

// Every Connection element of the packet, at any depth, in document order.
void connectionsIn(const PacketNode &node, QList<const PacketNode *> &out) {
  for (const PacketNode &c : node.children) {
    if (c.name == QLatin1String("Connection"))
      out.append(&c);
    else
      connectionsIn(c, out);
  }
}

// The packet the leg keeps: the event's attributes, the leg's own fields as
// its children (its own Connection element when the packet lists several).
PacketPtr legPacket(const PacketPtr &packet, const QVariantMap &fields, const QString &key) {
  auto p = Packet::New();
  if (packet) {
    p->root().attributes = packet->root().attributes;
    QList<const PacketNode *> legs;
    connectionsIn(packet->root(), legs);
    for (const PacketNode *c : legs) {
      const QString id = c->childText(QStringLiteral("UniqueID"));
      if (id == key || (id.isEmpty() && c->childText(QStringLiteral("ID")) == key)) {
        p->root().children = c->children;
        return p;
      }
    }
  }
  p->root().children = PacketNode::fromMap(QStringLiteral("Packet"), fields).children;
  return p;
}
}  // namespace

bool ConnectionCollection::CallInProgress() const {
  QMutexLocker lock(&mutex_);
  for (const ConnectionPtr &c : byUniqueId_)
    if (inProgress(c->State())) return true;
  return false;
}

ConnectionPtr ConnectionCollection::apply(const PacketPtr &packet, const QVariantMap &fieldsIn, ConnectionPtr *replaced) {
  if (replaced) replaced->reset();
  QVariantMap fields = fieldsIn;
  if (fields.isEmpty() && packet) {
    if (const PacketNode *c = packet->FindElementByName(QStringLiteral("Connection"))) fields = c->toMap();
    else fields = packet->root().toMap();
  }
  QString key = fields.value(QStringLiteral("UniqueID")).toString();
  if (key.isEmpty()) key = idOf(fields);
  if (key.isEmpty()) return nullptr;

  QMutexLocker lock(&mutex_);
  if (const ConnectionPtr held = byUniqueId_.value(key)) {
    // A key handed out again (a server that restarted counts anew) names a
    // new call: the old one ends first, with its own values, so that what
    // follows its end never closes the new one, and the new one starts
    // afresh.
    Connection report;
    report.merge(ModelCodec::fieldsOf(fields));
    const QVariant reportCall = fields.value(QStringLiteral("Call"));
    if (reportCall.typeId() == QMetaType::QVariantMap) {
      ConnectionCallPtr call = ConnectionCall::New();
      call->merge(ModelCodec::fieldsOf(reportCall.toMap()));
      report.setmCall(call);
    }
    const bool wasAnswered = answered_.contains(key);
    if (IsAnotherLeg(*held, wasAnswered, report)) {
      held->setState(ConnectionCompleted);
      held->setEvent(ConnectionEventEnded);
      markMissedIfUnanswered(held, wasAnswered);
      byUniqueId_.remove(key);
      answered_.remove(key);
      if (replaced) *replaced = held;
    }
  }
  bool isNew = false;
  ConnectionPtr conn = upsert(byUniqueId_, key, link_, &isNew);
  conn->merge(ModelCodec::fieldsOf(fields));

  // Whether the server said if the call was missed: a call deflected or
  // picked up elsewhere ends unanswered here without being missed.
  bool missedGiven = false;
  const QVariant callValue = fields.value(QStringLiteral("Call"));
  if (callValue.typeId() == QMetaType::QVariantMap) {
    const QVariantMap callFields = callValue.toMap();
    const QString missed = callFields.value(QStringLiteral("Missed")).toString().trimmed();
    missedGiven = !missed.isEmpty() && missed != QLatin1String("(NIL)");
    ConnectionCallPtr call = conn->mCall();
    if (!call) {
      call = ConnectionCall::New();
      call->setLink(link_);
      conn->setmCall(call);
    }
    call->merge(ModelCodec::fieldsOf(callFields));
    for (const QString &side : {QStringLiteral("CallerContact"), QStringLiteral("CalledContact")}) {
      const QVariant v = callFields.value(side);
      if (v.typeId() != QMetaType::QVariantMap) continue;
      const bool caller = side == QLatin1String("CallerContact");
      ContactPtr existing = caller ? call->CallerContact() : call->CalledContact();
      ContactPtr c = ModelCodec::contactFrom(v.toMap(), existing);
      if (!existing) {
        c->setLink(link_);
        caller ? call->setCallerContact(c) : call->setCalledContact(c);
      }
    }
  }
  const QVariant contactValue = fields.value(QStringLiteral("Contact"));
  if (contactValue.typeId() == QMetaType::QVariantMap) {
    ContactPtr existing = conn->mContact();
    ContactPtr c = ModelCodec::contactFrom(contactValue.toMap(), existing);
    if (!existing) {
      c->setLink(link_);
      conn->setmContact(c);
    }
  }
  conn->setOriginalPacket(legPacket(packet, fields, key));

  if (answeredState(conn->State())) answered_.insert(key);
  if (resyncing_) seen_.insert(key);

  if (conn->Event() == ConnectionEventEnded) {
    // Marked here, before the session reports the end, so that every
    // receiver of the end already sees the call as missed.
    if (!missedGiven) markMissedIfUnanswered(conn, answered_.contains(key));
    byUniqueId_.remove(key);
    answered_.remove(key);
    seen_.remove(key);
  }
  return conn;
}

void ConnectionCollection::clear() {
  {
    QMutexLocker lock(&mutex_);
    byUniqueId_.clear();
    answered_.clear();
  }
  hub()->PostConnectionsCleared();
}

void ConnectionCollection::notify(const ConnectionPtr &connection) {
  delegates_.forEach([&](ConnectionsMonitorDelegate *x) { x->ConnectionChanged(connection); });
}

void ConnectionCollection::beginResync() {
  QMutexLocker lock(&mutex_);
  resyncing_ = true;
  seen_.clear();
}

QList<ConnectionPtr> ConnectionCollection::endResync() {
  QMutexLocker lock(&mutex_);
  QList<ConnectionPtr> dropped;
  sweep(byUniqueId_, seen_, resyncing_, [&](const QString &key, const ConnectionPtr &c) {
    // Gone from the server: the call is over, whatever state it was last
    // reported in, so that its end is seen as an end (and its call events fire).
    c->setState(ConnectionCompleted);
    c->setEvent(ConnectionEventEnded);
    markMissedIfUnanswered(c, answered_.contains(key));
    answered_.remove(key);
    dropped.append(c);
  });
  return dropped;
}
