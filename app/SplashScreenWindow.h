#pragma once
// The splash shown once per run when the first session starts: the product
// image alone, above every other window, closing itself after 3 s.
#include <QTimer>

#include "widgets/WindowController.h"

class QLabel;
class QMovie;
namespace Ui {
class SplashScreenWindow;
}

class SplashScreenWindow : public WindowController {
  Q_OBJECT
public:
  static constexpr int CloseAfterMs = 3000;

  explicit SplashScreenWindow(QWidget *parent = nullptr);
  ~SplashScreenWindow() override;

  void windowDidLoad();
  // Sizes the window to the product image and shows it; false when no
  // product image was found.
  bool SetImageFromProductName();
  void CloseSelf();
  void CloseSplash();

  QLabel *ImageView() const;
  bool isClosingTimerActive() const { return closeTimer_.isActive(); }
  int closingTimerIntervalMs() const { return closeTimer_.interval(); }

private:
  Ui::SplashScreenWindow *ui_;
  QTimer closeTimer_;
  QMovie *movie_ = nullptr;
};
