#include "widgets/ScreenFit.h"

#include <QEvent>
#include <algorithm>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void ScreenFit::install(QWidget *window) {
  if (!window || window->findChild<ScreenFit *>(QString(), Qt::FindDirectChildrenOnly)) return;
  window->installEventFilter(new ScreenFit(window));
}

void ScreenFit::uninstall(QWidget *window) {
  if (!window) return;
  delete window->findChild<ScreenFit *>(QString(), Qt::FindDirectChildrenOnly);
}

void ScreenFit::fit(QWidget *window) {
  if (!window || !window->isWindow()) return;
  QScreen *screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  if (area.isEmpty()) return;
  // The frame the window manager adds, as far as it is known yet.
  const QRect frame = window->frameGeometry();
  const int frameW = frame.width() - window->width();
  const int frameH = frame.height() - window->height();
  const int maxW = std::max(area.width() - frameW, window->minimumWidth());
  const int maxH = std::max(area.height() - frameH, window->minimumHeight());
  if (window->width() > maxW || window->height() > maxH)
    window->resize(std::min(window->width(), maxW), std::min(window->height(), maxH));
  // A window that was never placed is placed by the window manager, which
  // keeps it on screen; one with a place of its own is checked here.
  if (!window->isVisible() && !window->testAttribute(Qt::WA_Moved)) return;
  const QRect now = window->frameGeometry();
  int x = now.x();
  int y = now.y();
  if (now.right() > area.right()) x = area.right() - now.width() + 1;
  if (now.bottom() > area.bottom()) y = area.bottom() - now.height() + 1;
  x = std::max(x, area.left());
  y = std::max(y, area.top());
  if (x != now.x() || y != now.y()) window->move(x, y);
}

bool ScreenFit::eventFilter(QObject *watched, QEvent *event) {
  if ((event->type() == QEvent::Show || event->type() == QEvent::Resize) && !fitting_) {
    auto *window = static_cast<QWidget *>(watched);
    if (event->type() == QEvent::Show || window->isVisible()) {
      fitting_ = true;
      fit(window);
      fitting_ = false;
    }
  }
  return QObject::eventFilter(watched, event);
}
