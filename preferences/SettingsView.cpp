/*
 * Registers a preferences page for language changes while it lives and calls DisplayingForm() on
 * every show event, after the base widget has handled it.
 */
#include "preferences/SettingsView.h"

#include <QAbstractButton>

#include "ZEZeda/BackgroundHandler.h"
#include "widgets/core/QVAppServices.h"

SettingsView::SettingsView(QWidget *parent) : QWidget(parent) {
  UserDefaults = QVAppServices::GetUserDefaults();
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
}

// A page is dropped when another replaces it: no language change may reach it
// afterwards.
SettingsView::~SettingsView() { BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this); }

QAbstractButton *SettingsView::saveBtn() const { return saveBtn_; }

// Held through a QPointer, so saveBtn() returns null once the button is destroyed.
void SettingsView::setSaveBtn(QAbstractButton *button) { saveBtn_ = button; }

void SettingsView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  DisplayingForm();
}

QString SettingsView::StrWithColon(const QString &text) { return text + QLatin1Char(':'); }
