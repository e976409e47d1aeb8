/*
 * Shows the application's icon with an optional badge and tells the desktop's launcher about the
 * badge. Setting an image or a label composes the two anew, makes the result the window icon and
 * emits changed; a new label is also sent over the session bus. The plain image and the composed
 * one are kept apart, so a badge is never drawn over an earlier one.
 */
#include "platform/DockTile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

namespace {
// Clears itself when the tile is destroyed, after which shared() goes back to the desktop tile.
QPointer<DockTile> g_override;

const QString kLauncherPath = QStringLiteral("/org/orvalle/Orvalle/LauncherEntry");
const QString kLauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
}  // namespace

DockTile *DockTile::shared() {
  if (g_override) return g_override.data();
  static DesktopDockTile *tile = new DesktopDockTile(QStringLiteral("orvalle.desktop"));
  return tile;
}

void DockTile::setShared(DockTile *tile) { g_override = tile; }

// Draws the label as a red pill in the top right corner, sized by the image's height. At 64 pixels
// the font is 64 * 22 / 100 = 14 pixels high and the pill 64 / 20 = 3 pixels higher than a line of
// text. An empty label or a null image gives the image back as it came.
QImage DockTile::composeBadge(const QImage &image, const QString &label) {
  if (label.isEmpty() || image.isNull()) return image;
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  const int side = out.height();
  QFont font = QGuiApplication::font();
  font.setBold(true);
  font.setPixelSize(qMax(6, side * 22 / 100));
  const QFontMetrics fm(font);
  const int textWidth = fm.horizontalAdvance(label);
  const int h = fm.height() + side / 20;
  // At least as wide as high, so a single digit sits in a circle, and at most as wide as the
  // image; a label too long for that is elided.
  const int w = qMin(out.width(), qMax(h, textWidth + h / 2));
  const QRectF badge(out.width() - w, 0, w, h);
  QPainterPath path;
  path.addRoundedRect(badge, h / 2.0, h / 2.0);
  p.fillPath(path, QColor(215, 30, 35));
  p.setPen(QPen(Qt::white, qMax(1.0, side / 64.0)));
  p.drawPath(path);
  p.setFont(font);
  p.drawText(badge, Qt::AlignCenter, fm.elidedText(label, Qt::ElideRight, w - h / 4));
  p.end();
  return out;
}

DesktopDockTile::DesktopDockTile(QString desktopFileName, QObject *parent)
    : DockTile(parent), desktopFileName_(std::move(desktopFileName)) {}

void DesktopDockTile::setImage(const QImage &image) {
  image_ = image;
  apply();
}

QImage DesktopDockTile::image() const { return image_; }

void DesktopDockTile::setBadgeLabel(const QString &label) {
  // The same label again causes no redraw, no signal and no bus message.
  if (label == badge_) return;
  badge_ = label;
  apply();
  sendLauncherEntry();
}

QString DesktopDockTile::badgeLabel() const { return badge_; }

QImage DesktopDockTile::shownImage() const { return shown_; }

void DesktopDockTile::apply() {
  shown_ = composeBadge(image_, badge_);
  // Pixmaps and window icons need a GUI application; without one the composed image is still kept
  // and changed is still emitted.
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && !shown_.isNull())
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(shown_)));
  emit changed();
}

void DesktopDockTile::sendLauncherEntry() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // The launcher shows a count only; a text that is no number shows nothing.
  bool isNumber = false;
  // "12" is sent as count 12 and visible; "new" is sent as 0 and hidden, which also takes away a
  // count shown before.
  const qint64 count = badge_.toLongLong(&isNumber);
  QVariantMap properties;
  properties.insert(QStringLiteral("count"), isNumber ? count : qint64(0));
  properties.insert(QStringLiteral("count-visible"), isNumber && !badge_.isEmpty());
  QDBusMessage signal = QDBusMessage::createSignal(kLauncherPath, kLauncherInterface, QStringLiteral("Update"));
  signal << QStringLiteral("application://") + desktopFileName_ << properties;
  // A signal has no reply, so nothing here waits for or learns of a listener.
  bus.send(signal);
}
