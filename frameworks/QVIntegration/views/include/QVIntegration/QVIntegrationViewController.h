#pragma once
// The base of each plug-in's settings view: the form of one integration
// instance, shown by the preferences window in place of a page.
//
// A subclass with a Designer form calls its setupUi(this) and then the
// base's loadView(), which binds the outlets below to the form's widgets of
// the same objectName (a form may leave some out: they stay null). Without
// a form of its own the base builds a standard one in code, filled from the
// instance dictionary. The base connects EnableButton to EnableButtonClick
// (virtual); subclasses override that rather than connect the button.
#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QLineEdit;
class UserDefaults;

class QVIntegrationViewController : public QWidget {
  Q_OBJECT
public:
  // uuid: the instance id; initial: the instance has just been created.
  QVIntegrationViewController(const QString &uuid, bool initial, QWidget *parent = nullptr);
  ~QVIntegrationViewController() override;

  // The view, loaded on first use (loadView runs once).
  QWidget *view();
  bool isViewLoaded() const { return viewLoaded_; }

  // The host's Save button (not owned).
  void setSaveBtn(QAbstractButton *saveButton);
  QAbstractButton *SaveBtn() const { return saveBtn_; }

  // The host calls the first two with no sender and ignores the result.
  // Save stores the instance dictionary under GUID (the base: the existing
  // dictionary with QVIntegrationName from the name box and
  // QVIntegrationEnabled) and announces IntegrationsChanged; Delete removes
  // the dictionary. Both answer false without an instance id.
  virtual bool SaveButtonClick(QObject *sender = nullptr);
  virtual bool DeleteButtonClick(QObject *sender = nullptr);
  virtual bool CancelButtonClick(QObject *sender = nullptr);
  // Toggles Enabled and the caption ("Disable" while enabled, "Enable"
  // while not); nothing is stored until Save.
  virtual bool EnableButtonClick(QObject *sender = nullptr);

  // The shared store, the instance id, the enabled flag as the form holds
  // it (true at first: an instance is enabled unless it says otherwise) and
  // whether the instance has just been created.
  UserDefaults *Defaults = nullptr;
  QString GUID;
  bool Enabled = true;
  bool InitialLoad = false;

  // Outlets.
  QLabel *FormTitle = nullptr;
  QLabel *NameLbl = nullptr;
  QLineEdit *IntegrationNameBox = nullptr;
  QPushButton *EnableButton = nullptr;
  QLabel *AuthStatusLbl = nullptr;
  QPushButton *RequestAuthButton = nullptr;

protected:
  virtual void loadView();
  void showEvent(QShowEvent *event) override;
  // The stored instance dictionary (empty when there is none).
  QVariantMap InstanceDictionary() const;

private:
  void buildStandardForm();
  void bindOutlets();
  void showEnabled(bool enabled);

  bool viewLoaded_ = false;
  bool builtStandardForm_ = false;
  QPointer<QPushButton> connectedEnableButton_;
  QPointer<QAbstractButton> saveBtn_;
};
