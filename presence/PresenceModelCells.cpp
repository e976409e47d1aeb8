// The cells of the rows, and the states shown while not logged in
#include "presence/PresenceOutlineViewModel.h"

#include "ZEZeda/GeneralHelpers.h"

using namespace PresenceTree;

const QVariant &PresenceOutlineViewModel::cell(const RowNode &row, int column) const {
  if (!(row.cached & (1u << column))) {
    // The rows a view shows ask for all their cells: one reading fills them.
    const DeviceFields d = row.device ? row.device->Fields() : DeviceFields();
    const UserFields u = row.user ? row.user->Fields() : UserFields();
    if (!row.cells) row.cells = std::make_unique<std::array<QVariant, PresenceCellValues::ColumnCount>>();
    for (int c = 0; c < PresenceCellValues::ColumnCount; ++c) {
      if (row.cached & (1u << c)) continue;
      (*row.cells)[size_t(c)] = valueOf(row, d, u, c);
    }
    row.cached = ~0u;
  }
  return (*row.cells)[size_t(column)];
}

QVariant PresenceOutlineViewModel::valueOf(const RowNode &row, const DeviceFields &d, const UserFields &u,
                                           int column) const {
  if (!sessionLive_) {
    // A session that is not logged in knows no current state, nor the
    // direction of a call that may have ended meanwhile, nor what anyone
    // set since: the last values are not shown as current.
    switch (column) {
      case PresenceCellValues::StateCol: return StringFromDeviceState(DeviceStateOffline);
      case PresenceCellValues::DirectionCol:
      case PresenceCellValues::UserStateCol:
      case PresenceCellValues::AgentStateCol:
      case PresenceCellValues::VoicemailCol:
      case PresenceCellValues::DndCol:
      case PresenceCellValues::ForwardCol:
      case PresenceCellValues::ContactCol:
      case PresenceCellValues::MessageCol:
      case PresenceCellValues::AvailabilityCol: return QString(QLatin1String(""));
      default: break;
    }
  }
  return row.device ? PresenceCellValues::ValueForDevice(d, column, words_, policyAvailability_)
                    : PresenceCellValues::ValueForUser(u, column, words_, policyAvailability_);
}

void PresenceOutlineViewModel::setSessionLive(bool live) {
  if (live == sessionLive_) return;
  sessionLive_ = live;
  forgetCells();
  everyRowChanged();
}

void PresenceOutlineViewModel::everyRowChanged() {
  const int rows = rowCount();
  if (rows <= 0) return;
  const int last = columnCount() - 1;
  emit dataChanged(index(0, 0), index(rows - 1, last));
  for (int r = 0; r < rows; ++r) {
    const QModelIndex group = index(r, 0);
    if (const int children = rowCount(group); children > 0)
      emit dataChanged(index(0, 0, group), index(children - 1, last, group));
  }
}

void PresenceOutlineViewModel::forgetCells() {
  for (auto &row : rowStore_) {
    row->cached = 0;
    row->icon = QVariant();
  }
}
