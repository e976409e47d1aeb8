#pragma once
// Runs the address book's searches and holds their results as an outline:
// one group per source (the shared address book first, the others by title)
// with the source's contacts, or one not-found row when it found nothing.
//
// Results are filed only when they answer the current search (their
// identifier is the one this object issued last), so a slow source answering
// an earlier search, or another window's look-up, changes nothing here.
// Groups are keyed by the source's integration identifier; two instances
// with one display name keep their own groups.
//
// When the hub says that the shared address book changed (a contact saved
// from another window or client, or deleted), the last search runs again
// and its answers change the rows that differ, in place.
//
// Callbacks arrive on any thread and are moved to the GUI thread; the model
// lives and changes there only.
#include <QAbstractItemModel>
#include <QFont>
#include <QMutex>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "ZEZeda/Delegates.h"

class Session;

class AddressBookDataSource : public QAbstractItemModel, public ContactsReturnedDelegate {
  Q_OBJECT
public:
  enum Column { NameColumn, TelephoneColumn, EmailColumn, TownColumn, ColumnCount };
  static const QStringList &ColumnIdentifiers();  // "name", "telephone", "email", "town"
  static constexpr int ContactRole = Qt::UserRole + 1;   // ContactPtr of a contact row
  static constexpr int RowKindRole = Qt::UserRole + 2;   // RowKind
  enum RowKind { GroupRow, ContactRow, NotFoundRow };

  explicit AddressBookDataSource(QObject *parent = nullptr);
  ~AddressBookDataSource() override;

  // Plain term (a null text keeps the stored one), then search.
  void SetSearchTerm(const QString &text);
  void SetSearchDictionary(const QVariantMap &search);
  void SetSearchDictionary(const QVariantMap &search, const QString &source);
  void Refresh();
  // The last search made again, its answers filed over the rows shown;
  // nothing before a first search.
  void SearchAgain();

  QString currentIdentifier() const;
  QString source() const;
  bool isStringSearch() const { return isStringSearch_; }

  // Where searches go (tests): (plain?, term, dictionary, source, id, delegate).
  using Starter = std::function<void(bool, const QString &, const QVariantMap &, const QString &, const QString &,
                                     ContactsReturnedDelegate *)>;
  void setStarter(Starter starter) { starter_ = std::move(starter); }

  // ContactsReturnedDelegate (any thread).
  void GenericEvent(const ContactList &contacts, const QString &identifier) override;
  void GenericEvent(const ContactList &contacts) override;
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override;
  // An instance whose search failed, or was cut short, says so under its
  // title ("(Could not search: ...)") instead of "(Not found)".
  void HandleFailedGeneralSearch(const ContactList &contacts, const QString &identifier, const QString &source,
                                 const QString &integrationUUID, const QString &reason) override;
  void ClearContacts() override;
  // The same filing for results relayed by a contact-search bridge.
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID);
  void GeneralSearchFailed(const ContactList &contacts, const QString &identifier, const QString &source,
                           const QString &integrationUUID, const QString &reason);

  // Model.
  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

  // Group titles in the order shown (tests).
  QStringList groupTitles() const;
  ContactPtr contactAt(const QModelIndex &index) const;
  void setHeaderTitles(const QStringList &titles);
  void LanguageUpdate();

signals:
  // A group was added or replaced (the window expands it).
  void groupFiled(const QModelIndex &group);

private:
  struct Group {
    QString key;    // the integration identifier
    QString title;
    bool found = false;
    bool placeholder = true;  // shows the not-found row while nothing was found
    // Why the source could not be searched (the session was down): its
    // row says so instead of "not found", which would read as "not there".
    QString unavailable;
    // Why the instance's search failed or was cut short (an English phrase,
    // translated when shown): its last row says so.
    QString failure;
    ContactList contacts;
  };
  static int rowsOf(const Group &g);
  void search(bool clearFirst = true);
  void clearResults();
  void replaceGroup(int at, Group g);
  void post(std::function<void()> fn);
  void file(const ContactList &contacts, const QString &identifier, const QString &source, const QString &uuid,
            const QString &failure = {});
  int insertPosition(const Group &g) const;
  void sessionStatusChanged();

  // Search state (GUI thread).
  QString term_;
  QVariantMap dictionary_;
  bool isStringSearch_ = true;
  QString source_ = QStringLiteral("All");
  Starter starter_;
  QList<std::weak_ptr<Session>> searchedSessions_;

  mutable QMutex identifierMutex_;
  QString identifier_;  // also read by callbacks on other threads

  QList<Group> groups_;
  QStringList headers_;
  QString sharedTitle_;
  QFont bold_, regular_;

  bool searched_ = false;

  struct Inbox;
  std::shared_ptr<Inbox> inbox_;
  struct Monitor;
  std::unique_ptr<Monitor> monitor_;
};
