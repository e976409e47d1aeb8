/*
 * Turns a record into an XML element and XML back into records, guided both ways by the field
 * table of the record's type. toXml builds the tree with toElement inside a temporary document and
 * returns its dump. fromXml finds the matching elements and passes them to fromElement, which
 * converts child texts with readNumber and readsAsTrue.
 */
#include "XmlParser.h"

#include <QLocale>
#include <vector>

namespace Helvane {

QList<QPair<QString, QString>> XmlParser::propertDictionary(const Record &record) {
  QList<QPair<QString, QString>> out;
  for (const FieldDef &f : record.type().fields) out.append({f.name, f.typeTag});
  return out;
}

namespace {
QString textOf(const QVariant &v) {
  if (!v.isValid()) return {};
  switch (v.typeId()) {
  case QMetaType::Double:
  // The "C" locale keeps the decimal sign a point whatever the user's settings, and 15 digits hide
  // binary rounding: 0.1 + 0.2 is written as 0.3.
  case QMetaType::Float: return QLocale::c().toString(v.toDouble(), 'g', 15);
  case QMetaType::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  default: return v.toString();
  }
}
}  // namespace

xmlNodePtr XmlParser::toElement(xmlDocPtr doc, const Record &record, const QString &tag, const QString &uri) const {
  xmlNodePtr node = Xml::newElement(doc, tag);
  Xml::declareDefaultNamespace(node, uri);
  for (const FieldDef &f : record.type().fields) {
    const QString text = textOf(record.value(f.name));
    // An invalid value and an empty string both leave no element behind, while a zero or a false
    // still writes "0".
    if (text.isEmpty()) continue;
    xmlNodePtr child = Xml::appendTextChild(node, f.name, text);
    // Writes xmlns="" on the child. Without it, a reader of the dumped text would take the child
    // to inherit the parent's uri.
    Xml::declareDefaultNamespace(child, QString());
  }
  return node;
}

QString XmlParser::toXml(const Record &record, const QString &tag, const QString &uri) const {
  auto doc = XmlDocument::create();
  xmlNodePtr node = toElement(doc->doc(), record, tag, uri);
  // Linking the node hands it to the document, which frees it at the end of this function; the
  // text is copied out before that.
  xmlDocSetRootElement(doc->doc(), node);
  return QString::fromUtf8(Xml::dump(doc->doc(), node));
}

bool readsAsTrue(const QString &text) {
  qsizetype i = 0;
  while (i < text.size() && text.at(i).isSpace()) ++i;
  // For example, "-007" reaches the 7 and is true, "0.5" stops at the point and is false, and
  // "000" runs out and is false.
  if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) ++i;
  while (i < text.size() && text.at(i) == u'0') ++i;
  if (i >= text.size()) return false;
  const QChar c = text.at(i);
  return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

std::optional<double> readNumber(const QString &text) {
  bool ok = false;
  const double v = QLocale::c().toDouble(text.trimmed(), &ok);
  if (!ok) return std::nullopt;
  return v;
}

Record XmlParser::fromElement(xmlNodePtr node, const Record &templ) const {
  Record record(templ.type());
  const QList<FieldDef> &fields = templ.type().fields;
  // One walk over the children: the first child of a field's name is its value.
  std::vector<bool> seen(size_t(fields.size()), false);
  for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const QString name = Xml::localName(child);
    qsizetype at = 0;
    while (at < fields.size() && (seen[size_t(at)] || fields.at(at).name != name)) ++at;
    // Unknown names end here, and so does a repeated child, because the search passes over fields
    // already seen.
    if (at == fields.size()) continue;
    seen[size_t(at)] = true;
    const FieldDef &f = fields.at(at);
    const QString text = Xml::content(child);
    if (f.typeTag == TypeTag::Number) {
      const std::optional<double> n = readNumber(text);
      // Text that is no number, an empty one included, gives an invalid QVariant, so it stays
      // distinct from a real 0.
      record.setValue(f.name, n ? QVariant(*n) : QVariant());
    } else if (f.typeTag == TypeTag::Boolean) {
      record.setValue(f.name, readsAsTrue(text) ? 1 : 0);
    } else {
      record.setValue(f.name, text);
    }
  }
  return record;
}

std::optional<QList<Record>> XmlParser::fromXml(const QString &xml, const Record &templ) const {
  const auto doc = XmlDocument::parse(xml.toUtf8());
  if (!doc) return std::nullopt;
  const QString type = templ.typeName();
  QList<xmlNodePtr> nodes;
  xmlNodePtr root = doc->root();
  const QString rootName = Xml::localName(root);
  if (rootName == type || rootName == u"return") {
    // A matching root is taken alone; elements of the type nested inside it are not searched for.
    nodes.append(root);
  } else {
    // The type names are our own constants, never outside text.
    nodes = doc->xpath(QByteArrayLiteral("//*[local-name()='") + type.toLatin1() + QByteArrayLiteral("']"));
    if (nodes.isEmpty()) {
      // An undeclared prefix stays in libxml2's name ("ns1:SA_User").
      nodes = doc->xpath(QByteArrayLiteral("//*[substring-after(name(),':')='") + type.toLatin1() +
                         QByteArrayLiteral("']"));
    }
  }
  if (nodes.isEmpty()) return std::nullopt;
  QList<Record> out;
  // The nodes belong to doc, so the records are filled while it is still alive.
  for (xmlNodePtr n : nodes) out.append(fromElement(n, templ));
  return out;
}

namespace XmlHeaderHelper {
QString generateXmlHeader(const QString &, const QString &) {
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
}
}  // namespace XmlHeaderHelper

}  // namespace Helvane
