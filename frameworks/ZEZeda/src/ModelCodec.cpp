/*
 * Converts between packet elements and the model's entities. Going in, fieldsOf reduces an element
 * or map to its flat fields, with date names turned into date values, and the result is merged
 * into an entity; nested contacts, users and call parts are then read separately and attached.
 * Going out, toNode writes an entity's values as an element named after its class. The list
 * functions apply the single-entity readers to direct children of one name, in document order.
 */
#include "ZEZeda/ModelCodec.h"

#include <QSet>
#include <map>

namespace ModelCodec {

namespace {
// Called for every field of every entity: compared by length first.
template <class Name>
bool dateFieldName(const Name &name) {
  // Case matters. A new date name must be added under its own length, or it is not found:
  // StartDate has 9 characters and belongs to case 9.
  switch (name.size()) {
  case 5: return name == QLatin1StringView("Start");
  case 7: return name == QLatin1StringView("EndDate");
  case 8: return name == QLatin1StringView("SyncTime") || name == QLatin1StringView("SentDate");
  case 9: return name == QLatin1StringView("StartDate");
  case 11: return name == QLatin1StringView("CreatedDate");
  default: return false;
  }
}
}  // namespace

bool isDateField(const QString &name) { return dateFieldName(name); }

// Lets a caller test a name held as raw bytes without building a QString first.
bool isDateField(QLatin1StringView name) { return dateFieldName(name); }

// Empty text becomes a null date, still of date type. Text that neither format can read is kept as
// text, so the received value is not lost.
QVariant dateValue(const QString &text) {
  if (text.isEmpty()) return QVariant(QDateTime());
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
  // A date without a zone is UTC, as every date of the protocol.
  if (t.isValid() && t.timeSpec() == Qt::LocalTime) t.setTimeSpec(Qt::UTC);
  return t.isValid() ? QVariant(t) : QVariant(text);
}

QVariantMap fieldsOf(const QVariantMap &map) {
  QVariantMap out;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    // Nested maps are other objects, not fields; functions such as chatFrom attach them on their
    // own.
    if (it.value().typeId() == QMetaType::QVariantMap) continue;
    if (isDateField(it.key()))
      out.insert(it.key(), dateValue(it.value().toString()));
    else
      out.insert(it.key(), it.value());
  }
  return out;
}

// Gives the same fields as going through toMap() without building the maps of nested elements. For
// names A, C, B, C the first two are appended at the end, B is searched into place, and the second
// C is dropped as a repeat.
QVariantMap fieldsOf(const PacketNode &node) {
  std::map<QString, QVariant> out;
  // As in toMap(), the first element of a name decides, also when it is a
  // nested one (then the name is left out).
  QSet<QString> nested;
  // Points into node.children, which stays unchanged during the loop, so no name is copied.
  const QString *largest = nullptr;  // of the names so far
  for (const PacketNode &c : node.children) {
    // Entities list their fields in key order: such a name is new and goes
    // at the end.
    const bool beyond = !largest || *largest < c.name;
    // A name above the largest so far cannot have occurred, so both lookups are skipped. Nested
    // names must raise the largest too, or a later repeat of one would pass as new.
    if (beyond)
      largest = &c.name;
    else if (out.count(c.name) || nested.contains(c.name))
      continue;
    if (!c.children.isEmpty()) {
      nested.insert(c.name);
      continue;
    }
    QVariant v = isDateField(c.name) ? dateValue(c.text) : QVariant(c.text);
    // With the end as hint, an insertion in key order takes constant time instead of a search.
    if (beyond)
      out.emplace_hint(out.end(), c.name, std::move(v));
    else
      out.emplace(c.name, std::move(v));
  }
  return QVariantMap(std::move(out));
}

// Fills the given contact in place and returns it, so everyone who holds that pointer sees the new
// values. With a null pointer a new contact is made.
ContactPtr contactFrom(const QVariantMap &map, ContactPtr into) {
  if (!into) into = Contact::New();
  into->merge(fieldsOf(map));
  return into;
}

UserPtr userFrom(const QVariantMap &map, UserPtr into) {
  if (!into) into = User::New();
  into->merge(fieldsOf(map));
  return into;
}

ChatPtr chatFrom(const PacketNode &node) {
  auto chat = Chat::New();
  const QVariantMap map = node.toMap();
  chat->merge(fieldsOf(map));
  // fieldsOf left the two users out as nested maps. A missing element leaves the user unset, while
  // an empty one still gives a user object without fields.
  if (const PacketNode *u = node.child(QStringLiteral("SourceUser"))) chat->setSourceUser(userFrom(u->toMap()));
  if (const PacketNode *u = node.child(QStringLiteral("OtherUser"))) chat->setOtherUser(userFrom(u->toMap()));
  return chat;
}

MessagePtr messageFrom(const PacketNode &node) {
  auto m = Message::New();
  m->merge(fieldsOf(node.toMap()));
  return m;
}

CallHistoryObjectPtr callHistoryFrom(const PacketNode &node) {
  auto r = CallHistoryObject::New();
  r->merge(fieldsOf(node.toMap()));
  if (const PacketNode *c = node.child(QStringLiteral("CallerContact"))) r->setCallerContact(contactFrom(c->toMap()));
  if (const PacketNode *c = node.child(QStringLiteral("CalledContact"))) r->setCalledContact(contactFrom(c->toMap()));
  if (const PacketNode *list = node.child(QStringLiteral("CallConnections"))) {
    QList<CallConnectionItem> items;
    for (const PacketNode *n : list->childrenNamed(QStringLiteral("CallConnection"))) {
      CallConnectionItem item;
      item.Direction = n->childText(QStringLiteral("Direction"));
      item.ContactTel = n->childText(QStringLiteral("ContactTel"));
      // A missing or non-numeric duration becomes 0.
      item.DurationTotal = n->childText(QStringLiteral("DurationTotal")).toInt();
      if (const PacketNode *c = n->child(QStringLiteral("Contact"))) item.mContact = contactFrom(c->toMap());
      items.append(item);
    }
    // Reached only when the list element is there; an empty one sets an empty list.
    r->setCallConnections(items);
  }
  return r;
}

ContactList contactsIn(const PacketNode &node) {
  ContactList out;
  for (const PacketNode *n : node.childrenNamed(QStringLiteral("Contact"))) out.append(contactFrom(n->toMap()));
  return out;
}

QList<ChatPtr> chatsIn(const PacketNode &node) {
  QList<ChatPtr> out;
  for (const PacketNode *n : node.childrenNamed(QStringLiteral("Chat"))) out.append(chatFrom(*n));
  return out;
}

QList<MessagePtr> messagesIn(const PacketNode &node) {
  QList<MessagePtr> out;
  for (const PacketNode *n : node.childrenNamed(QStringLiteral("Message"))) out.append(messageFrom(*n));
  return out;
}

QList<CallHistoryObjectPtr> callHistoryIn(const PacketNode &node) {
  QList<CallHistoryObjectPtr> out;
  for (const PacketNode *n : node.childrenNamed(QStringLiteral("CallHistory"))) out.append(callHistoryFrom(*n));
  return out;
}

PacketNode toNode(const Entity &entity) {
  // A copy, so replacing nulls below does not touch the entity.
  QVariantMap values = entity.values();
  // Null values travel as empty elements.
  for (auto it = values.begin(); it != values.end(); ++it)
    if (it.value().isNull()) it.value() = QString();
  return PacketNode::fromMap(entity.ClassName(), values);
}

}  // namespace ModelCodec
