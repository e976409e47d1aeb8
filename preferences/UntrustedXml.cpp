#include "preferences/UntrustedXml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>

namespace UntrustedXml {
namespace {
struct Guard {
  internalSubsetSAXFunc internalSubset = nullptr;
  Doctype doctype = Doctype::Refused;
  QString refusal;
};

// The parser's context keeps one user pointer; the guard rides in _private.
Guard *guardOf(void *ctx) { return static_cast<Guard *>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void refuse(void *ctx, const QString &why) {
  Guard *g = guardOf(ctx);
  if (g->refusal.isEmpty()) g->refusal = why;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void onInternalSubset(void *ctx, const xmlChar *name, const xmlChar *externalId, const xmlChar *systemId) {
  Guard *g = guardOf(ctx);
  auto *parser = static_cast<xmlParserCtxtPtr>(ctx);
  // Called before the "[" of declarations of its own, if any, is read.
  const bool declarations = parser->input && parser->input->cur && *parser->input->cur == '[';
  if (g->doctype == Doctype::Refused || declarations) {
    refuse(ctx, QStringLiteral("it declares a document type, which it must not"));
    return;
  }
  if (g->internalSubset) g->internalSubset(ctx, name, externalId, systemId);
}

void onEntityDecl(void *ctx, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *) {
  refuse(ctx, QStringLiteral("it declares entities, which it must not"));
}

// The parser's own messages are kept from the terminal; what is wrong is
// told by read()'s reason. XML_PARSE_NOERROR does not silence them all:
// an encoding error is raised without the parser's context and goes to the
// thread's handler, which prints. So both the context's and the thread's
// handler are ours while a document is read.
void onStructuredError(void *, xmlErrorPtr) {}

class QuietParse {
public:
  QuietParse() : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, onStructuredError);
  }
  ~QuietParse() { xmlSetStructuredErrorFunc(context_, handler_); }
  QuietParse(const QuietParse &) = delete;
  QuietParse &operator=(const QuietParse &) = delete;

private:
  xmlStructuredErrorFunc handler_;
  void *context_;
};
}  // namespace

QString exceedsLimits(const QByteArray &data, const Limits &limits) {
  const char *p = data.constData();
  const char *const end = p + data.size();
  qsizetype elements = 0, attributes = 0;
  // Past the end of what starts at p: to the first `close` after it.
  auto skipPast = [&](const char *close) {
    const qsizetype n = qsizetype(qstrlen(close));
    const char *found = static_cast<const char *>(memmem(p, size_t(end - p), close, size_t(n)));
    p = found ? found + n : end;
  };
  while (p < end) {
    p = static_cast<const char *>(memchr(p, '<', size_t(end - p)));
    if (!p) break;
    ++p;
    if (p >= end) break;
    if (*p == '!') {
      if (end - p >= 3 && p[1] == '-' && p[2] == '-')
        skipPast("-->");
      else if (end - p >= 8 && memcmp(p, "![CDATA[", 8) == 0)
        skipPast("]]>");
      else
        skipPast(">");  // a document type: the parser's guard judges it
      continue;
    }
    if (*p == '?') {
      skipPast("?>");
      continue;
    }
    if (*p == '/') {
      skipPast(">");
      continue;
    }
    // A start tag: its attributes are the "=" outside quoted values.
    if (++elements > limits.elements) return QStringLiteral("it holds more than %1 elements").arg(limits.elements);
    qsizetype own = 0;
    char quote = 0;
    for (; p < end; ++p) {
      const char c = *p;
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '=') {
        if (++own > limits.attributesPerElement)
          return QStringLiteral("it holds more than %1 attributes on one element").arg(limits.attributesPerElement);
        if (++attributes > limits.attributes)
          return QStringLiteral("it holds more than %1 attributes").arg(limits.attributes);
      } else if (c == '>') {
        ++p;
        break;
      }
    }
  }
  return {};
}

xmlDoc *read(const QByteArray &data, const char *name, Doctype doctype, const Limits &limits, QString *error) {
  auto fail = [error](const QString &why) -> xmlDoc * {
    if (error) *error = why;
    return nullptr;
  };
  if (data.isEmpty() || data.size() > INT_MAX) return fail(QStringLiteral("it is empty or too large"));
  // Counted before anything is built from it.
  if (const QString why = exceedsLimits(data, limits); !why.isEmpty()) return fail(why);
  const QuietParse quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return fail(QStringLiteral("out of memory"));
  Guard guard;
  guard.doctype = doctype;
  guard.internalSubset = ctxt->sax->internalSubset;
  ctxt->_private = &guard;
  ctxt->sax->internalSubset = onInternalSubset;
  ctxt->sax->entityDecl = onEntityDecl;
  ctxt->sax->serror = onStructuredError;
  xmlDoc *doc = xmlCtxtReadMemory(ctxt, data.constData(), int(data.size()), name, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool wellFormed = ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  if (!guard.refusal.isEmpty() || (doc && (doc->intSubset && doctype == Doctype::Refused))) {
    if (doc) xmlFreeDoc(doc);
    return fail(guard.refusal.isEmpty() ? QStringLiteral("it declares a document type, which it must not") : guard.refusal);
  }
  if (!doc || !wellFormed) {
    if (doc) xmlFreeDoc(doc);
    return fail(QStringLiteral("it is not well-formed XML"));
  }
  return doc;
}

QString text(xmlNode *node) {
  QByteArray out;
  for (xmlNode *c = node->children; c; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      out += reinterpret_cast<const char *>(c->content);
  return QString::fromUtf8(out);
}

bool isElement(xmlNode *node, const char *name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

qsizetype occurrences(const QByteArray &data, const char *needle) { return data.count(needle); }
}  // namespace UntrustedXml
