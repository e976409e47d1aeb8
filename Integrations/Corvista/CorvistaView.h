#pragma once
// The settings view of one Dynamics 365 instance: name, organisation
// address, enabled flag, the entity sets searched and the search mode; the
// browser authorisation that gives the instance its refresh token (kept in
// the credential store), and who is signed in.
#include <QPointer>
#include <memory>

#include "QVIntegration/QVIntegrationViewController.h"
#include "QVIntegration/RedirectHandler.h"
#include "platform/CredentialStore.h"

class Authenticator;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTcpSocket;

namespace Ui {
class CorvistaView;
}

class CorvistaView : public QVIntegrationViewController, public RedirectHandlerDelegate {
  Q_OBJECT
public:
  CorvistaView(const QString &uuid, bool initial, QWidget *parent = nullptr);
  ~CorvistaView() override;

  bool SaveButtonClick(QObject *sender = nullptr) override;
  bool DeleteButtonClick(QObject *sender = nullptr) override;
  bool CancelButtonClick(QObject *sender = nullptr) override;
  bool EnableButtonClick(QObject *sender = nullptr) override;
  void RequestAuthButtonClick();

  void LoadLabelsInLanguage();
  void SetEnabledValue();
  void SetFormFields(bool enabled);
  void UpdateAuthStatus();
  QString serviceURIWithScheme() const;
  static QString normaliseServiceURI(const QString &typed);

  void handleCode(const QString &code, const QString &state) override;
  void redirectResponse(const QVariantMap &parameters) override;

  // The port the redirect listener asks for (the setting, 21083 unless set).
  void setRedirectPort(quint16 port) { redirectPort_ = port; }
  QString redirectURI() const;

  std::shared_ptr<Authenticator> auth;
  QPointer<RedirectHandler> redirListener;
  QString authState;

  QLabel *ServerURLLbl = nullptr;
  QLineEdit *ServerURLBox = nullptr;
  QLabel *SearchLbl = nullptr;
  QCheckBox *SearchAccountsCheck = nullptr;
  QCheckBox *SearchContactsCheck = nullptr;
  QCheckBox *SearchLeadsCheck = nullptr;
  QCheckBox *SearchUsersCheck = nullptr;
  QLabel *SearchModeLbl = nullptr;
  QComboBox *SearchModeSelect = nullptr;

  QString Enable, Disable, Authorized, NotAuthorized, Unavailable;

protected:
  void loadView() override;

private:
  void setStatus(const QString &text);
  void applyStatus(const QString &text);
  void dropListener();
  void finishRequest(bool ok, QPointer<QTcpSocket> browser = nullptr);
  void reportUnkeptToken();
  // Keeps the refresh token (any thread). A write not answered within the
  // Save's wait may still land: view (when still there) hears its end on
  // the GUI thread.
  static CredentialStore::Written keepToken(const QString &name, const QString &token, QPointer<CorvistaView> view);
  // Says what the write came to: nothing when kept, not confirmed while
  // under way, else that it could not be kept.
  void tellTokenWrite(const CredentialStore::Written &written);
  void TokenWriteEnded(bool stored);

  std::unique_ptr<Ui::CorvistaView> ui_;
  // The authenticator of the sign-in in progress.
  std::shared_ptr<Authenticator> signIn_;
  // States of sign-ins a newer request replaced.
  QStringList replacedStates_;
  quint16 redirectPort_;
  quint64 statusGeneration_ = 0;
  // Reads of the signed-in user still running; the view waits them out,
  // abandoned, when it goes.
  struct StatusReads;
  std::shared_ptr<StatusReads> statusReads_;
};
