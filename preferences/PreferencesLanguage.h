#pragma once
// The language page: the language detected from the desktop, or one chosen
// from the languages the translation service supports.
#include <QMap>
#include <QVariantMap>

#include "preferences/SettingsView.h"

namespace Ui {
class PreferencesLanguage;
}

class PreferencesLanguage : public SettingsView {
  Q_OBJECT
public:
  explicit PreferencesLanguage(QWidget *parent = nullptr);
  ~PreferencesLanguage() override;

  void DisplayingForm() override;
  void LanguageUpdate() override;
  bool SaveBtnPress() override;
  void LoadFormValues();
  void PopulateLanguage();
  void SetLanguage();
  void LanguageModeAutoSelected();
  void LanguageModeManualSelected();

  // The code whose native name names the system's language: the locale's
  // whole name, else its language part, else the table's English.
  static QString SystemLanguageCode(const QString &localeName, const QMap<QString, QVariantMap> &supported);
  // The locale name used (the system's unless a test set another).
  static void setLocaleNameForTesting(const QString &name);

private:
  Ui::PreferencesLanguage *ui_;
  QMap<QString, QVariantMap> supported_;
};
