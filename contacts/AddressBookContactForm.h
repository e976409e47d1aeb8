#pragma once
// A contact's form: shows every field, dials the numbers, opens the web
// site, a mail to the address and a map of the postal code, and saves the
// contact to the shared address book or an integration that takes contacts,
// or deletes it from the shared address book.
//
// The form edits a copy of the contact: the contact it was given is never
// changed, and nothing is written anywhere until a save is accepted. A save
// that cannot go anywhere, or that the server or an integration did not
// take, keeps the form open with the reason shown; so does a delete. The
// form closes only once the request is done. Closing the form drops its
// contact, after which getDisplayTel() gives "" (the registry reads closed
// forms so).
#include <functional>
#include <memory>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/RequestOutcome.h"
#include "widgets/WindowController.h"

namespace Ui {
class AddressBookContactForm;
}
class QLineEdit;
class QMessageBox;

class AddressBookContactForm : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  AddressBookContactForm(const ContactPtr &contact, bool newContact, QWidget *parent = nullptr);
  ~AddressBookContactForm() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;
  QString helpTopic() const override { return QStringLiteral("1083"); }

  // The number of the contact shown, "" once closed.
  QString getDisplayTel() const;
  ContactPtr contact() const { return contact_; }
  int awakeCount() const { return awakeCount_; }

  // Save targets: (title, integration identifier); the shared address book first.
  struct Target {
    QString title;
    QString id;
  };
  static QList<Target> SaveTargets();
  QString errorText() const;
  bool deleteOffered() const;

  // Actions of the buttons.
  void SaveBtnClick();
  void CancelBtnSave();
  void DeleteBtnClick();
  void DialField(int which);  // 1 to 3
  void PostalCodeBtnClick();
  void WebsiteBtnClick();
  void EmailBtnClick();

  // Tests: where a shared-address-book save (contact, new?) and delete go,
  // each answered through done; and the answer to the delete question.
  using SharedSaver = std::function<void(const ContactPtr &, bool, OutcomeHandler)>;
  using SharedDeleter = std::function<void(const ContactPtr &, OutcomeHandler)>;
  void setSharedSaver(SharedSaver saver) { sharedSaver_ = std::move(saver); }
  void setSharedDeleter(SharedDeleter deleter) { sharedDeleter_ = std::move(deleter); }
  // A save or delete is out and its outcome not yet in.
  bool isWaiting() const { return waiting_; }
  void setConfirmDelete(std::function<bool()> confirm) { confirmDelete_ = std::move(confirm); }
  // The question Delete asks (unless setConfirmDelete answers it), in the
  // current language.
  std::unique_ptr<QMessageBox> DeleteConfirmation();

signals:
  void formClosed();

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  void loadFields();
  void listTargets();
  // The message of a field's bad input goes when the field becomes valid.
  // It is made again from what it says when the language changes.
  using Notice = std::function<QString()>;
  void showError(Notice text, QLineEdit *field = nullptr);
  void clearError() { showError({}); }
  void fieldEdited(QLineEdit *field);
  bool fieldValid(QLineEdit *field) const;
  void integrationSaved(bool ok, const QString &title);
  // The outcome of a shared-address-book save or delete (GUI thread).
  void sharedAnswered(const RequestOutcome &outcome, bool deleting);
  // done for a request of this form: its outcome reaches the form on the
  // GUI thread while the form is there.
  OutcomeHandler answerHere(bool deleting);
  void setWaiting(bool waiting);
  void sessionStatusChanged();
  QList<QLineEdit *> phoneFields() const;

  Ui::AddressBookContactForm *ui_;
  ContactPtr contact_;
  // The ForeignID of a new contact, made at its first Save and kept.
  QString newForeignId_;
  bool newContact_ = false;
  int awakeCount_ = 0;
  bool loaded_ = false;
  bool closing_ = false;
  SharedSaver sharedSaver_;
  SharedDeleter sharedDeleter_;
  bool waiting_ = false;
  bool sessionError_ = false;  // the message shown says the session was down
  bool dialNotice_ = false;  // the line shown is of the last dial, not done
  Notice notice_;
  std::function<bool()> confirmDelete_;
  QLineEdit *errorField_ = nullptr;
  struct SaveReceiver;
  std::shared_ptr<SaveReceiver> saveReceiver_;
};
