/*
 * Shows the application's name, logo and version and the server's version. DisplayingForm() fills
 * everything, at construction and again on every show event, while a language change rewrites just
 * the two version labels. Values that are missing leave their widget as it was.
 */
#include "preferences/BrandingView.h"

#include <QPixmap>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/BundleInfo.h"
#include "ui_BrandingView.h"
#include "widgets/core/QVAppServices.h"

BrandingView::BrandingView(QWidget *parent) : QWidget(parent), ui_(new Ui::BrandingView) {
  ui_->setupUi(this);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  DisplayingForm();
}

BrandingView::~BrandingView() {
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void BrandingView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Filled again because the server version may have been empty at construction and become known
  // since.
  DisplayingForm();
}

void BrandingView::DisplayingForm() {
  LanguageUpdate();
  SetMainLabelText();
  SetLogo();
}

void BrandingView::LanguageUpdate() {
  SetVersionLabelText();
  SetServerLabelText();
}

void BrandingView::SetMainLabelText() {
  if (BundleInfo::has(QStringLiteral("CFBundleName"))) ui_->MainNameLabel->setText(BundleInfo::value(QStringLiteral("CFBundleName")));
}

QString BrandingView::LogoFileName() {
  // The values are names without extension; one given with ".png" keeps it.
  QString logo = BundleInfo::value(QStringLiteral("CFBundleLogoFile"));
  // CFBundleLogoFile wins when it is set: "logo" becomes "logo.png" and "logo.png" stays as it is.
  // An empty result means neither key has a value, and SetLogo() then does nothing.
  if (!logo.isEmpty()) return logo.endsWith(QLatin1String(".png")) ? logo : logo + QStringLiteral(".png");
  const QString icon = BundleInfo::value(QStringLiteral("CFBundleIconFile"));
  // Linux builds ship their icon as a PNG.
  return icon.isEmpty() ? QString() : icon + QStringLiteral(".png");
}

void BrandingView::SetLogo() {
  const QString name = LogoFileName();
  if (name.isEmpty()) return;
  const QImage image = QVAppServices::GetImageFromMainBundle(name);
  // An image that could not be loaded leaves the present logo in place.
  if (!image.isNull()) ui_->LogoImageView->setPixmap(QPixmap::fromImage(image));
}

void BrandingView::SetVersionLabelText() {
  ui_->VersionLabel->setText(
      QStringLiteral("%1: %2").arg(Translations::TranslatePhrase(QStringLiteral("Version")), QVAppServices::Version()));
}

void BrandingView::SetServerLabelText() {
  const QString server = Session::ServerVersion();
  if (server.isEmpty()) return;
  // Both values go in with one arg() call, so a "%1" inside a text is not replaced in turn.
  ui_->ServerLabel->setText(QStringLiteral("%1: %2").arg(Translations::TranslatePhrase(QStringLiteral("Server")), server));
}
