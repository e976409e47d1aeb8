#pragma once
// The telephony page: how the client reaches the telephony server (address,
// TLS, own extension, login as the desktop user or with a user name and
// password). Saving checks the server and extension (a problem is shown
// beside its field and nothing is stored), stores the settings, ends the
// current session and runs the connect check, which starts a new one; when
// that connect fails the page shows why and asks to be shown.
#include <atomic>
#include <functional>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/SessionReason.h"
#include "preferences/ConnectionSettingsCheck.h"
#include "preferences/LoginPassword.h"
#include "preferences/SettingsView.h"

namespace Ui {
class PreferencesTelephony;
}
class QButtonGroup;

class PreferencesTelephony : public SettingsView, public ServerMonitorDelegate {
  Q_OBJECT
public:
  explicit PreferencesTelephony(QWidget *parent = nullptr);
  ~PreferencesTelephony() override;

  void DisplayingForm() override;
  void LanguageUpdate() override;
  bool SaveBtnPress() override;
  bool StaysOpenAfterSave() const override { return staysOpen_; }
  bool KeepsSessionAfterRefusal() const override { return keepsSession_; }

  void SetFormElements();
  void SetLoginCellValue(const QString &title, int row);
  // The row of the login choice: 0 the desktop user, 1 the given user name
  // and password.
  int selectedLoginRow() const;
  void RadioChanged();
  // Stores the password; remembers it as the stored one when that worked.
  LoginPassword::Storing StorePassword(const QString &password);
  // A write that had not answered in time ended (GUI thread).
  void WriteEndedLate(const QString &password, bool stored);

  // "Windows Login" as this system names the desktop login.
  static QString DesktopLoginTitle(const QString &translated);
  static QString ProblemText(ConnectionSettingsCheck::Problem problem);

  // What the page shows ("" when nothing): the problems beside the fields
  // and why the connect after the last save failed.
  QString ServerProblem() const;
  QString ExtensionProblem() const;
  QString ConnectionState() const;
  // What the line beside the password says ("" when it is hidden): that it
  // is needed, not kept, or why the keyring did not keep it.
  QString PasswordProblem() const;
  // The line under the form, built again at each language switch ({}: none).
  void ShowConnectionState(std::function<QString()> text);
  // Why the connect after a Save failed, from the reason's kind.
  void ShowConnectionFailure(const SessionReason &reason, bool loginFailed);
  static QString FailureText(const SessionReason &reason, bool loginFailed);
  // Gives the focus to the field a user types into first: the first empty
  // one of the server, the extension and (with the given login) the user
  // name and password; the server's when all are filled.
  void focusFirstEmptyField();

  void ServerState(const QString &state) override;

signals:
  // The connect after a save failed; the page shows why.
  void connectFailed(const SessionReason &reason, bool loginFailed);

private:
  Ui::PreferencesTelephony *ui_;
  QButtonGroup *LoginRadio = nullptr;
  std::atomic<bool> awaitingConnect_{false};
  // The password as read from the credential store (read once the login
  // that uses it is shown).
  bool passwordLoaded_ = false;
  QString loadedPassword_;
  // What the last Save asks of the window.
  bool staysOpen_ = false;
  bool keepsSession_ = false;
  // The line beside the password, while its login is chosen.
  std::function<QString()> passwordNote_;
  void showPasswordProblem(std::function<QString()> text);
  void drawPasswordProblem();
  std::function<QString()> connectionState_;  // the line under the form
  // The line for what the store said when the password was read.
  static QString readingText(const LoginPassword::Reading &reading);
};
