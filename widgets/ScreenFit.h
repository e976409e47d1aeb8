#pragma once
// Keeps a top-level window inside its screen's available area: when it is
// shown and whenever it changes size, a window larger than the area is made
// to fit (not below its minimum size) and one reaching past an edge is moved
// back in. A move by the user (dragging the window) is left alone.
#include <QObject>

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

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  explicit ScreenFit(QObject *parent) : QObject(parent) {}
  bool fitting_ = false;
};
