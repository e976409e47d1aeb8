/*
 * Turns an XML property list into a QVariant tree, with limits on size, depth, number of values
 * and text. parseFile checks the file size and hands the bytes to parse, which counts tags, has
 * libxml2 build the tree and lets Reader convert the first element inside plist. Reader records
 * the first limit it notices in refusal; its loops stop on that, and parse then returns an invalid
 * value with the reason instead of a partial result.
 */
#include "preferences/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "preferences/UntrustedXml.h"

namespace {
using UntrustedXml::isElement;

// Walks the tree counting values and text, so that what it builds stays
// within the bounds whatever the document.
struct Reader {
  qsizetype values = 0;
  qsizetype textBytes = 0;
  QString refusal;

  QString content(xmlNode *node) {
    const QString out = UntrustedXml::text(node);
    // Counts UTF-16 storage, two bytes per unit, so "abc" adds 6. Keys count as well as values.
    textBytes += out.size() * 2;
    if (textBytes > PropertyList::MaxTextBytes)
      refusal = QStringLiteral("more than %1 bytes of text").arg(PropertyList::MaxTextBytes);
    return out;
  }

  QVariant value(xmlNode *node, int depth) {
    if (!refusal.isEmpty()) return {};
    // The top value has depth 0, so depth 128 is still read and 129 is refused. This bounds the
    // recursion.
    if (depth > 128) {
      refusal = QStringLiteral("nested more than 128 deep");
      return {};
    }
    // Containers count too: an array of two strings makes three values.
    if (++values > PropertyList::MaxValues) {
      refusal = QStringLiteral("more than %1 values").arg(PropertyList::MaxValues);
      return {};
    }
    if (isElement(node, "string")) return content(node);
    if (isElement(node, "integer")) return content(node).trimmed().toLongLong();
    if (isElement(node, "real")) return content(node).trimmed().toDouble();
    if (isElement(node, "true")) return true;
    if (isElement(node, "false")) return false;
    if (isElement(node, "date")) return QDateTime::fromString(content(node).trimmed(), Qt::ISODate);
    if (isElement(node, "data")) return QByteArray::fromBase64(content(node).toLatin1());
    if (isElement(node, "array")) {
      QVariantList list;
      for (xmlNode *c = node->children; c && refusal.isEmpty(); c = c->next)
        if (c->type == XML_ELEMENT_NODE) list.append(value(c, depth + 1));
      return list;
    }
    if (isElement(node, "dict")) {
      QVariantMap map;
      QString key;
      // Pairs each value with the key before it. A value without a key is skipped, a key followed
      // by another key is replaced, and for a repeated key the last value wins.
      bool haveKey = false;
      for (xmlNode *c = node->children; c && refusal.isEmpty(); c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (isElement(c, "key")) {
          key = content(c);
          haveKey = true;
        } else if (haveKey) {
          map.insert(key, value(c, depth + 1));
          haveKey = false;
        }
      }
      return map;
    }
    return {};
  }
};
}  // namespace

QVariant PropertyList::parse(const QByteArray &xml, QString *error) {
  auto fail = [error](const QString &why) {
    if (error) *error = why;
    return QVariant();
  };
  if (xml.isEmpty()) return fail(QStringLiteral("empty"));
  // Every value and key is at least one tag: counted before a tree is built.
  if (UntrustedXml::occurrences(xml, "<") > 2 * (MaxValues + 16))
    return fail(QStringLiteral("more than %1 values").arg(MaxValues));
  QString why;
  // Every value is at most two elements (a key and its value).
  xmlDoc *doc = UntrustedXml::read(xml, "plist.xml", UntrustedXml::Doctype::ExternalOnly,
                                   {2 * (MaxValues + 16), MaxAttributes, MaxAttributesPerElement}, &why);
  if (!doc) return fail(why);
  Reader reader;
  QVariant out;
  xmlNode *root = xmlDocGetRootElement(doc);
  if (root && isElement(root, "plist")) {
    for (xmlNode *c = root->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) {
        out = reader.value(c, 0);
        break;
      }
  }
  // The result holds its own copies of the text, so the tree can go before the checks below and no
  // return leaks it.
  xmlFreeDoc(doc);
  // Checked first, because after a refusal out may hold a partly filled list or map that looks
  // valid.
  if (!reader.refusal.isEmpty()) return fail(reader.refusal);
  if (!out.isValid()) return fail(QStringLiteral("no property list"));
  return out;
}

QVariant PropertyList::parseFile(const QString &path, QString *error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = file.errorString();
    return {};
  }
  // Checked before readAll, so a huge file is never loaded; exactly 16 MiB is still accepted.
  if (file.size() > 16 * 1024 * 1024) {
    if (error) *error = QStringLiteral("larger than 16 MiB");
    return {};
  }
  return parse(file.readAll(), error);
}
