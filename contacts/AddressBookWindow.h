#pragma once
// The address book window. For now a plain window with its title and
// search field; its subsystem fills it.
#include "widgets/WindowController.h"

class QLineEdit;
namespace Ui {
class AddressBookWindow;
}

class AddressBookWindow : public WindowController {
  Q_OBJECT
public:
  explicit AddressBookWindow(QWidget *parent = nullptr);
  ~AddressBookWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate();
  QString helpTopic() const override { return QStringLiteral("1083"); }

  // Fills the search field with text and searches.
  void SearchAddressBook(const QString &text);
  QLineEdit *SearchField() const;

private:
  Ui::AddressBookWindow *ui_;
};
