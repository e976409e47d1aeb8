/*
 * Turns simulator maps into packet XML in two ways: writeMap and addEntity build a PacketNode
 * tree, while listPacketXml and entityXml append UTF-8 straight to a byte array. Both take the
 * form of single values from text(), and both recurse through nested maps and lists. A finished
 * payload gets its length prefix from frame(); kv() serves the log alone and shares nothing with
 * the XML side.
 */
#include "Wire.h"

#include <QDateTime>
#include <QtEndian>

namespace TelSim::Wire {

QString text(const QVariant &v) {
  // Local times are converted first: 14:30 at UTC+2 is written as 12:30:00Z. ISODate leaves out
  // milliseconds.
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().toUTC().toString(Qt::ISODate);
  // Without this case toString() would give "true" and "false".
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
      // Just one final "s" goes; a list whose name has none gives its children its own name.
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

// Calls back into writeMap, which is how maps nest to any depth. The new node is returned so that
// the caller can add to it.
PacketNode &addEntity(PacketNode &parent, const QString &name, const QVariantMap &map) {
  PacketNode &node = parent.add(name);
  writeMap(node, map);
  return node;
}

namespace {

// Drops what XML 1.0 can't carry (control characters, lone surrogates,
// U+FFFE/U+FFFF); texts are almost always clean, so check first.
QString xmlSafe(const QString &s) {
  // Judges the unit at p, looking one ahead for a high surrogate; the end check keeps p[1] inside
  // the text.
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
    // Steps over the low half of a valid pair, which would be taken for a lone one otherwise: for
    // D83D DE00 the check sees only D83D.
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

// Texts of the bulk path are written here directly: the same bytes as
// Packet::toXml() (QXmlStreamWriter's escaping of '<', '>', '&' and '"',
// and a carriage return as a reference so that it survives the reader),
// without its per-element work.

// A name or a text that needs no escaping, in UTF-8.
void appendPlain(QByteArray &out, const QString &s) {
  // Below 0x80 a UTF-16 unit and its UTF-8 byte are equal, so plain ASCII is narrowed in place.
  // The first larger unit hands the whole text to toUtf8(), before anything was appended.
  const qsizetype n = s.size();
  const char16_t *u = reinterpret_cast<const char16_t *>(s.constData());
  for (qsizetype i = 0; i < n; ++i) {
    if (u[i] >= 0x80) {
      out.append(s.toUtf8());
      return;
    }
  }
  const qsizetype at = out.size();
  out.resize(at + n);
  char *d = out.data() + at;
  for (qsizetype i = 0; i < n; ++i) d[i] = char(u[i]);
}

void appendEscaped(QByteArray &out, const QString &text) {
  const QString s = xmlSafe(text);
  const char16_t *u = reinterpret_cast<const char16_t *>(s.constData());
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n && u[i] != u'<' && u[i] != u'>' && u[i] != u'&' && u[i] != u'"' && u[i] != u'\r') ++i;
  if (i == n) {
    appendPlain(out, s);
    return;
  }
  QString escaped;
  escaped.reserve(n + 16);
  // One pass over the source, so the ampersands of inserted references aren't escaped again:
  // "a<b&c" becomes "a&lt;b&amp;c".
  for (i = 0; i < n; ++i) {
    switch (u[i]) {
    case u'<': escaped += QLatin1StringView("&lt;"); break;
    case u'>': escaped += QLatin1StringView("&gt;"); break;
    case u'&': escaped += QLatin1StringView("&amp;"); break;
    case u'"': escaped += QLatin1StringView("&quot;"); break;
    case u'\r': escaped += QLatin1StringView("&#13;"); break;
    default: escaped += QChar(u[i]); break;
    }
  }
  appendPlain(out, escaped);
}

// Names are not escaped, here or in closeTag, so map keys and entity names must already be valid
// XML names.
void openTag(QByteArray &out, const QString &name) {
  out.append('<');
  appendPlain(out, name);
  out.append('>');
}

void closeTag(QByteArray &out, const QString &name) {
  out.append("</", 2);
  appendPlain(out, name);
  out.append('>');
}

// Declared ahead because writeMapXml and writeValue call each other.
void writeValue(QByteArray &out, const QString &name, const QVariant &v);

void writeMapXml(QByteArray &out, const QString &name, const QVariantMap &map) {
  openTag(out, name);
  for (auto it = map.begin(); it != map.end(); ++it) writeValue(out, it.key(), it.value());
  closeTag(out, name);
}

void writeValue(QByteArray &out, const QString &name, const QVariant &v) {
  if (v.typeId() == QMetaType::QVariantMap) {
    writeMapXml(out, name, v.toMap());
  } else if (v.typeId() == QMetaType::QVariantList) {
    QString childName = name;
    if (childName.endsWith(QLatin1Char('s'))) childName.chop(1);
    openTag(out, name);
    for (const QVariant &e : v.toList()) writeValue(out, childName, e);
    closeTag(out, name);
  } else {
    openTag(out, name);
    appendEscaped(out, text(v));
    closeTag(out, name);
  }
}

}  // namespace

// Writes the items from begin up to, but not including, end. The 600 bytes per item are only a
// reservation; the array grows when they don't suffice. The result isn't measured against
// kMaxFrame.
QByteArray listPacketXml(const QString &type, const QString &entity, const QList<QVariantMap> &items,
                         qsizetype begin, qsizetype end) {
  QByteArray out;
  out.reserve((end - begin) * 600 + 64);
  out.append("<Packet Type=\"");
  appendEscaped(out, type);
  out.append("\">");
  for (qsizetype i = begin; i < end; ++i) writeMapXml(out, entity, items[i]);
  out.append("</Packet>");
  return out;
}

QByteArray entityXml(const QString &entity, const QVariantMap &fields) {
  QByteArray out;
  out.reserve(600);
  writeMapXml(out, entity, fields);
  return out;
}

// The elements are copied in as they are, so they must be complete XML, such as entityXml returns.
// The 64 spare bytes cover the 25 of the wrapper and a type of up to 39.
QByteArray listPacketXml(const QString &type, const QList<QByteArray> &elements, qsizetype begin, qsizetype end) {
  qsizetype size = 64;
  for (qsizetype i = begin; i < end; ++i) size += elements[i].size();
  QByteArray out;
  out.reserve(size);
  out.append("<Packet Type=\"");
  appendEscaped(out, type);
  out.append("\">");
  for (qsizetype i = begin; i < end; ++i) out.append(elements[i]);
  out.append("</Packet>");
  return out;
}

// The length is four bytes, most significant first, and doesn't count itself: 300 bytes of payload
// give 00 00 01 2C and a frame of 304 bytes. The caller checks kMaxFrame beforehand, as broadcast
// does.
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
  // Cut before escaping, so no escape sequence is split, though the result can exceed 200
  // characters. Plain values aren't cut.
  QString v = value.left(200);
  // The backslash has to come first, or it would double those added by the later replacements.
  v.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\"")).replace(u'\n', QLatin1String("\\n"))
      .replace(u'\r', QLatin1String("\\r"));
  return key + QLatin1String("=\"") + v + u'"';
}

}  // namespace TelSim::Wire
