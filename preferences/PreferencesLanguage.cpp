/*
 * Lets the user follow the desktop's language or pick one from the translation table. Showing the
 * page sets the texts, fills the box from the supported languages and then selects what is stored,
 * in that order, since the selection needs the filled box and the label's final text. The radio
 * buttons only change the widgets; Save writes the mode and code and then has the translations and
 * the background handler updated.
 */
#include "preferences/PreferencesLanguage.h"

#include <QAbstractButton>
#include <QLocale>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "ui_PreferencesLanguage.h"

namespace {
// When not empty, used by SetLanguage in place of the system's locale name.
QString g_localeName;
}

void PreferencesLanguage::setLocaleNameForTesting(const QString &name) { g_localeName = name; }

PreferencesLanguage::PreferencesLanguage(QWidget *parent) : SettingsView(parent), ui_(new Ui::PreferencesLanguage) {
  ui_->setupUi(this);
  connect(ui_->LanguageAutoRadio, &QAbstractButton::clicked, this, &PreferencesLanguage::LanguageModeAutoSelected);
  connect(ui_->LanguageManualRadio, &QAbstractButton::clicked, this, &PreferencesLanguage::LanguageModeManualSelected);
}

PreferencesLanguage::~PreferencesLanguage() { delete ui_; }

void PreferencesLanguage::DisplayingForm() {
  LanguageUpdate();
  LoadFormValues();
  if (saveBtn()) setTabOrder(ui_->LanguageComboBox, saveBtn());
}

void PreferencesLanguage::LanguageUpdate() {
  ui_->MainFormLabel->setText(Translations::TranslatePhrase(QStringLiteral("Language")));
  // A provisional text: SetLanguage replaces it with the native name of the detected language when
  // the table has one.
  ui_->LanguageLbl->setText(StrWithColon(Translations::TranslatePhrase(QStringLiteral("Language"))));
  ui_->LanguageAutoRadio->setText(StrWithColon(Translations::TranslatePhrase(QStringLiteral("Auto detect"))));
  ui_->LanguageManualRadio->setText(StrWithColon(Translations::TranslatePhrase(QStringLiteral("Custom"))));
}

void PreferencesLanguage::LoadFormValues() {
  PopulateLanguage();
  SetLanguage();
}

// Shows native names but orders them by code, ignoring case. The code travels as item data, which
// SetLanguage searches to select the stored language.
void PreferencesLanguage::PopulateLanguage() {
  supported_ = Translations::GetSupportedLanguages();
  ui_->LanguageComboBox->clear();
  QStringList codes = supported_.keys();
  std::sort(codes.begin(), codes.end(),
            [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  for (const QString &code : codes) ui_->LanguageComboBox->addItem(supported_.value(code).value(QStringLiteral("NativeName")).toString(), code);
}

QString PreferencesLanguage::SystemLanguageCode(const QString &localeName, const QMap<QString, QVariantMap> &supported) {
  // A code counts only if its entry has a native name, so an entry without one is treated like a
  // missing entry.
  const auto has = [&](const QString &code) {
    return !supported.value(code).value(QStringLiteral("NativeName")).toString().isEmpty();
  };
  if (has(localeName)) return localeName;
  // The part before the underscore: "de_AT" is tried whole first, then as "de".
  const QString language = localeName.section(QLatin1Char('_'), 0, 0);
  if (has(language)) return language;
  // A locale the table lacks ("C", "C.UTF-8", one not translated) is
  // shown in English, under whatever code the table gives English.
  if (has(QStringLiteral("en"))) return QStringLiteral("en");
  // For a table that has English only under a regional code: "en_GB" is reduced to "en" for the
  // comparison, and the full key is returned.
  for (auto it = supported.cbegin(); it != supported.cend(); ++it)
    if (it.key().section(QLatin1Char('_'), 0, 0) == QLatin1String("en") && has(it.key())) return it.key();
  return QStringLiteral("en");
}

void PreferencesLanguage::SetLanguage() {
  // Any other stored value, including none, means automatic detection.
  const bool manual = UserDefaults->stringForKey(SettingsKey::LanguageMode) == QLatin1String("MANUAL");
  ui_->LanguageManualRadio->setChecked(manual);
  ui_->LanguageAutoRadio->setChecked(!manual);
  ui_->LanguageComboBox->setEnabled(manual);
  const QString locale = g_localeName.isEmpty() ? QLocale::system().name() : g_localeName;
  const QString code = SystemLanguageCode(locale, supported_);
  const QString native = supported_.value(code).value(QStringLiteral("NativeName")).toString();
  if (!native.isEmpty()) ui_->LanguageLbl->setText(native);
  const QString stored = UserDefaults->stringForKey(SettingsKey::LanguageCode);
  // Index -1 leaves the box without a selection, both when nothing is stored and when the stored
  // code isn't in the box.
  ui_->LanguageComboBox->setCurrentIndex(stored.isEmpty() ? -1 : ui_->LanguageComboBox->findData(stored));
}

void PreferencesLanguage::LanguageModeAutoSelected() {
  // Called from clicked, which setChecked doesn't emit, so setting the buttons here doesn't call
  // the handlers again.
  ui_->LanguageManualRadio->setChecked(false);
  ui_->LanguageAutoRadio->setChecked(true);
  ui_->LanguageComboBox->setEnabled(false);
}

void PreferencesLanguage::LanguageModeManualSelected() {
  ui_->LanguageAutoRadio->setChecked(false);
  ui_->LanguageManualRadio->setChecked(true);
  ui_->LanguageComboBox->setEnabled(true);
}

bool PreferencesLanguage::SaveBtnPress() {
  // The box shows native names, so the name is translated back to a code. This happens in either
  // mode: a language picked earlier stays stored while the mode is AUTO.
  const QString code = Translations::GetCountryCodeFromNativeName(ui_->LanguageComboBox->currentText());
  if (code.isEmpty())
    UserDefaults->removeObjectForKey(SettingsKey::LanguageCode);
  else
    UserDefaults->setString(SettingsKey::LanguageCode, code);
  UserDefaults->setString(SettingsKey::LanguageMode,
                          ui_->LanguageAutoRadio->isChecked() ? QStringLiteral("AUTO") : QStringLiteral("MANUAL"));
  Translations::UpdateLanguage();
  BackgroundHandler::SharedHandler()->LanguageUpdate();
  return true;
}
