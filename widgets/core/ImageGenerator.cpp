/*
 * Loads pictures by name from the bundles or over HTTP, and composes status images for devices and
 * users from them. A request turns the state into a key and looks it up; on a miss the image is
 * drawn from named parts and stored under that key. Named and composed images share cache_, where
 * the first one stored stays; fetched pictures go into photos_ under their address. One mutex
 * guards both stores but is not held while loading or drawing, so two threads may make the same
 * image at once.
 */
#include "widgets/core/ImageGenerator.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QThread>
#include <QMutex>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <mutex>

#include "QVClientFramework/Availabilities.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "widgets/core/QVAppServices.h"

namespace {
constexpr int kUrlTimeoutMs = 15000;
// Limits the encoded bytes; the pixel count is checked separately, since a small file can describe
// a huge picture.
constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
// Decoding memory in MiB: the largest picture accepted, in 32-bit pixels, and some room.
constexpr int kDecodeAllocationMiB = int(ImageGenerator::kMaxNetworkPixels * 4 / (1024 * 1024)) + 32;

// Pictures whose refusal the terminal was told, so that a list that asks
// again at every redraw (refusals are not cached) says it once; past this
// many, no more are told there (the log page still has each).
constexpr qsizetype kMaxToldRefusals = 256;

void tellTerminalOnce(const QString &key, const QString &line) {
  static QMutex mutex;
  static QSet<QString> told;
  {
    QMutexLocker lock(&mutex);
    // At the limit new keys are not stored either, which bounds the set. The lock ends before the
    // write, so a slow terminal does not block other callers here.
    if (told.size() >= kMaxToldRefusals || told.contains(key)) return;
    told.insert(key);
  }
  const QByteArray bytes = "images: " + line.toUtf8() + '\n';
  std::fputs(bytes.constData(), stderr);
  std::fflush(stderr);
}

// False without a session or a device list; CorrectedState() then turns ringing, alerting and held
// into offline.
bool devicePhase() {
  const std::shared_ptr<Session> session = Session::SharedSession();
  return session && session->Devices() && session->Devices()->GetPhase();
}
}  // namespace

ImageGenerator *ImageGenerator::Shared() {
  static std::once_flag once;
  static ImageGenerator *instance = nullptr;
  std::call_once(once, [] { instance = new ImageGenerator(); });
  return instance;
}

// Keys are compared in lower case. The image is copied out while the lock is held, because
// object() only lends a pointer into the store.
QImage ImageGenerator::CacheRequest(const QString &key) const {
  QMutexLocker lock(&mutex_);
  const QString k = key.toLower();
  if (const QImage *photo = photos_.object(k)) return *photo;
  return cache_.value(k);
}

namespace {
// Two addresses that differ only in login or fragment share one entry; a different query makes a
// different one. Unlike the keys of cache_, the result keeps its case.
QString photoKey(const QUrl &url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}
}  // namespace

QImage ImageGenerator::CachedFromUrl(const QUrl &url) const {
  if (!url.isValid()) return {};
  QMutexLocker lock(&mutex_);
  const QImage *photo = photos_.object(photoKey(url));
  return photo ? *photo : QImage();
}

// Null images are not stored, so a failed load is tried again at the next request.
void ImageGenerator::CacheSet(const QImage &image, const QString &key) {
  if (image.isNull() || key.isEmpty()) return;
  QMutexLocker lock(&mutex_);
  const QString k = key.toLower();
  if (!cache_.contains(k)) cache_.insert(k, image);
}

void ImageGenerator::clearCacheForTesting() {
  QMutexLocker lock(&mutex_);
  cache_.clear();
  photos_.clear();
}

QImage ImageGenerator::GetImageFromMainBundle(const QString &name) {
  return QVAppServices::GetImageFromMainBundle(name);
}

// A name without a dot is tried as .png, then as .gif, each through one recursive call; the key
// therefore includes the extension. The image bundle is asked before the main bundle.
QImage ImageGenerator::ImageFromFileName(const QString &name) {
  if (name.isEmpty()) return {};
  if (!name.contains(QLatin1Char('.'))) {
    for (const char *type : {"png", "gif"}) {
      const QImage image = ImageFromFileName(name + QLatin1Char('.') + QLatin1String(type));
      if (!image.isNull()) return image;
    }
    return {};
  }
  ImageGenerator *gen = Shared();
  QImage image = gen->CacheRequest(name);
  if (!image.isNull()) return image;
  image = QVAppServices::GetImageFromImageBundle(name);
  if (image.isNull()) image = QVAppServices::GetImageFromMainBundle(name);
  if (image.isNull()) return {};
  gen->CacheSet(image, name);
  // The first image stored wins, also when another caller was faster.
  return gen->CacheRequest(name);
}

// Looks in order at the pictures fetched from this address, the images cached under the text after
// the last slash, the image bundle, and last the network. An address ending in a slash gives a
// null image. The caller is blocked during a download, for about 15 seconds at worst before
// decoding.
QImage ImageGenerator::ImageFromUrl(const QUrl &url) {
  const QString text = url.toString(QUrl::FullyEncoded);
  if (text.isEmpty()) return {};
  const int slash = text.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return {};
  const QString key = text.mid(slash + 1);
  if (key.isEmpty()) return {};
  ImageGenerator *gen = Shared();
  QImage image = gen->CachedFromUrl(url);
  if (!image.isNull()) return image;
  image = gen->CacheRequest(key);
  if (!image.isNull()) return image;
  image = QVAppServices::GetImageFromImageBundle(key);
  if (!image.isNull()) {
    gen->CacheSet(image, key);
    return gen->CacheRequest(key);
  }
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return {};

  // Loaded on a thread of its own with a time-out, so that the caller's
  // event loop is never re-entered.
  QByteArray data;
  // The lambda writes to the caller's data by reference; wait() below keeps that variable alive
  // and makes the result complete before it is read.
  QThread *worker = QThread::create([&data, url] {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // A file server may move a picture on its own host, never send the
    // request elsewhere (into the local network).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(kUrlTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    // Under this policy a redirect proceeds only after redirectAllowed(). Scheme, host and port
    // must all match; a missing port counts as 443 for https and 80 otherwise, so writing out the
    // default port makes no difference.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, url](const QUrl &target) {
      const QUrl to = url.resolved(target);
      if (to.scheme() == url.scheme() && to.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
          to.port(url.scheme() == QLatin1String("https") ? 443 : 80) == url.port(url.scheme() == QLatin1String("https") ? 443 : 80)) {
        emit reply->redirectAllowed();
        return;
      }
      BackgroundHandler::SharedHandler()->AddItemToLog(
          QStringLiteral("Images"), QStringLiteral("Picture %1 not loaded: it redirects to another server (%2)")
                                        .arg(url.toString(QUrl::RemoveUserInfo), to.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
      // Aborting finishes the reply with an error, so data stays empty.
      reply->abort();
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [reply](qint64 received, qint64) {
      if (received > kMaxImageBytes) reply->abort();
    });
    // The transfer time-out restarts while bytes arrive; this timer bounds the whole wait, so a
    // server that trickles data cannot prolong it.
    QTimer::singleShot(kUrlTimeoutMs, &loop, &QEventLoop::quit);
    // If the reply had already finished, its signal would be past and the loop would run until the
    // timer.
    if (!reply->isFinished()) loop.exec();
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError) data = reply->readAll();
    reply->abort();
    delete reply;
  });
  worker->start();
  worker->wait();
  delete worker;
  // Failed, oversized and timed-out downloads end here; only data that arrived but gave no picture
  // is reported below.
  if (data.isEmpty()) return {};
  QString refusal;
  image = ImageFromNetworkData(data, kMaxPhotoSide, &refusal);
  if (image.isNull()) {
    // Told from whatever thread asked: on the log page, and once in the
    // terminal, where a refused picture is otherwise never seen.
    const QString line =
        QStringLiteral("Picture %1 dropped: %2").arg(GeneralHelpers::PrintableForLog(key.left(256)), refusal);
    BackgroundHandler::SharedHandler()->AddItemToLog(QStringLiteral("Images"), line);
    tellTerminalOnce(key.toLower(), line);
    return {};
  }
  {
    // Stored by address, not by file name, so that pictures of the same name on two servers stay
    // apart.
    QMutexLocker lock(&gen->mutex_);
    gen->photos_.insert(photoKey(url), new QImage(image));
  }
  return image;
}

QImage ImageGenerator::ImageFromNetworkData(const QByteArray &data, int maxSide, QString *refusal) {
  auto refuse = [refusal](const QString &why) {
    if (refusal) *refusal = why;
    return QImage();
  };
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("cannot be read"));
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kDecodeAllocationMiB);
  // The size comes from the header, so an oversized picture is refused before its pixels are
  // decoded.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return refuse(QStringLiteral("not a picture of a known size"));
  // Multiplied in 64 bits: 65536 x 65536 would overflow an int.
  if (qint64(size.width()) * size.height() > kMaxNetworkPixels)
    return refuse(QStringLiteral("%1 x %2 pixels, more than %3").arg(size.width()).arg(size.height()).arg(kMaxNetworkPixels));
  // With maxSide 400, 4000 x 1000 becomes 400 x 100. A very thin picture would round to a side of
  // 0, hence the minimum of 1. The value is used only for shrinking; smaller pictures keep their
  // size.
  const QSize fitted = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  const bool shrink = size.width() > maxSide || size.height() > maxSide;
  // Decoders that can (JPEG) decode straight to the small size.
  if (shrink && reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(fitted);
  QImage image = reader.read();
  if (image.isNull()) return refuse(reader.errorString());
  // Catches the formats whose decoder could not scale while reading.
  if (image.width() > maxSide || image.height() > maxSide)
    image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

int ImageGenerator::CorrectedState(int state) { return CorrectedState(state, devicePhase()); }

// Without the phase these three states count as offline; other states pass unchanged.
int ImageGenerator::CorrectedState(int state, bool phase) {
  if (!phase && (state == DeviceStateRinging || state == DeviceStateAlerting || state == DeviceStateHeld))
    return DeviceStateOffline;
  return state;
}

// A missing field, an empty text and "off" in any case mean no forwarding.
bool ImageGenerator::IsForwarding(const DevicePtr &device) {
  if (!device || !device->has(QStringLiteral("ForwardState"))) return false;
  const QString forward = device->ForwardState();
  return !forward.isEmpty() && forward.toLower() != QLatin1String("off");
}

QString ImageGenerator::DeviceStateImageName(int state) {
  switch (state) {
  case 5:
  case 6:
    return QStringLiteral("CircleGreen128");
  case 1:
  case 2:
  case 3:
  case 14:
    return QStringLiteral("CircleRed128");
  case 4:
    return QStringLiteral("CircleYellow128");
  case 8:
  case 10:
    return QStringLiteral("circlebullet");
  default:
    return QStringLiteral("CircleGrey128");
  }
}

// Differs from the device table in states 2, 8 and 10, which have pictures there but are grey
// here.
QString ImageGenerator::UserStateImageName(int state) {
  switch (state) {
  case 5:
  case 6:
    return QStringLiteral("UserGreen");
  case 1:
  case 3:
  case 14:
    return QStringLiteral("UserRed");
  case 4:
    return QStringLiteral("UserYellow");
  default:
    return QStringLiteral("UserGrey");
  }
}

// Stretches to exactly the given size without keeping the proportions.
QImage ImageGenerator::sized(const QImage &image, int width, int height) {
  if (image.isNull()) return {};
  if (image.width() == width && image.height() == height) return image;
  return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// On a canvas 128 high, an overlay 44 high at y = 10 starts at row 128 - 10 - 44 = 74 from the
// top.
void ImageGenerator::drawAt(QImage &canvas, const QImage &overlay, double x, double y) {
  if (overlay.isNull()) return;
  QPainter p(&canvas);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The layout measures from the lower-left corner; Qt draws from the top-left.
  p.drawImage(QPointF(x, canvas.height() - y - overlay.height()), overlay);
}

QImage ImageGenerator::MainImageForDeviceState(int state) const {
  return ImageFromFileName(DeviceStateImageName(state));
}

QImage ImageGenerator::GetMainImageForUserState(int state) const {
  return sized(ImageFromFileName(UserStateImageName(state)), 24, 24);
}

QImage ImageGenerator::GetMiniImageForUserState(int userState) const {
  QString name;
  if (userState == 2)
    name = QStringLiteral("AvailabilityBusy16");
  else if (userState == 1)
    name = QStringLiteral("AvailabilityAway16");
  else
    return {};
  return sized(ImageFromFileName(name), 20, 20);
}

// Goes from number to name to the name's "Image" entry; a gap at any step means no mark.
QImage ImageGenerator::GetMiniImageForAvailabilityState(int availability) const {
  if (availability == 0) return {};
  const QString name = Availabilities::NameForState(availability);
  if (name.isEmpty()) return {};
  const QString imageName = Availabilities::GetAvailabilities().value(name).value(QStringLiteral("Image")).toString();
  if (imageName.isEmpty()) return {};
  return sized(ImageFromFileName(imageName), 25, 25);
}

// Forwarding hides do-not-disturb; identifierForDevice() uses the same precedence, so key and
// picture agree.
QImage ImageGenerator::GetMiniForwardOrDNDImage(const DevicePtr &device) const {
  if (!device) return {};
  QString name;
  if (IsForwarding(device))
    name = QStringLiteral("ForwardAll16");
  else if (device->DNDState())
    name = QStringLiteral("dnd32");
  else
    return {};
  return sized(ImageFromFileName(name), 15, 15);
}

QImage ImageGenerator::GetDirectionImage(const QString &direction) const {
  if (direction.isEmpty()) return {};
  const QString d = direction.toUpper();
  if (d == QLatin1String("I")) return ImageFromFileName(QStringLiteral("DirectionIn"));
  if (d == QLatin1String("O")) return ImageFromFileName(QStringLiteral("DirectionOut"));
  return {};
}

namespace {
// The fields a device's image depends on.
constexpr quint32 imageSlots() {
  quint32 m = 0;
  // Must cover each field identifierForDevice() reads; bit positions also require the field
  // numbers to stay below 32.
  for (int f : {Device::fState, Device::fUserState, Device::fUserStateStr, Device::fForwardState, Device::fDNDState,
                Device::fDirectionState, Device::fAvailability, Device::fAvailabilityStr})
    m |= 1u << f;
  return m;
}
}  // namespace

// Whatever changes the drawn image must be part of this key, or a stale image would be served. The
// DEVICE and USER prefixes keep the two kinds apart in the shared cache.
QString ImageGenerator::identifierForDevice(const DeviceFields &f) const {
  QString key = QStringLiteral("DEVICE");
  key += StringFromDeviceState(CorrectedState(f.State));
  if (f.UserState == 1 || f.UserState == 2) key += f.UserStateStr;
  // ForwardState reads "OFF" when none is set.
  if (!f.ForwardState.isEmpty() && f.ForwardState.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0)
    key += QStringLiteral("FORWARD");
  else if (f.DNDState)
    key += QStringLiteral("DND");
  key += f.DirectionState;
  if (f.Availability != 0) key += QStringLiteral("AVAILABILITY") + f.AvailabilityStr;
  return key;
}

QString ImageGenerator::GetIdentifierForDeviceImage(const DevicePtr &device) const {
  return identifierForDevice(device ? device->Fields(imageSlots(), nullptr) : DeviceFields());
}

// The user must not be null; ImageForUser() passes a fresh one in that case.
QString ImageGenerator::GetIdentifierForUserImage(const UserPtr &user) const {
  QString key = QStringLiteral("USER");
  key += StringFromDeviceState(CorrectedState(user->State()));
  key += user->UserStateStr();
  key += user->DirectionState().toUpper();
  return key;
}

QImage ImageGenerator::ConstructImageForDock(const DevicePtr &device) const {
  const QImage circle = MainImageForDeviceState(CorrectedState(device->State()));
  if (circle.isNull()) return {};
  QImage canvas(circle.size(), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  drawAt(canvas, circle, 0, 0);

  const QImage mark = GetMiniForwardOrDNDImage(device);
  const QImage availability = GetMiniImageForAvailabilityState(device->Availability());
  const QImage direction = GetDirectionImage(device->DirectionState());
  if (!mark.isNull()) drawAt(canvas, sized(mark, 44, 44), 10, 10);
  // On a 128 x 128 circle this fills the upper right quarter.
  if (!availability.isNull())
    drawAt(canvas, sized(availability, 64, 64), canvas.width() / 2.0, canvas.height() / 2.0);
  if (!direction.isNull()) {
    const QImage d = sized(direction, 64, 64);
    // For a canvas 128 high: without a mark the arrow is centred at the left edge (y = 64 - 32 =
    // 32); with one it starts at y = 64 - 10 = 54, just above the mark, which spans 10 to 54.
    const int offset = mark.isNull() ? d.height() / 2 : 10;
    drawAt(canvas, d, 0, canvas.height() / 2.0 - offset);
  }
  return canvas;
}

QImage ImageGenerator::ConstructImageForUser(const UserPtr &user) const {
  const QImage figure = GetMainImageForUserState(CorrectedState(user->State()));
  if (figure.isNull()) return {};
  // The figure covers columns 7 to 30, leaving room for the arrow at the left and the mark at the
  // right.
  QImage canvas(35, 24, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  drawAt(canvas, figure, 7, 0);
  const QImage direction = GetDirectionImage(user->DirectionState());
  const QImage mark = GetMiniImageForUserState(user->UserState());
  if (!direction.isNull()) drawAt(canvas, direction, 0, 3);
  if (!mark.isNull()) drawAt(canvas, sized(mark, 14, 14), 19, 12);
  return canvas;
}

QImage ImageGenerator::ImageForDevice(const DevicePtr &device) {
  // Most requests find their image: the fields it depends on are read under
  // the device's lock, without copying the device.
  if (device) {
    const QImage known = CacheRequest(identifierForDevice(device->Fields(imageSlots(), nullptr)));
    if (!known.isNull()) return known;
  }
  // The image is made from one copy, so that it and its key agree.
  const DevicePtr copy = device ? device->copy() : Device::New();
  const QString key = GetIdentifierForDeviceImage(copy);
  QImage image = CacheRequest(key);
  if (!image.isNull()) return image;
  image = ConstructImageForDock(copy);
  CacheSet(image, key);
  // Another thread may have stored its image first; that one is returned so that callers share it.
  // The local image is the fallback when nothing is cached.
  const QImage cached = CacheRequest(key);
  return cached.isNull() ? image : cached;
}

// Works like ImageForDevice() but without the early lookup, so the user is copied on each call.
QImage ImageGenerator::ImageForUser(const UserPtr &user) {
  const UserPtr copy = user ? user->copy() : User::New();
  const QString key = GetIdentifierForUserImage(copy);
  QImage image = CacheRequest(key);
  if (!image.isNull()) return image;
  image = ConstructImageForUser(copy);
  CacheSet(image, key);
  const QImage cached = CacheRequest(key);
  return cached.isNull() ? image : cached;
}
