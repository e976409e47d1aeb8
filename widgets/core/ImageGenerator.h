#pragma once
// Loads every image the application shows, by resource name or by URL, keeps
// each loaded image for the rest of the run, and composes the state images
// of devices and users. Safe from any thread: images are QImage (implicitly
// shared; a caller that changes one works on its own copy).
#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QUrl>

#include "ZEZeda/Model.h"

class ImageGenerator {
public:
  static ImageGenerator *Shared();

  // A name without extension tries "<name>.png", then "<name>.gif". A name
  // with one is served from the cache, else the icon bundle, else the main
  // resources. Failures are not cached.
  static QImage ImageFromFileName(const QString &name);
  // The picture loaded before from this very address, else the icon
  // bundle's image named by the text after the URL's last "/", else the
  // image loaded from the URL (http
  // and https only; blocks the caller up to a time-out: never call it on the
  // GUI thread). Decoded as ImageFromNetworkData does, with kMaxPhotoSide:
  // a picture beyond the bound is dropped with a log line. A redirect is
  // followed only on the URL's own host and port. The loaded pictures are
  // kept in a cache of their own, of the kMaxCachedPhotos used last, under
  // their whole address: the same file name on another server or port is
  // another picture.
  static QImage ImageFromUrl(const QUrl &url);
  // The picture ImageFromUrl keeps for this address, or a null image.
  QImage CachedFromUrl(const QUrl &url) const;
  static constexpr int kMaxCachedPhotos = 128;
  // Pictures from outside: one of more than kMaxNetworkPixels is refused
  // before it is decoded (a null image and the reason); others come back at
  // most maxSide pixels on their longer side.
  static constexpr qint64 kMaxNetworkPixels = 25'000'000;
  static constexpr int kMaxPhotoSide = 256;
  static QImage ImageFromNetworkData(const QByteArray &data, int maxSide, QString *refusal = nullptr);
  // A copy of the main resources' image (name with extension).
  static QImage GetImageFromMainBundle(const QString &name);

  // Composed state images, cached by their key.
  QImage ImageForDevice(const DevicePtr &device);
  QImage ImageForUser(const UserPtr &user);

  // The cache, keyed lower-cased; the first image stored for a key stays.
  QImage CacheRequest(const QString &key) const;
  void CacheSet(const QImage &image, const QString &key);

  // Composing steps.
  QImage MainImageForDeviceState(int state) const;
  QImage GetMainImageForUserState(int state) const;
  QImage GetMiniImageForUserState(int userState) const;
  QImage GetMiniImageForAvailabilityState(int availability) const;
  QImage GetMiniForwardOrDNDImage(const DevicePtr &device) const;
  QImage GetDirectionImage(const QString &direction) const;
  QString GetIdentifierForDeviceImage(const DevicePtr &device) const;
  QString GetIdentifierForUserImage(const UserPtr &user) const;
  QImage ConstructImageForDock(const DevicePtr &device) const;
  QImage ConstructImageForUser(const UserPtr &user) const;

  // Resource names of the state images.
  static QString DeviceStateImageName(int state);
  static QString UserStateImageName(int state);
  // Forwarding counts as on for a present forward state that is neither
  // empty nor "off" in any letter case.
  static bool IsForwarding(const DevicePtr &device);
  // The state to show (ringing, alerting and held count as offline until the
  // device list is complete).
  static int CorrectedState(int state);
  // The state shown for a device: until the session has loaded its lists a
  // ringing, alerting or held state is shown offline (it may be stale).
  static int CorrectedState(int state, bool phase);

  // Tests: forget every cached image.
  void clearCacheForTesting();

private:
  // The identifier of a device's image from its fields.
  QString identifierForDevice(const DeviceFields &fields) const;

  ImageGenerator() = default;
  // Draws overlay onto canvas at (x, y) from the canvas' lower-left corner.
  static void drawAt(QImage &canvas, const QImage &overlay, double x, double y);
  static QImage sized(const QImage &image, int width, int height);

  mutable QMutex mutex_;
  QHash<QString, QImage> cache_;
  mutable QCache<QString, QImage> photos_{kMaxCachedPhotos};  // keyed lower-cased
};
