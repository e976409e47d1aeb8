/*
 * Offers a menu for a call row and carries out the chosen action. Dialling and New Contact act at
 * once, while Show Contact and Call Details send a request and open their window when the answer
 * comes back. Those answers go through Inbox to the main queue before they touch the view's state.
 * A Show Contact answer must carry the pending identifier, whereas a detail record opens or raises
 * a window whoever asked for it.
 */
#include "contacts/CallHistoryOutlineView.h"

#include <QMenu>
#include <QMetaObject>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "contacts/CallDetailsWindow.h"
#include "contacts/CallHistoryDataSource.h"
#include "contacts/CallHistoryRecords.h"
#include "contacts/ContactText.h"
#include "widgets/core/QVAppServices.h"
#include "widgets/core/WindowOpener.h"
#include "telephony/DialOutcome.h"
#include "platform/MainQueue.h"

namespace CallHistoryMenu {

// An empty result means no menu. The address book's answer outweighs the record: a contact known
// at the time of the call but since deleted gives false, and so New Contact.
QList<Action> Build(const CallHistoryObjectPtr &r, std::optional<bool> inAddressBook) {
  if (!r) return {};
  QList<Action> items{Action::MakeCall};
  const ContactPtr c = r->Direction() == QLatin1String("O") ? r->CalledContact() : r->CallerContact();
  // The record keeps the contact as it was at the call; the look-up says
  // whether it is in the address book now.
  const bool known = inAddressBook.value_or(c && c->isKnown());
  if (!known) {
    items << Action::NewContact;
  } else if (!r->CallerTelephoneNumber().isEmpty() && !r->CalledTelephoneNumber().isEmpty()) {
    // A known contact needs both numbers on the record; if either is empty the whole list is
    // dropped, Make Call included.
    items << Action::ShowContact;
  } else {
    return {};
  }
  // The details are requested by ID, so a record without one does not offer them.
  if (!r->ID().isEmpty()) items << Action::Details;
  return items;
}

// Works on a copy, so changes made in the contact window do not reach the record. The call's
// number replaces the copy's first number, as the contact may have been reached on another. Null
// when the direction is neither "I" nor "O".
ContactPtr PartyWithNumber(const CallHistoryObjectPtr &r) {
  if (!r || (r->Direction() != QLatin1String("I") && r->Direction() != QLatin1String("O"))) return {};
  const ContactPtr c = CallHistoryRecords::OtherContact(r);
  ContactPtr copy = c ? c->copy() : Contact::New();
  const QString n = CallHistoryRecords::OtherNumber(r);
  if (!n.isEmpty()) copy->setTelephoneNumberOne(n);
  copy->setHasPopped(false);
  return copy;
}

}  // namespace CallHistoryMenu

// Lets an answer on another thread check for the view under a lock; the callback's own reference
// keeps the mutex alive meanwhile.
struct CallHistoryOutlineView::Inbox {
  QMutex mutex;
  QPointer<CallHistoryOutlineView> target;
};

CallHistoryOutlineView::CallHistoryOutlineView(QWidget *parent)
    : LongPressOutlineView(parent), inbox_(std::make_shared<Inbox>()) {
  inbox_->target = this;
  LanguageUpdate();
  bridge_ = std::make_unique<IntegrationsFromContact>(this);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  BackgroundHandler::SharedHandler()->AddCallHistoryReturnedDelegate(this);
}

// Callbacks are cut off before target is cleared. The lock waits for an answer just being posted,
// and later ones see null.
CallHistoryOutlineView::~CallHistoryOutlineView() {
  BackgroundHandler::SharedHandler()->RemoveCallHistoryReturnedDelegate(this);
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  bridge_->close();
  QMutexLocker lock(&inbox_->mutex);
  inbox_->target = nullptr;
}

CallDetailsWindow *CallHistoryOutlineView::detailsWindow() const {
  const QList<CallDetailsWindow *> open = detailsWindows();
  // The last entry is the window opened or raised most recently, because CallHistoryDetail moves a
  // reused one to the end.
  return open.isEmpty() ? nullptr : open.last();
}

QList<CallDetailsWindow *> CallHistoryOutlineView::detailsWindows() const {
  QList<CallDetailsWindow *> out;
  // Entries turn null when their window is destroyed; they are skipped here and removed at the
  // next detail record.
  for (const QPointer<CallDetailsWindow> &w : detailsWindows_)
    if (w) out << w.data();
  return out;
}

void CallHistoryOutlineView::LanguageUpdate() {
  makeCall_ = Translations::TranslatePhrase(QStringLiteral("Make Call"));
  addContact_ = Translations::TranslatePhrase(QStringLiteral("New Contact"));
  showContact_ = Translations::TranslatePhrase(QStringLiteral("Show Contact"));
  details_ = Translations::TranslatePhrase(QStringLiteral("Call Details"));
}

QString CallHistoryOutlineView::titleOf(CallHistoryMenu::Action a) const {
  switch (a) {
  case CallHistoryMenu::Action::MakeCall: return makeCall_;
  case CallHistoryMenu::Action::NewContact: return addContact_;
  case CallHistoryMenu::Action::ShowContact: return showContact_;
  case CallHistoryMenu::Action::Details: return details_;
  }
  return {};
}

QMenu *CallHistoryOutlineView::menuForIndex(const QModelIndex &index) {
  // A day row yields a null record, for which Build returns no items and no menu appears.
  const CallHistoryObjectPtr r =
      index.sibling(index.row(), 0).data(CallHistoryDataSource::RecordRole).value<CallHistoryObjectPtr>();
  const QVariant inAddressBook = index.sibling(index.row(), 0).data(CallHistoryDataSource::InAddressBookRole);
  // An invalid value must become nullopt, not false, so that Build falls back on the record's own
  // contact until the address book has answered.
  const QList<CallHistoryMenu::Action> items =
      CallHistoryMenu::Build(r, inAddressBook.isValid() ? std::optional<bool>(inAddressBook.toBool()) : std::nullopt);
  if (items.isEmpty()) return nullptr;
  // Each action holds its record, so a list reloaded while the menu is open does not change which
  // call it acts on.
  auto *m = new QMenu(this);
  for (CallHistoryMenu::Action a : items)
    connect(m->addAction(titleOf(a)), &QAction::triggered, this, [this, a, r] { carryOut(a, r); });
  return m;
}

void CallHistoryOutlineView::carryOut(CallHistoryMenu::Action a, const CallHistoryObjectPtr &r) {
  if (!r) return;
  std::shared_ptr<Session> session = Session::SharedSession();
  // Handled before the number check, since details need only the ID and also work for a call
  // without a number.
  if (a == CallHistoryMenu::Action::Details) {
    if (session && session->CallHistory()) session->CallHistory()->GetCallHistoryDetail(r->ID());
    return;
  }
  const QString n = CallHistoryRecords::OtherNumber(r);
  // The same direction test as in PartyWithNumber, which therefore cannot return null for New
  // Contact below.
  if (n.isEmpty() || (r->Direction() != QLatin1String("I") && r->Direction() != QLatin1String("O"))) return;
  switch (a) {
  case CallHistoryMenu::Action::MakeCall:
    // A call that was not made is told in an alert over the list.
    DialOutcome::dialWithAlert(CallHistoryRecords::DialPlace, n);
    break;
  case CallHistoryMenu::Action::NewContact:
    WindowOpener::Shared()->OpenQVContact(CallHistoryMenu::PartyWithNumber(r), true);
    break;
  case CallHistoryMenu::Action::ShowContact:
    // Both are set before the request goes out, so that even an immediate answer finds them. A
    // second Show Contact overwrites them, and the first one's answer is then ignored.
    pendingShowRecord_ = r;
    pendingShowId_ = QVAppServices::GetUUID();
    bridge_->GetIntegrationResults(n, ContactSources::SharedAddressBook, pendingShowId_);
    break;
  case CallHistoryMenu::Action::Details: break;
  }
}

void CallHistoryOutlineView::GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                                           const QString &, const QString &) {
  if (!bridge_->IsOwnSearch(identifier)) return;
  std::shared_ptr<Inbox> inbox = inbox_;
  QMutexLocker lock(&inbox->mutex);
  if (!inbox->target) return;
  MainQueue::postTo(inbox->target.data(), [this, contacts, identifier] {
    // Compared here, not in the callback, because pendingShowId_ belongs to the GUI thread.
    if (identifier != pendingShowId_) return;  // an older Show Contact, or another search
    // Cleared at the first answer, so a second one with the same identifier opens no further
    // window.
    pendingShowId_.clear();
    const CallHistoryObjectPtr r = std::exchange(pendingShowRecord_, nullptr);
    // The first contact with a display name is opened. If there is none, the call's own party is
    // used, in the way New Contact does it.
    for (const ContactPtr &c : contacts)
      if (c && !ContactText::isNil(c->DisplayName())) {
        WindowOpener::Shared()->OpenQVContact(c, false);
        return;
      }
    if (ContactPtr party = CallHistoryMenu::PartyWithNumber(r)) WindowOpener::Shared()->OpenQVContact(party, true);
  });
}

void CallHistoryOutlineView::CallHistoryDetail(const CallHistoryObjectPtr &record) {
  if (!record) return;
  std::shared_ptr<Inbox> inbox = inbox_;
  QMutexLocker lock(&inbox->mutex);
  if (!inbox->target) return;
  MainQueue::postTo(inbox->target.data(), [this, record] {
    // Earlier windows stay while the user has them open; the same call
    // again brings its window to the front.
    detailsWindows_.removeAll(nullptr);
    // Null entries are gone by now, so w can be used without a check.
    for (qsizetype i = 0; i < detailsWindows_.size(); ++i) {
      const QPointer<CallDetailsWindow> w = detailsWindows_.at(i);
      // Two empty IDs do not count as the same call; such a record gets a window of its own.
      if (record->ID().isEmpty() || !w->record() || w->record()->ID() != record->ID()) continue;
      detailsWindows_.removeAt(i);
      detailsWindows_.append(w);
      w->showWindow();
      return;
    }
    // Created without a parent, and the list merely watches it through a QPointer, so the view
    // does not delete it.
    auto *w = new CallDetailsWindow(record);
    detailsWindows_.append(w);
    w->showWindow();
  });
}
