// The item model: rows, their data and flags
#include "presence/PresenceOutlineViewModel.h"

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QIcon>

#include "presence/PresenceCellValues.h"
#include "presence/PresenceImages.h"
#include "presence/PresenceStateIcon.h"

using namespace PresenceTree;

// kindAt and RowKindRole cast a row's kind straight to RowKind, so the two enumerations must keep
// equal values.
static_assert(int(PresenceOutlineViewModel::GroupRow) == int(PresenceRows::GroupKind) &&
              int(PresenceOutlineViewModel::DeviceRow) == int(PresenceRows::DeviceKind) &&
              int(PresenceOutlineViewModel::UserRow) == int(PresenceRows::UserKind));

namespace {

// Fonts of the rows: sizes in pixels, as the desktop the layout was made
// for measured them.
QFont rowFont(bool bold) {
  QFont f = QApplication::font();
  f.setPixelSize(12);
  f.setBold(bold);
  return f;
}

QFont groupFont() {
  QFont f = QApplication::font();
  f.setPixelSize(14);
  f.setBold(true);
  return f;
}

}  // namespace

// Uses the position stored in the node instead of searching for it, so positions must match the
// order of the vectors that index() reads. In a flat list a group has no row on screen and
// therefore no index.
QModelIndex PresenceOutlineViewModel::indexOfNode(const Node *node, int column) const {
  if (!node) return {};
  if (node->isGroup) {
    if (rows_.flat()) return {};
    auto *g = static_cast<const GroupNode *>(node);
    return createIndex(g->position, column, tagged(g));
  }
  auto *r = static_cast<const RowNode *>(node);
  return createIndex(r->position, column, tagged(r));
}

// An invalid or foreign index answers GroupRow, so callers that need a real group must check the
// index as well.
PresenceOutlineViewModel::RowKind PresenceOutlineViewModel::kindAt(const QModelIndex &index) const {
  if (!index.isValid() || index.model() != this) return GroupRow;
  auto *node = nodeOf(index);
  return node->isGroup ? GroupRow : RowKind(static_cast<RowNode *>(node)->kind);
}

DevicePtr PresenceOutlineViewModel::deviceAt(const QModelIndex &index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  auto *node = nodeOf(index);
  return node->isGroup ? nullptr : static_cast<RowNode *>(node)->device;
}

UserPtr PresenceOutlineViewModel::userAt(const QModelIndex &index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  auto *node = nodeOf(index);
  return node->isGroup ? nullptr : static_cast<RowNode *>(node)->user;
}

// Gives the raw key, not the translated title; a device or user row gives an empty string.
QString PresenceOutlineViewModel::groupKeyAt(const QModelIndex &index) const {
  if (!index.isValid() || index.model() != this) return {};
  auto *node = nodeOf(index);
  return node->isGroup ? static_cast<GroupNode *>(node)->key : QString();
}

// Rows are looked up by the address of the entity, so another object describing the same device is
// not found by it.
QModelIndex PresenceOutlineViewModel::indexForDevice(const DevicePtr &device, int column) const {
  return device ? indexOfNode(rows_.rowFor(device.get()), column) : QModelIndex();
}

QModelIndex PresenceOutlineViewModel::indexForUser(const UserPtr &user, int column) const {
  return user ? indexOfNode(rows_.rowFor(user.get()), column) : QModelIndex();
}

QModelIndex PresenceOutlineViewModel::indexForGroup(const QString &key, int column) const {
  return indexOfNode(rows_.groupFor(key), column);
}

QStringList PresenceOutlineViewModel::groupKeys() const {
  QStringList keys;
  for (const auto &g : rows_.groups()) keys << g->key;
  return keys;
}

// The tree has two shapes. Flat, the rows of the first group are the top level and nothing has
// children; otherwise groups are the top level and their rows sit one level below. parent(),
// rowCount() and hasChildren() must follow the same shapes, or the view walks an inconsistent
// tree.
QModelIndex PresenceOutlineViewModel::index(int row, int column, const QModelIndex &parent) const {
  if (row < 0 || column < 0 || column >= columnCount()) return {};
  if (!parent.isValid()) {
    if (rows_.flat()) {
      // A flat list may have no group at all, so this is tested before front() is used.
      if (rows_.groups().empty() || row >= int(rows_.groups().front()->rows.size())) return {};
      return createIndex(row, column, tagged(rows_.groups().front()->rows[row]));
    }
    if (row >= int(rows_.groups().size())) return {};
    return createIndex(row, column, tagged(rows_.groups()[row].get()));
  }
  if (parent.model() != this) return {};
  auto *node = nodeOf(parent);
  if (!node->isGroup || rows_.flat()) return {};
  auto *g = static_cast<GroupNode *>(node);
  if (row >= int(g->rows.size())) return {};
  return createIndex(row, column, tagged(g->rows[row]));
}

QModelIndex PresenceOutlineViewModel::parent(const QModelIndex &child) const {
  if (!child.isValid()) return {};
  auto *node = nodeOf(child);
  if (node->isGroup || rows_.flat()) return {};
  // The parent is always given in column 0, the only column for which rowCount() and hasChildren()
  // report children.
  return indexOfNode(static_cast<RowNode *>(node)->group, 0);
}

int PresenceOutlineViewModel::rowCount(const QModelIndex &parent) const {
  if (!parent.isValid()) {
    if (rows_.flat()) return rows_.groups().empty() ? 0 : int(rows_.groups().front()->rows.size());
    return int(rows_.groups().size());
  }
  if (parent.column() > 0) return 0;
  auto *node = nodeOf(parent);
  if (!node->isGroup || rows_.flat()) return 0;
  return int(static_cast<GroupNode *>(node)->rows.size());
}

int PresenceOutlineViewModel::columnCount(const QModelIndex &) const { return int(PresenceColumns::ColumnCount); }

// Answers as rowCount() > 0 would for the same parent; a group without rows therefore gets no
// expander.
bool PresenceOutlineViewModel::hasChildren(const QModelIndex &parent) const {
  if (!parent.isValid()) return rowCount() > 0;
  if (parent.column() > 0) return false;
  auto *node = nodeOf(parent);
  return node->isGroup && !rows_.flat() && !static_cast<GroupNode *>(node)->rows.empty();
}

QVariant PresenceOutlineViewModel::decorationFor(const RowNode &row) const {
  // An icon once found stays with its row, so repainting skips the generator until the row's icon
  // is reset.
  if (row.icon.isValid()) return row.icon;
  // Rows in the same state share one image; each distinct image becomes an
  // icon once.
  static QHash<qint64, QIcon> icons;
  // While the session is down each row takes the offline image, whatever state its entity last
  // reported.
  const QImage image = !rows_.cellContext().sessionLive ? PresenceImages::ImageForOffline(bool(row.device))
                       : row.device  ? PresenceImages::ImageForDevice(row.device)
                                     : PresenceImages::ImageForUser(row.user);
  // Nothing is stored for a null image, so the next request tries again.
  if (image.isNull()) return {};
  auto it = icons.constFind(image.cacheKey());
  if (it == icons.constEnd()) {
    // Device images are brought to 32 pixels, while user images keep the size they come in. The
    // icon is filed under the source image's cacheKey, not the scaled copy's, so the next row
    // sharing that image finds it without scaling.
    const QImage sized = row.device ? PresenceImages::Scaled(image, 32) : image;
    it = icons.insert(image.cacheKey(), PresenceStateIcon::FromPixmap(QPixmap::fromImage(sized)));
  }
  row.icon = *it;
  return row.icon;
}

QVariant PresenceOutlineViewModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  return dataOf(nodeOf(index), index.column(), role);
}

// Answers several roles for one cell while checking the index and finding its node just once; each
// value comes from dataOf, as in data().
void PresenceOutlineViewModel::multiData(const QModelIndex &index, QModelRoleDataSpan roleDataSpan) const {
  if (!index.isValid() || index.model() != this) {
    // The span may still hold values from an earlier cell, so each entry has to be cleared rather
    // than left alone.
    for (QModelRoleData &d : roleDataSpan) d.clearData();
    return;
  }
  const Node *node = nodeOf(index);
  for (QModelRoleData &d : roleDataSpan) d.setData(dataOf(node, index.column(), d.role()));
}

QVariant PresenceOutlineViewModel::dataOf(const Node *node, int column, int role) const {
  if (node->isGroup) {
    auto *g = static_cast<const GroupNode *>(node);
    switch (role) {
    case Qt::DisplayRole: {
      // A group's title appears in one column only, the one updateGroupTitleColumn() picked; the
      // group's other cells stay empty.
      if (column != groupTitleColumn_) return {};
      // Grouped by state, the key is the state's own name; the title is
      // that state in the user's language.
      const bool byState = PresenceTree::GroupingFromOption(options_.rows().group) == PresenceTree::Grouping::State;
      // Only the displayed text is translated. GroupKeyRole still returns the key itself, so
      // lookups by key do not depend on the language.
      return byState ? PresenceCellValues::StateWord(g->key) : g->key;
    }
    case Qt::FontRole: {
      static const QFont f = groupFont();
      return f;
    }
    // A width of -1 suggests none; only the height matters here.
    case Qt::SizeHintRole: return QSize(-1, RowHeight);
    case RowKindRole: return int(GroupRow);
    case GroupKeyRole: return g->key;
    case ItemIsStringRole: return true;
    default: return {};
    }
  }
  auto *r = static_cast<const RowNode *>(node);
  switch (role) {
  case Qt::DisplayRole:
  case Qt::ToolTipRole:
    // The image column has neither text nor tooltip; elsewhere the tooltip repeats the cell's full
    // text, which helps when the column is too narrow for it.
    if (column == PresenceColumns::ImageCol) return {};
    return rows_.cell(*r, column);
  case Qt::DecorationRole: return column == PresenceColumns::ImageCol ? decorationFor(*r) : QVariant();
  case Qt::FontRole: {
    static const QFont bold = rowFont(true);
    static const QFont regular = rowFont(false);
    return r->bold ? bold : regular;
  }
  case Qt::SizeHintRole: return QSize(-1, RowHeight);
  case RowKindRole: return int(r->kind);
  // A row without a device is taken to have a user, which is read unchecked here: each row must
  // hold one of the two.
  case ShortNameRole: return r->device ? r->device->ShortName() : r->user->ShortName();
  // For a device the short name serves as its telephone number too, while a user answers with the
  // current one.
  case TelephoneRole: return r->device ? r->device->ShortName() : r->user->CurrentTel();
  default: return {};
  }
}

// Sections are column positions, the same numbering data() uses. The two custom roles give the
// column's identifier and whether it is unavailable; vertical headers get nothing.
QVariant PresenceOutlineViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  switch (role) {
  case Qt::DisplayRole: return columns_.title(section);
  case ColumnIdentifierRole: return PresenceColumns::identifier(section);
  case ColumnUnavailableRole: return columns_.unavailable(section);
  default: return {};
  }
}

Qt::ItemFlags PresenceOutlineViewModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Tells the view that device and user rows are leaves, so it need not ask them for children.
  // Groups stay selectable like other rows.
  if (!isGroupIndex(index)) f |= Qt::ItemNeverHasChildren;
  return f;
}
