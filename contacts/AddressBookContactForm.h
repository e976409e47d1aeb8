#pragma once
// A contact's form, opened through the window registry. For now it shows the
// contact's name and number; its subsystem fills it. Closing the form drops
// its contact, after which getDisplayTel() gives "".
#include "ZEZeda/Model.h"
#include "widgets/WindowController.h"

namespace Ui {
class AddressBookContactForm;
}

class AddressBookContactForm : public WindowController {
  Q_OBJECT
public:
  AddressBookContactForm(const ContactPtr &contact, bool newContact, QWidget *parent = nullptr);
  ~AddressBookContactForm() override;
  void awakeFromNib() override;
  void LanguageUpdate();

  // The number of the contact shown, "" once closed.
  QString getDisplayTel() const;
  ContactPtr contact() const { return contact_; }
  bool isNewContact() const { return newContact_; }
  int awakeCount() const { return awakeCount_; }

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  Ui::AddressBookContactForm *ui_;
  ContactPtr contact_;
  bool newContact_ = false;
  int awakeCount_ = 0;
};
