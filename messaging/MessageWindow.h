#pragma once
// A message to one destination. For now a plain window with its title and
// destination; its subsystem fills it.
#include "widgets/WindowController.h"

namespace Ui {
class MessageWindow;
}

class MessageWindow : public WindowController {
  Q_OBJECT
public:
  explicit MessageWindow(QWidget *parent = nullptr);
  ~MessageWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate();
  void setDestination(const QString &destination);
  QString destination() const { return destination_; }

private:
  Ui::MessageWindow *ui_;
  QString destination_;
};
