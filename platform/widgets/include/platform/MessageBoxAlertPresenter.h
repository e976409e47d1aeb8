#pragma once
// Alerts as modal message boxes (QMessageBox): the desktop's presenter.
#include "platform/AlertPresenter.h"

class QMessageBox;

class MessageBoxAlertPresenter : public AlertPresenter {
public:
  Result runModal(const AlertRequest &request) override;

  // Makes the message boxes AlertPresenter's default (start-up).
  static void installAsDefault();

  // Makes the box wide enough for the window manager to draw its whole
  // title beside the title bar's buttons.
  static void WidenForTitle(QMessageBox &box);
};
