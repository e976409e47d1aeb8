#pragma once
// Message History window. For now a plain window with its title; its subsystem fills it.
#include "widgets/WindowController.h"

namespace Ui {
class MessageHistoryWindow;
}

class MessageHistoryWindow : public WindowController {
  Q_OBJECT
public:
  explicit MessageHistoryWindow(QWidget *parent = nullptr);
  ~MessageHistoryWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate();

private:
  Ui::MessageHistoryWindow *ui_;
};
