#pragma once
// The small window in which a preview asks for the destination of a
// deflect, transfer or consult, or for the digits to send, bound to one
// call. The text goes to the call unchanged.
#include "ZEZeda/Delegates.h"
#include "widgets/WindowController.h"

namespace Ui {
class DigitEntryWindow;
}

class DigitEntryWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  DigitEntryWindow(const ConnectionPtr &connection, int action, QWidget *parent = nullptr);
  ~DigitEntryWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;
  // Sends the text by the action and closes; an empty text keeps the
  // window open.
  void ButtonClick();

  int Action() const { return Action_; }
  ConnectionPtr Connection() const { return mConnection; }
  QString ButtonTitle() const;
  void setEntryText(const QString &text);

private:
  void SetUpWindow();
  Ui::DigitEntryWindow *ui_;
  ConnectionPtr mConnection;
  int Action_;
  bool registered_ = false;
};
