#pragma once
// Alerts as modal message boxes (QMessageBox): the desktop's presenter.
#include "platform/AlertPresenter.h"

class MessageBoxAlertPresenter : public AlertPresenter {
public:
  Result runModal(const AlertRequest &request) override;

  // Makes the message boxes AlertPresenter's default (start-up).
  static void installAsDefault();
};
