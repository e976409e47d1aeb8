#pragma once
// The status-bar item: an icon in the desktop's system tray, with the dock
// menu as its context menu.
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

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

  // The tray icon in use; a fake in tests (setShared). Created on first use
  // on the GUI thread; not owned by the caller.
  static StatusItem *shared();
  static void setShared(StatusItem *item);

signals:
  void clicked();
  void doubleClicked();
  void middleClicked();  // stands for a click on the dock icon

protected:
  // Emits the signal of each gesture the filter made of an activation.
  void emitGestures(const QList<StatusItemClickFilter::Gesture> &gestures);
};

// The tray icon of the desktop (QSystemTrayIcon). GUI thread only.
class TrayStatusItem : public StatusItem {
  Q_OBJECT
public:
  explicit TrayStatusItem(QObject *parent = nullptr);
  ~TrayStatusItem() override;
  void setImage(const QImage &image) override;
  QImage image() const override { return image_; }
  void setTitle(const QString &title) override;
  void setToolTip(const QString &text) override;
  void setMenu(QMenu *menu) override;
  void setVisible(bool visible) override;
  bool isAvailable() const override;

private:
  void activated(int reason);
  QSystemTrayIcon *tray_;
  QImage image_;
  StatusItemClickFilter filter_;
};
