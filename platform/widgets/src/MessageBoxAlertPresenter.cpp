#include "platform/MessageBoxAlertPresenter.h"

#include <QMessageBox>
#include <QPushButton>

void MessageBoxAlertPresenter::installAsDefault() {
  static MessageBoxAlertPresenter boxes;
  AlertPresenter::setDefault(&boxes);
}

AlertPresenter::Result MessageBoxAlertPresenter::runModal(const AlertRequest &request) {
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  // Texts are shown as they are, never interpreted as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(request.messageText);
  box.setInformativeText(request.informativeText);
  box.setWindowTitle(request.messageText);
  const QString defaultTitle = request.defaultButton.isEmpty() ? QStringLiteral("OK") : request.defaultButton;
  QPushButton *def = box.addButton(defaultTitle, QMessageBox::AcceptRole);
  QPushButton *alt = request.alternateButton.isEmpty()
                         ? nullptr
                         : box.addButton(request.alternateButton, QMessageBox::RejectRole);
  QPushButton *other = request.otherButton.isEmpty()
                           ? nullptr
                           : box.addButton(request.otherButton, QMessageBox::ActionRole);
  box.setDefaultButton(def);
  box.exec();
  QAbstractButton *clicked = box.clickedButton();
  if (alt && clicked == alt) return AlternateReturn;
  if (other && clicked == other) return OtherReturn;
  return DefaultReturn;
}
