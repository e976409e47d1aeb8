/*
 * Offers the integration types in a combo box and asks the preferences window to create an
 * instance of the one picked. The names are collected once, in the constructor, and have to be
 * there before LoadValuesToComboBox() copies them.
 */
#include "preferences/AddIntegrationView.h"

#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "preferences/PreferencesWindow.h"
#include "ui_AddIntegrationView.h"

AddIntegrationView::AddIntegrationView(PreferencesWindow *window, bool extendedView, QWidget *parent)
    : QWidget(parent), ui_(new Ui::AddIntegrationView), window_(window) {
  ui_->setupUi(this);
  auto *handler = QVIntegrationsHandler::SharedIntegrationsHandler();
  integrations_ = handler->GetIntegrationNamesByVisibility(0);
  if (extendedView) integrations_ += handler->GetIntegrationNamesByVisibility(1);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
  LoadValuesToComboBox();
  // activated comes from user choices only, so filling or resetting the box creates nothing, while
  // picking the same type again does.
  connect(ui_->ComboBox, &QComboBox::activated, this, &AddIntegrationView::comboBoxSelectionDidChange);
}

AddIntegrationView::~AddIntegrationView() {
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void AddIntegrationView::LanguageUpdate() {
  const QString title =
      Translations::TranslatePhrase(QStringLiteral("Select the type of application that you want to integrate with"));
  // An empty translation keeps the title from the form.
  if (!title.isEmpty()) ui_->IntegrationChoiceBox->setTitle(title);
}

void AddIntegrationView::LoadValuesToComboBox() {
  ui_->ComboBox->clear();
  ui_->ComboBox->addItems(integrations_);
  ui_->ComboBox->setCurrentIndex(-1);
}

void AddIntegrationView::comboBoxSelectionDidChange(int index) {
  // window_ turns null once the preferences window is deleted, and a choice is then ignored.
  if (index < 0 || !window_) return;
  const QString type = ui_->ComboBox->itemText(index);
  if (!type.isEmpty()) window_->CreateNewIntegration(type);
}
