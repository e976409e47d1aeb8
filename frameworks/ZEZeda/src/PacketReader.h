#pragma once
// The two readers behind Packet::Parse.
//
// Packets as the server and the bridge write them use a small part of XML:
// elements and attributes with plain names, text with the predefined
// entities and character references, UTF-8, nothing else. readPlain() reads
// exactly that part straight into the tree, without the general reader's
// per-token work; on anything outside it (a declaration, comment, CDATA,
// namespace, DTD, entity reference, raw carriage return, another encoding,
// any error) it gives up and readFull() decides. So both accept and refuse
// the same documents and give the same trees; readPlain() only saves time.
// The plain form is read by PacketScan (PacketScan.h); readPlain() builds
// the tree from its items.
#include <QByteArray>
#include <QString>
#include <optional>

#include "ZEZeda/Packet.h"

namespace PacketReader {

inline constexpr qsizetype MaxDepth = 64;

// The root element, or nullopt when the document is not in the plain form.
std::optional<PacketNode> readPlain(const QByteArray &xml, const QString &expectedRoot);
// The general reader: nullopt with *error set when the document is refused.
std::optional<PacketNode> readFull(const QByteArray &xml, QString *error, const QString &expectedRoot);

}  // namespace PacketReader
