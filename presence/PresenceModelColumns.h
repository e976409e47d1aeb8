#pragma once
// The presence model's columns by position: every column's identifier, and
// the image and name columns.
#include <QStringList>

#include "presence/PresenceCellValues.h"

namespace PresenceModelColumns {

inline const QStringList &columnIds() { return PresenceCellValues::ColumnIdentifiers(); }

inline int imageColumn() {
  static const int c = columnIds().indexOf(PresenceCellValues::ImageColumn);
  return c;
}

inline int nameColumn() {
  static const int c = columnIds().indexOf(QStringLiteral("NAME"));
  return c;
}

}  // namespace PresenceModelColumns
