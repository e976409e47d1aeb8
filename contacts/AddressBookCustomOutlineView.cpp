#include "contacts/AddressBookCustomOutlineView.h"

#include <QMenu>
#include <QResizeEvent>

#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/Session.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/ContactText.h"
#include "platform/Workspace.h"
#include "telephony/DialOutcome.h"

AddressBookCustomOutlineView::AddressBookCustomOutlineView(QWidget *parent) : LongPressOutlineView(parent) {
  LanguageUpdate();
}

void AddressBookCustomOutlineView::LanguageUpdate() { phrases_ = AddressBookMenu::Phrases::Translated(); }

void AddressBookCustomOutlineView::resizeEvent(QResizeEvent *event) {
  LongPressOutlineView::resizeEvent(event);
  // A wrapped note is of another height at another width.
  if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

QMenu *AddressBookCustomOutlineView::menuForIndex(const QModelIndex &index) {
  const ContactPtr contact = index.sibling(index.row(), 0).data(AddressBookDataSource::ContactRole).value<ContactPtr>();
  if (!contact) return nullptr;
  std::shared_ptr<Session> session = Session::SharedSession();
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

void AddressBookCustomOutlineView::carryOut(const AddressBookMenu::Item &item, const ContactPtr &contact) {
  std::shared_ptr<Session> session = Session::SharedSession();
  switch (item.action) {
  case AddressBookMenu::Action::Dial:
    // A call that was not made is told in an alert over the list.
    if (!item.argument.isEmpty()) DialOutcome::dialWithAlert(item.argument);
    break;
  case AddressBookMenu::Action::Consult:
    if (!item.argument.isEmpty() && session && session->Connections())
      if (ConnectionPtr c = AddressBookMenu::ActiveConnection(session->Connections()->GetCopyOfEntities()))
        c->Consult(item.argument, DialOutcome::alertIfNotDone(QStringLiteral("Consult")));
    break;
  case AddressBookMenu::Action::ShowContact:
    if (!contact) break;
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
