#pragma once
// A message of the telephony server's XML protocol (and of the browser
// bridge's): a <Packet> element with attributes and a tree of child
// elements. Parsing never resolves entities declared in a DTD and never
// touches the network; a document with a DTD is refused.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

class Packet;
using PacketPtr = std::shared_ptr<Packet>;

struct PacketNode {
  QString name;
  QString text;
  QList<QPair<QString, QString>> attributes;
  QList<PacketNode> children;

  const PacketNode *child(const QString &childName) const;  // first of that name
  PacketNode *child(const QString &childName);
  QList<const PacketNode *> childrenNamed(const QString &childName) const;
  QString childText(const QString &childName) const;         // "" when absent
  QString attribute(const QString &attrName) const;
  void setAttribute(const QString &attrName, const QString &value);
  PacketNode &add(const QString &childName, const QString &value = {});
  // Children with no children of their own as name → text; nested children
  // become nested maps (used to fill entities).
  QVariantMap toMap() const;
  static PacketNode fromMap(const QString &name, const QVariantMap &map);
};

class Packet {
public:
  Packet();                               // an empty <Packet>
  explicit Packet(const QString &rootName);  // initWithName:
  static PacketPtr New(const QString &rootName = QStringLiteral("Packet"));
  // Parses one document. nullopt with *error set when it is not well formed,
  // holds a DTD or an entity reference, nests elements deeper than 64, or
  // its root is not the expected name (empty: any).
  static std::optional<Packet> Parse(const QByteArray &xml, QString *error = nullptr,
                                     const QString &expectedRoot = QStringLiteral("Packet"));
  // initWithXmlString: a text that does not parse gives an empty packet.
  static PacketPtr FromXmlString(const QString &xml);

  PacketNode &root() { return root_; }
  const PacketNode &root() const { return root_; }

  QString Type() const { return root_.attribute(QStringLiteral("Type")); }
  QString RequestId() const { return root_.attribute(QStringLiteral("RequestId")); }
  QString GetRequestIdFromPacket() const { return RequestId(); }

  // Text of the node reached by walking child names from the root; nullopt
  // when a step is missing. ReadValueFromNodeAtPath({"Call","CallerContact","DisplayTel"}).
  std::optional<QString> ReadValueFromNodeAtPath(const QStringList &path) const;
  // The first element of that name at any depth (root excluded).
  const PacketNode *FindElementByName(const QString &name) const;
  PacketNode *FindElementByName(const QString &name);

  void AddNode(const QString &name, const QString &value);
  void AddSubNode(const QString &parentName, const QString &name, const QString &value);
  void AddAttributeToParent(const QString &name, const QString &value);
  void AddAttributeToChild(const QString &childName, const QString &attrName, const QString &value);
  void AddSubPacket(const Packet &other);  // nests the other packet's root

  // The XML text: no declaration, text escaped, an empty element written as
  // a start and an end tag ("<Packet></Packet>").
  QString description() const;
  QByteArray toXml() const;

private:
  PacketNode root_;
};
