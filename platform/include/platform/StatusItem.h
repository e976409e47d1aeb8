#pragma once
// The status-bar item: an icon in the desktop's system tray, with the dock
// menu as its context menu.
//
// The tray icon itself (TrayStatusItem) is a widget, in the platform's
// widget part; the application installs its maker at start-up
// (TrayStatusItem::installAsDefault), so that the telephony bridge, which
// sets the icon and follows its clicks, links no widgets.
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QMenu;

// Turns the activations a tray host reports into clicks and double clicks.
// Some hosts (StatusNotifierItem) report every click as a single
// activation and never a double click: two single activations within the
// double-click interval then count as one double click. A host that does
// report the double click as well (XEmbed) still yields exactly one.
class StatusItemClickFilter {
public:
  enum class Activation { Click, DoubleClick, MiddleClick, Context };
  enum class Gesture { Click, DoubleClick, MiddleClick };

  explicit StatusItemClickFilter(int doubleClickIntervalMs = 400) : interval_(doubleClickIntervalMs) {}
  void setInterval(int ms) { interval_ = ms; }
  // What one activation at time nowMs (any monotonic clock) means.
  QList<Gesture> handle(Activation activation, qint64 nowMs);

private:
  int interval_;
  qint64 lastClick_ = -1;        // a single click that may become a double click
  qint64 lastDoubleClick_ = -1;  // a double click made from two single clicks
};

class StatusItem : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~StatusItem() override = default;
  virtual void setImage(const QImage &image) = 0;  // shown at 22 × 22
  virtual QImage image() const = 0;
  // The text beside the icon; a tray shows none, so it is dropped there.
  virtual void setTitle(const QString &title) = 0;
  // Shown when the pointer rests on the icon.
  virtual void setToolTip(const QString &text) = 0;
  virtual void setMenu(QMenu *menu) = 0;           // not owned
  virtual void setVisible(bool visible) = 0;
  virtual bool isAvailable() const = 0;            // a tray is present

  // The tray icon in use; a fake in tests (setShared). Made by the installed
  // maker on first use on the GUI thread, owned by the application object;
  // nullptr without an application object or a maker (no tray to show).
  static StatusItem *shared();
  static void setShared(StatusItem *item);  // nullptr: the maker's again
  // What makes the desktop's item (its parent: the application object).
  static void setMaker(std::function<StatusItem *(QObject *parent)> maker);

signals:
  void clicked();
  void doubleClicked();
  void middleClicked();  // stands for a click on the dock icon

protected:
  // Emits the signal of each gesture the filter made of an activation.
  void emitGestures(const QList<StatusItemClickFilter::Gesture> &gestures);
};
