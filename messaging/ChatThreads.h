#pragma once
// Messaging window. For now a plain window with its title; its subsystem fills it.
#include "widgets/WindowController.h"

namespace Ui {
class ChatThreads;
}

class ChatThreads : public WindowController {
  Q_OBJECT
public:
  explicit ChatThreads(QWidget *parent = nullptr);
  ~ChatThreads() override;
  void awakeFromNib() override;
  void LanguageUpdate();

private:
  Ui::ChatThreads *ui_;
};
