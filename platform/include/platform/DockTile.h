#pragma once
// The application's icon and its badge. Linux has no dock tile: the icon
// becomes the windows' icon with the badge drawn on it, and the badge also
// goes to desktop launchers that listen for the
// com.canonical.Unity.LauncherEntry signal on the session bus.
// Used on the GUI thread.
#include <QImage>
#include <QObject>
#include <QString>

class DockTile : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~DockTile() override = default;

  // The application's icon image (without the badge).
  virtual void setImage(const QImage &image) = 0;
  virtual QImage image() const = 0;
  // The badge text; "" removes the badge.
  virtual void setBadgeLabel(const QString &label) = 0;
  virtual QString badgeLabel() const = 0;

  // The tile in use; a fake in tests (setShared).
  static DockTile *shared();
  static void setShared(DockTile *tile);  // nullptr restores the desktop tile

  // The icon with the badge drawn in its upper right corner (the image itself
  // when the label is empty).
  static QImage composeBadge(const QImage &image, const QString &label);

signals:
  void changed();
};

class DesktopDockTile : public DockTile {
  Q_OBJECT
public:
  // desktopFileName names the desktop entry the launcher knows the
  // application by ("orvalle.desktop").
  explicit DesktopDockTile(QString desktopFileName, QObject *parent = nullptr);
  void setImage(const QImage &image) override;
  QImage image() const override;
  void setBadgeLabel(const QString &label) override;
  QString badgeLabel() const override;
  // The composed icon the windows show.
  QImage shownImage() const;

private:
  void apply();
  void sendLauncherEntry();

  QString desktopFileName_;
  QImage image_;
  QImage shown_;
  QString badge_;
};
