#pragma once
// The number entry that takes the call pane's place in the phone window
// while an action needs a number (make call, pickup, deflect, transfer,
// consult, send digits).
#include <QWidget>

#include "ZEZeda/Delegates.h"

namespace Ui {
class PhoneWindowNumberEntryView;
}
class PhoneWindow;
class QLineEdit;

class PhoneWindowNumberEntryView : public QWidget, public LanguageDelegate {
  Q_OBJECT
public:
  PhoneWindowNumberEntryView(int type, PhoneWindow *phoneWindow, QWidget *parent = nullptr);
  ~PhoneWindowNumberEntryView() override;
  void LanguageUpdate() override;
  // Return in the field: carries the entry out when it has a text and an action.
  void NumberEntryFinished();

  int Type() const { return Type_; }
  QString Text() const;
  QLineEdit *TextEntryField() const;

private:
  Ui::PhoneWindowNumberEntryView *ui_;
  int Type_;
  PhoneWindow *phoneWindow_;
};
