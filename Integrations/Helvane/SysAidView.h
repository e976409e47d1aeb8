#pragma once
// The settings form of one SysAid instance: display name, login, account
// and its address. The password goes to the credential store, the rest to
// the instance dictionary. The address must be https; while it is not, the
// form says why and the host's Save button is held back.
#include <QString>
#include <memory>

#include "QVIntegration/QVIntegrationViewController.h"

class QLabel;
class QLineEdit;

namespace Ui {
class SysAidView;
}

namespace Helvane {

class SysAidView : public QVIntegrationViewController {
  Q_OBJECT
public:
  SysAidView(const QString &uuid, bool initial, QWidget *parent = nullptr);
  ~SysAidView() override;

  bool SaveButtonClick(QObject *sender = nullptr) override;
  bool DeleteButtonClick(QObject *sender = nullptr) override;
  bool CancelButtonClick(QObject *sender = nullptr) override;
  bool EnableButtonClick(QObject *sender = nullptr) override;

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

protected:
  void loadView() override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  void LoadLabelsInLanguage();
  void SetFormFields(bool enabled);
  void SetEnabledValue();
  void Validate();
  void releaseSaveButton();

  std::unique_ptr<Ui::SysAidView> ui_;
};

}  // namespace Helvane
