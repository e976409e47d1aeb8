#pragma once
// The make-call dialog: one number field and a "Call" button. Each showing
// takes a telephone number from the clipboard into the field when there is
// one. The window closes once the server has made the call; a call that
// was not made keeps the window open with the number and says why.
#include <QSet>
#include <functional>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/RequestOutcome.h"
#include "telephony/PendingRequests.h"
#include "widgets/WindowController.h"

namespace Ui {
class MakeCallWindow;
}

class MakeCallWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  explicit MakeCallWindow(QWidget *parent = nullptr);
  ~MakeCallWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;
  void showWindow() override;
  QString helpTopic() const override { return QStringLiteral("1049"); }

  // Dials the field's text from the own extension; once the call is made
  // the field is emptied and the window closes. Nothing without a text; the
  // same number is not dialled again while its first dial awaits its answer
  // (the Call button is off meanwhile, and the window says why).
  void CallButtonClick();
  QString NumberText() const;
  void setNumberText(const QString &text);
  // Why the last call was not made, or that it is not confirmed ("" when
  // nothing went wrong).
  QString Notice() const;

  // Clipboard texts taken for a number: at most 40 characters
  // (DialNumber::MaxTextChars); without "(", ")", "-", "/", "\", "." and
  // blanks (DialNumber::WithoutSeparators) what is left must pass
  // VerifyTelephoneNumber.
  static bool StringIsPhoneNumber(const QString &text);
  // The text's leading decimal number (C locale: sign, digits, point,
  // exponent; no hexadecimal, infinity or NaN) is above 0 and finite, and
  // the text has 6 to 24 characters.
  static bool VerifyTelephoneNumber(const QString &text);

signals:
  // A dial's outcome was shown (or the window closed after it).
  void answered();

private:
  void callAnswered(const QString &number, const RequestOutcome &outcome);
  // The line is made again from what it says when the language changes.
  void showNotice(std::function<QString()> text);
  void drawNotice();
  void updateCallButton();
  static PendingRequests::Key keyOf(const QString &number);
  Ui::MakeCallWindow *ui_;
  // The numbers dialled here whose final answer has not come (their keys
  // are in PendingRequests).
  QSet<QString> onTheirWay_;
  // The notice says the session was down.
  bool noticeOfDown_ = false;
  std::function<QString()> notice_;
};
