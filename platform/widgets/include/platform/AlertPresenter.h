#pragma once
// Modal alerts: a message text, an informative text and up to three button
// titles (an empty title leaves that button out). Run on the GUI thread.
#include <QString>

struct AlertRequest {
  QString messageText;
  QString informativeText;
  QString defaultButton;
  QString alternateButton;
  QString otherButton;
};

class AlertPresenter {
public:
  // Which button ended the alert.
  enum Result { DefaultReturn = 1, AlternateReturn = 0, OtherReturn = -1 };

  virtual ~AlertPresenter() = default;
  virtual Result runModal(const AlertRequest &request) = 0;

  // The presenter in use; message boxes unless a test installed another.
  static AlertPresenter &shared();
  static void setShared(AlertPresenter *presenter);  // nullptr restores the default
};

class MessageBoxAlertPresenter : public AlertPresenter {
public:
  Result runModal(const AlertRequest &request) override;
};
