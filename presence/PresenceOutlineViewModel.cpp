/*
 * Sets the model up, starts it over and takes the window's requests. A request changes the options
 * and then asks the feed for a rebuild, or for a reset when the set of rows is a new one; the rows
 * are not touched here. The feed's passDue signal leads to runPass(), which does the work with the
 * options as they are by then. The view may be null, in which case scrolling, monitoring and
 * removal by selection do nothing.
 */
#include "presence/PresenceOutlineViewModel.h"

#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/Session.h"
#include "platform/UserDefaults.h"
#include "presence/PresenceFeed.h"

using namespace PresenceTree;

PresenceOutlineViewModel::PresenceOutlineViewModel(QTreeView *outlineView, QObject *parent)
    : QAbstractItemModel(parent),
      view_(outlineView),
      selection_(this, outlineView, &PresenceOutlineViewModel::rowOf),
      feed_(std::make_unique<PresenceFeed>()),
      options_(BackgroundHandler::SharedHandler()->GetUserDefaults()),
      monitoring_(this, [this] { monitorVisible(); }) {

  Q_ASSERT(PresenceColumns::identifiers().size() <= 32);  // a bit per column marks what changed
  connect(feed_.get(), &PresenceFeed::passDue, this, &PresenceOutlineViewModel::runPass);
  connect(feed_.get(), &PresenceFeed::policyChanged, this, &PresenceOutlineViewModel::policyChanged);
  connect(feed_.get(), &PresenceFeed::languageChanged, this, &PresenceOutlineViewModel::languageChanged);
  connect(feed_.get(), &PresenceFeed::customContactsRequested, this, &PresenceOutlineViewModel::addCustomPeers);
  // While the view shows the list, a frame is the screen's.
  feed_->setFrameLength([this]() -> qint64 {
    if (!view_ || !view_->isVisible()) return 0;
    const QScreen *screen = view_->screen();
    // A rate of 1 or less is not taken as real and 60 is used: 1000 / 60 is cut to 16 ms, while a
    // 144 Hz screen gives 6 ms.
    const qreal rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    return qint64(1000.0 / rate);
  });

  if (view_) {
    // Visible rows are asked to be monitored as the list scrolls or grows.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &PresenceOutlineViewModel::scheduleMonitorVisible);
    // On the viewport, not the view, because eventFilter() looks for the viewport's resizes.
    view_->viewport()->installEventFilter(this);
    connect(view_, &QTreeView::expanded, this, &PresenceOutlineViewModel::scheduleMonitorVisible);
  }
  // Last, so that the feed's signals are connected before the first pass is requested.
  reInit();
}

PresenceOutlineViewModel::~PresenceOutlineViewModel() {
  // The session stops calling before the rows go.
  feed_.reset();
}

const std::shared_ptr<Session> &PresenceOutlineViewModel::session() const { return feed_->session(); }

// ---------------------------------------------------------------------------
// Settings and re-initialisation

void PresenceOutlineViewModel::reInit() {
  // Remembered here because reload() empties the text; the signal waits until everything below is
  // set up again.
  const bool hadSearch = options_.reload();

  feed_->followSession(Session::SharedSession());
  expansion_.clear();
  // Addresses left in the set would make monitor() skip entities that have to be asked for again.
  monitoring_.clear();
  userPolicy_ = BackgroundHandler::SharedHandler()->UserPolicy();
  rows_.cellContext().policyAvailability = userPolicy_ && userPolicy_->Availability();
  rows_.cellContext().words = PresenceCellValues::Words::Translated();
  options_.setGroupKeys(PresenceTree::NoDepartmentKey(), PresenceTree::UnknownStateKey());

  // The view as stored; none stored leaves the option absent (the
  // customised list is built until the window chooses a view).
  if (options_.hasStoredView()) {
    ChangeViewing(options_.storedView());
  } else {
    options_.clearView();
    ChangeColumnsForViewing();
    // ChangeViewing() makes this request in the other branch. When runPass() is the caller it
    // drops the request afterwards, as that same pass does the reset.
    feed_->requestReset();
  }
  feed_->requestPass();
  if (hadSearch) emit searchTermsCleared();
}

// ---------------------------------------------------------------------------
// Requests from the window

void PresenceOutlineViewModel::InitialiseData() { reloadData(); }

void PresenceOutlineViewModel::reloadData() { feed_->requestRebuild(); }

void PresenceOutlineViewModel::SearchFieldChanged(const QString &text) {
  // Comes before setSearch(), while the options still hold the old text to compare with the new.
  expansion_.searchEdited(options_.rows().search, text);
  if (options_.setSearch(text)) reloadData();
}

void PresenceOutlineViewModel::ChangeViewing(const QString &view) {
  options_.setView(view);
  ChangeColumnsForViewing();
  // Another view is a new set of rows: the model starts over.
  feed_->requestReset();
}

void PresenceOutlineViewModel::ChangeSortOrder(const QString &sort) {
  options_.setSort(sort);
  // A rebuild is enough for a new order: rebuild() then moves the persistent indexes to the new
  // places of their nodes, where a reset would drop them.
  reloadData();
}

void PresenceOutlineViewModel::ChangeGroupBy(const QString &group) {
  options_.setGroup(group);
  reloadData();
}

void PresenceOutlineViewModel::removeCustomPeer() {
  if (!view_ || !view_->selectionModel()) return;
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  removeCustomPeer(selected.first());
}

void PresenceOutlineViewModel::removeCustomPeer(const QModelIndex &row) {
  // An index of another model does not lead to a node of this tree.
  if (!row.isValid() || row.model() != this) return;
  QString shortName;
  if (const DevicePtr device = deviceAt(row)) {
    shortName = device->ShortName();
    // While the customised list is shown, rebuild() monitors its new rows whether in view or not,
    // so leaving the list ends that here. The test needs the name still listed, hence before the
    // removal below.
    if (options_.inCustomList(shortName)) monitoring_.stop(device);
  } else if (const UserPtr user = userAt(row)) {
    shortName = user->ShortName();
    if (options_.inCustomList(shortName)) monitoring_.stop(user);
  }
  // For a group row the name is still empty and nothing is taken out.
  options_.removeCustomUser(shortName);
  reloadData();
}
