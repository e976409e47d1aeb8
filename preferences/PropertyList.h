#pragma once
// XML property lists (dict, array, string, integer, real, true, false, date,
// data), read with libxml2 without network or entity expansion.
#include <QByteArray>
#include <QVariant>

namespace PropertyList {
// The top-level value, or an invalid value when the text is no property list.
QVariant parse(const QByteArray &xml);
QVariant parseFile(const QString &path);
}  // namespace PropertyList
