/*
 * A two-level item model of search results: one group row per source, with its contacts or a note
 * beneath. Each search gets a new identifier, and an answer is filed only while it carries the
 * current one. Answers arrive through the delegate methods, pass through file() and post(), and
 * change groups_ on the GUI thread. The identifier is also read where an answer arrives, so a
 * mutex guards it.
 */
#include "contacts/AddressBookDataSource.h"

#include <QMetaObject>
#include <QPointer>
#include <utility>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "contacts/ContactText.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "widgets/CustomOutlineView.h"
#include "widgets/core/QVAppServices.h"
#include "platform/MainQueue.h"

// Callbacks hand their work to the GUI thread through this; the model
// closes it before it goes, so a late callback posts nothing.
struct AddressBookDataSource::Inbox {
  // Held both while post() tests and uses the target and while the destructor clears it, so the
  // model cannot go between the test and the posting.
  QMutex mutex;
  QPointer<AddressBookDataSource> target;
};

// The hub's word that the shared address book changed.
struct AddressBookDataSource::Monitor : ContactsSearchMonitorDelegate {
  // A plain pointer: the destructor must unregister the monitor before the model goes.
  AddressBookDataSource *owner;
  explicit Monitor(AddressBookDataSource *o) : owner(o) {}
  void ContactSearchRequest() override {
    owner->post([o = owner] { o->SearchAgain(); });
  }
};

// The order is that of the titles set in LanguageUpdate().
const QStringList &AddressBookDataSource::ColumnIdentifiers() {
  static const QStringList ids{QStringLiteral("name"), QStringLiteral("telephone"), QStringLiteral("email"),
                               QStringLiteral("town")};
  return ids;
}

AddressBookDataSource::AddressBookDataSource(QObject *parent)
    : QAbstractItemModel(parent), inbox_(std::make_shared<Inbox>()) {
  inbox_->target = this;
  // The server's ClearContacts reaches the collection's delegates.
  if (std::shared_ptr<Session> session = Session::SharedSession())
    if (ContactCollection *contacts = session->Contacts()) {
      // Registered before any search, so that a ClearContacts is heard from the start. search()
      // does the same for a session that comes later.
      contacts->AddDelegate(this);
      // Kept as a weak pointer: the destructor can withdraw from the session if it still exists,
      // and the list does not keep it alive.
      searchedSessions_.append(session);
    }
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &AddressBookDataSource::sessionStatusChanged);
  bold_.setBold(true);
  bold_.setPointSize(13);
  regular_.setPointSize(12);
  LanguageUpdate();
  // Registered last, once the members a notification relies on are set up.
  monitor_ = std::make_unique<Monitor>(this);
  BackgroundHandler::SharedHandler()->AddContactsSearchMonitorDelegate(monitor_.get());
}

AddressBookDataSource::~AddressBookDataSource() {
  CancelIntegrationSearch(currentIdentifier());
  BackgroundHandler::SharedHandler()->RemoveContactsSearchMonitorDelegate(monitor_.get());  // waits for a delivery
  {
    QMutexLocker lock(&inbox_->mutex);
    inbox_->target = nullptr;
  }
  // Sessions already gone are skipped. An answer that still arrives before its delegate is removed
  // finds the inbox closed.
  for (const std::weak_ptr<Session> &w : std::as_const(searchedSessions_))
    if (std::shared_ptr<Session> s = w.lock())
      if (ContactCollection *c = s->Contacts()) c->RemoveDelegate(this);
}

void AddressBookDataSource::LanguageUpdate() {
  const QString shared = Translations::TranslatePhrase(QStringLiteral("Shared Address Book"));
  // Only the shared group has a translated title; the others show their source's name as it came.
  for (int i = 0; i < groups_.size(); ++i)
    if (groups_[i].key == ContactSources::SharedAddressBookUUID) {
      groups_[i].title = shared;
      emit dataChanged(index(i, 0), index(i, 0));
    }
  sharedTitle_ = shared;
  setHeaderTitles({Translations::TranslatePhrase(QStringLiteral("Name")),
                   Translations::TranslatePhrase(QStringLiteral("Telephone")),
                   Translations::TranslatePhrase(QStringLiteral("Email")),
                   Translations::TranslatePhrase(QStringLiteral("Town"))});
}

void AddressBookDataSource::setHeaderTitles(const QStringList &titles) {
  headers_ = titles;
  emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void AddressBookDataSource::post(std::function<void()> fn) {
  // This copy keeps the mutex alive until the lock is released, even if the model lets go of its
  // inbox meanwhile.
  std::shared_ptr<Inbox> inbox = inbox_;
  QMutexLocker lock(&inbox->mutex);
  if (!inbox->target) return;
  MainQueue::postTo(inbox->target.data(), std::move(fn));
}

void AddressBookDataSource::SetSearchTerm(const QString &text) {
  // A null text repeats the last search, be it by term or by dictionary. An empty text that is not
  // null is a new term.
  if (!text.isNull()) {
    term_ = text;
    isStringSearch_ = true;
  }
  search();
}

void AddressBookDataSource::SetSearchDictionary(const QVariantMap &search) {
  dictionary_ = search;
  isStringSearch_ = false;
  this->search();
}

void AddressBookDataSource::SetSearchDictionary(const QVariantMap &search, const QString &source) {
  // Must be set first, as the call below starts the search at once. A null source keeps the
  // previous one.
  if (!source.isNull()) source_ = source;
  SetSearchDictionary(search);
}

void AddressBookDataSource::Refresh() { search(); }

void AddressBookDataSource::SearchAgain() {
  // Does nothing before the first search or after ClearContacts(). Passing false leaves the rows
  // in place until each group's answer replaces them, which spares the selection.
  if (searched_) search(false);
}

QString AddressBookDataSource::currentIdentifier() const {
  QMutexLocker lock(&identifierMutex_);
  return identifier_;
}

QString AddressBookDataSource::source() const { return source_; }

void AddressBookDataSource::clearResults() {
  // Avoids resetting the views when there is nothing to clear.
  if (groups_.isEmpty()) return;
  beginResetModel();
  groups_.clear();
  endResetModel();
}

// Starts a search with the stored criteria. The new identifier has to be in place before the
// search goes out, or an early answer would be taken for a stale one and dropped.
void AddressBookDataSource::search(bool clearFirst) {
  if (clearFirst) clearResults();
  searched_ = true;
  const QString id = QVAppServices::GetUUID();
  QString replaced;
  {
    QMutexLocker lock(&identifierMutex_);
    // From here on, answers to the replaced search fail the test in file().
    replaced = std::exchange(identifier_, id);
  }
  // What an integration still runs for the search replaced only holds up
  // this one and the other instances.
  CancelIntegrationSearch(replaced);
  // A starter that is set takes the place of the session and gets the same criteria, identifier
  // and delegate.
  if (starter_) {
    starter_(isStringSearch_, term_, dictionary_, source_, id, this);
    return;
  }
  std::shared_ptr<Session> session = Session::SharedSession();
  ContactCollection *contacts = session ? session->Contacts() : nullptr;
  if (!contacts) return;
  bool known = false;
  // An expired entry locks to null and so never matches the session, which is not null here.
  for (const std::weak_ptr<Session> &w : std::as_const(searchedSessions_)) known = known || w.lock() == session;
  if (!known) {
    searchedSessions_.append(session);
    contacts->AddDelegate(this);
  }
  if (isStringSearch_)
    contacts->SearchInContactsWithSearchString(term_, source_, id, this);
  else
    contacts->SearchInContactsWithSearchDictionary(dictionary_, source_, id, this);
}

// These answers name no source, so the shared address book's name and id are filled in.
void AddressBookDataSource::GenericEvent(const ContactList &contacts, const QString &identifier) {
  file(contacts, identifier, ContactSources::SharedAddressBook, ContactSources::SharedAddressBookUUID);
}

// The session sends every answer in both forms; only the one that carries
// its search's identifier can be told from an earlier search's answer.
void AddressBookDataSource::GenericEvent(const ContactList &) {}

void AddressBookDataSource::HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier,
                                                          const QString &source, const QString &integrationUUID) {
  file(contacts, identifier, source, integrationUUID);
}

// A failed search can still bring contacts; they are filed together with the reason.
void AddressBookDataSource::HandleFailedGeneralSearch(const ContactList &contacts, const QString &identifier,
                                                      const QString &source, const QString &integrationUUID,
                                                      const QString &reason) {
  file(contacts, identifier, source, integrationUUID, reason);
}

void AddressBookDataSource::GeneralSearchFailed(const ContactList &contacts, const QString &identifier,
                                                const QString &source, const QString &integrationUUID,
                                                const QString &reason) {
  file(contacts, identifier, source, integrationUUID, reason);
}

void AddressBookDataSource::GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                                          const QString &source, const QString &integrationUUID) {
  file(contacts, identifier, source, integrationUUID);
}

void AddressBookDataSource::ClearContacts() {
  post([this] {
    {
      QMutexLocker lock(&identifierMutex_);
      // An empty identifier matches no answer in file(), so whatever is still on its way for the
      // old search is dropped.
      identifier_.clear();
    }
    searched_ = false;  // what was shown is void, not to be looked up again unasked
    clearResults();
  });
}

void AddressBookDataSource::file(const ContactList &contacts, const QString &identifier, const QString &source,
                                 const QString &uuid, const QString &failure) {
  // Spares the GUI thread stale answers. The empty test is needed too: after ClearContacts() the
  // current identifier is empty, and an answer without one would otherwise match.
  if (identifier.isEmpty() || identifier != currentIdentifier()) return;
  post([this, contacts, identifier, source, uuid, failure] {
    if (identifier != currentIdentifier()) return;  // a newer search started meanwhile
    Group g;
    // Either the name, in any case, or the id marks the shared address book, so both forms land in
    // one group.
    const bool shared = source.toLower() == QLatin1String("shared address book") ||
                        uuid == ContactSources::SharedAddressBookUUID;
    // The key decides which group an answer replaces. A source without an id is told apart by its
    // name.
    g.key = shared ? ContactSources::SharedAddressBookUUID : (uuid.isEmpty() ? source : uuid);
    g.title = shared ? sharedTitle_ : source;
    // Contacts without a display name are left out; if no others came, the group counts as not
    // found.
    for (const ContactPtr &c : contacts)
      if (c && !ContactText::isNil(c->DisplayName())) g.contacts.append(c);
    g.found = !g.contacts.isEmpty();
    if (!shared) g.failure = failure;
    // The session answers a search it could not make with nothing.
    if (shared && !g.found && !starter_) {
      const std::shared_ptr<Session> session = Session::SharedSession();
      if (!session->isLoggedIn()) {
        const SessionReason why = session->WhyNotLoggedInReason();
        g.unavailable = why.isEmpty() ? OutcomeText::translated(RequestReasons::NotLoggedIn) : OutcomeText::sentence(why);
      }
    }
    // A second answer with the same key updates its group in place instead of adding another.
    int at = -1;
    for (int i = 0; i < groups_.size(); ++i)
      if (groups_[i].key == g.key) at = i;
    if (at >= 0) {
      replaceGroup(at, std::move(g));
    } else {
      at = insertPosition(g);
      beginInsertRows({}, at, at);
      groups_.insert(at, g);
      endInsertRows();
    }
    // Sent after the rows are in, so the index given is valid and the group can be read through
    // it.
    emit groupFiled(index(at, 0));
  });
}

// A group's new answer over its rows: rows added or removed at the end,
// and only the rows whose contact changed reported as changed, so that the
// list keeps its selection and scroll position.
void AddressBookDataSource::replaceGroup(int at, Group g) {
  const QModelIndex parentIndex = index(at, 0);
  Group &old = groups_[at];
  // Both counts are taken before anything changes. With 5 rows before and 3 after, rows 0 to 2 are
  // compared and rows 3 to 4 removed; with 3 before and 5 after, rows 3 to 4 are inserted.
  const int before = rowCount(parentIndex);
  const int after = rowsOf(g);
  const bool titleChanged = old.title != g.title;
  // Null for the row of a note, which has no contact.
  auto rowContact = [](const Group &x, int row) {
    return x.found && row < x.contacts.size() ? x.contacts.at(row) : ContactPtr();
  };
  auto sameRow = [&](int row) {
    const ContactPtr a = rowContact(old, row), b = rowContact(g, row);
    // A row without a contact says why: not found, or not connected.
    if (!a && !b) return old.unavailable == g.unavailable && old.failure == g.failure;
    // Compared by values, not by pointer: the same contact in a new object counts as unchanged.
    return a && b && a->values() == b->values();
  };
  // Collected while the old group is still whole, since the steps below cut or replace it.
  QList<int> changed;
  for (int row = 0; row < std::min(before, after); ++row)
    if (!sameRow(row)) changed << row;
  if (after < before) {
    beginRemoveRows(parentIndex, after, before - 1);
    // The old group cut to the rows that stay.
    old.failure.clear();
    // rowCount() must give exactly the announced number at endRemoveRows(). With 4 contacts and a
    // failure note (5 rows) going to 3, the note is cleared above and the contacts are cut to 3.
    if (old.found)
      old.contacts.resize(after);
    else
      old.placeholder = after > 0;
    endRemoveRows();
  }
  if (after > before) {
    beginInsertRows(parentIndex, before, after - 1);
    old = std::move(g);
    endInsertRows();
  } else {
    old = std::move(g);
  }
  // Reported only once the new group is in place, because views read the data again on this
  // signal.
  for (int row : std::as_const(changed))
    emit dataChanged(index(row, 0, parentIndex), index(row, ColumnCount - 1, parentIndex));
  if (titleChanged) emit dataChanged(parentIndex, parentIndex);
}

// A search the session could not make is made again once it is back.
void AddressBookDataSource::sessionStatusChanged() {
  if (!SessionStatus::shared()->loggedIn()) return;
  for (const Group &g : std::as_const(groups_))
    if (!g.unavailable.isEmpty()) {
      // One search covers all sources. The loop must end here, as Refresh() empties the list it
      // runs over.
      Refresh();
      return;
    }
}

// The shared address book comes first, the others by title, with equal titles in order of arrival.
// The comparison is case-sensitive. With the shared group, "A" and "C" present, "B" passes the
// first two and goes to 2.
int AddressBookDataSource::insertPosition(const Group &g) const {
  if (g.key == ContactSources::SharedAddressBookUUID) return 0;
  int i = 0;
  while (i < groups_.size() && (groups_[i].key == ContactSources::SharedAddressBookUUID || groups_[i].title <= g.title))
    ++i;
  return i;
}

QStringList AddressBookDataSource::groupTitles() const {
  QStringList out;
  for (const Group &g : groups_) out << g.title;
  return out;
}

// Internal ids: 0 for a group row, group index + 1 for its children.
QModelIndex AddressBookDataSource::index(int row, int column, const QModelIndex &parentIndex) const {
  if (column < 0 || column >= ColumnCount || row < 0) return {};
  if (!parentIndex.isValid()) return row < groups_.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
  // Only a group row has children, and only in column 0, as Qt expects of a tree model.
  if (parentIndex.internalId() != 0 || parentIndex.column() != 0) return {};
  if (row >= rowCount(parentIndex)) return {};
  // A child of group row 2 gets the id 3, from which parent() gets back to row 2.
  return createIndex(row, column, quintptr(parentIndex.row() + 1));
}

QModelIndex AddressBookDataSource::parent(const QModelIndex &child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int AddressBookDataSource::rowCount(const QModelIndex &parentIndex) const {
  if (!parentIndex.isValid()) return int(groups_.size());
  if (parentIndex.internalId() != 0 || parentIndex.column() != 0) return 0;
  return rowsOf(groups_.at(parentIndex.row()));
}

// A failure's note follows the contacts found before it; nothing found,
// it stands alone.
int AddressBookDataSource::rowsOf(const Group &g) {
  // Three contacts and a failure make 4 rows, the note being the last; three contacts alone make
  // 3.
  if (g.found) return int(g.contacts.size()) + (g.failure.isEmpty() ? 0 : 1);
  return g.placeholder || !g.failure.isEmpty() ? 1 : 0;
}

int AddressBookDataSource::columnCount(const QModelIndex &) const { return ColumnCount; }

// Null for a group row and for a note. A note after contacts has the row number contacts.size(),
// just past the last contact.
ContactPtr AddressBookDataSource::contactAt(const QModelIndex &i) const {
  if (!i.isValid() || i.internalId() == 0) return {};
  const Group &g = groups_.at(int(i.internalId() - 1));
  return g.found && i.row() < g.contacts.size() ? g.contacts.at(i.row()) : ContactPtr();
}

QVariant AddressBookDataSource::data(const QModelIndex &i, int role) const {
  if (!i.isValid()) return {};
  const bool group = i.internalId() == 0;
  const ContactPtr c = group ? ContactPtr() : contactAt(i);
  // NotFoundRow covers every kind of note, failures and a missing connection included.
  if (role == RowKindRole) return group ? GroupRow : (c ? ContactRow : NotFoundRow);
  if (role == CustomOutlineView::ItemIsStringRole) return group;
  if (role == ContactRole) return c ? QVariant::fromValue(c) : QVariant();
  if (role == Qt::FontRole) return group ? bold_ : regular_;
  // The whole of a note on hover, should the window be narrow.
  if (role == Qt::ToolTipRole && !group && !c && i.column() == NameColumn) return data(i, Qt::DisplayRole);
  if (role != Qt::DisplayRole) return {};
  if (group) return i.column() == NameColumn ? QVariant(groups_.at(i.row()).title) : QVariant(QString());
  if (!c) {
    // The note stands in the name column alone; the other cells of its row are empty.
    if (i.column() != NameColumn) return QString();
    const Group &g = groups_.at(int(i.internalId() - 1));
    // A failure goes before the other notes. The wording depends on whether contacts were found,
    // and the reason is translated on its own before it is put into the phrase.
    if (!g.failure.isEmpty())
      return QStringLiteral("(%1)").arg(
          Translations::TranslatePhrase(g.found ? QStringLiteral("Search incomplete: %1")
                                                : QStringLiteral("Could not search: %1"))
              .arg(Translations::TranslatePhrase(g.failure)));
    return QStringLiteral("(%1)").arg(g.unavailable.isEmpty() ? Translations::TranslatePhrase(QStringLiteral("Not found"))
                                                              : g.unavailable);
  }
  switch (i.column()) {
  case NameColumn: return ContactText::isNil(c->DisplayName()) ? QString() : c->DisplayName();
  case TelephoneColumn: return ContactText::JoinedNumbers(c);
  case EmailColumn: return ContactText::valueOf(c, QStringLiteral("Email"));
  case TownColumn: return ContactText::valueOf(c, QStringLiteral("Town"));
  default: return QString();
  }
}

QVariant AddressBookDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers_.size()) return {};
  return headers_.at(section);
}

// Group rows and notes can be selected as well, so a user of the selection has to check for a
// contact. Nothing is editable.
Qt::ItemFlags AddressBookDataSource::flags(const QModelIndex &i) const {
  return i.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
