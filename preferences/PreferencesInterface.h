#pragma once
// The interface page: sounds for messages, ringing and waiting calls,
// speaker muting, clipboard dialling, start at login and the windows a
// double click on the dock (tray) icon and the menu icon opens.
#include <QMap>

#include "preferences/SettingsView.h"

namespace Ui {
class PreferencesInterface;
}
class QComboBox;
class QLineEdit;

class PreferencesInterface : public SettingsView {
  Q_OBJECT
public:
  explicit PreferencesInterface(QWidget *parent = nullptr);
  ~PreferencesInterface() override;

  void DisplayingForm() override;
  void LanguageUpdate() override;
  bool SaveBtnPress() override;
  void LoadFormValues();
  void SetFormImages();
  void PlaySound(const QString &url);
  // The chosen file's URL text, or "" when cancelled.
  // The chosen sound as a file URL ("" when cancelled); the picker starts in
  // SoundStartFolder of the current value.
  QString GetFilePathSelection(const QString &current);
  static QString SoundStartFolder(const QString &current);

  // The window-code table of the latest text refresh: shown name → code.
  static QMap<QString, int> WindowCodes();

signals:
  // The start-at-login box shows the desktop's answer.
  void startAtLoginLoaded();

private:
  void SetTurnOnAtStartup();
  void selectFile(QLineEdit *box);
  void selectCode(QComboBox *box, int code);
  Ui::PreferencesInterface *ui_;
};
