#pragma once
// The settings form of one SysAid instance: display name, login, account
// and its address. The password goes to the credential store, the rest to
// the instance dictionary. The address must be https; while it is not, the
// form says why and the host's Save button is held back. An instance whose
// logins stopped after repeated refusals says so until it is saved.
#include <QString>
#include <memory>

#include "QVIntegration/QVIntegrationViewController.h"
#include "ZEZeda/Delegates.h"

class QLabel;
class QLineEdit;

namespace Ui {
class SysAidView;
}

namespace Helvane {

class SysAidView : public QVIntegrationViewController, public LanguageDelegate {
  Q_OBJECT
public:
  SysAidView(const QString &uuid, bool initial, QWidget *parent = nullptr);
  ~SysAidView() override;

  bool SaveButtonClick(QObject *sender = nullptr) override;
  bool DeleteButtonClick(QObject *sender = nullptr) override;
  bool CancelButtonClick(QObject *sender = nullptr) override;
  bool EnableButtonClick(QObject *sender = nullptr) override;
  void LanguageUpdate() override;

  // Why an account address cannot be used ("" when it can; an empty
  // address is allowed and simply never searched).
  static QString AccountURLProblem(const QString &address);

  QString Enable, Disable;
  QLineEdit *UsernameBox = nullptr;
  QLineEdit *PasswordBox = nullptr;
  QLineEdit *AccountIdBox = nullptr;
  QLineEdit *AccountURLBox = nullptr;
  QLabel *UsernameLbl = nullptr;
  QLabel *PasswordLbl = nullptr;
  QLabel *AccountIdLbl = nullptr;
  QLabel *AccountURLLbl = nullptr;
  QLabel *StatusLbl = nullptr;
  // Shown while the instance tries no more logins by itself.
  QLabel *StoppedLbl = nullptr;

protected:
  void loadView() override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

  // A password write that had not answered within the Save's wait ended.
  void PasswordWriteEnded(bool stored);

private:
  void LoadLabelsInLanguage();
  void SetFormFields(bool enabled);
  void SetEnabledValue();
  void Validate();
  void ShowLoginsStopped();
  void releaseSaveButton();

  std::unique_ptr<Ui::SysAidView> ui_;
};

}  // namespace Helvane
