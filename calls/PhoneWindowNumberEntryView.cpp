/*
 * Shows the number field with its two captions and hands a Return in it to the phone window. The
 * constructor sets the first texts through LanguageUpdate and registers for later language
 * changes. The view keeps no number of its own: Text reads the field.
 */
#include "calls/PhoneWindowNumberEntryView.h"

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "calls/PhoneWindow.h"
#include "ui_PhoneWindowNumberEntryView.h"

PhoneWindowNumberEntryView::PhoneWindowNumberEntryView(int type, PhoneWindow *phoneWindow, QWidget *parent)
    : QWidget(parent), ui_(new Ui::PhoneWindowNumberEntryView), Type_(type), phoneWindow_(phoneWindow) {
  ui_->setupUi(this);
  // Return only: losing the focus must not dial or transfer.
  connect(ui_->TextEntryField, &QLineEdit::returnPressed, this, &PhoneWindowNumberEntryView::NumberEntryFinished);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
}

PhoneWindowNumberEntryView::~PhoneWindowNumberEntryView() {
  // Unregistered before the labels go, since LanguageUpdate writes to them through ui_.
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void PhoneWindowNumberEntryView::LanguageUpdate() {
  ui_->NumberLbl->setText(Translations::TranslatePhrase(QStringLiteral("Number")));
  ui_->EnterNumberToDialLbl->setText(Translations::TranslatePhrase(QStringLiteral("Enter Number To Dial")));
}

QString PhoneWindowNumberEntryView::Text() const { return ui_->TextEntryField->text(); }
QLineEdit *PhoneWindowNumberEntryView::TextEntryField() const { return ui_->TextEntryField; }

void PhoneWindowNumberEntryView::NumberEntryFinished() {
  // An empty field, no phone window or a type that is no action makes Return do nothing, and the
  // typed text stays.
  if (Text().isEmpty() || !phoneWindow_ || !PhoneWindow::IsActionType(Type_)) return;
  phoneWindow_->noteReturnInEntry();
  phoneWindow_->CarryOutEntry(Type_);
}
