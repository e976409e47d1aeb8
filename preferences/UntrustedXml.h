#pragma once
// XML from files the user did not write (package tables of contents and
// property lists), parsed with libxml2 so that it cannot grow: no network,
// no DTD loaded, a document type with declarations of its own refused, and
// a text read from its text nodes only, never by expanding an entity.
#include <QByteArray>
#include <QString>
#include <libxml/tree.h>

namespace UntrustedXml {
enum class Doctype {
  Refused,        // any document type declaration
  ExternalOnly,   // "<!DOCTYPE x PUBLIC … …>" accepted (never loaded), declarations refused
};
// Bounds on what a document may hold, counted in one pass over its bytes
// before the parser sees them: a tree grows with its elements, and the
// parser's check of an element's attributes grows with their square.
struct Limits {
  qsizetype elements = 0;
  qsizetype attributes = 0;            // in all
  qsizetype attributesPerElement = 0;
};
// The document (free it with xmlFreeDoc), or nullptr with the reason.
xmlDoc *read(const QByteArray &data, const char *name, Doctype doctype, const Limits &limits, QString *error);
// The count of read(): "" when data keeps within limits, else the reason.
QString exceedsLimits(const QByteArray &data, const Limits &limits);
// The element's own text: its text and CDATA children, joined.
QString text(xmlNode *node);
bool isElement(xmlNode *node, const char *name);
// How often needle occurs in data (a count taken before anything is built).
qsizetype occurrences(const QByteArray &data, const char *needle);
}  // namespace UntrustedXml
