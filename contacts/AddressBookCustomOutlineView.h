#pragma once
// The address book's result list: a context menu on contact rows (Show
// Contact, Dial or Consult per number, Email) on a right click or a long
// press, carried out here.
#include "contacts/AddressBookMenu.h"
#include "contacts/LongPressOutlineView.h"

class AddressBookCustomOutlineView : public LongPressOutlineView {
  Q_OBJECT
public:
  explicit AddressBookCustomOutlineView(QWidget *parent = nullptr);
  QMenu *menuForIndex(const QModelIndex &index) override;
  void carryOut(const AddressBookMenu::Item &item, const ContactPtr &contact);
  void LanguageUpdate();

signals:
  // Show Contact on a shared-address-book contact: the window opens its form.
  void showSharedContact(const ContactPtr &contact);

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  AddressBookMenu::Phrases phrases_;
};
