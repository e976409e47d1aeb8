/*
 * Drives the preferences window: a sidebar built from code, one page area and the Save, Cancel,
 * Delete and Help buttons. showWindow loads the integration instances from the settings store into
 * a working list. Sidebar rows, adding and deleting work on that list, and it goes back to the
 * store through storeActiveIntegrations, after an accepted Save of an integration view or after a
 * confirmed Delete. The page area shows either a settings page held in subView_ or an
 * integration's view held in integrationSubView_, and integrationShowing_ decides which of the two
 * Save talks to. The list has its own mutex because it may be read from other threads, so no
 * method here holds that mutex while it runs plug-in code or a dialog.
 */
#include "preferences/PreferencesWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMutex>
#include <QPixmap>

#include "QVIntegration/QVIntegration.h"
#include "QVIntegration/QVIntegrationViewController.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "preferences/AddIntegrationView.h"
#include "preferences/PrefButton.h"
#include "preferences/PreferencesEvents.h"
#include "preferences/PreferencesHooks.h"
#include "preferences/PreferencesInterface.h"
#include "preferences/PreferencesLanguage.h"
#include "preferences/PreferencesLog.h"
#include "preferences/PreferencesTelephony.h"
#include "preferences/PreferencesVersions.h"
#include "ui_PreferencesWindow.h"
#include "widgets/DeleteQuestion.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "widgets/ReturnKey.h"
#include "widgets/core/QVAppServices.h"

namespace {
// Buttons are 26 pixels high, so this step leaves one pixel between rows, the same spacing as the
// fixed page buttons at 33, 60 and 87.
constexpr int kRowStep = 27;

QString tr_(const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); }

// Why the window was last asked to open. It is said each time the window
// shows, until a Save: a user who cancelled the first run and comes back
// still needs it, and the connect check a Save runs says it again while
// the settings stay incomplete.
QMutex openingReasonMutex;
// Held outside the window object because SetOpeningReason is static and may be called when no
// window exists.
std::function<QString()> openingReason;

// Returns a copy, so the caller runs the function after the lock is released. A reason that itself
// called SetOpeningReason would otherwise deadlock on this non-recursive mutex.
std::function<QString()> currentOpeningReason() {
  QMutexLocker lock(&openingReasonMutex);
  return openingReason;
}

// May return null, which callers have to check: an empty type name is answered here without asking
// the handler.
QVIntegration *integrationFor(const QString &typeName) {
  if (typeName.isEmpty()) return nullptr;
  return QVIntegrationsHandler::SharedIntegrationsHandler()->GetSingleIntegration(typeName);
}
}  // namespace

PreferencesWindow::PreferencesWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::PreferencesWindow) {
  ui_->setupUi(this);
  connect(ui_->SaveBtn, &QPushButton::clicked, this, &PreferencesWindow::SaveBtnPress);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &PreferencesWindow::CancelBtnPress);
  connect(ui_->DeleteBtn, &QPushButton::clicked, this, &PreferencesWindow::DeleteBtnPress);
  connect(ui_->HelpButton, &QPushButton::clicked, this, &PreferencesWindow::openHelp);
  ui_->DeleteBtn->hide();
  // Return saves from any field of a page; on a focused Cancel, Delete or
  // Help it presses that one. A sidebar button that kept the focus after a
  // click is not pressed.
  ReturnKey::install(this, ui_->SaveBtn, {ui_->CancelBtn, ui_->DeleteBtn, ui_->HelpButton});
  // The box returned by DeleteConfirmation is a temporary that lives until the end of the full
  // expression, so it stays alive while exec runs and is destroyed afterwards. Anything but Yes,
  // including closing the box, counts as no.
  confirmDelete = [this](const QString &name) { return DeleteConfirmation(name)->exec() == QMessageBox::Yes; };
  // The notice label must exist before awakeFromNib below, whose LanguageUpdate fills it. Index 0
  // of the main layout puts it above the page.
  settingsNotice_ = new QLabel(this);
  settingsNotice_->setObjectName(QStringLiteral("SettingsNotice"));
  settingsNotice_->setWordWrap(true);
  settingsNotice_->setTextFormat(Qt::PlainText);
  settingsNotice_->hide();
  ui_->mainLayout->insertWidget(0, settingsNotice_);
  awakeFromNib();
}

PreferencesWindow::~PreferencesWindow() {
  // Undoes the registration made in awakeFromNib, and comes before ui_ is deleted because
  // LanguageUpdate writes to the widgets' texts through ui_.
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void PreferencesWindow::awakeFromNib() {
  // Runs once: the constructor calls it already, and a second pass would create another telephony
  // page and register the language delegate again.
  if (loaded_) return;
  loaded_ = true;
  telephonyPage_ = new PreferencesTelephony(ui_->CustomView);
  telephonyPage_->hide();
  tellFailedConnects(telephonyPage_);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
  NSWindow_AccessoryView::moveButtonToTitleBar(this, ui_->HelpButton);
  ctrlDown_ = false;
}

QWidget *PreferencesWindow::GeneralView() const { return ui_->GeneralView; }
QPushButton *PreferencesWindow::SaveBtn() const { return ui_->SaveBtn; }
QPushButton *PreferencesWindow::DeleteBtn() const { return ui_->DeleteBtn; }
QString PreferencesWindow::helpTopic() const { return helpTopic_; }

void PreferencesWindow::LanguageUpdate() {
  // The phrase is looked up with its ellipsis, which is then cut from the translation for the
  // title.
  setWindowTitle(tr_("Preferences…").remove(QStringLiteral("…")));
  // These texts are only stored here; SetUpGeneralView reads them when it builds the sidebar, so
  // they must be set before the window is first shown.
  Language = tr_("Language");
  Telephony = tr_("Telephony");
  Interface = tr_("Interface");
  Events = tr_("Call events");
  Version = tr_("Versions");
  Log = tr_("Log");
  GeneralStr = tr_("General");
  Integrations = tr_("Integration");
  About = tr_("About");
  AddNewStr = QStringLiteral("(%1)").arg(tr_("Add new"));
  ui_->DeleteBtn->setText(tr_("Delete"));
  ui_->CancelBtn->setText(tr_("Cancel"));
  ui_->SaveBtn->setText(tr_("Save"));
  // Why the window opened is said again in the language.
  if (settingsNotice_) showNotices();
}

void PreferencesWindow::showWindow() {
  // Asked for while open (the connect check after a refused save): it comes
  // to the front as the user left it, nothing typed or chosen is reset.
  if (isVisible()) {
    WindowController::showWindow();
    // An empty reason leaves openedFor_ as it is while the window is open. The branch for a hidden
    // window below assigns it even when empty.
    if (std::function<QString()> reason = currentOpeningReason()) {
      openedFor_ = std::move(reason);
      showNotices();
    }
    return;
  }
  WindowController::showWindow();
  // A view left from the last time is dropped, so each opening starts on the telephony page with
  // integrationShowing_ false and Save going to that page.
  if (integrationSubView_) integrationSubView_->deleteLater();
  integrationSubView_ = nullptr;
  {
    QMutexLocker lock(&integrationsMutex_);
    activeIntegrations_.clear();
  }
  integrationShowing_ = false;
  Defaults = QVAppServices::GetUserDefaults();
  openedFor_ = currentOpeningReason();
  showNotices();
  // The working list is read afresh on each opening. That is how Cancel discards an instance that
  // was added but never stored: it exists only in the old list.
  const QVariantList stored = Defaults->arrayForKey(SettingsKey::Integrations);
  {
    QMutexLocker lock(&integrationsMutex_);
    activeIntegrations_ = stored;
  }
  setSubView(telephonyPage_);
  ui_->DeleteBtn->hide();
  showInPageArea(telephonyPage_);
  SetUpGeneralView();
  // What the user types first goes into the page, not nowhere.
  telephonyPage_->focusFirstEmptyField();
}

void PreferencesWindow::SetOpeningReason(std::function<QString()> reason) {
  QMutexLocker lock(&openingReasonMutex);
  openingReason = std::move(reason);
}

void PreferencesWindow::showNotices() {
  QStringList lines;
  // The reason is called here and not when it was set, so each call gets the text in the current
  // language. Both sources can apply at once and then take a line each; with neither, the label is
  // hidden.
  if (const QString why = openedFor_ ? openedFor_() : QString(); !why.isEmpty()) lines << why;
  // Defaults is null until the window is first shown, and the constructor already gets here
  // through LanguageUpdate.
  if (Defaults && !Defaults->loadNotice().isEmpty()) lines << Defaults->loadNotice();
  settingsNotice_->setText(lines.join(QLatin1Char('\n')));
  settingsNotice_->setVisible(!lines.isEmpty());
}

void PreferencesWindow::setSubView(QWidget *page) {
  QWidget *old = subView_;
  subView_ = page;
  // The page being replaced is destroyed, except the telephony page made in awakeFromNib, which
  // showWindow and DeleteBtnPress show again. deleteLater is used because the old page may still
  // be inside the signal handler that led here.
  if (old && old != page && old != telephonyPage_) old->deleteLater();
  if (auto *settings = qobject_cast<SettingsView *>(page)) settings->setSaveBtn(ui_->SaveBtn);
}

void PreferencesWindow::showInPageArea(QWidget *view) {
  QLayout *layout = ui_->CustomView->layout();
  // takeAt hands over the layout item but not its widget: the item is deleted here, while the
  // widget is only hidden and stays a child of its parent. Whoever replaces the page decides on
  // its deletion.
  while (QLayoutItem *item = layout->takeAt(0)) {
    if (QWidget *w = item->widget()) w->hide();
    delete item;
  }
  // Null is a valid argument and leaves the area empty; SetViewToIntegration uses it to clear the
  // old page before it asks for the new view.
  if (!view) return;
  // setParent hides a widget, so show has to come after it.
  if (view->parentWidget() != ui_->CustomView) view->setParent(ui_->CustomView);
  layout->addWidget(view);
  view->show();
  view->update();
}

// ---------------------------------------------------------------------------
// Sidebar

QImage PreferencesWindow::ImageResize16(const QImage &image) {
  // A null image stays null, and GetButtonWithX then sets no icon. Other images are forced to a
  // square: 32 by 16 becomes 16 by 16, without keeping the proportions.
  if (image.isNull()) return {};
  return image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

PrefTitle *PreferencesWindow::MakeTitleWithX(int x, int y, const QString &title, const QImage &image) {
  auto *t = new PrefTitle(ui_->GeneralView);
  t->setGeometry(x, y, 200, 32);
  t->setText(title);
  if (!image.isNull()) t->setIcon(QIcon(QPixmap::fromImage(image)));
  t->show();
  return t;
}

PrefButton *PreferencesWindow::GetButtonWithX(int x, int y, const QString &title, const QImage &image, int tag) {
  auto *b = new PrefButton(ui_->GeneralView);
  b->setGeometry(x, y, 200, 26);
  b->setText(title);
  b->setProperty("tag", tag);
  const QImage small = ImageResize16(image);
  if (!small.isNull()) b->setIcon(QIcon(QPixmap::fromImage(small)));
  b->show();
  return b;
}

void PreferencesWindow::SetUpGeneralView() {
  QWidget *sidebar = ui_->GeneralView;
  // The whole sidebar is rebuilt each time. Old children are hidden at once because deleteLater
  // keeps them until the event loop runs, and they would show through the new ones; deleting them
  // directly could destroy a button whose click is still being handled.
  for (QWidget *child : sidebar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
    child->hide();
    child->deleteLater();
  }
  const auto image = [](const char *name) { return ImageGenerator::ImageFromFileName(QString::fromLatin1(name)); };
  const auto pageButton = [this, &image](int y, const QString &title, const char *img, Page page, const char *name) {
    PrefButton *b = GetButtonWithX(0, y, title, image(img), int(page));
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, this, [this, page] { GeneralSettingsBtnPress(page); });
  };
  MakeTitleWithX(0, 0, GeneralStr, image("General24"));
  pageButton(33, Language, "Language", Page::Language, "LanguageBtn");
  pageButton(60, Telephony, "DeviceDE16", Page::Telephony, "TelephonyBtn");
  pageButton(87, Interface, "Interface16", Page::Interface, "InterfaceBtn");
  MakeTitleWithX(0, 120, tr_("Events"), image("Events24"));
  pageButton(153, Events, "CustomEvent16", Page::Events, "EventsBtn");
  MakeTitleWithX(0, 188, Integrations, image("Integration24"));
  // SetUpIntegrations moves y down one step per listed instance and leaves it at the row of the
  // add button. With two instances y goes from 219 to 273, so the About title lands at 310,
  // Versions at 337, Log at 364, and the sidebar becomes 398 pixels high.
  int y = 219;
  int row = 0;
  SetUpIntegrations(y, row);
  MakeTitleWithX(0, y + 37, About, image("About24"));
  pageButton(y + 64, Version, "Versions16", Page::Versions, "VersionsBtn");
  pageButton(y + 91, Log, "Log16", Page::Log, "LogBtn");
  sidebar->resize(200, y + 91 + 26 + 8);
}

void PreferencesWindow::SetUpIntegrations(int &y, int &row) {
  QVariantList entries;
  {
    QMutexLocker lock(&integrationsMutex_);
    // Copied so that the handler and the plug-ins, asked for names and images below, run without
    // the lock.
    entries = activeIntegrations_;
  }
  // An instance whose plug-in is not loaded now is not listed; it stays in
  // the list and in the store.
  for (const ConfiguredInstance &instance : QVIntegrationsHandler::ConfiguredInstances(entries)) {
    // Tags of instance rows start at 100, so the third row has 102; the add button has 99 and the
    // page buttons carry their Page value, which keeps the three groups apart.
    PrefButton *b = GetButtonWithX(0, y, instance.name, GetImageFromIntegrationName(instance.type), 100 + row);
    b->ButtonID = instance.id;
    b->setObjectName(QStringLiteral("IntegrationRow%1").arg(row));
    // The click handler keeps the id and not the row, since rows shift when an instance is
    // deleted.
    const QString id = b->ButtonID;
    connect(b, &QPushButton::clicked, this, [this, id] { IntegrationButtonClick(id); });
    y += kRowStep;
    ++row;
  }
  PrefButton *add = GetButtonWithX(0, y, AddNewStr, ImageGenerator::ImageFromFileName(QStringLiteral("Add32")), 99);
  add->setObjectName(QStringLiteral("AddIntegrationBtn"));
  connect(add, &QPushButton::clicked, this, [this] { AddIntegrationButtonClick(); });
}

// ---------------------------------------------------------------------------
// Pages

void PreferencesWindow::tellFailedConnects(PreferencesTelephony *page) {
  // Where the user saved is where a failed connect is told: the window
  // comes back with the page's word on it.
  connect(page, &PreferencesTelephony::connectFailed, this, [this](const SessionReason &reason, bool loginFailed) {
    // The order matters: opening a hidden window puts the telephony page back in view and resets
    // the notices, and only then is the failure shown on it.
    if (!isVisible()) showWindow();
    telephonyPage_->ShowConnectionFailure(reason, loginFailed);
  });
}

void PreferencesWindow::GeneralSettingsBtnPress(Page page) {
  QWidget *next = nullptr;
  switch (page) {
  case Page::Telephony:
    next = new PreferencesTelephony(ui_->CustomView);
    tellFailedConnects(static_cast<PreferencesTelephony *>(next));
    helpTopic_ = QStringLiteral("1089");
    break;
  case Page::Language:
    next = new PreferencesLanguage(ui_->CustomView);
    helpTopic_ = QStringLiteral("1089");
    break;
  case Page::Interface:
    next = new PreferencesInterface(ui_->CustomView);
    helpTopic_ = QStringLiteral("1090");
    break;
  case Page::Events:
    next = new PreferencesEvents(ui_->CustomView);
    helpTopic_ = QStringLiteral("1092");
    break;
  case Page::Versions:
    next = new PreferencesVersions(ctrlHeld(), ui_->CustomView);
    helpTopic_ = QStringLiteral("1093");
    break;
  case Page::Log:
    next = new PreferencesLog(ui_->CustomView);
    helpTopic_ = QStringLiteral("1094");
    break;
  }
  // Each Page value has a case above, so next is set here. A new page needs its own case, or this
  // line would dereference null.
  next->hide();
  integrationShowing_ = false;
  ui_->DeleteBtn->hide();
  setSubView(next);
  showInPageArea(next);
}

bool PreferencesWindow::ctrlHeld() const {
  // Asks the platform for the keys held right now, so a Control press that reached another window
  // counts too. ctrlDown_ stands in for the key when setCtrlDown was used.
  return ctrlDown_ || (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
}

// ---------------------------------------------------------------------------
// Save, cancel, help

void PreferencesWindow::SaveBtnPress() {
  // Cleared before anything else, because the connect check at the end may set a new reason, which
  // clearing later would wipe out.
  SetOpeningReason({});
  bool keepSession = false;
  if (integrationShowing_) {
    // A settings view that refuses (invalid input) keeps the window open and
    // nothing is stored.
    const bool ok = integrationSubView_ && integrationSubView_->SaveButtonClick(nullptr);
    if (ok) {
      hide();
      // The working list is written only once the view has accepted, so a refused new instance
      // stays out of the store.
      storeActiveIntegrations();
    }
  } else if (auto *page = qobject_cast<SettingsView *>(subView_.data())) {
    if (page->SaveBtnPress()) {
      if (page->StaysOpenAfterSave()) {
        // Saved: why the window opened no longer holds; the page says the rest.
        openedFor_ = {};
        showNotices();
      } else {
        hide();
      }
    } else if (page->KeepsSessionAfterRefusal()) {
      keepSession = true;
    }
  }
  // The steps from here on run after a refusal too. The store is flushed and the integrations are
  // told before the connect check, so that the check works on the saved settings. A page can hold
  // back just the check by asking to keep its session.
  UserDefaults *defaults = QVAppServices::GetUserDefaults();
  defaults->synchronize();
  QVIntegrationsHandler::SharedIntegrationsHandler()->RecallLastAvailabilityState();
  BackgroundHandler::SharedHandler()->IntegrationsChanged();
  if (!keepSession) PreferencesHooks::RunConnectCheck();
  emit saved();
}

void PreferencesWindow::CancelBtnPress() { hide(); }

std::unique_ptr<QMessageBox> PreferencesWindow::DeleteConfirmation(const QString &name) {
  return DeleteQuestion::Make(this, tr_("Delete"), tr_("Delete the integration %1 and its settings?").arg(name));
}

void PreferencesWindow::openHelp() { QVAppServices::OpenHelp(helpTopic_); }

QVariantList PreferencesWindow::GetActiveIntegrations() const {
  QMutexLocker lock(&integrationsMutex_);
  return activeIntegrations_;
}

void PreferencesWindow::storeActiveIntegrations() {
  QVariantList list;
  {
    QMutexLocker lock(&integrationsMutex_);
    // Copied first, so the lock is not held while the store is written.
    list = activeIntegrations_;
  }
  QVAppServices::GetUserDefaults()->setObject(SettingsKey::Integrations, list);
}

// ---------------------------------------------------------------------------
// Integrations

QString PreferencesWindow::GetIntegrationNameFromDictionary(const QVariantMap &entry) const {
  // Wraps the single entry in a list to get the same name the sidebar shows. Empty when the
  // handler does not list the entry.
  const QList<ConfiguredInstance> found = QVIntegrationsHandler::ConfiguredInstances(QVariantList{entry});
  return found.isEmpty() ? QString() : found.first().name;
}

QImage PreferencesWindow::GetImageFromIntegrationName(const QString &typeName) const {
  QVIntegration *integration = integrationFor(typeName);
  return integration ? integration->GetIntegrationImage() : QImage();
}

bool PreferencesWindow::GetMultipleIntegrationsAllowed(const QString &typeName) const {
  QVIntegration *integration = integrationFor(typeName);
  // A type that cannot be found counts as not allowing several instances.
  return integration && integration->MultipleInstances();
}

void PreferencesWindow::IntegrationButtonClick(const QString &instanceId) {
  helpTopic_ = QStringLiteral("1091");
  if (instanceId.isEmpty()) return;
  QVariantMap entry;
  {
    QMutexLocker lock(&integrationsMutex_);
    for (const QVariant &v : activeIntegrations_)
      if (v.toMap().value(SettingsKey::IntegrationID).toString() == instanceId) {
        // The entry is copied and the lock released before the view is made, because plug-in code
        // that asked for GetActiveIntegrations would otherwise wait on the lock forever.
        entry = v.toMap();
        break;
      }
  }
  if (entry.isEmpty()) return;
  currentlyShowingIntegration_ = instanceId;
  SetViewToIntegration(entry.value(SettingsKey::IntegrationName).toString(), instanceId, false);
}

void PreferencesWindow::AddIntegrationButtonClick() {
  helpTopic_ = QStringLiteral("1091");
  auto *view = new AddIntegrationView(this, ctrlHeld(), ui_->CustomView);
  view->hide();
  ui_->DeleteBtn->hide();
  setSubView(view);
  showInPageArea(view);
  // A held Control set through setCtrlDown serves one add view only.
  ctrlDown_ = false;
}

void PreferencesWindow::CreateNewIntegration(const QString &typeName) {
  {
    QMutexLocker lock(&integrationsMutex_);
    bool present = false;
    for (const QVariant &v : activeIntegrations_)
      if (v.toMap().value(SettingsKey::IntegrationName).toString() == typeName) present = true;
    // Released early, since the next line asks the plug-in. Only a type already in the list is
    // checked; the first instance of a type is always added.
    lock.unlock();
    if (present && !GetMultipleIntegrationsAllowed(typeName)) return;
  }
  const QString id = QVAppServices::GetUUID();
  {
    QMutexLocker lock(&integrationsMutex_);
    // Goes into the working list only; the new row appears in the sidebar at once, but the store
    // is written later by a Save or a Delete.
    activeIntegrations_.append(QVariantMap{{SettingsKey::IntegrationName, typeName}, {SettingsKey::IntegrationID, id}, {SettingsKey::IntegrationLabel, QString()}});
  }
  SetUpGeneralView();
  // Set before the view is shown so that Delete applies to the new instance.
  currentlyShowingIntegration_ = id;
  SetViewToIntegration(typeName, id, true);
}

void PreferencesWindow::SetViewToIntegration(const QString &typeName, const QString &guid, bool initial) {
  showInPageArea(nullptr);
  QVIntegration *integration = integrationFor(typeName);
  // The view belongs to the plug-in's type and is told which instance it edits through guid. Null,
  // from an unknown type or from the plug-in, ends the method with the page area empty.
  QVIntegrationViewController *view = integration ? integration->GetSettingsView(guid, initial, ui_->CustomView) : nullptr;
  if (!view) return;
  // The comparison covers a plug-in that hands back the view already held, which must not be
  // deleted.
  if (integrationSubView_ && integrationSubView_ != view) integrationSubView_->deleteLater();
  integrationSubView_ = view;
  integrationShowing_ = true;
  view->setSaveBtn(ui_->SaveBtn);
  view->hide();
  showInPageArea(view->view());
  ui_->DeleteBtn->show();
}

void PreferencesWindow::DeleteBtnPress() {
  if (currentlyShowingIntegration_.isEmpty()) return;
  QString name;
  {
    // The name is looked up in its own locked block, so the lock is free while the question runs
    // its event loop. GetIntegrationNameFromDictionary takes no lock itself, which is why it may
    // be called inside.
    QMutexLocker lock(&integrationsMutex_);
    for (const QVariant &v : activeIntegrations_)
      if (v.toMap().value(SettingsKey::IntegrationID).toString() == currentlyShowingIntegration_) name = GetIntegrationNameFromDictionary(v.toMap());
  }
  // An unset confirmDelete counts as a no.
  if (!confirmDelete || !confirmDelete(name)) return;
  {
    QMutexLocker lock(&integrationsMutex_);
    // Searched again by id after the question, as the list may have changed while it was open. Ids
    // are unique, so the loop stops at the first match.
    for (qsizetype i = 0; i < activeIntegrations_.size(); ++i)
      if (activeIntegrations_.at(i).toMap().value(SettingsKey::IntegrationID).toString() == currentlyShowingIntegration_) {
        activeIntegrations_.removeAt(i);
        break;
      }
  }
  SetUpGeneralView();
  if (integrationSubView_) {
    // The view is told of the deletion while it still exists, and is destroyed afterwards.
    integrationSubView_->DeleteButtonClick(nullptr);
    integrationSubView_->deleteLater();
    integrationSubView_ = nullptr;
  }
  setSubView(telephonyPage_);
  integrationShowing_ = false;
  ui_->DeleteBtn->hide();
  showInPageArea(telephonyPage_);
  // A deletion is stored right away, without waiting for Save, so Cancel does not bring the
  // instance back.
  storeActiveIntegrations();
  currentlyShowingIntegration_.clear();
}
