#include "widgets/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace {
// The frame the window manager adds, as the last framed window showed it:
// a window not yet mapped has no frame of its own to go by. GUI thread only.
QMargins lastKnownFrame;

QMargins frameOf(const QWidget *window) {
  const QRect outer = window->frameGeometry();
  const QRect inner = window->geometry();
  if (outer == inner) return {};
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

// The window's own frame once it has one, else the one other windows had.
QMargins expectedFrame(const QWidget *window) {
  const QMargins own = frameOf(window);
  if (!own.isNull()) {
    lastKnownFrame = own;
    return own;
  }
  return lastKnownFrame;
}
}  // namespace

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
  // The area the window manager leaves to windows (panels and docks
  // excluded); the whole frame, title bar included, goes inside it.
  const QRect area = screen->availableGeometry();
  if (area.isEmpty()) return;
  const QMargins frame = expectedFrame(window);
  const int frameW = frame.left() + frame.right();
  const int frameH = frame.top() + frame.bottom();
  const int maxW = std::max(area.width() - frameW, window->minimumWidth());
  const int maxH = std::max(area.height() - frameH, window->minimumHeight());
  if (window->width() > maxW || window->height() > maxH)
    window->resize(std::min(window->width(), maxW), std::min(window->height(), maxH));
  // A window that was never placed is placed by the window manager, which
  // keeps it on screen, once it is mapped: until then its place (the
  // screen's corner) is no place of its own, and moving it there would
  // make every such window open in that corner. One with a place of its
  // own, or one the window manager placed, is checked here.
  if (!window->testAttribute(Qt::WA_Moved) && !window->testAttribute(Qt::WA_Mapped)) return;
  // Where the frame is (or will be, once the window manager has framed
  // the window at the place asked for).
  const QRect now = frameOf(window).isNull() ? window->geometry().marginsAdded(frame) : window->frameGeometry();
  int x = now.x();
  int y = now.y();
  if (now.right() > area.right()) x = area.right() - now.width() + 1;
  if (now.bottom() > area.bottom()) y = area.bottom() - now.height() + 1;
  x = std::max(x, area.left());
  y = std::max(y, area.top());
  if (x == now.x() && y == now.y()) return;
  // Placed by the window itself (not its frame), so that it is the same
  // before and after the window manager framed it.
  window->setGeometry(QRect(QPoint(x + frame.left(), y + frame.top()), window->size()));
}

void ScreenFit::stepAsideFromTwins(QWidget *window) {
  // A window manager out of room (or one that places every window in the
  // same corner) may put a window exactly over another of ours, hiding it
  // whole: it is moved down and right by a title bar's height until its
  // corner is its own.
  const QMargins frame = frameOf(window);
  const int step = std::max(frame.top(), 24);
  QPoint corner = window->frameGeometry().topLeft();
  const auto taken = [window](const QPoint &at) {
    for (QWidget *other : QApplication::topLevelWidgets())
      if (other != window && other->isVisible() && !frameOf(other).isNull() && other->frameGeometry().topLeft() == at)
        return true;
    return false;
  };
  const QPoint start = corner;
  for (int i = 0; i < 32 && taken(corner); ++i) corner += QPoint(step, step);
  if (corner == start) return;
  window->move(corner);
}

void ScreenFit::watchFrame(QWidget *window) {
  // The window manager's frame is known some time after the window shows,
  // often with no event to the window: it is looked for often at first,
  // then less often, for as long as a busy desktop may take to frame it.
  constexpr int kQuickTicks = 40;      // 2 s at 50 ms
  constexpr int kPatientTicks = 60;    // then 15 s at 250 ms
  constexpr int kTicksAfterFraming = 10;
  if (!settle_) {
    settle_ = new QTimer(this);
    connect(settle_, &QTimer::timeout, this, [this, window] {
      const QMargins frame = frameOf(window);
      // Once framed, a busy window manager may still move the window to a
      // place it was asked for before: it is kept in a little longer.
      if ((frame != fittedFrame_ || !frame.isNull()) && !fitting_) {
        fitting_ = true;
        fittedFrame_ = frame;
        if (!frame.isNull() && !window->testAttribute(Qt::WA_Moved)) stepAsideFromTwins(window);
        fit(window);
        fitting_ = false;
      }
      ++settleTicks_;
      if (!frame.isNull()) ++framedTicks_;
      if (framedTicks_ >= kTicksAfterFraming || settleTicks_ >= kQuickTicks + kPatientTicks || !window->isVisible())
        settle_->stop();
      else if (settleTicks_ == kQuickTicks)
        settle_->setInterval(250);
    });
  }
  settleTicks_ = 0;
  framedTicks_ = 0;
  settle_->setInterval(50);
  settle_->start();
}

bool ScreenFit::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Hide && !event->spontaneous() && !fitting_) {
    // Closed after the window manager placed it: the place it was given
    // becomes its own, so that it opens there again instead of wherever
    // the window manager finds room next time.
    auto *window = static_cast<QWidget *>(watched);
    if (window->isWindow() && !window->testAttribute(Qt::WA_Moved) && !frameOf(window).isNull()) {
      fitting_ = true;
      window->move(window->pos());
      fitting_ = false;
    }
  }
  if ((type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move) && !fitting_) {
    auto *window = static_cast<QWidget *>(watched);
    // A move is the window manager's framing of the window only when the
    // frame changed; a move by the user (dragging the window) is left alone.
    const QMargins frame = frameOf(window);
    const bool framed = type == QEvent::Move && window->isVisible() && frame != fittedFrame_;
    if (type == QEvent::Show || (type == QEvent::Resize && window->isVisible()) || framed) {
      fitting_ = true;
      fittedFrame_ = frame;
      fit(window);
      fitting_ = false;
      if (type == QEvent::Show) watchFrame(window);
    }
  }
  return QObject::eventFilter(watched, event);
}
