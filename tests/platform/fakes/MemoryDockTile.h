#pragma once
// Test double of DockTile: keeps what it is given and counts the icon's changes.
#include <QImage>
#include <QString>

#include "platform/DockTile.h"

class MemoryDockTile : public DockTile {
  Q_OBJECT
public:
  using DockTile::DockTile;
  void setImage(const QImage &image) override {
    image_ = image;
    ++imageChanges;
    emit changed();
  }
  QImage image() const override { return image_; }
  void setBadgeLabel(const QString &label) override {
    badge_ = label;
    emit changed();
  }
  QString badgeLabel() const override { return badge_; }
  int imageChanges = 0;

private:
  QImage image_;
  QString badge_;
};
