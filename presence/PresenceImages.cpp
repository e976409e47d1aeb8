/*
 * Turns devices, users and file names into QImage values by asking the shared image generator,
 * with a null device or user giving a null image. An unknown state is drawn through the same path,
 * using a placeholder entity set to offline.
 */
#include "presence/PresenceImages.h"

#include <QPixmap>

#include "widgets/core/ImageGenerator.h"

namespace {

// The generator hands out QImage or QPixmap depending on the call.
[[maybe_unused]] QImage toImage(const QImage &image) { return image; }
[[maybe_unused]] QImage toImage(const QPixmap &pixmap) { return pixmap.toImage(); }

}  // namespace

namespace PresenceImages {

QImage ImageFromFileName(const QString &name) {
  return toImage(ImageGenerator::ImageFromFileName(name));
}

QImage ImageForDevice(const DevicePtr &device) {
  if (!device) return {};
  return toImage(ImageGenerator::Shared()->ImageForDevice(device));
}

QImage ImageForUser(const UserPtr &user) {
  if (!user) return {};
  return toImage(ImageGenerator::Shared()->ImageForUser(user));
}

QImage ImageForOffline(bool device) {
  if (device) {
    // Built on the first call and kept, so each later call passes the generator the same entity.
    static const DevicePtr offline = [] {
      DevicePtr d = Device::New();
      d->setState(DeviceStateOffline);
      return d;
    }();
    return ImageForDevice(offline);
  }
  static const UserPtr offline = [] {
    UserPtr u = User::New();
    u->setState(DeviceStateOffline);
    return u;
  }();
  return ImageForUser(offline);
}

QImage Scaled(const QImage &image, int size) {
  if (image.isNull()) {
    QImage blank(size, size, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
  }
  // The aspect ratio is kept, so a 64 x 32 image at size 32 comes back as 32 x 16.
  return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace PresenceImages
