#include "preferences/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {
QString content(xmlNode *node) {
  xmlChar *c = xmlNodeGetContent(node);
  const QString out = c ? QString::fromUtf8(reinterpret_cast<const char *>(c)) : QString();
  xmlFree(c);
  return out;
}

bool named(xmlNode *n, const char *name) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

QVariant value(xmlNode *node, int depth) {
  if (depth > 128) return {};
  if (named(node, "string")) return content(node);
  if (named(node, "integer")) return content(node).trimmed().toLongLong();
  if (named(node, "real")) return content(node).trimmed().toDouble();
  if (named(node, "true")) return true;
  if (named(node, "false")) return false;
  if (named(node, "date")) return QDateTime::fromString(content(node).trimmed(), Qt::ISODate);
  if (named(node, "data")) return QByteArray::fromBase64(content(node).toLatin1());
  if (named(node, "array")) {
    QVariantList list;
    for (xmlNode *c = node->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) list.append(value(c, depth + 1));
    return list;
  }
  if (named(node, "dict")) {
    QVariantMap map;
    QString key;
    bool haveKey = false;
    for (xmlNode *c = node->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (named(c, "key")) {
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
}  // namespace

QVariant PropertyList::parse(const QByteArray &xml) {
  if (xml.isEmpty()) return {};
  xmlDoc *doc = xmlReadMemory(xml.constData(), int(xml.size()), "plist.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return {};
  QVariant out;
  xmlNode *root = xmlDocGetRootElement(doc);
  if (root && named(root, "plist")) {
    for (xmlNode *c = root->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) {
        out = value(c, 0);
        break;
      }
  }
  xmlFreeDoc(doc);
  return out;
}

QVariant PropertyList::parseFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024) return {};
  return parse(file.readAll());
}
