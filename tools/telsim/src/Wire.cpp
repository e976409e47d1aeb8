#include "Wire.h"

#include <QDateTime>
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
