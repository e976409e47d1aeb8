/*
 * Builds, searches, reads and writes packets held as a tree of nodes with a name, attributes, text
 * and children. Parsing tries the quick plain reader first and falls back to the full one; writing
 * walks the tree recursively and filters out what XML cannot carry. Maps are a simpler view of a
 * node: toMap drops attributes and repeated names, and fromMap turns lists into repeated elements.
 * Pointers and references into the tree are valid only until the child list they point into
 * changes.
 */
#include "ZEZeda/Packet.h"

#include <QDateTime>
#include <QXmlStreamWriter>

#include "PacketReader.h"

namespace {

// Characters XML 1.0 cannot carry, even escaped; dropped when writing so a
// text from the clipboard or another program can never break a packet.
bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Most texts need no change, so a first pass only checks and the string is returned as it is.
// Otherwise it is rebuilt without the bad characters: a, code 0xB, b becomes ab.
QString xmlSafe(const QString &s) {
  bool clean = true;
  for (char32_t c : s.toUcs4()) {
    if (!isXmlChar(c)) {
      clean = false;
      break;
    }
  }
  if (clean) return s;
  QList<uint> kept;
  for (char32_t c : s.toUcs4())
    if (isXmlChar(c)) kept.append(c);
  return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size());
}

// A node's text is written before its children, since the tree does not record where text stood
// between them.
void writeNode(QXmlStreamWriter &w, const PacketNode &node) {
  w.writeStartElement(xmlSafe(node.name));
  for (const auto &a : node.attributes) w.writeAttribute(xmlSafe(a.first), xmlSafe(a.second));
  // Always close the start tag with content (even empty) so that an empty
  // element reads "<X></X>", never "<X/>". A carriage return is written as a
  // reference: a reader would turn a literal one into a line feed.
  const QStringList parts = xmlSafe(node.text).split(u'\r');
  // Splitting an empty text still gives one empty part, so writeCharacters runs at least once, as
  // the form with a separate end tag needs.
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) w.writeEntityReference(QStringLiteral("#13"));
    w.writeCharacters(parts.at(i));
  }
  for (const PacketNode &c : node.children) writeNode(w, c);
  w.writeEndElement();
}

// The starting node itself is not compared, only what lies below it. A match among its children
// wins over a deeper one that stands earlier in the document.
const PacketNode *findByName(const PacketNode &node, const QString &name) {
  // Breadth first: the shallowest match wins, then document order.
  QList<const PacketNode *> level{&node};
  while (!level.isEmpty()) {
    QList<const PacketNode *> next;
    for (const PacketNode *n : level) {
      for (const PacketNode &c : n->children) {
        if (c.name == name) return &c;
        next.append(&c);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

// Digits, hyphen and dot are allowed except in first place: a-1 passes, 1a does not. Blanks and
// colons fail, so names with a namespace prefix are refused.
bool validName(const QString &name) {
  if (name.isEmpty()) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    const bool ok = c.isLetter() || c == u'_' || (i > 0 && (c.isDigit() || c == u'-' || c == u'.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// ---- PacketNode ----

const PacketNode *PacketNode::child(const QString &childName) const {
  for (const PacketNode &c : children)
    if (c.name == childName) return &c;
  return nullptr;
}

// The result may be edited, but adding to children can move the nodes and leave the pointer
// dangling.
PacketNode *PacketNode::child(const QString &childName) {
  for (PacketNode &c : children)
    if (c.name == childName) return &c;
  return nullptr;
}

QList<const PacketNode *> PacketNode::childrenNamed(const QString &childName) const {
  QList<const PacketNode *> out;
  for (const PacketNode &c : children)
    if (c.name == childName) out.append(&c);
  return out;
}

// A missing child and an empty one both read as empty text; use child() to tell them apart.
QString PacketNode::childText(const QString &childName) const {
  const PacketNode *c = child(childName);
  return c ? c->text : QString();
}

QString PacketNode::attribute(const QString &attrName) const {
  for (const auto &a : attributes)
    if (a.first == attrName) return a.second;
  return {};
}

// Replaces an existing value in its place, because XML forbids the same attribute twice on one
// element.
void PacketNode::setAttribute(const QString &attrName, const QString &value) {
  for (auto &a : attributes) {
    if (a.first == attrName) {
      a.second = value;
      return;
    }
  }
  attributes.append({attrName, value});
}

// Returns the node inside the list so that callers can fill it further; the next addition may
// invalidate the reference.
PacketNode &PacketNode::add(const QString &childName, const QString &value) {
  PacketNode n;
  n.name = childName;
  n.text = value;
  children.append(std::move(n));
  return children.last();
}

// An element with children becomes a map and its own text is left out. Of repeated elements only
// the first survives, so lists must be read with childrenNamed.
QVariantMap PacketNode::toMap() const {
  QVariantMap map;
  for (const PacketNode &c : children) {
    // A later element of the same name does not hide the first one.
    if (map.contains(c.name)) continue;
    if (c.children.isEmpty())
      map.insert(c.name, c.text);
    else
      map.insert(c.name, c.toMap());
  }
  return map;
}

PacketNode PacketNode::fromMap(const QString &name, const QVariantMap &map) {
  PacketNode node;
  node.name = name;
  // Children come out in key order, as the map sorts its keys. An empty list yields no element at
  // all.
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    const QVariant &v = it.value();
    if (v.typeId() == QMetaType::QVariantMap) {
      node.children.append(fromMap(it.key(), v.toMap()));
    } else if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) {
      // A list becomes repeated elements of the key's name.
      for (const QVariant &item : v.toList()) {
        if (item.typeId() == QMetaType::QVariantMap)
          node.children.append(fromMap(it.key(), item.toMap()));
        else
          node.add(it.key(), item.toString());
      }
    } else if (v.typeId() == QMetaType::Bool) {
      // Needs its own case, since toString() would give true or false.
      node.add(it.key(), v.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
    } else if (v.typeId() == QMetaType::QDateTime) {
      // Converted to UTC and written in whole seconds: 12:00 at offset +02:00 becomes 10:00 with a
      // Z, and milliseconds are cut.
      node.add(it.key(), v.toDateTime().toUTC().toString(Qt::ISODate));
    } else {
      node.add(it.key(), v.toString());
    }
  }
  return node;
}

// ---- Packet ----

Packet::Packet() : Packet(QStringLiteral("Packet")) {}

Packet::Packet(const QString &rootName) { root_.name = rootName; }

PacketPtr Packet::New(const QString &rootName) { return std::make_shared<Packet>(rootName); }

std::optional<Packet> Packet::Parse(const QByteArray &xml, QString *error, const QString &expectedRoot) {
  // A refusal here only means the text is not in the plain form, so no error is set yet; the
  // verdict and the error text come from readFull. An empty expectedRoot accepts any root name.
  std::optional<PacketNode> root = PacketReader::readPlain(xml, expectedRoot);
  if (!root) root = PacketReader::readFull(xml, error, expectedRoot);
  if (!root) return std::nullopt;
  Packet p;
  p.root_ = std::move(*root);
  return p;
}

PacketPtr Packet::FromXmlString(const QString &xml) {
  auto parsed = Parse(xml.toUtf8(), nullptr, QString());
  // Unreadable text gives an empty packet with the default root, not null. A caller that must
  // notice the failure should use Parse.
  if (!parsed) return New();
  return std::make_shared<Packet>(std::move(*parsed));
}

// Steps start below the root, whose name is not part of the path. Each step takes the first child
// of that name without going back: if only the second A holds a B, the path A, B finds nothing.
std::optional<QString> Packet::ReadValueFromNodeAtPath(const QStringList &path) const {
  if (path.isEmpty()) return std::nullopt;
  const PacketNode *n = &root_;
  for (const QString &step : path) {
    n = n->child(step);
    if (!n) return std::nullopt;
  }
  return n->text;
}

const PacketNode *Packet::FindElementByName(const QString &name) const { return findByName(root_, name); }

PacketNode *Packet::FindElementByName(const QString &name) {
  return const_cast<PacketNode *>(findByName(root_, name));
}

// An invalid name is ignored without notice, as it would make the packet unreadable. The value
// needs no check, since it is escaped and filtered on writing.
void Packet::AddNode(const QString &name, const QString &value) {
  if (!validName(name)) return;
  root_.add(name, value);
}

void Packet::AddSubNode(const QString &parentName, const QString &name, const QString &value) {
  // Checked before the parent is looked up, so a refused name does not leave a newly made, empty
  // parent behind.
  if (!validName(name)) return;
  // The root is compared separately because the search skips it. If no element has the name, a new
  // parent is added under the root.
  PacketNode *parent = (root_.name == parentName) ? &root_ : FindElementByName(parentName);
  if (!parent) parent = &root_.add(parentName);
  parent->add(name, value);
}

void Packet::AddAttributeToParent(const QString &name, const QString &value) {
  if (!validName(name)) return;
  root_.setAttribute(name, value);
}

void Packet::AddAttributeToChild(const QString &childName, const QString &attrName, const QString &value) {
  if (!validName(attrName)) return;
  // Without such an element nothing happens; unlike AddSubNode, this does not create one.
  if (PacketNode *c = FindElementByName(childName)) c->setAttribute(attrName, value);
}

// Appends a copy of the other packet's root as a child, so later changes to the other packet do
// not show here.
void Packet::AddSubPacket(const Packet &other) { root_.children.append(other.root_); }

QString Packet::description() const {
  QString out;
  QXmlStreamWriter w(&out);
  // Indentation would add line breaks and blanks to the content. No XML declaration is written
  // either, so toXml encodes as UTF-8, which XML assumes without one.
  w.setAutoFormatting(false);
  writeNode(w, root_);
  return out;
}

QByteArray Packet::toXml() const { return description().toUtf8(); }
