#pragma once
// The small window in which a preview asks for the destination of a
// deflect, transfer or consult, or for the digits to send, bound to one
// call. The text goes to the call unchanged.
//
// The call is held by its UniqueID: a confirmation goes to the current
// session's object of it, whichever session the window was opened in. The
// window closes once the server has done the request; one that was not
// done keeps the window open with the text and says why. While the answer
// is late it says the request may have been done, and waits for it. While the
// same action for the call is on its way from another window (the phone
// window, an earlier entry) the button is off and a try sends nothing. While
// the session is not logged in the button is off, the reason on hover.
#include "ZEZeda/Delegates.h"
#include "ZEZeda/RequestOutcome.h"
#include "telephony/WindowRequest.h"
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
  // Sends the text by the action and closes once it is done; an empty text
  // keeps the window open, as does a request that was not done.
  void ButtonClick();
  // The call is over: an entry with a text stays and says so, an empty one
  // closes.
  void CallGone();

  int Action() const { return Action_; }
  ConnectionPtr Connection() const { return mConnection; }
  QString ButtonTitle() const;
  void setEntryText(const QString &text);
  QString EntryText() const;
  bool ButtonEnabled() const;
  QString ButtonToolTip() const;
  // Why the request was not done ("" when nothing went wrong).
  QString Notice() const;

signals:
  // A request's outcome was shown (or the window closed after it).
  void answered();

private:
  void SetUpWindow();
  void UpdateButton();
  void showNotice();
  void requestSettled(const RequestOutcome &outcome);
  QString actionPhrase() const;
  PendingRequests::Key key() const;
  Ui::DigitEntryWindow *ui_;
  ConnectionPtr mConnection;
  int Action_;
  bool registered_ = false;
  bool gone_ = false;
  WindowRequest *request_ = nullptr;
};
