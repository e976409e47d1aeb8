/*
 * Builds the splash around the product image and closes it by a timer. The constructor sets up the
 * form and calls windowDidLoad(), which registers the window with BackgroundHandler, fits it to
 * the image and starts the countdown. CloseSplash() serves both the timer and an early close.
 */
#include "app/SplashScreenWindow.h"

#include <QMovie>
#include <QScreen>

#include "ZEZeda/BackgroundHandler.h"
#include "app/ProductImage.h"
#include "ui_SplashScreenWindow.h"

SplashScreenWindow::SplashScreenWindow(QWidget *parent)
    : WindowController(parent), ui_(new Ui::SplashScreenWindow) {
  // The highest level a window can have here: frameless and above all others.
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  ui_->setupUi(this);
  windowDidLoad();
}

SplashScreenWindow::~SplashScreenWindow() {
  // Withdrawn only while it is still this window's, so that a newer splash keeps its registration.
  if (BackgroundHandler::SharedHandler()->SplashController() == this) BackgroundHandler::SharedHandler()->SplashReg(nullptr);
  delete ui_;
}

QLabel *SplashScreenWindow::ImageView() const { return ui_->ImageView; }

void SplashScreenWindow::windowDidLoad() {
  BackgroundHandler::SharedHandler()->SplashReg(this);
  // Only the image shows.
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  SetImageFromProductName();
  closeTimer_.setSingleShot(true);
  closeTimer_.setTimerType(Qt::PreciseTimer);
  connect(&closeTimer_, &QTimer::timeout, this, &SplashScreenWindow::CloseSelf, Qt::UniqueConnection);
  // The countdown starts even when no image was found.
  closeTimer_.start(CloseAfterMs);
}

bool SplashScreenWindow::SetImageFromProductName() {
  const ProductImage product = ProductImage::Find();
  if (product.image.isNull()) return false;
  const QSize size = product.image.size();
  setFixedSize(size);
  ui_->ImageView->setGeometry(0, 0, size.width(), size.height());
  movie_ = product.ShowIn(ui_->ImageView, this);
  if (const QScreen *screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // An area of 1920 x 1040 at the origin has its centre at (959, 519), so a 400 x 300 image goes
    // to (759, 369).
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
  return true;
}

void SplashScreenWindow::CloseSelf() { CloseSplash(); }

void SplashScreenWindow::CloseSplash() {
  closeTimer_.stop();
  if (movie_) movie_->stop();
  close();
}
