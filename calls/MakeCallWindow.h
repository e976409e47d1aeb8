#pragma once
// The make-call dialog: one number field and a "Call" button. Each showing
// takes a telephone number from the clipboard into the field when there is
// one.
#include "ZEZeda/Delegates.h"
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

  // Dials the field's text from the own extension, then empties the field
  // and closes; nothing without a text or an own extension.
  void CallButtonClick();
  QString NumberText() const;
  void setNumberText(const QString &text);

  // Clipboard texts taken for a number: at most 40 characters
  // (DialNumber::MaxTextChars); without "(", ")", "-", "/", "\", "." and
  // blanks (DialNumber::WithoutSeparators) what is left must pass
  // VerifyTelephoneNumber.
  static bool StringIsPhoneNumber(const QString &text);
  // The text's leading decimal number (C locale: sign, digits, point,
  // exponent; no hexadecimal, infinity or NaN) is above 0 and finite, and
  // the text has 6 to 24 characters.
  static bool VerifyTelephoneNumber(const QString &text);

private:
  Ui::MakeCallWindow *ui_;
};
