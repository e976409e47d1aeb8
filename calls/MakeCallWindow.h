#pragma once
// Make Call window. For now a plain window with its title; its subsystem fills it.
#include "widgets/WindowController.h"

namespace Ui {
class MakeCallWindow;
}

class MakeCallWindow : public WindowController {
  Q_OBJECT
public:
  explicit MakeCallWindow(QWidget *parent = nullptr);
  ~MakeCallWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate();

private:
  Ui::MakeCallWindow *ui_;
};
