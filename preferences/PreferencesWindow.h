#pragma once
// Preferences window. For now a plain window with its title; its subsystem fills it.
#include "widgets/WindowController.h"

namespace Ui {
class PreferencesWindow;
}

class PreferencesWindow : public WindowController {
  Q_OBJECT
public:
  explicit PreferencesWindow(QWidget *parent = nullptr);
  ~PreferencesWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate();

private:
  Ui::PreferencesWindow *ui_;
};
