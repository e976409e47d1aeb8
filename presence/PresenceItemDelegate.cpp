#include "presence/PresenceItemDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPaintEngine>
#include <QPainter>

PresenceItemDelegate::PresenceItemDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

const QStaticText &PresenceItemDelegate::laidOut(const QString &text, const QFont &font, const QFontMetrics &metrics,
                                                 int width) const {
  const QString fontKey = font.key();
  auto f = fontKeys_.constFind(fontKey);
  if (f == fontKeys_.constEnd()) f = fontKeys_.insert(fontKey, quint64(fontKeys_.size()));
  const Key key{text, width, *f};
  auto it = texts_.constFind(key);
  if (it != texts_.constEnd()) return *it;
  if (texts_.size() >= kMaxTexts) texts_.clear();
  QStaticText laid(metrics.elidedText(text, Qt::ElideRight, width));
  laid.setTextFormat(Qt::PlainText);
  laid.setPerformanceHint(QStaticText::AggressiveCaching);
  laid.prepare(QTransform(), font);
  ++layouts_;
  return *texts_.insert(key, laid);
}

void PresenceItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  // A cell outside what is being repainted draws nothing (the painter
  // would clip it all away, after the work).
  if (const QPaintEngine *engine = painter->paintEngine()) {
    const QRegion exposed = engine->systemClip();
    if (!exposed.isEmpty() && !exposed.intersects(painter->deviceTransform().mapRect(option.rect))) return;
  }
  ++painted_;
  const QVariant display = index.data(Qt::DisplayRole);
  if (display.typeId() != QMetaType::QString) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  // The style draws the cell without its text (background, focus), the
  // text comes from the cache.
  opt.text.clear();
  opt.features &= ~QStyleOptionViewItem::HasDisplay;
  const QWidget *widget = option.widget;
  QStyle *style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  if (text.isEmpty()) return;

  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
  if (area.width() <= 0) return;
  const QFontMetrics metrics(opt.font);
  const QStaticText &laid = laidOut(text, opt.font, metrics, area.width());
  QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
  const QPalette::ColorRole role = (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(opt.palette.color(group, role));
  painter->setClipRect(opt.rect, Qt::IntersectClip);
  const int y = area.top() + (area.height() - metrics.height()) / 2;
  painter->drawStaticText(QPoint(area.left(), y), laid);
  painter->restore();
}
