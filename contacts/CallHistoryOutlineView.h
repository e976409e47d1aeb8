#pragma once
// The call history list: a context menu on call rows (Make Call, New
// Contact or Show Contact, Call Details) on a right click or a long press,
// and the details window when the session reports a call's details.
#include <QPointer>
#include <optional>

#include "ZEZeda/Delegates.h"
#include "contacts/LongPressOutlineView.h"
#include "telephony/IntegrationsFromContact.h"

class CallDetailsWindow;

namespace CallHistoryMenu {
enum class Action { MakeCall, NewContact, ShowContact, Details };
// The items for a call row; empty for none. inAddressBook is the shared
// address book's latest answer for the row's number (found or not); it
// decides between Show Contact and New Contact, so that the items follow
// the name the row shows. Without an answer the record's own contact does.
QList<Action> Build(const CallHistoryObjectPtr &record, std::optional<bool> inAddressBook = std::nullopt);
// The other party with the row's number as its first number: a copy, the
// session's contact stays as it is. nullptr for a direction other than I, O.
ContactPtr PartyWithNumber(const CallHistoryObjectPtr &record);
}  // namespace CallHistoryMenu

class CallHistoryOutlineView : public LongPressOutlineView,
                               public CallHistoryReturnedDelegate,
                               public IntegrationsFromContactDelegate,
                               public LanguageDelegate {
  Q_OBJECT
public:
  explicit CallHistoryOutlineView(QWidget *parent = nullptr);
  ~CallHistoryOutlineView() override;
  QMenu *menuForIndex(const QModelIndex &index) override;
  void carryOut(CallHistoryMenu::Action action, const CallHistoryObjectPtr &record);
  void LanguageUpdate() override;
  QString titleOf(CallHistoryMenu::Action action) const;

  // The newest call-details window still open, and all of them, oldest first.
  CallDetailsWindow *detailsWindow() const;
  QList<CallDetailsWindow *> detailsWindows() const;

  void CallHistoryDetail(const CallHistoryObjectPtr &record) override;
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                     const QString &fromSource, const QString &integrationUUID) override;
  IntegrationsFromContact *bridge() const { return bridge_.get(); }

private:
  QString makeCall_, addContact_, showContact_, details_;
  std::unique_ptr<IntegrationsFromContact> bridge_;
  QList<QPointer<CallDetailsWindow>> detailsWindows_;  // the user closes them
  // Show Contact's search: only its own answer opens a form.
  QString pendingShowId_;
  CallHistoryObjectPtr pendingShowRecord_;
  struct Inbox;
  std::shared_ptr<Inbox> inbox_;
};
