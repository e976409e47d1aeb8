#pragma once
// The application's name, logo, version and the telephony server's version,
// all from the application's description, so a rebranded build shows its own.
#include <QWidget>

#include "ZEZeda/Delegates.h"

namespace Ui {
class BrandingView;
}

class BrandingView : public QWidget, public LanguageDelegate {
  Q_OBJECT
public:
  explicit BrandingView(QWidget *parent = nullptr);
  ~BrandingView() override;
  void DisplayingForm();
  void LanguageUpdate() override;
  void SetMainLabelText();
  void SetLogo();
  void SetVersionLabelText();
  void SetServerLabelText();
  // The logo's file name: CFBundleLogoFile as a PNG, else CFBundleIconFile.
  static QString LogoFileName();

protected:
  void showEvent(QShowEvent *event) override;

private:
  Ui::BrandingView *ui_;
};
