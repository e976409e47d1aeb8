#pragma once
// Keeps a top-level window, frame included, inside its screen's available
// area (what the window manager leaves beside its panels): when it is shown,
// whenever it changes size and when the window manager frames it, a window
// larger than the area is made to fit (not below its minimum size) and one
// reaching past an edge is moved back in. A move by the user (dragging the
// window) is left alone until the window is asked for again. A window shown
// for the first time without a place of its own opens centred on the area
// of the screen with the pointer (so that its title bar is never hidden
// under a panel the area does not leave out), a title bar's height aside
// from another of ours of the same size; closed, it opens again where it
// was last seen.
#include <QMargins>
#include <QObject>
#include <QRect>

class QTimer;
class QWidget;

class ScreenFit : public QObject {
  Q_OBJECT
public:
  // The filter is owned by the window.
  static void install(QWidget *window);
  // For a window whose owner places it within the screen itself.
  static void uninstall(QWidget *window);
  // Fits the window now.
  static void fit(QWidget *window);
  // A window asked for while it is shown: one the user left (partly) off
  // the area is brought to the nearest place inside it, as it would be on
  // opening again. Nothing for a window that places itself.
  static void bringInside(QWidget *window);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  explicit ScreenFit(QObject *parent) : QObject(parent) {}
  void watchFrame(QWidget *window);
  static void placeFirstTime(QWidget *window);
  bool awaitingAskedPlace() const;
  bool fitting_ = false;
  bool refreshing_ = false;  // while the widget is told its frame again
  QTimer *settle_ = nullptr;
  int settleTicks_ = 0;
  int framedTicks_ = 0;
  QMargins fittedFrame_;  // the window's frame when it was last fitted
  QRect framedPlace_;     // the window's own geometry when it was last seen framed
  QRect asked_;           // where the window was last sent, until it is seen there
  bool movedByUser_ = false;  // since it was last shown or asked for
};
