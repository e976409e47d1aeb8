#pragma once
// Alerts as message boxes (QMessageBox): the desktop's presenter. A posted
// alert is a box that does not block, one per key.
#include <QHash>
#include <QPointer>

#include "platform/AlertPresenter.h"

class QMessageBox;

class MessageBoxAlertPresenter : public AlertPresenter {
public:
  Result runModal(const AlertRequest &request) override;
  void post(const QString &key, const AlertRequest &request) override;
  void withdraw(const QString &key) override;

  // Makes the message boxes AlertPresenter's default (start-up).
  static void installAsDefault();

  // Makes the box wide enough for the window manager to draw its whole
  // title beside the title bar's buttons.
  static void WidenForTitle(QMessageBox &box);

private:
  QHash<QString, QPointer<QMessageBox>> posted_;
};
