#pragma once
// A thin layer over libxml2 for the SOAP replies and the record mapper.
// Documents are parsed from memory only: no network, no entity expansion,
// and a document with a document type declaration is refused outright
// (SOAP forbids them; refusing them also rules out entity bombs).
#include <libxml/tree.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

namespace Helvane {

class XmlDocument {
public:
  // nullptr when the text is not well-formed XML or carries a DTD.
  static std::unique_ptr<XmlDocument> parse(const QByteArray &text);
  // An empty document to build elements in.
  static std::unique_ptr<XmlDocument> create();
  ~XmlDocument();
  XmlDocument(const XmlDocument &) = delete;
  XmlDocument &operator=(const XmlDocument &) = delete;

  xmlDocPtr doc() const { return doc_; }
  xmlNodePtr root() const;
  // Elements matched by an XPath expression over the whole document.
  QList<xmlNodePtr> xpath(const QByteArray &expression) const;

private:
  explicit XmlDocument(xmlDocPtr doc) : doc_(doc) {}
  xmlDocPtr doc_;
};

namespace Xml {
// The element's name without any prefix (also an undeclared one).
QString localName(xmlNodePtr node);
// The name with its prefix, as written.
QString qualifiedName(xmlNodePtr node);
// The text of all descendants, joined.
QString content(xmlNodePtr node);
// Direct child elements, all or those of one local name, in order.
QList<xmlNodePtr> childElements(xmlNodePtr node, const QString &local = {});
xmlNodePtr firstChildElement(xmlNodePtr node, const QString &local = {});
// The element written out as XML text, without a declaration.
QByteArray dump(xmlDocPtr doc, xmlNodePtr node);

// Building: a new element (owned by doc until linked), with an optional
// default namespace declaration ("" declares the empty one).
xmlNodePtr newElement(xmlDocPtr doc, const QString &name);
void declareDefaultNamespace(xmlNodePtr node, const QString &uri);
void declareNamespace(xmlNodePtr node, const QString &prefix, const QString &uri);
// A child holding text, escaped when written out.
xmlNodePtr appendTextChild(xmlNodePtr parent, const QString &name, const QString &text);
void setAttribute(xmlNodePtr node, const QString &name, const QString &value);
// Replaces the element's children by one text, escaped when written out.
void setText(xmlNodePtr node, const QString &text);
}  // namespace Xml

}  // namespace Helvane
