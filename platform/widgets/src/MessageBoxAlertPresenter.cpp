#include "platform/MessageBoxAlertPresenter.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

void MessageBoxAlertPresenter::installAsDefault() {
  static MessageBoxAlertPresenter boxes;
  AlertPresenter::setDefault(&boxes);
}

void MessageBoxAlertPresenter::WidenForTitle(QMessageBox &box) {
  // The box sizes itself to its texts and leaves the title bar little more
  // than the title's width in the box's own font; the window manager draws
  // the title in its own (often bold and larger) beside its buttons and
  // cuts it in the middle. Room for that, up to the screen's width.
  QFont font = box.font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.25);
  constexpr int kTitleBarButtons = 160;  // the window's icon and three buttons
  int wanted = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarButtons;
  if (const QScreen *screen = box.screen()) wanted = std::min(wanted, screen->availableGeometry().width() * 3 / 4);
  if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

namespace {
void fill(QMessageBox &box, const AlertRequest &request) {
  box.setIcon(QMessageBox::Warning);
  // Texts are shown as they are, never interpreted as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(request.messageText);
  box.setInformativeText(request.informativeText);
  box.setWindowTitle(request.messageText);
}
}  // namespace

AlertPresenter::Result MessageBoxAlertPresenter::runModal(const AlertRequest &request) {
  QMessageBox box;
  fill(box, request);
  const QString defaultTitle = request.defaultButton.isEmpty() ? QStringLiteral("OK") : request.defaultButton;
  QPushButton *def = box.addButton(defaultTitle, QMessageBox::AcceptRole);
  QPushButton *alt = request.alternateButton.isEmpty()
                         ? nullptr
                         : box.addButton(request.alternateButton, QMessageBox::RejectRole);
  QPushButton *other = request.otherButton.isEmpty()
                           ? nullptr
                           : box.addButton(request.otherButton, QMessageBox::ActionRole);
  box.setDefaultButton(def);
  WidenForTitle(box);
  box.exec();
  QAbstractButton *clicked = box.clickedButton();
  if (alt && clicked == alt) return AlternateReturn;
  if (other && clicked == other) return OtherReturn;
  return DefaultReturn;
}

void MessageBoxAlertPresenter::post(const QString &key, const AlertRequest &request) {
  QPointer<QMessageBox> &box = posted_[key];
  if (!box) {
    box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->addButton(request.defaultButton.isEmpty() ? QStringLiteral("OK") : request.defaultButton,
                   QMessageBox::AcceptRole);
    fill(*box, request);
    WidenForTitle(*box);
  } else {
    fill(*box, request);
  }
  box->show();
  box->raise();
}

void MessageBoxAlertPresenter::withdraw(const QString &key) {
  if (const QPointer<QMessageBox> box = posted_.take(key)) box->close();
}
