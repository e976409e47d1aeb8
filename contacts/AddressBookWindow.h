#pragma once
// The address book window: searches the shared address book and the
// integrations by a name or number, or by Who, What and Where in one source,
// shows the results grouped by source, and opens them: shared-address-book
// contacts in the contact form (window-modal on this window), the others
// through the integration that found them.
#include <QPointer>
#include <QVariantMap>

#include "ZEZeda/Delegates.h"
#include "widgets/WindowController.h"

class QLineEdit;
class AddressBookDataSource;
class AddressBookContactForm;
class AddressBookCustomOutlineView;
namespace Ui {
class AddressBookWindow;
}

class AddressBookWindow : public WindowController, public LanguageDelegate, public IntegrationsDelegate {
  Q_OBJECT
public:
  static constexpr int RowHeight = 24;
  explicit AddressBookWindow(QWidget *parent = nullptr);
  ~AddressBookWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;
  void IntegrationsChanged() override;
  QString helpTopic() const override { return QStringLiteral("1083"); }

  // Fills the search field with text and searches it as a plain term.
  void SearchAddressBook(const QString &text);
  QLineEdit *SearchField() const;

  // The search the fields make now: the dictionary and the source key.
  QVariantMap SearchDictionary() const;
  QString SearchSourceKey() const;
  void FinishEditingSearchBoxEvent();
  void setAdvancedOpen(bool open);
  bool advancedOpen() const;
  // Source choice: (title, key) in the order offered.
  QList<QPair<QString, QString>> Sources() const { return sources_; }
  void IntegrationsActive();

  AddressBookDataSource *DataSource() const { return dataSource_; }
  AddressBookCustomOutlineView *OutlineView() const;
  AddressBookContactForm *ContactForm() const;

  void OpenContact(const ContactPtr &contact);
  void OpenContactSharedAddressBook(const ContactPtr &contact);
  void NewContactBtnClick();

private:
  void controlTextDidChange();
  void DidEndModal();
  void showForm(AddressBookContactForm *form);
  Ui::AddressBookWindow *ui_;
  AddressBookDataSource *dataSource_ = nullptr;
  QPointer<AddressBookContactForm> contactForm_;
  QList<QPair<QString, QString>> sources_;
  bool loaded_ = false;
};
