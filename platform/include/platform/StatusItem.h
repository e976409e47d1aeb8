#pragma once
// The status-bar item: an icon in the desktop's system tray, with the dock
// menu as its context menu.
#include <QImage>
#include <QObject>
#include <QString>

class QMenu;

class StatusItem : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~StatusItem() override = default;
  virtual void setImage(const QImage &image) = 0;  // shown at 22 × 22
  virtual QImage image() const = 0;
  virtual void setTitle(const QString &title) = 0; // tooltip text on Linux
  virtual void setMenu(QMenu *menu) = 0;           // not owned
  virtual void setVisible(bool visible) = 0;
  virtual bool isAvailable() const = 0;            // a tray is present

  // The tray icon in use; a fake in tests (setShared).
  static StatusItem *shared();
  static void setShared(StatusItem *item);

signals:
  void clicked();
  void doubleClicked();
  void middleClicked();  // stands for a click on the dock icon
};
