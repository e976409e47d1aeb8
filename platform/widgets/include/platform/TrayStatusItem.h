#pragma once
// The tray icon of the desktop (QSystemTrayIcon).
#include <QImage>

#include "platform/StatusItem.h"

class QSystemTrayIcon;

// GUI thread only.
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

  // Makes this the item StatusItem::shared() creates (start-up).
  static void installAsDefault();

private:
  void activated(int reason);
  QSystemTrayIcon *tray_;
  QImage image_;
  StatusItemClickFilter filter_;
};
