/*
 * Looks up the splash image by the bundle's icon name, and the animated flag set during that
 * search decides whether the label gets a movie or a still pixmap.
 */
#include "app/ProductImage.h"

#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPixmap>

#include "app/QVAppDelegate.h"
#include "platform/BundleInfo.h"

ProductImage ProductImage::Find() {
  ProductImage out;
  const QString icon = BundleInfo::value(QStringLiteral("CFBundleIconFile"));
  if (icon.isEmpty()) return out;
  for (const char *type : {"gif", "png", "jpg"}) {
    const QString name = QStringLiteral("%1Splash.%2").arg(icon, QLatin1String(type));
    const QImage image = QVAppDelegate::GetImageFromMainBundle(name);
    if (image.isNull()) continue;
    out.image = image;
    out.path = BundleInfo::pathForResource(icon + QStringLiteral("Splash"), QLatin1String(type));
    if (qstrcmp(type, "gif") == 0) {
      QImageReader reader(out.path);
      // Exactly one frame makes a gif still; a count of 0 or -1, where the reader cannot tell,
      // keeps it animated.
      out.animated = reader.supportsAnimation() && reader.imageCount() != 1;
    }
    break;
  }
  return out;
}

QMovie *ProductImage::ShowIn(QLabel *view, QObject *owner) const {
  if (!animated) {
    view->setPixmap(QPixmap::fromImage(image));
    return nullptr;
  }
  // The label does not take ownership of the movie, so a null owner leaves deletion to the caller.
  auto *movie = new QMovie(path, QByteArray(), owner);
  view->setMovie(movie);
  movie->start();
  return movie;
}
