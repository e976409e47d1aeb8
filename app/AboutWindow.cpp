/*
 * Fits the window to the product image, with the version in a strip under it, and centres it on
 * the screen. The constructor runs it all, and setupUi has to come first because windowDidLoad
 * works on the widgets it creates.
 */
#include "app/AboutWindow.h"

#include <QMouseEvent>
#include <QScreen>

#include "Translations/Translations.h"
#include "app/ProductImage.h"
#include "app/QVAppDelegate.h"
#include "ui_AboutWindow.h"

AboutWindow::AboutWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::AboutWindow) {
  ui_->setupUi(this);
  windowDidLoad();
}

AboutWindow::~AboutWindow() { delete ui_; }

QLabel *AboutWindow::VersionTxtLabel() const { return ui_->VersionTxtLabel; }
QLabel *AboutWindow::ImageView() const { return ui_->ImageView; }

void AboutWindow::awakeFromNib() {
  // A click on the image reaches the window, which closes.
  ui_->ImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
  ui_->VersionTxtLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AboutWindow::windowDidLoad() {
  awakeFromNib();
  SetImageFromProductName();
  ui_->VersionTxtLabel->setText(
      QStringLiteral("%1 %2").arg(Translations::TranslatePhrase(QStringLiteral("Version")), QVAppDelegate::Version()));
  setWindowTitle(QStringLiteral("%1 %2").arg(Translations::TranslatePhrase(QStringLiteral("About")),
                                             QVAppDelegate::ApplicationName()));
}

bool AboutWindow::SetImageFromProductName() {
  const ProductImage product = ProductImage::Find();
  // Without an image the size and layout from setupUi stay; windowDidLoad ignores the result and
  // sets the texts anyway.
  if (product.image.isNull()) return false;
  const QSize size = product.image.size();
  setFixedSize(size.width(), size.height() + VersionStripHeight);
  ui_->ImageView->setGeometry(0, 0, size.width(), size.height());
  ui_->VersionTxtLabel->setGeometry(0, size.height(), size.width(), VersionStripHeight);
  movie_ = product.ShowIn(ui_->ImageView, this);
  if (const QScreen *screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // The fixed size must be set by now, as the offset is half of it: a 400 by 300 image makes a
    // 400 by 325 window, moved by 200 and 162 from the centre.
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  return true;
}

void AboutWindow::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    close();
    return;
  }
  WindowController::mouseReleaseEvent(event);
}
