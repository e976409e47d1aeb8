#pragma once
// Call History window. For now a plain window with its title; its subsystem fills it.
#include "widgets/WindowController.h"

namespace Ui {
class CallHistoryWindow;
}

class CallHistoryWindow : public WindowController {
  Q_OBJECT
public:
  explicit CallHistoryWindow(QWidget *parent = nullptr);
  ~CallHistoryWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate();

private:
  Ui::CallHistoryWindow *ui_;
};
