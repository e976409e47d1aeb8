/*
 * Filters a window's key presses and clicks a button for Return or Enter. The button is the
 * default one unless a listed button has the focus.
 */
#include "widgets/ReturnKey.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

ReturnKey::ReturnKey(QWidget *window) : QObject(window), window_(window) {}

void ReturnKey::install(QWidget *window, QPushButton *defaultButton, const QList<QPushButton *> &focusedButtons) {
  if (!window || !defaultButton) return;
  auto *filter = new ReturnKey(window);
  filter->default_ = defaultButton;
  for (QPushButton *b : focusedButtons) filter->focused_ << b;
  window->installEventFilter(filter);
}

bool ReturnKey::eventFilter(QObject *watched, QEvent *event) {
  // A key a child did not take comes on to the window.
  if (watched != window_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto *key = static_cast<QKeyEvent *>(event);
  // Enter on the numeric keypad carries KeypadModifier, so that one is let through; with Shift,
  // Ctrl or Alt the key is not handled here.
  const bool plain = !(key->modifiers() & ~Qt::KeypadModifier);
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || !plain) return false;
  const auto live = [](const QPushButton *b) { return b && b->isVisible() && b->isEnabled(); };
  QPushButton *target = default_;
  const QWidget *focus = window_->focusWidget();
  for (const QPointer<QPushButton> &b : std::as_const(focused_))
    if (b && b == focus && live(b)) target = b;
  // With the button hidden, disabled or deleted, the key goes on to the window unhandled.
  if (!live(target)) return false;
  target->click();
  return true;
}
