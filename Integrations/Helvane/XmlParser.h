#pragma once
// Records to XML elements and back, driven by each record type's field
// table. Stateless; safe on any thread.
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "SysAidRecords.h"
#include "XmlNode.h"

namespace Helvane {

class XmlParser {
public:
  // Field name → type tag, in the record type's declaration order.
  static QList<QPair<QString, QString>> propertDictionary(const Record &record);

  // One element named tag with uri as its default namespace ("" declares
  // the empty one) and a child in no namespace for each field whose value
  // has a non-empty text.
  QString toXml(const Record &record, const QString &tag, const QString &uri) const;
  xmlNodePtr toElement(xmlDocPtr doc, const Record &record, const QString &tag, const QString &uri) const;

  // Records of the template's type read from XML text: the root when it is
  // named "return" or after the type, else every element of the type's
  // name anywhere. nullopt when the text does not parse or holds none.
  // Element names are compared without their prefixes; texts are kept.
  std::optional<QList<Record>> fromXml(const QString &xml, const Record &templ) const;
  // The same for one element of a parsed reply.
  Record fromElement(xmlNodePtr node, const Record &templ) const;
};

namespace XmlHeaderHelper {
// The arguments are not used.
QString generateXmlHeader(const QString &, const QString &);
}

// How a text reads as a boolean: after white space, an optional sign and
// leading zeros it starts with Y, y, T, t or 1–9.
bool readsAsTrue(const QString &text);
// A number in the "C" locale's format; nullopt when it is none.
std::optional<double> readNumber(const QString &text);

}  // namespace Helvane
