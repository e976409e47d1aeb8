#include "presence/PresenceOutlineViewModel.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QSize>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <type_traits>

#include "QVClientFramework/Availabilities.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "presence/PresenceImages.h"

using namespace PresenceTree;

namespace {

const QStringList &columnIds() { return PresenceCellValues::ColumnIdentifiers(); }

int imageColumn() {
  static const int c = columnIds().indexOf(PresenceCellValues::ImageColumn);
  return c;
}

int nameColumn() {
  static const int c = columnIds().indexOf(QStringLiteral("NAME"));
  return c;
}

// Header titles before the window translates them.
QString defaultTitle(const QString &id) {
  static const QHash<QString, QString> titles = {
      {QStringLiteral("TELEPHONE"), QStringLiteral("Telephone")},
      {QStringLiteral("NAME"), QStringLiteral("Name")},
      {QStringLiteral("DEPARTMENT"), QStringLiteral("Department")},
      {QStringLiteral("STATE"), QStringLiteral("State")},
      {QStringLiteral("DIRECTION"), QStringLiteral("Direction")},
      {QStringLiteral("USERSTATE"), QStringLiteral("User State")},
      {QStringLiteral("AGENTSTATE"), QStringLiteral("Agent State")},
      {QStringLiteral("VOICEMAIL"), QStringLiteral("Voice mail")},
      {QStringLiteral("DND"), QStringLiteral("DND")},
      {QStringLiteral("FORWARD"), QStringLiteral("Forward")},
      {QStringLiteral("DDI"), QStringLiteral("DDI")},
      {QStringLiteral("CONTACT"), QStringLiteral("Contact")},
      {QStringLiteral("MESSAGE"), QStringLiteral("Message")},
      {QStringLiteral("GROUP"), QStringLiteral("Group")},
      {QStringLiteral("AVAILABILITY"), QStringLiteral("Availability")},
      {QStringLiteral("EMAIL"), QStringLiteral("Email")},
      {QStringLiteral("MOBILE"), QStringLiteral("Mobile")},
      {QStringLiteral("SITE"), QStringLiteral("Site")},
  };
  return titles.value(id);
}

using namespace PresenceCellValues;

// What a row keeps of its entity: the fields its group, order and search
// depend on. The cells are worked out from the entity when asked for.
constexpr quint32 bit(int i) { return 1u << i; }
// The identifier is not kept: it only breaks ties of the order, and is read
// for the rare rows that need it.
constexpr quint32 kDeviceKeys = bit(Device::fShortName) | bit(Device::fName) | bit(Device::fDepartment) |
                                bit(Device::fAbsenceText) | bit(Device::fState) | bit(Device::fUserState);
constexpr quint32 kUserKeys = bit(User::fShortName) | bit(User::fName) | bit(User::fDepartment) |
                              bit(User::fAbsenceText) | bit(User::fCurrentTel) | bit(User::fState) |
                              bit(User::fUserState);

// What a build reads of each entity: the fields the options group, order
// and search by (a search reads all four texts). Fewer fields read is less
// of each entity's memory touched, which is most of a build's time.
quint32 deviceBuildKeys(Grouping grouping, Sorting sorting, bool searching) {
  if (searching) return kDeviceKeys;
  quint32 m = bit(Device::fShortName) | bit(Device::fState) | bit(Device::fUserState);
  if (grouping == Grouping::Department || sorting == Sorting::Department) m |= bit(Device::fDepartment);
  if (sorting == Sorting::Name) m |= bit(Device::fName);
  return m;
}

quint32 userBuildKeys(Grouping grouping, Sorting sorting, bool searching) {
  if (searching) return kUserKeys;
  quint32 m = bit(User::fShortName) | bit(User::fCurrentTel) | bit(User::fState) | bit(User::fUserState);
  if (grouping == Grouping::Department || sorting == Sorting::Department) m |= bit(User::fDepartment);
  if (sorting == Sorting::Name) m |= bit(User::fName);
  return m;
}

QString idOf(const DevicePtr &device, const UserPtr &user) { return device ? device->ID() : user->ID(); }

// The columns whose value can change when the given slots change.
quint32 deviceColumns(quint32 changedSlots) {
  static const std::array<quint32, Device::FieldCount> columns = [] {
    std::array<quint32, Device::FieldCount> c{};
    c[Device::fShortName] = bit(TelephoneCol);
    c[Device::fName] = bit(NameCol);
    c[Device::fDepartment] = bit(DepartmentCol);
    c[Device::fState] = bit(StateCol);
    c[Device::fUserState] = bit(UserStateCol);
    c[Device::fUserStateStr] = bit(UserStateCol);
    c[Device::fAgentStateStr] = bit(AgentStateCol);
    c[Device::fForwardState] = bit(ForwardCol);
    c[Device::fDNDState] = bit(DndCol);
    c[Device::fContactState] = bit(ContactCol);
    c[Device::fAbsenceText] = bit(MessageCol);
    c[Device::fMessageState] = bit(VoicemailCol);
    c[Device::fDDI] = bit(DdiCol);
    c[Device::fGroup] = bit(GroupCol);
    c[Device::fAvailabilityStr] = bit(AvailabilityCol);
    c[Device::fEmail] = bit(EmailCol);
    c[Device::fMobile] = bit(MobileCol);
    c[Device::fSite] = bit(SiteCol);
    c[Device::fDirectionState] = bit(DirectionCol);
    return c;
  }();
  quint32 out = 0;
  for (int i = 0; i < Device::FieldCount; ++i)
    if (changedSlots & bit(i)) out |= columns[size_t(i)];
  return out;
}

quint32 userColumns(quint32 changedSlots) {
  static const std::array<quint32, User::FieldCount> columns = [] {
    std::array<quint32, User::FieldCount> c{};
    c[User::fCurrentTel] = bit(TelephoneCol);
    c[User::fName] = bit(NameCol);
    c[User::fDepartment] = bit(DepartmentCol);
    c[User::fState] = bit(StateCol);
    c[User::fUserStateStr] = bit(UserStateCol);
    c[User::fAbsenceText] = bit(MessageCol);
    c[User::fDirectionState] = bit(DirectionCol);
    c[User::fAvailabilityStr] = bit(AvailabilityCol);
    return c;
  }();
  quint32 out = 0;
  for (int i = 0; i < User::FieldCount; ++i)
    if (changedSlots & bit(i)) out |= columns[size_t(i)];
  return out;
}

// The icon of a state image. Drawn in its own size (what every cell of the
// list asks for) it is the pixmap itself, without the look-up in the
// pixmap cache that a plain pixmap icon makes for every paint; any other
// size or mode is the plain icon's.
class StateIconEngine : public QIconEngine {
public:
  explicit StateIconEngine(const QPixmap &pixmap) : pixmap_(pixmap), plain_(pixmap) {}
  void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
    const QPaintDevice *device = painter->device();
    const qreal ratio = device ? device->devicePixelRatioF() : qApp->devicePixelRatio();
    if (mode == QIcon::Normal && QSizeF(rect.size()) * ratio == QSizeF(pixmap_.size())) {
      painter->drawPixmap(rect, pixmap_);
      return;
    }
    plain_.paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    if (mode != QIcon::Normal) return plain_.actualSize(size, mode, state);
    QSize actual = pixmap_.size();
    if (actual.width() > size.width() || actual.height() > size.height()) actual.scale(size, Qt::KeepAspectRatio);
    return actual;
  }
  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    return plain_.pixmap(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return plain_.availableSizes(mode, state);
  }
  bool isNull() override { return pixmap_.isNull(); }
  QIconEngine *clone() const override { return new StateIconEngine(*this); }
  QString key() const override { return QStringLiteral("StateIconEngine"); }

private:
  QPixmap pixmap_;
  QIcon plain_;
};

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

PresenceOutlineViewModel::PresenceOutlineViewModel(QTreeView *outlineView, QObject *parent)
    : QAbstractItemModel(parent), view_(outlineView) {
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->AddLanguageDelegate(this);
  hub->AddDevicesMonitorDelegate(this);
  hub->AddUsersMonitorDelegate(this);
  hub->AddPolicyDelegate(this);
  hub->AddCustomContactsDelegate(this);
  hub->AddSleepDelegate(this);
  hub->AddNetworkDelegate(this);
  hub->AddServerMonitorDelegate(this);
  defaults_ = hub->GetUserDefaults();

  Q_ASSERT(columnIds().size() <= 32);  // a bit per column marks what changed
  Q_ASSERT(columnIds().size() == PresenceCellValues::ColumnCount);
  for (const QString &id : columnIds()) headerTitles_ << defaultTitle(id);
  passTimer_ = new QTimer(this);
  passTimer_->setSingleShot(true);
  connect(passTimer_, &QTimer::timeout, this, &PresenceOutlineViewModel::runPass);
  dueTimer_ = new QTimer(this);
  dueTimer_->setSingleShot(true);
  connect(dueTimer_, &QTimer::timeout, this, &PresenceOutlineViewModel::passDue);

  if (view_) {
    // Visible rows are asked to be monitored as the list scrolls or grows.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &PresenceOutlineViewModel::scheduleMonitorVisible);
    view_->viewport()->installEventFilter(this);
    connect(view_, &QTreeView::expanded, this, &PresenceOutlineViewModel::scheduleMonitorVisible);
  }
  reInit();
}

PresenceOutlineViewModel::~PresenceOutlineViewModel() {
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->RemoveLanguageDelegate(this);
  hub->RemoveDevicesMonitorDelegate(this);
  hub->RemoveUsersMonitorDelegate(this);
  hub->RemovePolicyDelegate(this);
  hub->RemoveCustomContactsDelegate(this);
  hub->RemoveSleepDelegate(this);
  hub->RemoveNetworkDelegate(this);
  hub->RemoveServerMonitorDelegate(this);
  unregisterFromCollections();
}

// ---------------------------------------------------------------------------
// Settings and re-initialisation

void PresenceOutlineViewModel::readOptions() {
  if (!defaults_) return;
  sort_ = defaults_->stringForKey(SortOptionKey, QStringLiteral("telephone"));
  group_ = defaults_->stringForKey(GroupOptionKey, QStringLiteral("department"));
  if (!showAbsent_ || defaults_->hasKey(ViewOptionKey))
    show_ = defaults_->stringForKey(ViewOptionKey, QStringLiteral("extensions"));
}

void PresenceOutlineViewModel::loadCustomList() {
  customUsers_.clear();
  if (!defaults_) return;
  const QVariant stored = defaults_->objectForKey(CustomListKey);
  // A list of short names; anything else (an archive from another
  // platform, a damaged value) is an empty list.
  if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList ||
      stored.typeId() == QMetaType::QString) {
    const QStringList names = stored.toStringList();
    for (const QString &name : names)
      if (!name.isEmpty() && !customUsers_.contains(name)) customUsers_ << name;
  }
}

void PresenceOutlineViewModel::storeCustomList() {
  if (!defaults_) return;
  defaults_->setObject(CustomListKey, customUsers_);
  defaults_->synchronize();
}

void PresenceOutlineViewModel::registerWithCollections() {
  if (!session_) return;
  if (DeviceCollection *devices = session_->Devices()) devices->AddDelegate(this);
  if (UserCollection *users = session_->Users()) users->AddDelegate(this);
}

void PresenceOutlineViewModel::unregisterFromCollections() {
  if (!session_) return;
  if (DeviceCollection *devices = session_->Devices()) devices->RemoveDelegate(this);
  if (UserCollection *users = session_->Users()) users->RemoveDelegate(this);
}

void PresenceOutlineViewModel::reInit() {
  loadCustomList();
  const bool hadSearch = !searchTerms_.isEmpty();
  searchTerms_.clear();
  showAbsent_ = defaults_ && !defaults_->hasKey(ViewOptionKey);
  readOptions();
  searchBoxEmptied_ = false;
  searchBoxFilled_ = false;

  const std::shared_ptr<Session> current = Session::SharedSession();
  if (current != session_) {
    unregisterFromCollections();
    session_ = current;
    registerWithCollections();
  }
  expandedItems_.clear();
  monitored_.clear();
  userPolicy_ = BackgroundHandler::SharedHandler()->UserPolicy();
  policyAvailability_ = userPolicy_ && userPolicy_->Availability();
  words_ = PresenceCellValues::Words::Translated();
  noDepartmentKey_ = PresenceTree::NoDepartmentKey();
  unknownKey_ = PresenceTree::UnknownStateKey();

  // The view as stored; none stored leaves the option absent (the
  // customised list is built until the window chooses a view).
  if (defaults_ && defaults_->hasKey(ViewOptionKey)) {
    ChangeViewing(defaults_->stringForKey(ViewOptionKey));
  } else {
    show_.clear();
    showAbsent_ = true;
    ChangeColumnsForViewing();
    QMutexLocker lock(&pendingMutex_);
    pendingReset_ = true;
  }
  queuePass(true);
  if (hadSearch) emit searchTermsCleared();
}

// ---------------------------------------------------------------------------
// Requests from the window

void PresenceOutlineViewModel::InitialiseData() { reloadData(); }

void PresenceOutlineViewModel::reloadData() {
  {
    QMutexLocker lock(&pendingMutex_);
    pendingRebuild_ = true;
  }
  queuePass(true);
}

void PresenceOutlineViewModel::SearchFieldChanged(const QString &text) {
  if (text.isEmpty()) searchBoxEmptied_ = true;
  if (searchTerms_.isEmpty() && !text.isEmpty()) searchBoxFilled_ = true;
  if (text == searchTerms_) return;
  searchTerms_ = text;
  reloadData();
}

void PresenceOutlineViewModel::ChangeViewing(const QString &view) {
  show_ = view.toLower();
  showAbsent_ = false;
  ChangeColumnsForViewing();
  if (defaults_) {
    if (show_.isEmpty()) defaults_->removeObjectForKey(ViewOptionKey);
    else defaults_->setString(ViewOptionKey, show_);
  }
  // Another view is a new set of rows: the model starts over.
  {
    QMutexLocker lock(&pendingMutex_);
    pendingReset_ = true;
  }
  queuePass(true);
}

void PresenceOutlineViewModel::ChangeSortOrder(const QString &sort) {
  sort_ = sort.toLower();
  if (defaults_) defaults_->setString(SortOptionKey, sort_);
  reloadData();
}

void PresenceOutlineViewModel::ChangeGroupBy(const QString &group) {
  group_ = group.toLower();
  if (defaults_) defaults_->setString(GroupOptionKey, group_);
  reloadData();
}

void PresenceOutlineViewModel::removeCustomPeer() {
  if (!view_ || !view_->selectionModel()) return;
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  removeCustomPeer(selected.first());
}

void PresenceOutlineViewModel::removeCustomPeer(const QModelIndex &row) {
  if (!row.isValid() || row.model() != this) return;
  QString shortName;
  if (const DevicePtr device = deviceAt(row)) {
    shortName = device->ShortName();
    if (customUsers_.contains(shortName)) {
      device->setMonitored(false);
      monitored_.remove(device.get());
    }
  } else if (const UserPtr user = userAt(row)) {
    shortName = user->ShortName();
    if (customUsers_.contains(shortName)) {
      user->setMonitored(false);
      monitored_.remove(user.get());
    }
  }
  if (!shortName.isEmpty()) customUsers_.removeAll(shortName);
  storeCustomList();
  reloadData();
}

// ---------------------------------------------------------------------------
// Callbacks (any thread): record and queue

void PresenceOutlineViewModel::queuePass(bool request) {
  // A request (rebuild, reset, re-initialisation) is never held for a
  // frame: it gets a post of its own even when changes are waiting.
  if (passQueued_.exchange(true) && !request) return;
  if (MainQueue::isMainThread()) {
    // From the GUI thread itself a timer due at once does the same without
    // waking the event loop (a post writes to it every time).
    if (!dueTimer_->isActive()) dueTimer_->start(0);
    return;
  }
  QPointer<PresenceOutlineViewModel> self(this);
  MainQueue::post([self] {
    if (self) self->passDue();
  });
}

void PresenceOutlineViewModel::passDue() {
  // While a view shows the list, passes come at most once a frame: the
  // changes of a frame are applied (and painted) together.
  bool requested;
  {
    QMutexLocker lock(&pendingMutex_);
    requested = pendingRebuild_ || pendingReset_ || pendingReInit_;
  }
  if (!requested && view_ && view_->isVisible() && sinceLastPass_.isValid()) {
    const QScreen *screen = view_->screen();
    const qreal rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    const qint64 frame = qint64(1000.0 / rate);
    const qint64 since = sinceLastPass_.elapsed();
    if (since < frame) {
      if (!passTimer_->isActive()) passTimer_->start(int(frame - since));
      return;
    }
  }
  passTimer_->stop();
  runPass();
}

void PresenceOutlineViewModel::DevicesChanged(const QList<DevicePtr> &devices) {
  bool any = false;
  {
    QMutexLocker lock(&pendingMutex_);
    for (const DevicePtr &device : devices)
      if (device) {
        pendingDevices_.insert(device.get(), device);
        any = true;
      }
  }
  if (any) queuePass();
}

void PresenceOutlineViewModel::UsersChanged(const QList<UserPtr> &users) {
  bool any = false;
  {
    QMutexLocker lock(&pendingMutex_);
    for (const UserPtr &user : users)
      if (user) {
        pendingUsers_.insert(user.get(), user);
        any = true;
      }
  }
  if (any) queuePass();
}

void PresenceOutlineViewModel::DeviceChanged(const DevicePtr &device) {
  if (!device) {
    reloadData();
    return;
  }
  {
    QMutexLocker lock(&pendingMutex_);
    pendingDevices_.insert(device.get(), device);
  }
  queuePass();
}

void PresenceOutlineViewModel::UserChanged(const UserPtr &user) {
  if (!user) {
    reloadData();
    return;
  }
  {
    QMutexLocker lock(&pendingMutex_);
    pendingUsers_.insert(user.get(), user);
  }
  queuePass();
}

void PresenceOutlineViewModel::PolicyUpdated() {
  QPointer<PresenceOutlineViewModel> self(this);
  MainQueue::post([self] {
    if (!self) return;
    self->userPolicy_ = BackgroundHandler::SharedHandler()->UserPolicy();
    const bool availability = self->userPolicy_ && self->userPolicy_->Availability();
    if (availability != self->policyAvailability_) {
      self->policyAvailability_ = availability;
      self->forgetCells();
      const int rows = self->rowCount();
      if (rows > 0) emit self->dataChanged(self->index(0, 0), self->index(rows - 1, self->columnCount() - 1));
    }
    self->reloadData();
  });
}

void PresenceOutlineViewModel::CustomContactsRequest(const QStringList &shortNames) {
  QPointer<PresenceOutlineViewModel> self(this);
  MainQueue::run([self, shortNames] {
    if (!self) return;
    for (const QString &name : shortNames)
      if (!name.isEmpty() && !self->customUsers_.contains(name)) self->customUsers_ << name;
    self->storeCustomList();
    self->reloadData();
  });
}

void PresenceOutlineViewModel::SleepEntering() { reloadData(); }

void PresenceOutlineViewModel::SleepExiting() {
  QMutexLocker lock(&pendingMutex_);
  pendingReInit_ = true;
  lock.unlock();
  queuePass(true);
}

void PresenceOutlineViewModel::NetworkAvailable() { SleepExiting(); }

void PresenceOutlineViewModel::NetworkUnAvailable() { reloadData(); }

void PresenceOutlineViewModel::ServerState(const QString &state) {
  // A new login brings a new snapshot of devices and users.
  if (state == ServerStates::LoginSucceed) SleepExiting();
}

void PresenceOutlineViewModel::LanguageUpdate() {
  QPointer<PresenceOutlineViewModel> self(this);
  MainQueue::run([self] {
    if (!self) return;
    self->words_ = PresenceCellValues::Words::Translated();
    const QString none = PresenceTree::NoDepartmentKey();
    const QString unknown = PresenceTree::UnknownStateKey();
    const bool keysChanged = none != self->noDepartmentKey_ || unknown != self->unknownKey_;
    self->noDepartmentKey_ = none;
    self->unknownKey_ = unknown;
    self->forgetCells();
    const int rows = self->rowCount();
    if (rows > 0) emit self->dataChanged(self->index(0, 0), self->index(rows - 1, self->columnCount() - 1));
    if (keysChanged) self->reloadData();
  });
}

// ---------------------------------------------------------------------------
// The pass (GUI thread)

void PresenceOutlineViewModel::processPendingChanges() { runPass(); }

bool PresenceOutlineViewModel::wantsRow(const RowKeys &row) const {
  if (show_ == QLatin1String("extensions")) return !row.isUser && Matches(row, searchTerms_);
  if (show_ == QLatin1String("users")) return row.isUser && Matches(row, searchTerms_);
  return customUsers_.contains(row.ShortName) && Matches(row, searchTerms_);
}

int PresenceOutlineViewModel::keysGeneration() {
  const Grouping grouping = GroupingFromOption(group_);
  const Sorting sorting = SortingFromOption(sort_);
  const bool searching = !searchTerms_.isEmpty();
  if (grouping != keysGrouping_ || sorting != keysSorting_ || noDepartmentKey_ != keysNone_ ||
      unknownKey_ != keysUnknown_ || searching != keysSearching_) {
    ++keysGeneration_;
    keysSearching_ = searching;
    keysGrouping_ = grouping;
    keysSorting_ = sorting;
    keysNone_ = noDepartmentKey_;
    keysUnknown_ = unknownKey_;
  }
  return keysGeneration_;
}

bool PresenceOutlineViewModel::rowLess(const SortKey &a, const RowNode &ra, const SortKey &b, const RowNode &rb) {
  if (const int c = Compare(a, b)) return c < 0;
  return QString::compare(idOf(ra.device, ra.user), idOf(rb.device, rb.user), Qt::CaseSensitive) < 0;
}

bool PresenceOutlineViewModel::placementStillValid(const RowNode &row, const QString &newKey,
                                                   const SortKey &newSort) const {
  if (newKey != row.groupKey || !row.group) return false;
  const auto &rows = row.group->rows;
  const int p = row.position;
  if (p > 0 && !rowLess(rows[p - 1]->sortKey, *rows[p - 1], newSort, row)) return false;
  if (p + 1 < int(rows.size()) && !rowLess(newSort, row, rows[p + 1]->sortKey, *rows[p + 1])) return false;
  return true;
}

void PresenceOutlineViewModel::runPass() {
  passQueued_.store(false);
  QHash<const void *, DevicePtr> devices;
  QHash<const void *, UserPtr> users;
  bool rebuildWanted, resetWanted, reInitWanted;
  {
    QMutexLocker lock(&pendingMutex_);
    devices.swap(pendingDevices_);
    users.swap(pendingUsers_);
    rebuildWanted = pendingRebuild_;
    resetWanted = pendingReset_;
    reInitWanted = pendingReInit_;
    pendingRebuild_ = pendingReset_ = pendingReInit_ = false;
  }
  if (reInitWanted) {
    reInit();
    resetWanted = true;
    QMutexLocker lock(&pendingMutex_);
    pendingReset_ = false;
    passQueued_.store(false);
  }
  if (!devices.isEmpty() || !users.isEmpty() || rebuildWanted || resetWanted) ++passCount_;
  if ((!devices.isEmpty() || !users.isEmpty()) && showAbsent_) readOptions();
  // A new session (a fresh start) brings a new snapshot.
  const std::shared_ptr<Session> current = Session::SharedSession();
  if (current != session_) {
    unregisterFromCollections();
    session_ = current;
    registerWithCollections();
    resetWanted = true;
  }
  if (!built_) resetWanted = true;
  if (!rebuildWanted && !resetWanted && devices.isEmpty() && users.isEmpty()) {
    // A pass run directly took what this one was queued for.
    sinceLastPass_.start();
    return;
  }
  DeviceCollection *deviceCollection = session_ ? session_->Devices() : nullptr;
  UserCollection *userCollection = session_ ? session_->Users() : nullptr;

  const Grouping grouping = GroupingFromOption(group_);
  const Sorting sorting = SortingFromOption(sort_);
  const int generation = keysGeneration();
  bool needRebuild = rebuildWanted || resetWanted;
  std::vector<std::pair<RowNode *, quint32>> changed;
  changed.reserve(devices.size() + users.size());

  // A changed row takes its new fields and keys (once per change); it stays
  // in place when it keeps its group and its place among its neighbours.
  auto consider = [&](RowNode *row, bool wanted, RowKeys &&keys, quint32 changedSlots, quint32 version) {
    QString key = GroupKey(keys, grouping, noDepartmentKey_, unknownKey_);
    SortKey sortKey = MakeSortKey(keys, sorting);
    const quint32 columns = takeFields(*row, std::move(keys), changedSlots, version);
    const bool stays = !needRebuild && wanted && placementStillValid(*row, key, sortKey);
    row->groupKey = std::move(key);
    row->sortKey = std::move(sortKey);
    row->keysGeneration = generation;
    if (needRebuild) return;
    if (stays) {
      if (columns) changed.emplace_back(row, columns);
    } else {
      needRebuild = true;
    }
  };
  const DevicePtr local = session_ ? session_->localDevice() : nullptr;
  bool localChanged = !local;
  // The panel of a selected user shows the device the user is at, which has
  // no row of its own in the users view.
  const QString selectedUserTel = selectedUserTelephone();
  bool selectedUsersDeviceChanged = false;
  // A device or user the collection no longer holds (dropped at a
  // resynchronisation) leaves the tree.
  for (const DevicePtr &device : std::as_const(devices)) {
    if (device == local) localChanged = true;
    RowNode *row = rowByEntity_.value(device.get());
    if (!row && !selectedUserTel.isEmpty() && device->ShortName() == selectedUserTel) selectedUsersDeviceChanged = true;
    if (!row && needRebuild) continue;
    quint32 version = 0, changedSlots = 0;
    RowKeys keys = RowKeys::FromDevice(device->Fields(kDeviceKeys, &version, row ? row->version : 0, &changedSlots));
    const bool held = deviceCollection && deviceCollection->Holds(device.get());
    const bool wanted = held && wantsRow(keys);
    if (row) consider(row, wanted, std::move(keys), changedSlots, version);
    else if (wanted) needRebuild = true;
  }
  for (const UserPtr &user : std::as_const(users)) {
    RowNode *row = rowByEntity_.value(user.get());
    if (!row && needRebuild) continue;
    quint32 version = 0, changedSlots = 0;
    RowKeys keys = RowKeys::FromUser(user->Fields(kUserKeys, &version, row ? row->version : 0, &changedSlots));
    const bool held = userCollection && userCollection->Holds(user.get());
    const bool wanted = held && wantsRow(keys);
    if (row) consider(row, wanted, std::move(keys), changedSlots, version);
    else if (wanted) needRebuild = true;
  }

  if (needRebuild) {
    rebuild(resetWanted);
  } else if (!changed.empty()) {
    // Cell by cell: a view repaints just those cells, where a range of
    // cells makes it repaint everything it shows.
    const int last = columnCount() - 1;
    for (const auto &[row, columns] : changed) {
      const QModelIndex first = indexOfNode(row, 0);
      if (columns == AllColumns) {
        emit dataChanged(first, first.siblingAtColumn(last));
        continue;
      }
      for (int c = 0; c <= last; ++c)
        if (columns & (1u << c)) emit dataChanged(first.siblingAtColumn(c), first.siblingAtColumn(c));
    }
    inPlaceCount_ += int(changed.size());
    if (selectionTouched(changed)) emit rowSelectionShouldChange();
  }
  if (selectedUsersDeviceChanged && !needRebuild) emit rowSelectionShouldChange();
  sinceLastPass_.start();
  if (!devices.isEmpty() && localChanged) emit devicesChanged();
}

QString PresenceOutlineViewModel::selectedUserTelephone() const {
  if (!view_ || !view_->selectionModel() || view_->model() != this) return {};
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty() || !selected.first().isValid()) return {};
  auto *node = nodeOf(selected.first());
  if (node->isGroup) return {};
  auto *row = static_cast<RowNode *>(node);
  return row->user ? row->keys.CurrentTel : QString();
}

bool PresenceOutlineViewModel::selectionTouched(const std::vector<std::pair<RowNode *, quint32>> &changed) const {
  // Without a view to ask, every pass may touch what is selected.
  if (!view_ || !view_->selectionModel() || view_->model() != this) return true;
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return false;
  const QModelIndex first = selected.first();
  if (!first.isValid() || first.model() != this) return false;
  auto *node = nodeOf(first);
  if (node->isGroup) return false;
  auto *selectedRow = static_cast<RowNode *>(node);
  // A user row also shows the device it is at.
  const QString tel = selectedRow->user ? selectedRow->keys.CurrentTel : QString();
  for (const auto &entry : changed) {
    const RowNode *row = entry.first;
    if (row == selectedRow) return true;
    if (!tel.isEmpty() && row->device && row->keys.ShortName == tel) return true;
  }
  return false;
}

void PresenceOutlineViewModel::readKeys(RowNode &row, Grouping grouping, Sorting sorting, int generation) {
  quint32 version = 0;
  const bool searching = !searchTerms_.isEmpty();
  RowKeys keys =
      row.device ? RowKeys::FromDevice(row.device->Fields(deviceBuildKeys(grouping, sorting, searching), &version))
                 : RowKeys::FromUser(row.user->Fields(userBuildKeys(grouping, sorting, searching), &version));
  if (version != row.version) {
    // Read afresh for this build: the cells start over.
    row.cached = 0;
    row.icon = QVariant();
    row.version = version;
  }
  row.bold = PresenceCellValues::IsBold(keys.UserState);
  row.groupKey = grouping == Grouping::None ? FlatKey : GroupKey(keys, grouping, noDepartmentKey_, unknownKey_);
  row.sortKey = MakeSortKey(keys, sorting);
  row.keysGeneration = generation;
  row.keys = std::move(keys);
}

std::vector<PresenceOutlineViewModel::GroupPlan> PresenceOutlineViewModel::buildPlan(
    bool reuseRows, std::vector<std::unique_ptr<RowNode>> &fresh) {
  const Grouping grouping = GroupingFromOption(group_);
  const Sorting sorting = SortingFromOption(sort_);
  const int generation = keysGeneration();
  fresh.clear();
  std::vector<RowNode *> rows;
  bool haveList = false;
  const bool grouped = grouping != Grouping::None;
  const bool searching = !searchTerms_.isEmpty();
  const quint32 deviceKeys = deviceBuildKeys(grouping, sorting, searching);
  const quint32 userKeys = userBuildKeys(grouping, sorting, searching);
  auto accept = [&](const RowKeys &keys, bool custom) {
    return (!custom || customUsers_.contains(keys.ShortName)) && Matches(keys, searchTerms_);
  };
  // A row already in the tree holds the entity's fields as of the last pass
  // (every change since is queued for the next): it is taken as it is when
  // its keys were made with the same options. An entity without a row is
  // read once, and gets a row only when it is shown.
  auto add = [&](const auto &entity, RowKind kind, bool custom) {
    RowNode *row = reuseRows ? rowByEntity_.value(entity.get()) : nullptr;
    if (row) {
      if (row->keysGeneration != generation) readKeys(*row, grouping, sorting, generation);
      if (accept(row->keys, custom)) rows.push_back(row);
      return;
    }
    quint32 version = 0;
    RowKeys keys;
    if constexpr (std::is_same_v<std::decay_t<decltype(entity)>, DevicePtr>)
      keys = RowKeys::FromDevice(entity->Fields(deviceKeys, &version));
    else
      keys = RowKeys::FromUser(entity->Fields(userKeys, &version));
    if (!accept(keys, custom)) return;
    auto r = std::make_unique<RowNode>();
    r->isGroup = false;
    r->kind = kind;
    if constexpr (std::is_same_v<std::decay_t<decltype(entity)>, DevicePtr>) r->device = entity;
    else r->user = entity;
    r->version = version;
    r->bold = PresenceCellValues::IsBold(keys.UserState);
    r->groupKey = grouped ? GroupKey(keys, grouping, noDepartmentKey_, unknownKey_) : FlatKey;
    r->sortKey = MakeSortKey(keys, sorting);
    r->keysGeneration = generation;
    r->keys = std::move(keys);
    rows.push_back(r.get());
    fresh.push_back(std::move(r));
  };
  auto addDevices = [&](bool custom) {
    DeviceCollection *collection = session_ ? session_->Devices() : nullptr;
    if (!collection) return;
    haveList = true;
    const QList<DevicePtr> all = collection->GetEntitiesInOrder();
    rows.reserve(rows.size() + size_t(all.size()));
    fresh.reserve(fresh.size() + size_t(all.size()));
    // Reading the devices is waiting for memory, most of it: each is asked
    // for a few devices ahead.
    const qsizetype n = all.size();
    for (qsizetype i = 0; i < n; ++i) {
      if (i + 12 < n && all[i + 12]) all[i + 12]->prefetch(0, deviceKeys);
      if (i + 8 < n && all[i + 8]) all[i + 8]->prefetch(1, deviceKeys);
      if (i + 4 < n && all[i + 4]) all[i + 4]->prefetch(2, deviceKeys);
      if (const DevicePtr &d = all[i]) add(d, DeviceRow, custom);
    }
  };
  auto addUsers = [&](bool custom) {
    UserCollection *collection = session_ ? session_->Users() : nullptr;
    if (!collection) return;
    haveList = true;
    const QList<UserPtr> all = collection->GetEntitiesInOrder();
    rows.reserve(rows.size() + size_t(all.size()));
    fresh.reserve(fresh.size() + size_t(all.size()));
    for (const UserPtr &u : all)
      if (u) add(u, UserRow, custom);
  };
  if (show_ == QLatin1String("users")) {
    addUsers(false);
  } else if (show_ == QLatin1String("extensions")) {
    addDevices(false);
  } else if (session_ && session_->Users() && !customUsers_.isEmpty()) {
    addUsers(true);
    addDevices(true);
  }

  std::vector<GroupPlan> plans;
  if (!haveList) return plans;
  if (!grouped) {
    plans.push_back({FlatKey, std::move(rows)});
  } else {
    QHash<QString, int> slot;
    const QString *lastKey = nullptr;
    int last = -1;
    for (RowNode *row : rows) {
      // Neighbours often share a group: the last one is tried first.
      if (!lastKey || *lastKey != row->groupKey) {
        auto it = slot.constFind(row->groupKey);
        if (it == slot.constEnd()) {
          it = slot.insert(row->groupKey, int(plans.size()));
          plans.push_back({row->groupKey, {}});
        }
        last = *it;
        lastKey = &row->groupKey;
      }
      plans[size_t(last)].rows.push_back(row);
    }
    const QString none = noDepartmentKey_, unknown = unknownKey_;
    std::sort(plans.begin(), plans.end(),
              [&](const GroupPlan &a, const GroupPlan &b) { return GroupKeyLess(a.key, b.key, none, unknown); });
  }
  for (GroupPlan &plan : plans) sortRows(plan.rows);
  return plans;
}

void PresenceOutlineViewModel::sortRows(std::vector<RowNode *> &rows) {
  // Orders without a text field (telephone, state) compare numbers: they
  // are sorted as a compact list of numbers, the rows read only for ties.
  for (const RowNode *row : rows)
    if (!row->sortKey.text.isEmpty()) {
      std::sort(rows.begin(), rows.end(),
                [](const RowNode *a, const RowNode *b) { return rowLess(a->sortKey, *a, b->sortKey, *b); });
      return;
    }
  struct Entry {
    int kind, missing, telMissing;
    qint64 number, telNumber;
    RowNode *row;
  };
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (RowNode *row : rows) {
    const SortKey &k = row->sortKey;
    entries.push_back({k.kind, k.missing, k.telMissing, k.number, k.telNumber, row});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.missing != b.missing) return a.missing < b.missing;
    if (a.number != b.number) return a.number < b.number;
    if (a.telMissing != b.telMissing) return a.telMissing < b.telMissing;
    if (a.telNumber != b.telNumber) return a.telNumber < b.telNumber;
    return rowLess(a.row->sortKey, *a.row, b.row->sortKey, *b.row);
  });
  for (size_t i = 0; i < entries.size(); ++i) rows[i] = entries[i].row;
}

const void *PresenceOutlineViewModel::entityOf(const RowNode &row) const {
  return row.device ? static_cast<const void *>(row.device.get()) : static_cast<const void *>(row.user.get());
}

quint32 PresenceOutlineViewModel::takeFields(RowNode &row, RowKeys &&keys, quint32 changedSlots,
                                             quint32 version) const {
  row.version = version;
  if (!changedSlots) return 0;
  const quint32 candidates = row.device ? deviceColumns(changedSlots) : userColumns(changedSlots);
  row.keys = std::move(keys);
  const bool bold = PresenceCellValues::IsBold(row.keys.UserState);
  // A cell shown before changed when its value differs; one never asked for
  // is reported for every change of its fields.
  quint32 changed = candidates & ~row.cached;
  if (candidates & row.cached) {
    const DeviceFields d = row.device ? row.device->Fields() : DeviceFields();
    const UserFields u = row.user ? row.user->Fields() : UserFields();
    for (int c = 0; c < PresenceCellValues::ColumnCount; ++c) {
      if (!(candidates & row.cached & (1u << c))) continue;
      QVariant v = valueOf(row, d, u, c);
      if (v != (*row.cells)[size_t(c)]) {
        (*row.cells)[size_t(c)] = std::move(v);
        changed |= 1u << c;
      }
    }
  }
  if (bold != row.bold) changed = AllColumns;
  row.bold = bold;
  // What changes a row's texts may change its state image too.
  if (changed) {
    row.icon = QVariant();
    changed |= 1u << imageColumn();
  }
  return changed;
}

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
    // direction of a call that may have ended meanwhile.
    if (column == PresenceCellValues::StateCol) return StringFromDeviceState(DeviceStateOffline);
    if (column == PresenceCellValues::DirectionCol) return QString(QLatin1String(""));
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

void PresenceOutlineViewModel::rebuild(bool reset) {
  emit rowSelectionShouldChange();
  noteExpanded();
  std::vector<std::unique_ptr<RowNode>> fresh;
  std::vector<GroupPlan> plans = buildPlan(!reset, fresh);
  const Grouping grouping = GroupingFromOption(group_);
  const bool custom = show_ != QLatin1String("users") && show_ != QLatin1String("extensions");

  // Old nodes that the new tree no longer holds stay alive until the
  // persistent indexes pointing at them are moved.
  std::vector<std::unique_ptr<RowNode>> oldRows;
  std::vector<std::unique_ptr<GroupNode>> oldGroups;
  QModelIndexList persistentBefore;
  std::vector<std::pair<Node *, int>> persistentNodes;

  if (reset) {
    beginResetModel();
  } else {
    emit layoutAboutToBeChanged();
    persistentBefore = persistentIndexList();
    persistentNodes.reserve(persistentBefore.size());
    for (const QModelIndex &i : std::as_const(persistentBefore))
      persistentNodes.emplace_back(nodeOf(i), i.column());
  }

  // The rows of the tree the plan keeps stay (persistent indexes follow
  // them); the fresh ones join them.
  size_t total = 0;
  for (const GroupPlan &plan : plans) {
    total += plan.rows.size();
    for (RowNode *row : plan.rows) row->seen = true;
  }
  {
    std::vector<std::unique_ptr<RowNode>> store;
    store.reserve(total);
    for (auto &r : rowStore_) (r->seen ? store : oldRows).push_back(std::move(r));
    for (auto &r : fresh) {
      if (custom) setMonitored(*r, true);
      store.push_back(std::move(r));
    }
    rowStore_.swap(store);
  }
  rowByEntity_.clear();
  rowByEntity_.reserve(qsizetype(total));

  // The group of each key is reused, so that its persistent indexes
  // (selection, expansion) follow it.
  QHash<QString, GroupNode *> previousGroups;
  previousGroups.swap(groupByKey_);
  std::unordered_map<GroupNode *, std::unique_ptr<GroupNode>> ownedGroups;
  for (auto &g : groups_) ownedGroups.emplace(g.get(), std::move(g));
  groups_.clear();
  if (reset) previousGroups.clear();

  for (GroupPlan &plan : plans) {
    GroupNode *group = nullptr;
    if (GroupNode *old = previousGroups.value(plan.key)) {
      auto it = ownedGroups.find(old);
      groups_.push_back(std::move(it->second));
      ownedGroups.erase(it);
      group = groups_.back().get();
    } else {
      auto g = std::make_unique<GroupNode>();
      g->isGroup = true;
      g->key = plan.key;
      group = g.get();
      groups_.push_back(std::move(g));
    }
    group->position = int(groups_.size()) - 1;
    groupByKey_.insert(plan.key, group);
    group->rows = std::move(plan.rows);
    const int n = int(group->rows.size());
    for (int i = 0; i < n; ++i) {
      RowNode *row = group->rows[size_t(i)];
      row->group = group;
      row->position = i;
      row->seen = false;
      rowByEntity_.insert(entityOf(*row), row);
    }
  }
  flat_ = grouping == Grouping::None;
  built_ = true;
  for (auto &kv : ownedGroups) oldGroups.push_back(std::move(kv.second));

  if (reset) {
    endResetModel();
    ++resetCount_;
  } else {
    QModelIndexList after;
    after.reserve(persistentBefore.size());
    for (const auto &[node, column] : persistentNodes) {
      bool alive = false;
      if (node) {
        if (node->isGroup) {
          auto *g = static_cast<GroupNode *>(node);
          alive = !flat_ && groupByKey_.value(g->key) == g;
        } else {
          auto *r = static_cast<RowNode *>(node);
          alive = rowByEntity_.value(entityOf(*r)) == r;
        }
      }
      after << (alive ? indexOfNode(node, column) : QModelIndex());
    }
    changePersistentIndexList(persistentBefore, after);
    emit layoutChanged();
  }
  ++rebuildCount_;
  oldRows.clear();
  oldGroups.clear();
  restoreExpanded();
  scheduleMonitorVisible();
  emit treeRebuilt();
}

// ---------------------------------------------------------------------------
// Expansion memory and monitoring

void PresenceOutlineViewModel::noteExpanded() {
  if (!view_ || !built_ || flat_) return;
  if ((!searchBoxEmptied_ && searchTerms_.isEmpty()) || searchBoxFilled_) {
    for (const auto &g : groups_) expandedItems_.insert(g->key, view_->isExpanded(indexOfNode(g.get(), 0)));
    searchBoxFilled_ = false;
  } else {
    searchBoxEmptied_ = false;
  }
}

void PresenceOutlineViewModel::restoreExpanded() {
  if (!view_ || flat_) return;
  for (const auto &g : groups_) {
    auto it = expandedItems_.constFind(g->key);
    const bool expand = it == expandedItems_.constEnd() || *it || !searchTerms_.isEmpty();
    view_->setExpanded(indexOfNode(g.get(), 0), expand);
  }
}

bool PresenceOutlineViewModel::eventFilter(QObject *watched, QEvent *event) {
  if (view_ && watched == view_->viewport() && event->type() == QEvent::Resize) scheduleMonitorVisible();
  return QAbstractItemModel::eventFilter(watched, event);
}

void PresenceOutlineViewModel::scheduleMonitorVisible() {
  if (!view_ || monitorQueued_) return;
  monitorQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    monitorQueued_ = false;
    monitorVisible();
  });
}

void PresenceOutlineViewModel::setMonitored(RowNode &row, bool on) {
  const void *entity = entityOf(row);
  if (on) {
    if (monitored_.contains(entity)) return;
    monitored_.insert(entity);
  } else {
    monitored_.remove(entity);
  }
  if (row.device) row.device->setMonitored(on);
  else if (row.user) row.user->setMonitored(on);
}

void PresenceOutlineViewModel::monitorVisible() {
  if (!view_ || view_->model() != this) return;
  const int height = view_->viewport()->height();
  QModelIndex i = view_->indexAt(QPoint(1, 1));
  for (int guard = 0; i.isValid() && guard < 500; ++guard) {
    if (view_->visualRect(i).top() > height) break;
    auto *node = nodeOf(i);
    if (node && !node->isGroup) setMonitored(*static_cast<RowNode *>(node), true);
    i = view_->indexBelow(i);
  }
}

// ---------------------------------------------------------------------------
// Columns

int PresenceOutlineViewModel::ColumnForIdentifier(const QString &id) {
  const QStringList &ids = columnIds();
  for (int c = 0; c < ids.size(); ++c)
    if (ids[c].compare(id, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

void PresenceOutlineViewModel::ChangeColumnsForViewing() {
  const QMap<QString, QVariantMap> layout = UILayout::PresenceUI();
  const QStringList &ids = columnIds();
  layoutHidden_.clear();
  for (int c = 0; c < ids.size(); ++c) {
    auto it = layout.constFind(ids[c].toUpper());
    if (it != layout.constEnd()) {
      if (it->value(QStringLiteral("Hidden")).toInt() == 1) layoutHidden_.insert(c);
    } else if (ids[c] != PresenceCellValues::OutlineColumn && ids[c] != PresenceCellValues::ImageColumn) {
      // A column the layout does not list is gone for good.
      removedColumns_.insert(c);
    }
  }
  if (!view_) return;
  // The user's hidden columns, read once for all of them.
  const QStringList userHidden = defaults_ ? defaults_->stringArrayForKey(HiddenColumnsKey) : QStringList();
  for (int c = 0; c < ids.size(); ++c) {
    const bool show = !removedColumns_.contains(c) && !layoutHidden_.contains(c) && !userHidden.contains(ids.at(c));
    if (view_->isColumnHidden(c) == show) view_->setColumnHidden(c, !show);
  }
}

bool PresenceOutlineViewModel::columnShouldShow(int column) const {
  if (column < 0 || column >= columnIds().size()) return false;
  if (removedColumns_.contains(column) || layoutHidden_.contains(column)) return false;
  const QStringList userHidden = defaults_ ? defaults_->stringArrayForKey(HiddenColumnsKey) : QStringList();
  return !userHidden.contains(columnIds().at(column));
}

void PresenceOutlineViewModel::setHeaderTitle(const QString &columnId, const QString &title) {
  const int c = ColumnForIdentifier(columnId);
  if (c < 0 || headerTitles_.value(c) == title) return;
  headerTitles_[c] = title;
  emit headerDataChanged(Qt::Horizontal, c, c);
}

// ---------------------------------------------------------------------------
// Rows

QModelIndex PresenceOutlineViewModel::indexOfNode(const Node *node, int column) const {
  if (!node) return {};
  if (node->isGroup) {
    if (flat_) return {};
    auto *g = static_cast<const GroupNode *>(node);
    return createIndex(g->position, column, tagged(g));
  }
  auto *r = static_cast<const RowNode *>(node);
  return createIndex(r->position, column, tagged(r));
}

PresenceOutlineViewModel::RowKind PresenceOutlineViewModel::kindAt(const QModelIndex &index) const {
  if (!index.isValid() || index.model() != this) return GroupRow;
  auto *node = nodeOf(index);
  return node->isGroup ? GroupRow : static_cast<RowNode *>(node)->kind;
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

QString PresenceOutlineViewModel::groupKeyAt(const QModelIndex &index) const {
  if (!index.isValid() || index.model() != this) return {};
  auto *node = nodeOf(index);
  return node->isGroup ? static_cast<GroupNode *>(node)->key : QString();
}

QModelIndex PresenceOutlineViewModel::indexForDevice(const DevicePtr &device, int column) const {
  return device ? indexOfNode(rowByEntity_.value(device.get()), column) : QModelIndex();
}

QModelIndex PresenceOutlineViewModel::indexForUser(const UserPtr &user, int column) const {
  return user ? indexOfNode(rowByEntity_.value(user.get()), column) : QModelIndex();
}

QModelIndex PresenceOutlineViewModel::indexForGroup(const QString &key, int column) const {
  return indexOfNode(groupByKey_.value(key), column);
}

QStringList PresenceOutlineViewModel::groupKeys() const {
  QStringList keys;
  for (const auto &g : groups_) keys << g->key;
  return keys;
}

QModelIndex PresenceOutlineViewModel::index(int row, int column, const QModelIndex &parent) const {
  if (row < 0 || column < 0 || column >= columnCount()) return {};
  if (!parent.isValid()) {
    if (flat_) {
      if (groups_.empty() || row >= int(groups_.front()->rows.size())) return {};
      return createIndex(row, column, tagged(groups_.front()->rows[row]));
    }
    if (row >= int(groups_.size())) return {};
    return createIndex(row, column, tagged(groups_[row].get()));
  }
  if (parent.model() != this) return {};
  auto *node = nodeOf(parent);
  if (!node->isGroup || flat_) return {};
  auto *g = static_cast<GroupNode *>(node);
  if (row >= int(g->rows.size())) return {};
  return createIndex(row, column, tagged(g->rows[row]));
}

QModelIndex PresenceOutlineViewModel::parent(const QModelIndex &child) const {
  if (!child.isValid()) return {};
  auto *node = nodeOf(child);
  if (node->isGroup || flat_) return {};
  return indexOfNode(static_cast<RowNode *>(node)->group, 0);
}

int PresenceOutlineViewModel::rowCount(const QModelIndex &parent) const {
  if (!parent.isValid()) {
    if (flat_) return groups_.empty() ? 0 : int(groups_.front()->rows.size());
    return int(groups_.size());
  }
  if (parent.column() > 0) return 0;
  auto *node = nodeOf(parent);
  if (!node->isGroup || flat_) return 0;
  return int(static_cast<GroupNode *>(node)->rows.size());
}

int PresenceOutlineViewModel::columnCount(const QModelIndex &) const { return int(columnIds().size()); }

bool PresenceOutlineViewModel::hasChildren(const QModelIndex &parent) const {
  if (!parent.isValid()) return rowCount() > 0;
  if (parent.column() > 0) return false;
  auto *node = nodeOf(parent);
  return node->isGroup && !flat_ && !static_cast<GroupNode *>(node)->rows.empty();
}

QVariant PresenceOutlineViewModel::decorationFor(const RowNode &row) const {
  if (row.icon.isValid()) return row.icon;
  // Rows in the same state share one image; each distinct image becomes an
  // icon once.
  static QHash<qint64, QIcon> icons;
  const QImage image = !sessionLive_ ? PresenceImages::ImageForOffline(bool(row.device))
                       : row.device  ? PresenceImages::ImageForDevice(row.device)
                                     : PresenceImages::ImageForUser(row.user);
  if (image.isNull()) return {};
  auto it = icons.constFind(image.cacheKey());
  if (it == icons.constEnd()) {
    const QImage sized = row.device ? PresenceImages::Scaled(image, 32) : image;
    it = icons.insert(image.cacheKey(), QIcon(new StateIconEngine(QPixmap::fromImage(sized))));
  }
  row.icon = *it;
  return row.icon;
}

QVariant PresenceOutlineViewModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  return dataOf(nodeOf(index), index.column(), role);
}

void PresenceOutlineViewModel::multiData(const QModelIndex &index, QModelRoleDataSpan roleDataSpan) const {
  if (!index.isValid() || index.model() != this) {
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
      case Qt::DisplayRole: return column == nameColumn() ? QVariant(g->key) : QVariant();
      case Qt::FontRole: {
        static const QFont f = groupFont();
        return f;
      }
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
      if (column == imageColumn()) return {};
      return cell(*r, column);
    case Qt::DecorationRole: return column == imageColumn() ? decorationFor(*r) : QVariant();
    case Qt::FontRole: {
      static const QFont bold = rowFont(true);
      static const QFont regular = rowFont(false);
      return r->bold ? bold : regular;
    }
    case Qt::SizeHintRole: return QSize(-1, RowHeight);
    case RowKindRole: return int(r->kind);
    case ShortNameRole: return r->device ? r->device->ShortName() : r->user->ShortName();
    case TelephoneRole: return r->device ? r->device->ShortName() : r->user->CurrentTel();
    default: return {};
  }
}

QVariant PresenceOutlineViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  switch (role) {
    case Qt::DisplayRole: return headerTitles_.value(section);
    case ColumnIdentifierRole: return columnIds().at(section);
    case ColumnUnavailableRole: return removedColumns_.contains(section) || layoutHidden_.contains(section);
    default: return {};
  }
}

Qt::ItemFlags PresenceOutlineViewModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!isGroupIndex(index)) f |= Qt::ItemNeverHasChildren;
  return f;
}
