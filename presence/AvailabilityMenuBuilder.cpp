/*
 * Builds the availability menu from a table of named entries. GetAvailOrder() fixes the order, the
 * longer Build() turns the entries that pass its tests into actions, and AvailabilityName() reads
 * back the name stored in an action. The shorter Build() supplies the application's own table and
 * version check.
 */
#include "presence/AvailabilityMenuBuilder.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "QVClientFramework/Availabilities.h"
#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "presence/PresenceImages.h"

namespace {

// The entry's image drawn at its own size (at most 16 x 16) at the lower
// left of a transparent 16 x 16 image; blank when the image is missing.
QIcon composedIcon(const QString &imageName) {
  QPixmap canvas(16, 16);
  canvas.fill(Qt::transparent);
  QImage source = PresenceImages::ImageFromFileName(imageName);
  if (!source.isNull()) {
    // Larger images are shrunk to fit, smaller ones keep their size: 32 x 16 becomes 16 x 8 and is
    // drawn from y = 8.
    if (source.width() > 16 || source.height() > 16)
      source = source.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&canvas);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QPoint(0, 16 - source.height()), source);
  }
  return QIcon(canvas);
}

}  // namespace

QStringList AvailabilityMenuBuilder::GetAvailOrder(const QMap<QString, QVariantMap> &table) {
  QStringList names = table.keys();  // sorted by name already
  // The stable sort keeps the name order among equal positions, and a missing Position reads as 0.
  // B at 1, A at 1 and C without one come out as C, A, B.
  std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
    return table.value(a).value(QStringLiteral("Position")).toInt() <
           table.value(b).value(QStringLiteral("Position")).toInt();
  });
  return names;
}

QMenu *AvailabilityMenuBuilder::Build(QWidget *parent) {
  return Build(Availabilities::GetAvailabilities(), &Session::AppIsSameOrNewer, parent);
}

QMenu *AvailabilityMenuBuilder::Build(const QMap<QString, QVariantMap> &table,
                                      const std::function<bool(const QString &)> &versionMet, QWidget *parent) {
  auto *menu = new QMenu(Translations::TranslatePhrase(QStringLiteral("Availability")), parent);
  for (const QString &name : GetAvailOrder(table)) {
    const QVariantMap entry = table.value(name);
    const QString minVersion = entry.value(QStringLiteral("MinVersion")).toString();
    // An entry the application is too old for ends the menu: the later
    // entries depend on it.
    if (!minVersion.isEmpty() && !(versionMet && versionMet(minVersion))) break;
    // Only this entry is skipped, unlike the break above. The text must be exactly "YES".
    if (entry.value(QStringLiteral("UserAccessible")).toString() != QLatin1String("YES")) continue;
    QAction *item = menu->addAction(composedIcon(entry.value(QStringLiteral("Image")).toString()),
                                    entry.value(QStringLiteral("Phrase")).toString());
    // The table's key rather than the shown phrase, so AvailabilityName() does not depend on the
    // label.
    item->setData(name);
    item->setProperty(PositionProperty, entry.value(QStringLiteral("Position")).toInt());
  }
  return menu;
}

QString AvailabilityMenuBuilder::AvailabilityName(const QAction *item) {
  return item ? item->data().toString() : QString();
}
