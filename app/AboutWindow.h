#pragma once
// The about window: the product image with the version below it. A click
// closes it.
#include "widgets/WindowController.h"

class QLabel;
class QMovie;
namespace Ui {
class AboutWindow;
}

class AboutWindow : public WindowController {
  Q_OBJECT
public:
  static constexpr int VersionStripHeight = 25;

  explicit AboutWindow(QWidget *parent = nullptr);
  ~AboutWindow() override;

  void awakeFromNib() override;
  void windowDidLoad();
  bool SetImageFromProductName();

  QLabel *VersionTxtLabel() const;
  QLabel *ImageView() const;

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  Ui::AboutWindow *ui_;
  QMovie *movie_ = nullptr;
};
