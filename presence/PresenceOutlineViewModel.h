#pragma once
// The presence tree: group rows (a department or a state) holding device
// or user rows, or one flat list. One model lives as long as its window.
//
// The model maps the rows to indexes and cells and applies each pass as its
// signals; what it owns holds the rest:
//  - PresenceFeed: hears the session's callbacks on the session's thread and
//    coalesces them into one pass on the GUI thread;
//  - PresenceRows: the tree, and what each pass changes in it;
//  - PresenceOptions: the stored view, sort, group, customised-list and
//    hidden-column options, and the search text;
//  - PresenceColumns: which columns exist, their titles, and which the
//    layout removes or hides;
//  - PresenceExpansion: which groups the view showed expanded, for the next
//    rebuild;
//  - PresenceMonitoring: what the rows in view asked to be monitored;
//  - PresenceSelection: the view's selected row, as a pass asks whether it
//    touched it.
//
// Updates: a device or user change refreshes its row in place (dataChanged
// on the cells that changed) when its group and place in the sort order
// stay the same; otherwise the tree is rebuilt and applied as a layout
// change, so selection and expansion survive. Only a new snapshot
// (reconnect, another view) resets the model.
#include <QAbstractItemModel>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "ZEZeda/Model.h"
#include "presence/PresenceColumns.h"
#include "presence/PresenceExpansion.h"
#include "presence/PresenceMonitoring.h"
#include "presence/PresenceOptions.h"
#include "presence/PresenceRows.h"
#include "presence/PresenceSelection.h"

class PresenceFeed;
class QTreeView;
class Session;

class PresenceOutlineViewModel : public QAbstractItemModel {
  Q_OBJECT
public:
  enum RowKind { GroupRow = 0, DeviceRow = 1, UserRow = 2 };
  enum Roles {
    RowKindRole = Qt::UserRole + 1,  // RowKind
    GroupKeyRole,                    // the group key of a group row
    ShortNameRole,                   // device short name / user short name
    TelephoneRole,                   // device short name / user current telephone
    ColumnIdentifierRole,            // headerData: the column identifier
    ColumnUnavailableRole,           // headerData: the layout hides or does not list the column
    // True for group rows: the list draws no selection for a title row.
    ItemIsStringRole = Qt::UserRole + 0x4f00,
  };

  static constexpr int RowHeight = 26;

  // Makes its feed (which registers for the telephony callbacks) and reads
  // the options. The view
  // (may be null) is the list it feeds: its expansion is kept across
  // rebuilds and its visible rows are asked to be monitored.
  explicit PresenceOutlineViewModel(QTreeView *outlineView = nullptr, QObject *parent = nullptr);
  ~PresenceOutlineViewModel() override;

  // Requests the first filling of the tree.
  void InitialiseData();
  // Requests a rebuild (coalesced: at most one queued).
  void reloadData();
  void SearchFieldChanged(const QString &text);
  // "Extensions", "Users" or "Customized" (any case).
  void ChangeViewing(const QString &view);
  void ChangeSortOrder(const QString &sort);
  void ChangeGroupBy(const QString &group);
  // Takes the view's selected device or user row out of the custom list.
  void removeCustomPeer();
  void removeCustomPeer(const QModelIndex &row);
  // Re-reads the custom list, options, collections and policy (wake,
  // network back, reconnect); the next pass resets the model.
  void reInit();

  // Runs the queued pass now (it normally runs from the GUI event loop).
  void processPendingChanges();
  // What hears the session for this model: the telephony callbacks go there.
  PresenceFeed &feed() const { return *feed_; }

  // Applies the column layout and the user's hidden columns to the view.
  void ChangeColumnsForViewing();
  // A column shows when the layout lists it and does not hide it, and the
  // user has not hidden it.
  bool columnShouldShow(int column) const;
  // The column identifiers the user hid (the options').
  QStringList hiddenColumns() const { return options_.hiddenColumns(); }
  // The user hides or shows the column; the choice is stored. Answers
  // whether the column shows now (the layout may still hide it).
  bool setColumnHiddenByUser(int column, bool hidden);
  void setHeaderTitle(const QString &columnId, const QString &title);
  // While the session is not logged in the rows' states are not current:
  // every row shows the offline state's text and image and no call's
  // direction. GUI thread.
  void setSessionLive(bool live);
  bool sessionLive() const { return rows_.cellContext().sessionLive; }

  // State.
  QString Show() const { return options_.rows().show; }  // "" when absent
  bool showAbsent() const { return options_.showAbsent(); }
  QString Sort() const { return options_.rows().sort; }
  QString Group() const { return options_.rows().group; }
  QString SearchTerms() const { return options_.rows().search; }
  QStringList CustomUsersArray() const { return options_.rows().customUsers; }
  QString NoDepartmentKey() const { return options_.rows().noDepartmentKey; }
  bool isFlat() const { return rows_.flat(); }

  // Counters for tests and the benchmark.
  int rebuildCount() const { return rebuildCount_; }
  int passCount() const { return passCount_; }  // passes that had changes to apply

  // Rows.
  RowKind kindAt(const QModelIndex &index) const;
  DevicePtr deviceAt(const QModelIndex &index) const;
  UserPtr userAt(const QModelIndex &index) const;
  QString groupKeyAt(const QModelIndex &index) const;
  QModelIndex indexForDevice(const DevicePtr &device, int column = 0) const;
  QModelIndex indexForUser(const UserPtr &user, int column = 0) const;
  QModelIndex indexForGroup(const QString &key, int column = 0) const;
  QStringList groupKeys() const;  // in display order

  // QAbstractItemModel.
  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  bool hasChildren(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  // The roles a view asks for a cell in one go, from one look-up of its row.
  void multiData(const QModelIndex &index, QModelRoleDataSpan roleDataSpan) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

signals:
  // The selected-row panel should refresh (each rebuild; a pass that changed
  // the selected row, or the device a selected user row names).
  void rowSelectionShouldChange();
  // The local device changed (or is not known): the own-extension area should refresh.
  void devicesChanged();
  // A rebuild or reset was applied.
  void treeRebuilt();
  // reInit emptied the search text.
  void searchTermsCleared();

private:
  using Node = PresenceRows::Node;
  using RowNode = PresenceRows::RowNode;
  using GroupNode = PresenceRows::GroupNode;

  // An index carries its node, a group's marked in the pointer's low bit:
  // what a view asks of every row (its flags) then reads no row.
  static void *tagged(const GroupNode *g) {
    return reinterpret_cast<void *>(reinterpret_cast<quintptr>(static_cast<const Node *>(g)) | quintptr(1));
  }
  static void *tagged(const RowNode *r) { return const_cast<Node *>(static_cast<const Node *>(r)); }
  static Node *nodeOf(const QModelIndex &i) {
    return reinterpret_cast<Node *>(reinterpret_cast<quintptr>(i.internalPointer()) & ~quintptr(1));
  }
  static bool isGroupIndex(const QModelIndex &i) { return reinterpret_cast<quintptr>(i.internalPointer()) & 1u; }
  void runPass();
  // What the feed brings to the GUI thread besides changes.
  void policyChanged();
  void languageChanged();
  void addCustomPeers(const QStringList &shortNames);
  const std::shared_ptr<Session> &session() const;
  // The row an index stands for; null for a group row.
  static const RowNode *rowOf(const QModelIndex &index);
  void rebuild(bool reset);
  QModelIndex indexOfNode(const Node *node, int column) const;
  PresenceExpansion::Groups groupIndexes() const;
  void noteExpanded();
  void restoreExpanded();
  void monitorVisible();
  void scheduleMonitorVisible();
  QVariant decorationFor(const RowNode &row) const;
  void everyRowChanged();
  // Moves the group titles when the column they are written in stops or
  // starts showing.
  void updateGroupTitleColumn();
  QVariant dataOf(const Node *node, int column, int role) const;

  QPointer<QTreeView> view_;
  // What the view has selected, as a pass asks.
  PresenceSelection selection_;
  std::unique_ptr<PresenceFeed> feed_;
  PolicyPtr userPolicy_;

  // What the rows are chosen, grouped and ordered by (GUI thread).
  PresenceOptions options_;
  // Which groups the view showed expanded, for the next rebuild.
  PresenceExpansion expansion_;

  // Which columns exist, their titles and what the layout does to them.
  PresenceColumns columns_;
  int groupTitleColumn_ = PresenceColumns::NameCol;

  // The tree (GUI thread).
  PresenceRows rows_;
  // What the rows in view asked to be monitored.
  PresenceMonitoring monitoring_;

  int rebuildCount_ = 0;
  int passCount_ = 0;
};
