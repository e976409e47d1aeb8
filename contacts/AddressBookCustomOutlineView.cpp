/*
 * Builds the context menu for a contact row and carries out the entry chosen from it. An entry
 * keeps the contact and number it was built with, but the session and its calls are looked up
 * again when it is triggered, so it acts on the calls of that moment. A consult is sent under a
 * key in PendingRequests, which is how a second one for the same call is held back.
 */
#include "contacts/AddressBookCustomOutlineView.h"

#include <QMenu>
#include <QResizeEvent>

#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/Session.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/ContactText.h"
#include "platform/Workspace.h"
#include "telephony/DialOutcome.h"
#include "telephony/PendingRequests.h"
#include "telephony/RequestFailure.h"

AddressBookCustomOutlineView::AddressBookCustomOutlineView(QWidget *parent) : LongPressOutlineView(parent) {
  LanguageUpdate();
}

// Menus take their titles from these phrases when they are built, so a menu already open keeps the
// old language.
void AddressBookCustomOutlineView::LanguageUpdate() { phrases_ = AddressBookMenu::Phrases::Translated(); }

void AddressBookCustomOutlineView::resizeEvent(QResizeEvent *event) {
  LongPressOutlineView::resizeEvent(event);
  // A wrapped note is of another height at another width.
  if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

// Gives null for a row without a contact, such as a group row or a note, and for a contact that
// yields no entries. The menu is a child of this view.
QMenu *AddressBookCustomOutlineView::menuForIndex(const QModelIndex &index) {
  // Column 0 stands for the row, so a click on any cell leads to the same contact.
  const ContactPtr contact = index.sibling(index.row(), 0).data(AddressBookDataSource::ContactRole).value<ContactPtr>();
  if (!contact) return nullptr;
  std::shared_ptr<Session> session = Session::SharedSession();
  // Without a session the map is empty and the menu is still built, as if there were no calls.
  const EntityMap<Connection> connections =
      session && session->Connections() ? session->Connections()->GetCopyOfEntities() : EntityMap<Connection>();
  const QList<AddressBookMenu::Item> items = AddressBookMenu::Build(contact, AddressBookMenu::ConsultMode(connections), phrases_);
  if (items.isEmpty()) return nullptr;
  auto *m = new QMenu(QStringLiteral("Menu"), this);
  for (const AddressBookMenu::Item &item : items) {
    QAction *a = m->addAction(item.title);
    connect(a, &QAction::triggered, this, [this, item, contact] { carryOut(item, contact); });
  }
  return m;
}

namespace {
// A consult of the call while one is on its way (from here or the phone
// window) is not asked twice: the alert about the first says so.
void consult(const ConnectionPtr &c, const QString &number) {
  const PendingRequests::Key key = PendingRequests::Key::call(c, QStringLiteral("Consult"));
  const OutcomeHandler tell = DialOutcome::alertIfNotDone(key.action, key.id);
  PendingRequests *pending = PendingRequests::shared();
  // True means the request went out and its outcome goes to tell; what follows runs only when one
  // was already pending.
  if (pending->sendUnder(key, [c, number](OutcomeHandler done) { c->Consult(number, std::move(done)); }, tell)) return;
  // The one on its way may have come from the phone window: its end takes
  // the alert down.
  RequestFailure::TellLate(key.action, key.id, DialOutcome::untilAnswered());
  // The lambda has to disconnect itself, but its handle exists only after connect returns, so the
  // two share it through this pointer.
  auto watch = std::make_shared<QMetaObject::Connection>();
  *watch = QObject::connect(pending, &PendingRequests::changed, pending, [key, watch](const PendingRequests::Key &changed) {
    // The signal also comes for other keys, so the watch stays until this key is no longer
    // pending.
    if (changed != key || PendingRequests::shared()->isPending(key)) return;
    RequestFailure::Settled(key.action, key.id);
    QObject::disconnect(*watch);
  });
}
}  // namespace

void AddressBookCustomOutlineView::carryOut(const AddressBookMenu::Item &item, const ContactPtr &contact) {
  std::shared_ptr<Session> session = Session::SharedSession();
  switch (item.action) {
  case AddressBookMenu::Action::Dial:
    // A call that was not made is told in an alert over the list.
    if (!item.argument.isEmpty()) DialOutcome::dialWithAlert(QStringLiteral("address book"), item.argument);
    break;
  case AddressBookMenu::Action::Consult:
    // With no active call left by now, the entry does nothing.
    if (!item.argument.isEmpty() && session && session->Connections())
      if (ConnectionPtr c = AddressBookMenu::ActiveConnection(session->Connections()->GetCopyOfEntities()))
        consult(c, item.argument);
    break;
  case AddressBookMenu::Action::ShowContact:
    if (!contact) break;
    // Only the window can open the form of a shared contact, hence the signal; another contact
    // goes to the integration that found it, or nowhere if there is none.
    if (contact->TYPE().compare(QLatin1String("shared address book"), Qt::CaseInsensitive) == 0)
      emit showSharedContact(contact);
    else if (QVIntegration *found = contact->INTERNALIntegrationFoundIn())
      found->PopContact(contact, contact->INTERNALIntegrationUUID());
    break;
  case AddressBookMenu::Action::Email: {
    const QUrl url = ContactText::MailUrl(item.argument);
    if (url.isValid()) Workspace::shared().openURL(url);
    break;
  }
  }
}
