#pragma once
// The model behind the call history list: asks the session for one page of
// the local device's call history at a time, looks the other parties'
// numbers up, filters by the window's search text and groups the calls by
// day (newest day first, newest call first).
//
// Only the answer to its own last page request is taken (the recent-calls
// list asks for pages of its own). A running call of the local device is
// shown as a live row beside page 1 and counts towards no page; the list is
// refreshed every 2 s while it runs. Names found by look-ups are kept here,
// beside the records: the session's contacts are not changed. Each source's
// latest answer replaces its earlier one, so names follow the address book.
//
// The page is asked for again when the history changes (a call ended) and
// when the address book changed; a connection change only redraws the
// live row, which is looked up once per call.
//
// Callbacks arrive on the session's threads and are moved to the GUI
// thread, where all state of this model lives.
#include <QAbstractItemModel>
#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "ZEZeda/Delegates.h"
#include "contacts/CallHistoryRecords.h"
#include "telephony/IntegrationsFromContact.h"

class CallHistoryDataSource : public QAbstractItemModel,
                              public CallHistoryReturnedDelegate,
                              public ConnectionsMonitorDelegate,
                              public IntegrationsFromContactDelegate,
                              public LanguageDelegate {
  Q_OBJECT
public:
  enum Column { DateTimeColumn, ImageColumn, TelephoneColumn, NameColumn, DurationColumn, DirectionColumn, ColumnCount };
  static const QStringList &ColumnIdentifiers();
  static constexpr int RecordRole = Qt::UserRole + 1;  // CallHistoryObjectPtr of a call row
  // Whether the shared address book's latest answer for the row's number
  // found a contact: a bool, or invalid before it answered (or for a number
  // never looked up).
  static constexpr int InAddressBookRole = Qt::UserRole + 2;
  static constexpr int RowLimit = 40;
  static constexpr int LiveRefreshMs = 2000;
  // Numbers shorter than this are internal extensions and never looked up.
  static constexpr int MinLookupLength = 6;

  explicit CallHistoryDataSource(QObject *parent = nullptr);
  ~CallHistoryDataSource() override;

  void InitialiseData() { GetDataPage(1); }
  // The page shown again (after events).
  void GetData();
  void GetDataPage(int page);
  void SetSearchString(const QString &text);
  // Records of the latest page answered (the live row not counted).
  int ReturnedObjectsCount() const { return pageCount_; }
  QString currentIdentifier() const { return identifier_; }
  int shownPage() const { return shownPage_; }

  // Tests: where page requests go (page, row limit, identifier), and the clock.
  using PageRequester = std::function<void(int, int, const QString &)>;
  void setPageRequester(PageRequester requester) { requester_ = std::move(requester); }
  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
  IntegrationsFromContact *bridge() const { return bridge_.get(); }

  // The name shown for a record: its own and the names looked up.
  QString NameFor(const CallHistoryObjectPtr &record) const;
  std::optional<bool> InAddressBook(const CallHistoryObjectPtr &record) const;
  QList<CallHistoryObjectPtr> shownRecords() const;
  QStringList dayTitles() const;

  // CallHistoryReturnedDelegate.
  void CallHistoryCollectionReturnedWithIdentifier(const QList<CallHistoryObjectPtr> &records,
                                                   const QString &identifier) override;
  void CallHistoryObjectUpdate(const CallHistoryObjectPtr &) override;
  void CallHistoryDetail(const CallHistoryObjectPtr &) override;
  void ClearCallHistory() override;
  void RefreshCallHistory() override;
  // ConnectionsMonitorDelegate.
  void ConnectionChanged(const ConnectionPtr &connection) override;
  // IntegrationsFromContactDelegate.
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                     const QString &fromSource, const QString &integrationUUID) override;
  void ContactSearchRequest() override;
  void LanguageUpdate() override;

  // Model.
  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  void setHeaderTitle(int column, const QString &title);

signals:
  // After every change of what the list shows.
  void DataReloaded();

private:
  struct Day {
    QDate date;
    QList<CallHistoryObjectPtr> calls;
  };
  void post(std::function<void()> fn);
  void receivePage(const QList<CallHistoryObjectPtr> &records, const QString &identifier);
  void lookUp(const QString &number, QSet<QString> &searched);
  void reload();
  void refreshLive();
  CallHistoryObjectPtr liveRecord();
  bool matches(const CallHistoryObjectPtr &r, const QString &search) const;
  QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

  PageRequester requester_;
  std::function<QDateTime()> clock_;
  std::unique_ptr<IntegrationsFromContact> bridge_;
  QString identifier_;
  int requestedPage_ = 1;
  int shownPage_ = 1;
  int pageCount_ = 0;
  QList<CallHistoryObjectPtr> records_;
  ConnectionPtr lastConnection_;
  CallHistoryObjectPtr live_;
  QHash<QString, CallHistoryRecords::FoundNames> names_;  // normalised number → latest answers
  QString search_;
  QList<Day> days_;
  QTimer liveTimer_;
  QStringList headers_;
  QString today_, yesterday_, in_, out_, missed_, noAnswer_;
  QFont bold_, regular_;

  struct Inbox;
  std::shared_ptr<Inbox> inbox_;
};
