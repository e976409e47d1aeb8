#pragma once
// A window's help button at the top right of the window. A Linux window
// manager owns the title bar, so the button goes into the corner of the
// window's menu bar, or floats at the window's top right corner while the
// window has none. Without a help address (HelpURL) the button is hidden.
#include <QObject>

class QAbstractButton;
class QWidget;

namespace NSWindow_AccessoryView {
void moveButtonToTitleBar(QWidget *window, QAbstractButton *button);
// The height of the frame above the window's contents (0 before the window
// is shown or without a frame).
double heightOfTitleBar(const QWidget *window);
// Puts view at the right of the window's top edge.
void UseTAVC(QWidget *window, QWidget *view);
// The view placed with UseTAVC, or nullptr.
QWidget *titleBarAccessory(const QWidget *window);
}  // namespace NSWindow_AccessoryView
