#pragma once
// Model objects to and from the elements of the session protocol: an entity
// travels as an element named after its class whose children are its
// property names (booleans "1"/"0", dates "yyyy-MM-ddTHH:mm:ssZ").
#include "ZEZeda/Model.h"
#include "ZEZeda/Packet.h"

namespace ModelCodec {

// Property names whose texts are dates.
bool isDateField(const QString &name);
bool isDateField(QLatin1StringView name);
// A date field's value: a UTC date, or the text when it is not one.
QVariant dateValue(const QString &text);
// The element's plain children as properties (dates converted); nested
// elements are left out.
QVariantMap fieldsOf(const QVariantMap &map);
// The same straight from the element: fieldsOf(node.toMap()) without the
// map in between.
QVariantMap fieldsOf(const PacketNode &node);

// Updates an existing object in place (or makes one when null); returns it.
// Fields absent from the map are left as they were.
ContactPtr contactFrom(const QVariantMap &map, ContactPtr into = {});
UserPtr userFrom(const QVariantMap &map, UserPtr into = {});
ChatPtr chatFrom(const PacketNode &node);        // SourceUser, OtherUser as User children
MessagePtr messageFrom(const PacketNode &node);
// CallerContact, CalledContact as Contact children; CallConnections with
// CallConnection children (Direction, ContactTel, Contact, DurationTotal).
CallHistoryObjectPtr callHistoryFrom(const PacketNode &node);

// Every child element of that name under node, converted.
ContactList contactsIn(const PacketNode &node);
QList<ChatPtr> chatsIn(const PacketNode &node);
QList<MessagePtr> messagesIn(const PacketNode &node);
QList<CallHistoryObjectPtr> callHistoryIn(const PacketNode &node);

// An object's properties as an element (for requests such as SaveContact).
PacketNode toNode(const Entity &entity);

}  // namespace ModelCodec
