#pragma once
// Writing simulator maps as packet elements, framing, and the log's
// key=value form.
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include "ZEZeda/Packet.h"

namespace TelSim::Wire {

inline constexpr quint32 kMaxFrame = 1024 * 1024;

// Writes each entry as a child element: texts as text, dates in ISO 8601
// UTC, maps as nested elements, lists as an element whose children are
// named after the singular ("CallConnections" → "CallConnection").
void writeMap(PacketNode &parent, const QVariantMap &map);
PacketNode &addEntity(PacketNode &parent, const QString &name, const QVariantMap &map);
QString text(const QVariant &v);

QByteArray frame(const QByteArray &payload);

// A whole <Packet Type="type"> with one element per map, written straight
// from the maps (the snapshot's bulk path; the same XML as through Packet).
QByteArray listPacketXml(const QString &type, const QString &entity, const QList<QVariantMap> &items,
                         qsizetype begin, qsizetype end);
// One entity element of such a list, and a list packet of elements already written.
QByteArray entityXml(const QString &entity, const QVariantMap &fields);
QByteArray listPacketXml(const QString &type, const QList<QByteArray> &elements, qsizetype begin, qsizetype end);

// key=value, quoted when the value has spaces, quotes or is empty.
QString kv(const QString &key, const QString &value);

}  // namespace TelSim::Wire
