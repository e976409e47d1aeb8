#include "presence/PresenceImages.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPixmap>

#include "ZEZeda/GeneralHelpers.h"

#if __has_include("widgets/ImageGenerator.h") && !defined(PRESENCE_STANDALONE_IMAGES)
#include "widgets/ImageGenerator.h"
#define PRESENCE_HAVE_IMAGE_GENERATOR 1
#else
#define PRESENCE_HAVE_IMAGE_GENERATOR 0
#endif

namespace {

[[maybe_unused]] QImage toImage(const QImage &image) { return image; }
[[maybe_unused]] QImage toImage(const QPixmap &pixmap) { return pixmap.toImage(); }

#if !PRESENCE_HAVE_IMAGE_GENERATOR
// Stand-in while the application's generator is not built in: the icon
// bundle's images and plain state circles.
QMutex cacheMutex;
QHash<QString, QImage> cache;

QImage loadNamed(const QString &name) {
  if (name.isEmpty()) return {};
  const QString key = name.toLower();
  {
    QMutexLocker lock(&cacheMutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
  }
  QStringList candidates;
  if (name.contains(QLatin1Char('.'))) candidates << name;
  else candidates << name + QStringLiteral(".png") << name + QStringLiteral(".gif");
  for (const QString &file : candidates) {
    QImage image(QStringLiteral(":/com.QV.Icons/") + file);
    if (image.isNull()) image = QImage(QStringLiteral(":/images/") + file);
    if (!image.isNull()) {
      QMutexLocker lock(&cacheMutex);
      cache.insert(key, image);
      return image;
    }
  }
  return {};
}

QColor colourForDeviceState(int state) {
  switch (state) {
    case 5: case 6: return QColor(0x3c, 0xb3, 0x4a);
    case 1: case 2: case 3: case 14: return QColor(0xd9, 0x38, 0x2c);
    case 4: return QColor(0xf0, 0xb4, 0x1c);
    default: return QColor(0x9a, 0x9a, 0x9a);
  }
}

QImage stateCircle(const QString &key, const QColor &colour, bool forward, bool dnd) {
  {
    QMutexLocker lock(&cacheMutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
  }
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour.darker(130), 3));
  p.setBrush(colour);
  p.drawEllipse(QRectF(6, 6, 52, 52));
  if (forward || dnd) {
    const QImage mark = loadNamed(forward ? QStringLiteral("ForwardAll16") : QStringLiteral("dnd32"));
    if (!mark.isNull()) p.drawImage(QRectF(34, 34, 30, 30), mark);
  }
  p.end();
  QMutexLocker lock(&cacheMutex);
  cache.insert(key, image);
  return image;
}

bool forwards(const QString &state) { return !state.isEmpty() && state.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0; }
#endif

}  // namespace

namespace PresenceImages {

QImage ImageFromFileName(const QString &name) {
#if PRESENCE_HAVE_IMAGE_GENERATOR
  return toImage(ImageGenerator::ImageFromFileName(name));
#else
  return loadNamed(name);
#endif
}

QImage ImageForDevice(const DevicePtr &device) {
  if (!device) return {};
#if PRESENCE_HAVE_IMAGE_GENERATOR
  return toImage(ImageGenerator::Shared()->ImageForDevice(device));
#else
  const bool fwd = forwards(device->ForwardState());
  const bool dnd = !fwd && device->DNDState();
  const QString key = QStringLiteral("presence-device-%1-%2").arg(device->State()).arg(fwd ? 1 : dnd ? 2 : 0);
  return stateCircle(key, colourForDeviceState(device->State()), fwd, dnd);
#endif
}

QImage ImageForUser(const UserPtr &user) {
  if (!user) return {};
#if PRESENCE_HAVE_IMAGE_GENERATOR
  return toImage(ImageGenerator::Shared()->ImageForUser(user));
#else
  const QString key = QStringLiteral("presence-user-%1").arg(user->State());
  return stateCircle(key, colourForDeviceState(user->State()), false, false);
#endif
}

QImage ImageForOffline(bool device) {
  if (device) {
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
  return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace PresenceImages
