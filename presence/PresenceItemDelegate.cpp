#include "presence/PresenceItemDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPaintEngine>
#include <QPainter>

PresenceItemDelegate::PresenceItemDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

quint64 PresenceItemDelegate::fontId(const QFont &font) const {
  for (qsizetype i = 0; i < fonts_.size(); ++i)
    if (fonts_.at(i).font == font) return quint64(i);
  fonts_.append({font, QFontMetrics(font)});
  return quint64(fonts_.size() - 1);
}

const QStaticText &PresenceItemDelegate::laidOut(const QString &text, quint64 fontIndex, int width) const {
  const Key key{text, width, fontIndex};
  auto it = texts_.constFind(key);
  if (it != texts_.constEnd()) return *it;
  const QFont &font = fonts_.at(qsizetype(fontIndex)).font;
  const QFontMetrics &metrics = fonts_.at(qsizetype(fontIndex)).metrics;
  auto prepared = [&font](const QString &t) {
    QStaticText laid(t);
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), font);
    return laid;
  };
  // Most texts fit: shaped once; a text too wide is elided and shaped again.
  QStaticText laid = prepared(text);
  if (laid.size().width() > width) laid = prepared(metrics.elidedText(text, Qt::ElideRight, width));
  ++layouts_;
  return *texts_.insert(key, laid);
}

bool PresenceItemDelegate::isStyleSheetStyle(const QStyle *style) const {
  // A style sheet may give items a look of their own: such a style draws
  // every cell.
  if (style != checkedStyle_.data()) {
    checkedStyle_ = style;
    styleSheetStyle_ = style && style->inherits("QStyleSheetStyle");
  }
  return styleSheetStyle_;
}

void PresenceItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  // A cell outside what is being repainted draws nothing (the painter
  // would clip it all away, after the work).
  if (const QPaintEngine *engine = painter->paintEngine()) {
    const QRegion exposed = engine->systemClip();
    if (!exposed.isEmpty() && !exposed.intersects(painter->deviceTransform().mapRect(option.rect))) return;
  }
  ++painted_;
  const bool isText = index.data(Qt::DisplayRole).typeId() == QMetaType::QString;
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget *widget = option.widget;
  QStyle *style = widget ? widget->style() : QApplication::style();
  // A plain cell (not selected, focused or hovered, no background, no check
  // box) gets nothing from the style but its image and its text.
  const bool plain = !(opt.state & (QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver)) &&
                     opt.backgroundBrush.style() == Qt::NoBrush &&
                     !(opt.features & QStyleOptionViewItem::HasCheckIndicator) && !isStyleSheetStyle(style);
  if (!isText) {
    if (plain && (opt.features & ~QStyleOptionViewItem::Alternate) == QStyleOptionViewItem::HasDecoration)
      paintImage(painter, opt, style);
    else
      style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    return;
  }
  const QString text = opt.text;
  // The style draws the cell without its text (background, selection,
  // focus, hover), the text comes from the cache.
  if (!plain || (opt.features & QStyleOptionViewItem::HasDecoration)) {
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasDisplay;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }
  if (text.isEmpty()) return;

  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
  if (area.width() <= 0) return;
  // Past the limits the caches start over rather than growing with every
  // value seen.
  if (texts_.size() >= kMaxTexts || fonts_.size() >= kMaxFonts) {
    texts_.clear();
    fonts_.clear();
  }
  const quint64 fontIndex = fontId(opt.font);
  const QFontMetrics &metrics = fonts_.at(qsizetype(fontIndex)).metrics;
  const QStaticText &laid = laidOut(text, fontIndex, area.width());
  QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
  const QPalette::ColorRole role = (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(opt.palette.color(group, role));
  // The laid-out text fits its area (elided when it did not); a clip is
  // only needed when the row is too low for it.
  const int height = metrics.height();
  if (height > opt.rect.height() || laid.size().width() > area.width()) painter->setClipRect(opt.rect, Qt::IntersectClip);
  const int y = area.top() + (area.height() - height) / 2;
  painter->drawStaticText(QPoint(area.left(), y), laid);
  painter->restore();
}

void PresenceItemDelegate::paintImage(QPainter *painter, const QStyleOptionViewItem &opt, const QStyle *style) const {
  // Where the style puts the image depends on the cell's size and the
  // options, which are the same for a whole column: asked once.
  const ImagePlace key{opt.rect.size(), opt.decorationSize, opt.decorationAlignment, opt.decorationPosition,
                       opt.direction, style};
  if (!(key == imagePlace_)) {
    QStyleOptionViewItem at = opt;
    at.rect.moveTo(0, 0);
    imagePlace_ = key;
    imageRect_ = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &at, opt.widget);
  }
  const QRect where = imageRect_.translated(opt.rect.topLeft());
  const QIcon::Mode mode = (opt.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
  const QIcon::State state = (opt.state & QStyle::State_Open) ? QIcon::On : QIcon::Off;
  // The style keeps an image taller than its row inside the cell.
  const bool clip = !opt.rect.contains(where);
  if (clip) {
    painter->save();
    painter->setClipRect(opt.rect, Qt::IntersectClip);
  }
  opt.icon.paint(painter, where, opt.decorationAlignment, mode, state);
  if (clip) painter->restore();
}
