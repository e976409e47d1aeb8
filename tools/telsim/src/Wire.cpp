#include "Wire.h"

#include <QDateTime>
#include <QXmlStreamWriter>
#include <QtEndian>

namespace TelSim::Wire {

QString text(const QVariant &v) {
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toUTC().toString(Qt::ISODate);
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  return v.toString();
}

void writeMap(PacketNode &parent, const QVariantMap &map) {
  for (auto it = map.begin(); it != map.end(); ++it) {
    const QVariant &v = it.value();
    if (v.typeId() == QMetaType::QVariantMap) {
      addEntity(parent, it.key(), v.toMap());
    } else if (v.typeId() == QMetaType::QVariantList) {
      PacketNode &list = parent.add(it.key());
      QString childName = it.key();
      if (childName.endsWith(QLatin1Char('s'))) childName.chop(1);
      for (const QVariant &e : v.toList()) {
        if (e.typeId() == QMetaType::QVariantMap)
          addEntity(list, childName, e.toMap());
        else
          list.add(childName, text(e));
      }
    } else {
      parent.add(it.key(), text(v));
    }
  }
}

PacketNode &addEntity(PacketNode &parent, const QString &name, const QVariantMap &map) {
  PacketNode &node = parent.add(name);
  writeMap(node, map);
  return node;
}

namespace {

// Drops what XML 1.0 can't carry (control characters, lone surrogates,
// U+FFFE/U+FFFF); texts are almost always clean, so check first.
QString xmlSafe(const QString &s) {
  auto bad = [](const QChar *p, const QChar *end) {
    const char16_t u = p->unicode();
    if (u < 0x20) return u != 0x9 && u != 0xA && u != 0xD;
    if (u == 0xFFFE || u == 0xFFFF) return true;
    if (QChar::isHighSurrogate(u)) return p + 1 >= end || !QChar::isLowSurrogate(p[1].unicode());
    if (QChar::isLowSurrogate(u)) return true;  // a low one not taken with its high one
    return false;
  };
  const QChar *begin = s.constData(), *end = begin + s.size();
  bool clean = true;
  for (const QChar *p = begin; p < end; ++p) {
    if (bad(p, end)) {
      clean = false;
      break;
    }
    if (p->isHighSurrogate()) ++p;
  }
  if (clean) return s;
  QString out;
  out.reserve(s.size());
  for (const QChar *p = begin; p < end; ++p) {
    if (bad(p, end)) continue;
    out.append(*p);
    if (p->isHighSurrogate()) out.append(*++p);
  }
  return out;
}

void writeValue(QXmlStreamWriter &w, const QString &name, const QVariant &v);

void writeMapXml(QXmlStreamWriter &w, const QString &name, const QVariantMap &map) {
  w.writeStartElement(name);
  w.writeCharacters(QString());
  for (auto it = map.begin(); it != map.end(); ++it) writeValue(w, it.key(), it.value());
  w.writeEndElement();
}

void writeValue(QXmlStreamWriter &w, const QString &name, const QVariant &v) {
  if (v.typeId() == QMetaType::QVariantMap) {
    writeMapXml(w, name, v.toMap());
  } else if (v.typeId() == QMetaType::QVariantList) {
    QString childName = name;
    if (childName.endsWith(QLatin1Char('s'))) childName.chop(1);
    w.writeStartElement(name);
    w.writeCharacters(QString());
    for (const QVariant &e : v.toList()) writeValue(w, childName, e);
    w.writeEndElement();
  } else {
    w.writeStartElement(name);
    w.writeCharacters(xmlSafe(text(v)));
    w.writeEndElement();
  }
}

}  // namespace

QByteArray listPacketXml(const QString &type, const QString &entity, const QList<QVariantMap> &items,
                         qsizetype begin, qsizetype end) {
  QByteArray out;
  out.reserve((end - begin) * 600 + 64);
  QXmlStreamWriter w(&out);
  w.writeStartElement(QStringLiteral("Packet"));
  w.writeAttribute(QStringLiteral("Type"), type);
  w.writeCharacters(QString());
  for (qsizetype i = begin; i < end; ++i) writeMapXml(w, entity, items[i]);
  w.writeEndElement();
  return out;
}

QByteArray frame(const QByteArray &payload) {
  QByteArray out(4, Qt::Uninitialized);
  qToBigEndian<quint32>(quint32(payload.size()), out.data());
  out.append(payload);
  return out;
}

QString kv(const QString &key, const QString &value) {
  bool plain = !value.isEmpty();
  for (QChar c : value)
    if (c.isSpace() || c == u'"' || c == u'\\' || c == u'=') {
      plain = false;
      break;
    }
  if (plain) return key + u'=' + value;
  QString v = value.left(200);
  v.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\"")).replace(u'\n', QLatin1String("\\n"))
      .replace(u'\r', QLatin1String("\\r"));
  return key + QLatin1String("=\"") + v + u'"';
}

}  // namespace TelSim::Wire
