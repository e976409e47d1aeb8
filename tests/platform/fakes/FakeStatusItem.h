#pragma once
// Test double of StatusItem: records what is set and lets a test play the tray host's part.
#include <QImage>
#include <QString>

#include "platform/StatusItem.h"

class FakeStatusItem : public StatusItem {
  Q_OBJECT
public:
  using StatusItem::StatusItem;
  void setImage(const QImage &image) override;
  QImage image() const override { return image_; }
  void setTitle(const QString &title) override { title_ = title; }
  void setToolTip(const QString &text) override { toolTip_ = text; }
  QString toolTip() const { return toolTip_; }
  void setMenu(QMenu *menu) override { menu_ = menu; }
  void setVisible(bool visible) override { visible_ = visible; }
  bool isAvailable() const override { return true; }

  QString title() const { return title_; }
  QMenu *menu() const { return menu_; }
  bool visible() const { return visible_; }
  int imageChanges() const { return imageChanges_; }
  // Delivers an activation as the tray host would, at time nowMs.
  void activate(StatusItemClickFilter::Activation activation, qint64 nowMs);

private:
  QImage image_;
  QString title_;
  QString toolTip_;
  QMenu *menu_ = nullptr;
  bool visible_ = false;
  int imageChanges_ = 0;
  StatusItemClickFilter filter_;
};
