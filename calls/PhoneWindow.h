#pragma once
// Phone window. For now a plain window with its title; its subsystem fills it.
#include "widgets/WindowController.h"

namespace Ui {
class PhoneWindow;
}

class PhoneWindow : public WindowController {
  Q_OBJECT
public:
  explicit PhoneWindow(QWidget *parent = nullptr);
  ~PhoneWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate();

private:
  Ui::PhoneWindow *ui_;
};
