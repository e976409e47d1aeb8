#include "widgets/ScreenFit.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {
// The frame the window manager adds, as the last framed window showed it:
// a window not yet mapped has no frame of its own to go by. GUI thread only.
QMargins lastKnownFrame;

// The frame the window manager drew around the mapped window, empty until
// it has framed it. Asked of the window system, not of the widget: the
// widget learns of a frame only with its next move or resize, so a frame
// known late would make the user's first drag look like the window
// manager's framing.
QMargins drawnFrameOf(const QWidget *window) {
  const QWindow *handle = window->windowHandle();
  if (!handle || !window->isVisible() || !window->testAttribute(Qt::WA_Mapped)) return {};
  const QMargins frame = handle->frameMargins();
  if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return {};
  return frame;
}

// The widget keeps its own copy of the frame, taken from the window system
// only with a move or resize of the window. Asked while the window manager
// was still framing the window, that copy can be a passing one (the window
// not yet at its place inside the frame) and stay so for good, with no
// further move to correct it: the widget then reports a frame past the area
// that the window manager never drew. A move of the window to where it is
// has the widget take the drawn frame again.
void refreshToolkitFrame(QWidget *window, const QMargins &drawn) {
  QWindow *handle = window->windowHandle();
  if (!handle || drawn.isNull() || window->frameGeometry() == window->geometry().marginsAdded(drawn)) return;
  QMoveEvent again(handle->position(), handle->position());
  QCoreApplication::sendEvent(handle, &again);
}

// The frame as best known: drawn, or else as the widget last learnt of it
// (before the window is mapped again, the one it had).
QMargins frameOf(const QWidget *window) {
  const QMargins drawn = drawnFrameOf(window);
  if (!drawn.isNull()) return drawn;
  const QRect outer = window->frameGeometry();
  const QRect inner = window->geometry();
  if (outer == inner) return {};
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                       outer.bottom() - inner.bottom());
  // Before the window system has told the frame, the toolkit may report
  // one smaller than the window: no frame is known yet.
  if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return {};
  return frame;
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
  const QRect now = window->geometry().marginsAdded(frame);
  int x = now.x();
  int y = now.y();
  if (now.right() > area.right()) x = area.right() - now.width() + 1;
  if (now.bottom() > area.bottom()) y = area.bottom() - now.height() + 1;
  x = std::max(x, area.left());
  y = std::max(y, area.top());
  if (x == now.x() && y == now.y()) return;
  // Placed by the window itself (not its frame), so that it is the same
  // before and after the window manager framed it.
  const QRect asked(QPoint(x + frame.left(), y + frame.top()), window->size());
  if (auto *self = window->findChild<ScreenFit *>(QString(), Qt::FindDirectChildrenOnly)) {
    self->asked_ = asked;
    self->movedByUser_ = false;
  }
  window->setGeometry(asked);
}

bool ScreenFit::awaitingAskedPlace() const {
  // Until the window manager has put the window where it was asked to go,
  // the places the window is told of may be passing ones (the corner of a
  // frame not yet moved there): fitting one of them would send the window
  // there for good. A window manager that puts it a little elsewhere (its
  // frame added) is not waited for longer than a few looks once framed.
  constexpr int kFramedLooks = 4;
  return !asked_.isNull() && settle_ && settle_->isActive() && framedTicks_ < kFramedLooks;
}

void ScreenFit::bringInside(QWidget *window) {
  if (!window || !window->isVisible()) return;
  auto *self = window->findChild<ScreenFit *>(QString(), Qt::FindDirectChildrenOnly);
  if (!self) return;
  self->movedByUser_ = false;
  fit(window);
}

void ScreenFit::placeFirstTime(QWidget *window) {
  // Left to the window manager, a window may open at the screen's top
  // edge, under a panel that keeps no strip of its own.
  QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  if (area.isEmpty()) return;
  const QMargins frame = expectedFrame(window);
  const QSize outer = window->size().grownBy(frame).boundedTo(area.size());
  QPoint inner(area.x() + (area.width() - outer.width()) / 2 + frame.left(),
               area.y() + (area.height() - outer.height()) / 2 + frame.top());
  // Windows of one size would open one on top of the other: each further
  // one steps down and right by a title bar's height.
  const int step = std::max(frame.top(), 24);
  const auto taken = [window](const QPoint &at) {
    for (QWidget *other : QApplication::topLevelWidgets())
      if (other != window && other->isVisible() && other->geometry().topLeft() == at) return true;
    return false;
  };
  for (int i = 0; i < 32 && taken(inner); ++i) inner += QPoint(step, step);
  window->setGeometry(QRect(inner, window->size()));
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
      const QMargins frame = drawnFrameOf(window);
      if (!frame.isNull()) {
        refreshing_ = true;
        refreshToolkitFrame(window, frame);
        refreshing_ = false;
      }
      // Framed where it was sent: it is placed (often no move event says so,
      // the toolkit having taken the place as the window's at once).
      if (!frame.isNull() && window->geometry().topLeft() == asked_.topLeft()) asked_ = {};
      if (!frame.isNull() && !awaitingAskedPlace()) framedPlace_ = window->geometry();
      // Once framed, a busy window manager may still move the window to a
      // place it was asked for before: it is kept in a little longer,
      // unless the user has moved it since.
      if (!frame.isNull() && !fitting_ && !movedByUser_ && !awaitingAskedPlace()) {
        fitting_ = true;
        fittedFrame_ = frame;
        fit(window);
        fitting_ = false;
      }
      ++settleTicks_;
      if (!frame.isNull()) ++framedTicks_;
      if (framedTicks_ >= kTicksAfterFraming || settleTicks_ >= kQuickTicks + kPatientTicks || !window->isVisible()) {
        settle_->stop();
        asked_ = {};
      } else if (settleTicks_ == kQuickTicks)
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
  // The window told again where it is: no move of anyone's.
  if (refreshing_) return QObject::eventFilter(watched, event);
  if (type == QEvent::Hide && !event->spontaneous() && !fitting_) {
    // Closed after the window manager placed it (or the user moved it):
    // the place it was last seen at becomes its own, so that it opens there
    // again instead of wherever the window manager finds room next time.
    // By now the window manager may have taken its frame away already:
    // the place is the one seen while it was framed.
    auto *window = static_cast<QWidget *>(watched);
    const QRect at = frameOf(window).isNull() ? framedPlace_ : window->geometry();
    if (window->isWindow() && !window->testAttribute(Qt::WA_Moved) && at.isValid()) {
      fitting_ = true;
      window->setGeometry(QRect(at.topLeft(), window->size()));
      fitting_ = false;
    }
  }
  if (type == QEvent::Move || type == QEvent::Resize) {
    const auto *window = static_cast<QWidget *>(watched);
    const QPoint at = window->geometry().topLeft();
    const bool framed = !drawnFrameOf(window).isNull();
    // Once the window manager has framed the window at its place, it does
    // not move it again: a move the window system tells of to any other
    // place is the user's, and stays theirs until the window is asked for
    // again. (While the window manager frames it, the window is told of
    // passing places, but it is not mapped yet.)
    if (type == QEvent::Move && event->spontaneous() && !fitting_ && framed) {
      const QRect ours = asked_.isNull() ? framedPlace_ : asked_;
      if (ours.isValid() && at != ours.topLeft()) {
        movedByUser_ = true;
        asked_ = {};
      }
    }
    // Only the window system tells where the window is (the toolkit takes a
    // place asked for as its own at once).
    if (event->spontaneous() && at == asked_.topLeft()) asked_ = {};
    // Moved by the program while shown: that place is the one asked for.
    if (type == QEvent::Move && !event->spontaneous() && window->isVisible()) asked_ = window->geometry();
    if (window->isVisible() && framed && !awaitingAskedPlace()) framedPlace_ = window->geometry();
  }
  if ((type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move) && !fitting_) {
    auto *window = static_cast<QWidget *>(watched);
    // A move is the window manager's framing of the window only when the
    // frame changed; a move by the user (dragging the window) is left alone.
    // Nor is a place told while the window has no frame, or before it was
    // seen where it was asked to go: while the window manager frames it, a
    // window is told of passing places that are none of its own.
    const QMargins frame = frameOf(window);
    const bool framed =
        type == QEvent::Move && window->isVisible() && !frame.isNull() && frame != fittedFrame_ && !movedByUser_;
    const bool resized = type == QEvent::Resize && window->isVisible();
    if (type == QEvent::Show || resized || (framed && !awaitingAskedPlace())) {
      // A window with a place of its own is shown there (unless fitting
      // sends it elsewhere).
      fitting_ = true;
      // Shown with no place of its own, it is placed here rather than left
      // to the window manager; from there on that place is its own.
      if (type == QEvent::Show) {
        movedByUser_ = false;
        if (!window->testAttribute(Qt::WA_Moved)) placeFirstTime(window);
        asked_ = window->geometry();
      }
      fittedFrame_ = frame;
      fit(window);
      fitting_ = false;
      if (type == QEvent::Show) watchFrame(window);
    }
  }
  return QObject::eventFilter(watched, event);
}
