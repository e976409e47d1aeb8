/*
 * Fills a text widget with the acknowledgements in the current language, once, during
 * construction; setupUi runs before windowDidLoad, which needs the widget.
 */
#include "app/AcknowledgmentsWindow.h"

#include "Translations/Translations.h"
#include "platform/BundleInfo.h"
#include "ui_AcknowledgmentsWindow.h"

AcknowledgmentsWindow::AcknowledgmentsWindow(QWidget *parent)
    : WindowController(parent), ui_(new Ui::AcknowledgmentsWindow) {
  ui_->setupUi(this);
  windowDidLoad();
}

AcknowledgmentsWindow::~AcknowledgmentsWindow() { delete ui_; }

QPlainTextEdit *AcknowledgmentsWindow::AcknowledgmentsText() const { return ui_->AcknowledgmentsText; }

void AcknowledgmentsWindow::windowDidLoad() {
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Acknowledgements")));
  // Set as plain text, so characters such as < and & show as they are.
  ui_->AcknowledgmentsText->setPlainText(BundleInfo::localizedString(
      QStringLiteral("Acknowledgements"), QStringLiteral("Acknowledgments"), Translations::LanguageCode()));
}
