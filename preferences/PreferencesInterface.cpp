/*
 * Fills the page's widgets from the user defaults when it is shown and writes them back on Save.
 * The two window boxes are filled by the text refresh, because their entries are translated names;
 * the same refresh rebuilds a mutex-guarded table from name to code, and Save turns the shown name
 * back into its code through that table. Start at login takes another path: it is asked on the
 * global queue and answered on the main queue, and its box stays disabled in between. A sound
 * picked on the page is held as file URL text.
 */
#include "preferences/PreferencesInterface.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/BundleInfo.h"
#include "platform/SoundPlayer.h"
#include "platform/UserDefaults.h"
#include "preferences/FilePicker.h"
#include "preferences/LaunchAtLoginController.h"
#include "ui_PreferencesInterface.h"
#include "widgets/core/ImageGenerator.h"
#include "platform/MainQueue.h"

namespace {
// Guards g_codes, which is static and so shared by every instance of the page.
QMutex g_codesMutex;
QMap<QString, int> g_codes;


QString tr_(const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); }
}  // namespace

// Returns a copy made under the lock, so the caller can go through it while a text refresh
// rebuilds the table.
QMap<QString, int> PreferencesInterface::WindowCodes() {
  QMutexLocker lock(&g_codesMutex);
  return g_codes;
}

PreferencesInterface::PreferencesInterface(QWidget *parent) : SettingsView(parent), ui_(new Ui::PreferencesInterface) {
  ui_->setupUi(this);
  // Reads the box at the moment of the click, so a sound just picked can be heard before it is
  // saved. An empty box plays nothing.
  const auto play = [this](QLineEdit *box) {
    if (!box->text().isEmpty()) PlaySound(box->text());
  };
  connect(ui_->NewMessagePlayBtn, &QPushButton::clicked, this, [this, play] { play(ui_->NewMessageFilePathBox); });
  connect(ui_->OnRingingPlayBtn, &QPushButton::clicked, this, [this, play] { play(ui_->OnRingingFilePathBox); });
  connect(ui_->CallWaitingPlayBtn, &QPushButton::clicked, this, [this, play] { play(ui_->CallWaitingFilePathBox); });
  connect(ui_->NewMessageSelectBtn, &QPushButton::clicked, this, [this] { selectFile(ui_->NewMessageFilePathBox); });
  connect(ui_->OnRingingSelectBtn, &QPushButton::clicked, this, [this] { selectFile(ui_->OnRingingFilePathBox); });
  connect(ui_->CallWaitingSelectBtn, &QPushButton::clicked, this, [this] { selectFile(ui_->CallWaitingFilePathBox); });
  // The clipboard dialling reader treats an absent key as on.
  ui_->ClipboardEnableTickBox->setChecked(true);
}

PreferencesInterface::~PreferencesInterface() { delete ui_; }

// The text refresh comes first: it fills the dock and menu boxes and selects their stored codes,
// which LoadFormValues doesn't touch.
void PreferencesInterface::DisplayingForm() {
  LanguageUpdate();
  LoadFormValues();
  SetFormImages();
  if (saveBtn()) setTabOrder(ui_->MuteSpeakersOnCallBtn, saveBtn());
}

void PreferencesInterface::LanguageUpdate() {
  ui_->MainViewLabel->setText(tr_("Interface"));
  ui_->ApplicationLoadLabel->setText(StrWithColon(tr_("Application Load")));
  ui_->SoundsWhenMessagesReceivedBox->setTitle(tr_("Select the sounds to play when messages are received"));
  ui_->NewMessageLabel->setText(StrWithColon(tr_("New Message")));
  ui_->SoundsOnCallsBox->setTitle(tr_("Select the sounds to play when calls are received"));
  ui_->OnRinging->setText(StrWithColon(tr_("On Ringing")));
  ui_->CallWaiting->setText(StrWithColon(tr_("Call Waiting")));
  ui_->MuteSpeakersOnCallBtn->setText(StrWithColon(tr_("Mute speaker when call in progress")));
  ui_->ClickOptionBox->setTitle(tr_("Double Click Shortcut"));
  ui_->DockLbl->setText(StrWithColon(tr_("Dock Icon")));
  ui_->MenuLbl->setText(StrWithColon(tr_("Menu Icon")));
  ui_->ClipboardBox->setTitle(tr_("Clipboard dialing"));
  ui_->ClipboardEnableTickBox->setText(tr_("Enable clipboard dialing"));
  ui_->StartAutomaticallyTickBox->setText(tr_("Start at login"));
  for (QPushButton *b : {ui_->NewMessagePlayBtn, ui_->OnRingingPlayBtn, ui_->CallWaitingPlayBtn}) b->setText(tr_("Play"));
  for (QPushButton *b : {ui_->NewMessageSelectBtn, ui_->OnRingingSelectBtn, ui_->CallWaitingSelectBtn})
    b->setText(tr_("Choose…"));

  // The names change with the language, so both boxes are emptied and refilled. The selection is
  // then taken from the defaults again, which means a refresh drops a dock or menu choice not yet
  // saved.
  ui_->DockComboBox->clear();
  ui_->MenuComboBox->clear();
  // Default, code 0, is the first entry whatever the session offers; selectCode relies on that
  // when it falls back to index 0.
  QList<QPair<QString, int>> entries{{tr_("Default"), 0}};
  const auto session = Session::SharedSession();
  if (session->isMenuAvailable(QStringLiteral("Presence"))) entries.append({tr_("Presence"), 16});
  if (session->isMenuAvailable(QStringLiteral("Phone"))) entries.append({tr_("Phone"), 32});
  {
    // Filled from the same list as the boxes, so each name they show has a code here. With the
    // Phone menu available, its translated name maps to 32, and that is what Save stores when the
    // name is selected.
    QMutexLocker lock(&g_codesMutex);
    g_codes.clear();
    for (const auto &[name, code] : entries) g_codes.insert(name, code);
  }
  for (const auto &[name, code] : entries) {
    ui_->DockComboBox->addItem(name, code);
    ui_->MenuComboBox->addItem(name, code);
  }
  selectCode(ui_->DockComboBox, int(UserDefaults->integerForKey(SettingsKey::DockOpenWindow)));
  selectCode(ui_->MenuComboBox, int(UserDefaults->integerForKey(SettingsKey::MenuOpenWindow)));
}

void PreferencesInterface::selectCode(QComboBox *box, int code) {
  // findData gives -1 for a code the box lacks. A stored 32 while the Phone menu is unavailable
  // therefore shows Default, and saving the page then stores 0.
  const int index = box->findData(code);
  box->setCurrentIndex(index < 0 ? 0 : index);
}

// Only keys that exist are applied. A missing one leaves its widget as it stands, which is how the
// clipboard box keeps the checked state the constructor gave it.
void PreferencesInterface::LoadFormValues() {
  if (UserDefaults->hasKey(SettingsKey::AlertSounds)) {
    const QVariantMap sounds = UserDefaults->dictionaryForKey(SettingsKey::AlertSounds);
    if (sounds.contains(SettingsKey::NewMessageSound)) ui_->NewMessageFilePathBox->setText(sounds.value(SettingsKey::NewMessageSound).toString());
    if (sounds.contains(SettingsKey::OnRingingSound)) ui_->OnRingingFilePathBox->setText(sounds.value(SettingsKey::OnRingingSound).toString());
    if (sounds.contains(SettingsKey::CallWaitingSound)) ui_->CallWaitingFilePathBox->setText(sounds.value(SettingsKey::CallWaitingSound).toString());
  }
  if (UserDefaults->hasKey(SettingsKey::MuteSpeakers))
    ui_->MuteSpeakersOnCallBtn->setChecked(UserDefaults->boolForKey(SettingsKey::MuteSpeakers));
  if (UserDefaults->hasKey(SettingsKey::ClipboardEnable))
    ui_->ClipboardEnableTickBox->setChecked(UserDefaults->boolForKey(SettingsKey::ClipboardEnable));
  SetTurnOnAtStartup();
}

// Asks for the login state off the calling path, so showing the page doesn't wait for the answer.
// The disabled box also tells SaveBtnPress that no answer has come yet, and Save then leaves the
// setting alone.
void PreferencesInterface::SetTurnOnAtStartup() {
  ui_->StartAutomaticallyTickBox->setEnabled(false);
  // The page may be destroyed before the answer arrives. The guarded pointer is then null, and the
  // posted step returns without touching ui_.
  QPointer<PreferencesInterface> self(this);
  GlobalQueue::post([self] {
    const bool on = LaunchAtLoginController::launchAtLogin();
    MainQueue::post([self, on] {
      if (!self) return;
      self->ui_->StartAutomaticallyTickBox->setChecked(on);
      self->ui_->StartAutomaticallyTickBox->setEnabled(true);
      emit self->startAtLoginLoaded();
    });
  });
}

void PreferencesInterface::SetFormImages() {
  const QImage play = ImageGenerator::ImageFromFileName(QStringLiteral("Play16.png"));
  // Without the image the buttons keep their text and get no icon.
  if (play.isNull()) return;
  for (QPushButton *b : {ui_->NewMessagePlayBtn, ui_->OnRingingPlayBtn, ui_->CallWaitingPlayBtn})
    b->setIcon(QIcon(QPixmap::fromImage(play)));
}

// Writes every setting and synchronizes before asking the handler to reconnect. The page has
// nothing to refuse, so the result is true in every case.
bool PreferencesInterface::SaveBtnPress() {
  UserDefaults->setObject(SettingsKey::AlertSounds, QVariantMap{{SettingsKey::NewMessageSound, ui_->NewMessageFilePathBox->text()},
                                               {SettingsKey::OnRingingSound, ui_->OnRingingFilePathBox->text()},
                                               {SettingsKey::CallWaitingSound, ui_->CallWaitingFilePathBox->text()}});
  UserDefaults->setBool(SettingsKey::MuteSpeakers, ui_->MuteSpeakersOnCallBtn->isChecked());
  UserDefaults->setBool(SettingsKey::ClipboardEnable, ui_->ClipboardEnableTickBox->isChecked());
  // Before the desktop's answer arrived the box shows nothing the user chose.
  if (ui_->StartAutomaticallyTickBox->isEnabled())
    LaunchAtLoginController::setLaunchAtLogin(ui_->StartAutomaticallyTickBox->isChecked());
  // The code is looked up by the shown name, not by the item's data. A name missing from the
  // table, or an empty box, stores 0, the Default code.
  const QMap<QString, int> codes = WindowCodes();
  UserDefaults->setInteger(SettingsKey::DockOpenWindow, codes.value(ui_->DockComboBox->currentText(), 0));
  UserDefaults->setInteger(SettingsKey::MenuOpenWindow, codes.value(ui_->MenuComboBox->currentText(), 0));
  UserDefaults->synchronize();
  BackgroundHandler::SharedHandler()->ServerReconnect();
  return true;
}

// Takes a file URL or a plain path. The path form is needed only to check that the file exists;
// the player is handed the text as it was given. A missing file or a folder plays nothing.
void PreferencesInterface::PlaySound(const QString &url) {
  const QUrl u(url);
  const QString path = u.isLocalFile() ? u.toLocalFile() : url;
  if (!QFileInfo(path).isFile()) return;
  SoundPlayer::shared()->play(url);
}

QString PreferencesInterface::SoundStartFolder(const QString &current) {
  // The folder of the sound chosen now, else the system's sounds.
  const QUrl url(current);
  const QString path = url.isLocalFile() ? url.toLocalFile() : current;
  if (!path.isEmpty()) {
    const QFileInfo info(path);
    if (info.isAbsolute() && info.absoluteDir().exists()) return info.absolutePath();
  }
  const QString system =
      QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("sounds"), QStandardPaths::LocateDirectory);
  if (!system.isEmpty()) return system;
  return QDir::homePath();
}

QString PreferencesInterface::GetFilePathSelection(const QString &current) {
  const QString path = FilePicker::choose({Translations::TranslatePhrase(QStringLiteral("Select Sound")),
                                           QStringLiteral("Sounds (*.wav)"), SoundStartFolder(current)});
  if (path.isEmpty()) return {};
  return QUrl::fromLocalFile(path).toString();
}

void PreferencesInterface::selectFile(QLineEdit *box) {
  const QString url = GetFilePathSelection(box->text());
  // A cancelled picker returns an empty string, and the box keeps its current sound.
  if (!url.isEmpty()) box->setText(url);
}
