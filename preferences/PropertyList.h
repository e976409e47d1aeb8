#pragma once
// XML property lists (dict, array, string, integer, real, true, false, date,
// data), read with libxml2 without network, DTD or entity expansion. A list
// with a document type of its own, more than MaxValues values or more than
// MaxTextBytes of text is refused.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace PropertyList {
constexpr qsizetype MaxValues = 100000;
constexpr qsizetype MaxTextBytes = 16 * 1024 * 1024;
// A list's only attribute is the root's version; a few more are tolerated.
constexpr qsizetype MaxAttributes = 64;
constexpr qsizetype MaxAttributesPerElement = 8;
// The top-level value, or an invalid value (and the reason, when asked)
// when the text is no acceptable property list.
QVariant parse(const QByteArray &xml, QString *error = nullptr);
QVariant parseFile(const QString &path, QString *error = nullptr);
}  // namespace PropertyList
