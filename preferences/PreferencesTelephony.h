#pragma once
// The telephony page: how the client reaches the telephony server (address,
// TLS, own extension, login as the desktop user or with a user name and
// password). Saving stores the settings, ends the current session and runs
// the connect check, which starts a new one.
#include "preferences/SettingsView.h"

namespace Ui {
class PreferencesTelephony;
}
class QButtonGroup;

class PreferencesTelephony : public SettingsView {
  Q_OBJECT
public:
  explicit PreferencesTelephony(QWidget *parent = nullptr);
  ~PreferencesTelephony() override;

  void DisplayingForm() override;
  void LanguageUpdate() override;
  bool SaveBtnPress() override;

  void SetFormElements();
  void SetLoginCellValue(const QString &title, int row);
  // The row of the login choice: 0 the desktop user, 1 the given user name
  // and password.
  int selectedLoginRow() const;
  void RadioChanged();

  // "Windows Login" as this system names the desktop login.
  static QString DesktopLoginTitle(const QString &translated);

private:
  Ui::PreferencesTelephony *ui_;
  QButtonGroup *LoginRadio = nullptr;
};
