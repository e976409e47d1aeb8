/*
 * Places one widget at a window's top right: in the menu bar's corner if the window's layout has a
 * menu bar, else as a floating child that an event filter moves along. The widget is also recorded
 * in a window property, from which titleBarAccessory() reads it back.
 */
#include "widgets/NSWindow_AccessoryView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include "widgets/core/QVAppServices.h"

namespace {

constexpr const char *kAccessory = "titleBarAccessory";
constexpr int kMargin = 4;

// Keeps a floating accessory in the window's top right corner.
class CornerKeeper : public QObject {
public:
  CornerKeeper(QWidget *window, QWidget *view) : QObject(window), window_(window), view_(view) {
    window->installEventFilter(this);
    place();
  }
  void place() {
    // A view that was deleted or given another parent is left alone from then on.
    if (!window_ || !view_ || view_->parentWidget() != window_) return;
    view_->adjustSize();
    // A 30 wide view in a 400 wide window goes to x = 400 - 30 - 4 = 366.
    view_->move(window_->width() - view_->width() - kMargin, kMargin);
    view_->raise();
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    return false;
  }

private:
  QPointer<QWidget> window_;
  QPointer<QWidget> view_;
};

}  // namespace

namespace NSWindow_AccessoryView {

void moveButtonToTitleBar(QWidget *window, QAbstractButton *button) {
  if (!window || !button) return;
  if (!QVAppServices::HasHelp()) {
    button->hide();
    return;
  }
  UseTAVC(window, button);
}

double heightOfTitleBar(const QWidget *window) {
  if (!window || !window->isVisible()) return 0;
  return qMax(0, window->frameGeometry().height() - window->geometry().height());
}

void UseTAVC(QWidget *window, QWidget *view) {
  if (!window || !view) return;
  window->setProperty(kAccessory, QVariant::fromValue(static_cast<QObject *>(view)));
  QMenuBar *bar = window->layout() ? qobject_cast<QMenuBar *>(window->layout()->menuBar()) : nullptr;
  if (bar) {
    bar->setCornerWidget(view, Qt::TopRightCorner);
    view->show();
    return;
  }
  // setParent() hides the widget, so show() must follow it.
  view->setParent(window);
  view->show();
  new CornerKeeper(window, view);
}

QWidget *titleBarAccessory(const QWidget *window) {
  return window ? qobject_cast<QWidget *>(window->property(kAccessory).value<QObject *>()) : nullptr;
}

}  // namespace NSWindow_AccessoryView
