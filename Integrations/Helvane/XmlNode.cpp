#include "XmlNode.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <QAnyStringView>
#include <QUtf8StringView>
#include <cstring>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"

namespace Helvane {

namespace {
const xmlChar *xc(const QByteArray &b) { return reinterpret_cast<const xmlChar *>(b.constData()); }
QString qs(const xmlChar *s) { return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString(); }

// What libxml2 reports while the plug-in uses it (a reply it could not
// read, an expression it could not compile) goes to the application's log,
// not to standard error, where libxml2 prints some of it by itself. Its
// handler is kept per thread and shared with the rest of the process: set
// for the plug-in's own calls only, and the one before put back.
void logXmlError(void *, xmlErrorPtr error) {
  if (!error || !error->message) return;
  const QString text = QString::fromUtf8(error->message).trimmed();
  BackgroundHandler::SharedHandler()->AddItemToLog(QStringLiteral("SysAid"),
                                                   QStringLiteral("XML: ") + GeneralHelpers::PrintableForLog(text));
}

class ErrorsToLog {
public:
  ErrorsToLog() : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, logXmlError);
  }
  ~ErrorsToLog() { xmlSetStructuredErrorFunc(context_, handler_); }
  ErrorsToLog(const ErrorsToLog &) = delete;
  ErrorsToLog &operator=(const ErrorsToLog &) = delete;

private:
  xmlStructuredErrorFunc handler_;
  void *context_;
};

void initOnce() {
  static const bool done = [] {
    xmlInitParser();
    return true;
  }();
  (void)done;
}
}  // namespace

std::unique_ptr<XmlDocument> XmlDocument::parse(const QByteArray &text) {
  initOnce();
  if (text.isEmpty()) return nullptr;
  const ErrorsToLog errors;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  // No XML_PARSE_NOENT and no XML_PARSE_DTDLOAD: entities are never
  // substituted and no external subset is fetched.
  const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.constData(), int(text.size()), nullptr, "UTF-8", options);
  const bool wellFormed = ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  if (!doc) return nullptr;
  if (!wellFormed || doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return std::unique_ptr<XmlDocument>(new XmlDocument(doc));
}

std::unique_ptr<XmlDocument> XmlDocument::create() {
  initOnce();
  return std::unique_ptr<XmlDocument>(new XmlDocument(xmlNewDoc(BAD_CAST "1.0")));
}

XmlDocument::~XmlDocument() {
  if (doc_) xmlFreeDoc(doc_);
}

xmlNodePtr XmlDocument::root() const { return xmlDocGetRootElement(doc_); }

QList<xmlNodePtr> XmlDocument::xpath(const QByteArray &expression) const {
  const ErrorsToLog errors;
  QList<xmlNodePtr> out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
  if (!ctx) return out;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(xc(expression), ctx);
  if (result && result->type == XPATH_NODESET && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr n = result->nodesetval->nodeTab[i];
      if (n && n->type == XML_ELEMENT_NODE) out.append(n);
    }
  }
  if (result) xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return out;
}

namespace Xml {

namespace {
// The name after its last ':' without a copy: a prefix nobody declared
// stays part of the name in libxml2.
QUtf8StringView localView(xmlNodePtr node) {
  const char *name = reinterpret_cast<const char *>(node->name);
  const char *colon = std::strrchr(name, ':');
  return QUtf8StringView(colon ? colon + 1 : name);
}
bool named(xmlNodePtr node, const QString &local) {
  return local.isEmpty() || (node->name && QAnyStringView::equal(localView(node), local));
}
}  // namespace

QString localName(xmlNodePtr node) {
  if (!node || !node->name) return {};
  return localView(node).toString();
}

QString qualifiedName(xmlNodePtr node) {
  if (!node || !node->name) return {};
  if (node->ns && node->ns->prefix) return qs(node->ns->prefix) + QLatin1Char(':') + qs(node->name);
  return qs(node->name);
}

QString content(xmlNodePtr node) {
  if (!node) return {};
  xmlChar *c = xmlNodeGetContent(node);
  const QString out = qs(c);
  if (c) xmlFree(c);
  return out;
}

QList<xmlNodePtr> childElements(xmlNodePtr node, const QString &local) {
  QList<xmlNodePtr> out;
  if (!node) return out;
  for (xmlNodePtr c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (named(c, local)) out.append(c);
  }
  return out;
}

xmlNodePtr firstChildElement(xmlNodePtr node, const QString &local) {
  if (!node) return nullptr;
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && named(c, local)) return c;
  return nullptr;
}

QByteArray dump(xmlDocPtr doc, xmlNodePtr node) {
  if (!node) return {};
  const ErrorsToLog errors;
  xmlBufferPtr buf = xmlBufferCreate();
  xmlNodeDump(buf, doc, node, 0, 0);
  const QByteArray out(reinterpret_cast<const char *>(xmlBufferContent(buf)), xmlBufferLength(buf));
  xmlBufferFree(buf);
  return out;
}

xmlNodePtr newElement(xmlDocPtr doc, const QString &name) {
  return xmlNewDocNode(doc, nullptr, xc(name.toUtf8()), nullptr);
}

void declareDefaultNamespace(xmlNodePtr node, const QString &uri) {
  xmlNsPtr ns = xmlNewNs(node, xc(uri.toUtf8()), nullptr);
  // The element itself is in the namespace it declares (none for "").
  if (ns && !uri.isEmpty()) xmlSetNs(node, ns);
}

void declareNamespace(xmlNodePtr node, const QString &prefix, const QString &uri) {
  xmlNewNs(node, xc(uri.toUtf8()), xc(prefix.toUtf8()));
}

xmlNodePtr appendTextChild(xmlNodePtr parent, const QString &name, const QString &text) {
  xmlNodePtr child = xmlNewTextChild(parent, nullptr, xc(name.toUtf8()), xc(text.toUtf8()));
  // xmlNewTextChild puts the child in the parent's namespace; ours are in none.
  if (child) xmlSetNs(child, nullptr);
  return child;
}

void setText(xmlNodePtr node, const QString &text) {
  while (xmlNodePtr c = node->children) {
    xmlUnlinkNode(c);
    xmlFreeNode(c);
  }
  xmlAddChild(node, xmlNewText(xc(text.toUtf8())));
}

void setAttribute(xmlNodePtr node, const QString &name, const QString &value) {
  xmlNewProp(node, xc(name.toUtf8()), xc(value.toUtf8()));
}

}  // namespace Xml
}  // namespace Helvane
