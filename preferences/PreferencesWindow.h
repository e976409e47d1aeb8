#pragma once
// The preferences window: a sidebar of page buttons and integration
// instances, a page area showing one settings page or one integration's
// settings view, and Save, Cancel, Delete and Help. Save lets the shown page
// or view store its settings, then has the rest of the system pick them up
// (the store is flushed, the integrations hear of the change and the connect
// check runs).
//
// Configured integration instances whose plug-in is not loaded are not
// listed, but they are kept and written back as they were.
#include <QImage>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QVariantList>
#include <functional>
#include <memory>

#include "QVIntegration/QVIntegrationViewController.h"
#include "ZEZeda/Delegates.h"
#include "preferences/PreferencesTelephony.h"
#include "widgets/WindowController.h"

namespace Ui {
class PreferencesWindow;
}

class PrefButton;
class PrefTitle;
class QLabel;
class QPushButton;
class SettingsView;
class UserDefaults;

class PreferencesWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  enum class Page { Telephony, Language, Interface, Events, Versions, Log };

  explicit PreferencesWindow(QWidget *parent = nullptr);
  ~PreferencesWindow() override;

  void awakeFromNib() override;
  void showWindow() override;
  QString helpTopic() const override;
  void LanguageUpdate() override;

  // Buttons.
  void SaveBtnPress();
  void CancelBtnPress();
  // Removes the integration instance shown, once the user confirmed it.
  void DeleteBtnPress();
  // Asks whether to delete the instance of that name (No by default); a
  // question box unless a test answers.
  std::function<bool(const QString &name)> confirmDelete;
  // The question confirmDelete asks, in the language.
  std::unique_ptr<QMessageBox> DeleteConfirmation(const QString &name);
  void openHelp();
  void GeneralSettingsBtnPress(Page page);

  // A copy of the working list of integration instances (empty before the
  // window was first shown). Any thread.
  QVariantList GetActiveIntegrations() const;

  // Sidebar.
  void SetUpGeneralView();
  static QImage ImageResize16(const QImage &image);

  // Integrations list.
  QString GetIntegrationNameFromDictionary(const QVariantMap &entry) const;
  QImage GetImageFromIntegrationName(const QString &typeName) const;
  bool GetMultipleIntegrationsAllowed(const QString &typeName) const;
  void IntegrationButtonClick(const QString &instanceId);
  void AddIntegrationButtonClick();
  void CreateNewIntegration(const QString &typeName);
  void SetViewToIntegration(const QString &typeName, const QString &guid, bool initial);

  // What the window shows (tests, the benchmark).
  QWidget *SubView() const { return subView_; }
  PreferencesTelephony *TelephonyPage() const { return telephonyPage_; }
  QVIntegrationViewController *IntegrationSubView() const { return integrationSubView_; }
  bool IntegrationShowing() const { return integrationShowing_; }
  QString CurrentlyShowingIntegration() const { return currentlyShowingIntegration_; }
  QWidget *GeneralView() const;
  QPushButton *SaveBtn() const;
  QPushButton *DeleteBtn() const;
  // The line about the settings file (shown when the store has something to
  // say about reading it: moved aside, not savable).
  QLabel *SettingsNotice() const { return settingsNotice_; }
  // The Control key counts as held for the next add view or versions page.
  void setCtrlDown(bool down) { ctrlDown_ = down; }

  // A line saying why the window opened (the connect check found the
  // settings incomplete), shown above the page whenever the window shows
  // or comes to the front, until a Save; {} (or "") shows none. Built when
  // shown, so that it reads in the language of the moment. Any thread.
  static void SetOpeningReason(std::function<QString()> reason);

signals:
  // The common steps of a save ran.
  void saved();

private:
  void showNotices();
  void tellFailedConnects(PreferencesTelephony *page);
  PrefTitle *MakeTitleWithX(int x, int y, const QString &title, const QImage &image);
  PrefButton *GetButtonWithX(int x, int y, const QString &title, const QImage &image, int tag);
  void SetUpIntegrations(int &y, int &row);
  void showInPageArea(QWidget *view);
  void setSubView(QWidget *page);
  void storeActiveIntegrations();
  bool ctrlHeld() const;

  Ui::PreferencesWindow *ui_;
  QLabel *settingsNotice_ = nullptr;
  std::function<QString()> openedFor_;  // why the window was opened, shown above the page
  bool loaded_ = false;
  QPointer<QWidget> subView_;
  QPointer<PreferencesTelephony> telephonyPage_;
  QPointer<QVIntegrationViewController> integrationSubView_;
  mutable QMutex integrationsMutex_;
  QVariantList activeIntegrations_;
  bool integrationShowing_ = false;
  QString currentlyShowingIntegration_;
  ::UserDefaults *Defaults = nullptr;
  QString helpTopic_ = QStringLiteral("1089");
  bool ctrlDown_ = false;
  // Translated texts.
  QString AddNewStr, Language, Telephony, Interface, Events, Version, Log, GeneralStr, Integrations, About;
};
