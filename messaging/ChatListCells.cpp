/*
 * Holds, measures and paints the rows of the chat lists. ChatListModel keeps ChatRow values and
 * tells its views which rows changed, came or went. ChatListDelegate reads a row back through
 * rowOf, takes its height from the model's heightFor or from rowheight, and paints it by its kind.
 * Geometry is worked out left to right and then mirrored for right-to-left rows; painting and
 * clicks share the button rectangles, so a button moves for both at once.
 */
#include "messaging/ChatListCells.h"

#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextDocument>
#include <cmath>

#include <QLocale>

#include "Translations/Translations.h"
#include "messaging/MessageMarkup.h"
#include "widgets/core/ImageGenerator.h"

namespace {
bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
}  // namespace

// Keeps the measurements alone, not the text. rowheight reads bodyLines for a bubble, so a row
// whose body changes needs this call again. The length counts UTF-16 units after trimming.
void ChatRow::setBodyText(const QString &plain) {
  const QString t = plain.trimmed();
  bodyLength = int(t.size());
  bodyLines = ChatCells::LineCount(t);
}

QString ChatRow::html() const { return bodyHtml.isEmpty() ? MessageMarkup::HtmlFromMarkup(markup) : bodyHtml; }

QString ChatRow::timeText() const {
  if (!time.isEmpty() || !localTime.isValid()) return time;
  // The language's short time, hours and minutes only.
  const QLocale locale = Translations::Locale();
  QString format = locale.timeFormat(QLocale::ShortFormat);
  format.remove(QStringLiteral(":ss"));
  return locale.toString(localTime.time(), format);
}

// Decides what setRows treats as unchanged. Photos are compared by cacheKey, which copies of one
// QImage share, so no pixels are read; two images loaded separately count as different even with
// equal pixels.
bool ChatRow::sameAs(const ChatRow &o) const {
  return kind == o.kind && title == o.title && subtitle == o.subtitle && bodyHtml == o.bodyHtml && markup == o.markup && time == o.time &&
         threadId == o.threadId && chatId == o.chatId && disclosed == o.disclosed && photoKey == o.photoKey &&
         fill == o.fill && titled == o.titled && syncTime == o.syncTime && dragable == o.dragable &&
         photo.cacheKey() == o.photo.cacheKey();
}

namespace ChatCells {

int LineCount(const QString &text0) {
  const QString text = text0.trimmed();
  // Breaks stand between lines, so an empty text still has one line and "a\nb" has two. Trimming
  // first keeps trailing breaks from adding height.
  int n = 1;
  for (QChar c : text)
    if (isLineBreak(c)) ++n;
  return n;
}

int BubbleHeight(const QString &body) { return LineCount(body) * 17 + 50; }

// Estimates wrapping from the window's width. With 400 characters, 2 lines and a width of 800, w
// is 100 and the estimate (400 / 100 + 1) * 17 + 50 is 135, which beats the 84 of the explicit
// lines. The larger of the two is used, so a body of many short lines keeps its height.
int BubbleListHeight(int length, int lines, double windowWidth) {
  const int own = lines * 17 + 50;
  const double w = windowWidth * 0.125;
  // Written as a negation so that a NaN width falls back too, as zero and negative ones do.
  if (!(w > 0)) return own;
  const double a = (double(length) / w + 1.0) * 17.0 + 50.0;
  if (!std::isfinite(a)) return own;
  return std::max(int(a), own);
}

int rowheight(const ChatRow &row) {
  switch (row.kind) {
  case ChatRow::HeaderCell: return 28;
  case ChatRow::ChatHeader: return 22;
  case ChatRow::ThreadCell: return 38;
  case ChatRow::UserCell: return 42;
  case ChatRow::ChatBubbleCell: return row.bodyLines * 17 + 50;
  }
  return 22;
}

}  // namespace ChatCells

// ------------------------------------------------------------------ model

int ChatListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ChatListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const ChatRow &r = rows_.at(index.row());
  switch (role) {
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
  case Qt::AccessibleDescriptionRole: return r.title;
  case Qt::ToolTipRole: return r.kind == ChatRow::ThreadCell ? r.subtitle : QVariant();
  case Qt::UserRole: return r.threadId;
  case Qt::UserRole + 1: return r.chatId;
  case Qt::UserRole + 2: return int(r.kind);
  default: return {};
  }
}

Qt::ItemFlags ChatListModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const ChatRow &r = rows_.at(index.row());
  const Qt::ItemFlags drag = r.isDragable() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags;
  // A chat header takes no clicks.
  if (r.kind == ChatRow::ChatHeader) return Qt::ItemIsEnabled | drag;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | drag;
}

QStringList ChatListModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

// Without permission to drag there is no data, and Qt's view then starts no drag. Otherwise the
// drag carries text/plain with empty content, whichever rows are dragged.
QMimeData *ChatListModel::mimeData(const QModelIndexList &) const {
  if (!dragsAllowed_) return nullptr;
  auto *data = new QMimeData;
  data->setData(QStringLiteral("text/plain"), QByteArray());
  return data;
}

Qt::DropActions ChatListModel::supportedDragActions() const { return dragsAllowed_ ? Qt::CopyAction : Qt::IgnoreAction; }

// Finds the equal rows at both ends and touches just the middle. From A B C to A X Y Z C the
// prefix and suffix are 1 each, so row 1 is overwritten and rows 2 to 3 are inserted; going back,
// row 1 is overwritten and rows 2 to 3 are removed.
void ChatListModel::setRows(const QList<ChatRow> &rows) {
  qsizetype prefix = 0;
  const qsizetype oldN = rows_.size(), newN = rows.size();
  while (prefix < oldN && prefix < newN && rows_.at(prefix).sameAs(rows.at(prefix))) ++prefix;
  qsizetype suffix = 0;
  // Stopping short of the prefix keeps one row from being counted at both ends: from A to A A the
  // prefix takes the only old row, the suffix stays 0, and one row is inserted at 1.
  while (suffix < oldN - prefix && suffix < newN - prefix &&
         rows_.at(oldN - 1 - suffix).sameAs(rows.at(newN - 1 - suffix)))
    ++suffix;
  const qsizetype oldMid = oldN - prefix - suffix, newMid = newN - prefix - suffix;
  const qsizetype common = std::min(oldMid, newMid);
  for (qsizetype i = 0; i < common; ++i) rows_[prefix + i] = rows.at(prefix + i);
  if (common > 0) emit dataChanged(index(int(prefix)), index(int(prefix + common - 1)));
  if (newMid > oldMid) {
    beginInsertRows({}, int(prefix + common), int(prefix + newMid - 1));
    for (qsizetype i = common; i < newMid; ++i) rows_.insert(prefix + i, rows.at(prefix + i));
    endInsertRows();
  } else if (oldMid > newMid) {
    beginRemoveRows({}, int(prefix + common), int(prefix + oldMid - 1));
    rows_.remove(prefix + common, oldMid - common);
    endRemoveRows();
  }
}

// The position must lie between 0 and the row count, both included. Several rows are merged into a
// new list in one pass, so the tail moves once rather than once for each row.
void ChatListModel::insertRowsAt(int at, const QList<ChatRow> &rows) {
  if (rows.isEmpty()) return;
  beginInsertRows({}, at, at + int(rows.size()) - 1);
  if (rows_.isEmpty()) {
    rows_ = rows;
  } else if (rows.size() == 1) {
    rows_.insert(at, rows.first());
  } else {
    QList<ChatRow> merged;
    merged.reserve(rows_.size() + rows.size());
    merged.append(rows_.mid(0, at));
    merged.append(rows);
    merged.append(rows_.mid(at));
    rows_ = std::move(merged);
  }
  endInsertRows();
}

void ChatListModel::removeRowsAt(int at, int count) {
  if (count <= 0) return;
  beginRemoveRows({}, at, at + count - 1);
  rows_.remove(at, count);
  endRemoveRows();
}

void ChatListModel::rowChanged(int i) { emit dataChanged(index(i), index(i)); }

// Just headings with a valid localDate are renamed, and a row is announced only when its text
// differs, so a second call with the same titles redraws nothing.
void ChatListModel::retitleDays(const std::function<QString(const QDate &)> &title) {
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    ChatRow &r = rows_[i];
    if ((r.kind != ChatRow::HeaderCell && r.kind != ChatRow::ChatHeader) || !r.localDate.isValid()) continue;
    const QString t = title(r.localDate);
    if (t == r.title) continue;
    r.title = t;
    rowChanged(int(i));
  }
}

// Several rows may show one photo, so the search goes through the whole list. The empty key is
// refused because it would match rows that have no key.
void ChatListModel::setPhoto(const QString &key, const QImage &image) {
  if (key.isEmpty()) return;
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (rows_.at(i).photoKey != key || !rows_.at(i).showPhoto) continue;
    rows_[i].photo = image;
    rowChanged(int(i));
  }
}

// --------------------------------------------------------------- delegate

namespace {
const ChatRow *rowOf(const QModelIndex &index) {
  const auto *model = qobject_cast<const ChatListModel *>(index.model());
  if (!model || index.row() < 0 || index.row() >= model->rowCount()) return nullptr;
  return &model->rowAt(index.row());
}

// The direction of a text's first letter; a text of digits and signs only
// takes the row's.
Qt::LayoutDirection directionOf(const QString &text, Qt::LayoutDirection otherwise) {
  for (QChar c : text) {
    switch (c.direction()) {
    case QChar::DirL: return Qt::LeftToRight;
    case QChar::DirR:
    case QChar::DirAL: return Qt::RightToLeft;
    default: break;
    }
  }
  // Empty text ends here too. paint passes LayoutDirectionAuto, which no letter yields, to learn
  // that a body has no letter of either direction.
  return otherwise;
}

// One line at the leading or trailing edge of its rectangle as the row
// runs, read in its own direction: a Latin name in a right-to-left row
// keeps its full stop and its ellipsis at its end.
void drawLine(QPainter *p, const QRect &rect, Qt::Alignment align, Qt::LayoutDirection row, const QString &text) {
  // Leading and trailing become left and right by the row's direction here; AlignAbsolute stops Qt
  // from turning them again by the text's own direction.
  QTextOption option(QStyle::visualAlignment(row, align) | Qt::AlignAbsolute);
  option.setTextDirection(directionOf(text, row));
  option.setWrapMode(QTextOption::NoWrap);
  p->drawText(QRectF(rect), text, option);
}

void drawPhoto(QPainter *p, const QRect &r, const QImage &photo) {
  if (photo.isNull()) return;
  QPainterPath clip;
  clip.addEllipse(QRectF(r));
  // The round clip holds for this photo alone; without the restore, later drawing in the row would
  // be cut to it. The image is stretched to the rectangle.
  p->save();
  p->setClipPath(clip);
  p->drawImage(r, photo);
  p->restore();
}
}  // namespace

// In a row at 0, 300 wide and 38 high, right() is 299, so the button covers x 269 to 290 and y 8
// to 29; right to left it is mirrored to x 9 to 30.
QRect ChatListDelegate::replyButtonRect(const QRect &rowRect, Qt::LayoutDirection direction) {
  return QStyle::visualRect(direction, rowRect,
                            QRect(rowRect.right() - 30, rowRect.top() + (rowRect.height() - 22) / 2, 22, 22));
}

QRect ChatListDelegate::discloseButtonRect(const QRect &rowRect, Qt::LayoutDirection direction) {
  return QStyle::visualRect(direction, rowRect,
                            QRect(rowRect.right() - 26, rowRect.top() + (rowRect.height() - 16) / 2, 16, 16));
}

namespace {
struct CellFonts {
  QFont base, bold, small;
  explicit CellFonts(const QFont &f) : base(f), bold(f), small(f) {
    bold.setBold(true);
    // A font of 12 points gives 10.5, and one of 8 stops at 7. A font sized in pixels reports -1,
    // which the floor also turns into 7.
    small.setPointSizeF(std::max(7.0, f.pointSizeF() - 1.5));
  }
};
}  // namespace

// The box takes 4 off the top and bottom of the row, and its first line another 21. A one-line row
// of 67 thus leaves a body 37 high, and each further line adds 17, in step with rowheight.
ChatListDelegate::BubbleGeometry ChatListDelegate::bubbleGeometry(const ChatRow &row, const QRect &r,
                                                                  Qt::LayoutDirection direction, const QFont &font) {
  // Laid out left to right, then mirrored within the row.
  const CellFonts fonts(font);
  BubbleGeometry g;
  // Unless textBoxAtOrigin is set, the box starts at 20 while there is no image and at 48 once
  // there is, so it moves when setPhoto supplies one.
  const bool photo = row.showPhoto && !row.photo.isNull();
  if (photo) g.photo = QRect(r.left() + 8, r.top() + 8, 32, 32);
  g.box = row.textBoxAtOrigin ? QRect(r.left() + 20, r.top() + 4, r.width() - 40, r.height() - 8)
                              : r.adjusted(photo ? 48 : 20, 4, -12, -4);
  const QRect &box = g.box;
  const int timeWidth = std::min(QFontMetrics(fonts.small).horizontalAdvance(row.timeText()) + 2, std::max(0, box.width() - 20));
  g.time = QRect(box.right() - 8 - timeWidth + 1, box.top() + 4, timeWidth, 17);
  // The first line is the name's and the time's; an untitled bubble keeps
  // it too, so that no body, whichever edge it starts from, runs under the
  // time.
  const int y = box.top() + 4 + 17;
  if (row.titled) {
    // Eight points between the name and the time, however long the name.
    const int room = std::max(0, g.time.left() - 8 - (box.left() + 10));
    // With the box at 20 and the time at 260, room is 222: the name spans 30 to 251 and leaves 252
    // to 259 empty.
    g.nameText = QFontMetrics(fonts.bold).elidedText(row.title, Qt::ElideRight, room);
    g.name = QRect(box.left() + 10, box.top() + 4, room, 17);
  }
  g.body = QRect(box.left() + 10, y, std::max(0, box.width() - 20), std::max(0, box.bottom() - y));
  for (QRect *rect : {&g.photo, &g.box, &g.name, &g.time, &g.body})
    if (!rect->isNull()) *rect = QStyle::visualRect(direction, r, *rect);
  return g;
}

QSize ChatListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const ChatRow *row = rowOf(index);
  if (!row) return {0, 0};
  const auto *model = qobject_cast<const ChatListModel *>(index.model());
  const int h = model->heightFor ? model->heightFor(*row) : ChatCells::rowheight(*row);
  return {option.rect.width(), h};
}

void ChatListDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const ChatRow *row = rowOf(index);
  if (!row) return;
  const QRect r = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  const Qt::LayoutDirection dir = option.direction;
  // A rectangle laid out left to right, where it stands in the row.
  const auto at = [&](const QRect &logical) { return QStyle::visualRect(dir, r, logical); };
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setLayoutDirection(dir);
  if (row->kind != ChatRow::ChatBubbleCell)
    p->fillRect(r, selected ? option.palette.highlight() : QBrush(Qt::white));
  else
    p->fillRect(r, Qt::white);
  const QColor text = selected && row->kind != ChatRow::ChatBubbleCell ? option.palette.highlightedText().color()
                                                                        : QColor(40, 40, 40);
  const CellFonts fonts(option.font);
  const QFont &base = fonts.base, &bold = fonts.bold, &small = fonts.small;
  switch (row->kind) {
  case ChatRow::HeaderCell: {
    p->setFont(bold);
    p->setPen(text);
    drawLine(p, at(r.adjusted(10, 0, -34, 0)), Qt::AlignVCenter | Qt::AlignLeading, dir, row->title);
    // The box is drawn just for headers with a syncTime; editorEvent repeats this test, so a click
    // where no box is drawn does nothing.
    if (!row->syncTime.isNull()) {
      const QRect b = discloseButtonRect(r, dir);
      p->setPen(QColor(120, 120, 120));
      p->drawRoundedRect(b, 3, 3);
      if (row->disclosed) p->drawText(b, Qt::AlignCenter, QStringLiteral("\u2713"));
    }
    break;
  }
  case ChatRow::ChatHeader:
    p->setFont(small);
    p->setPen(QColor(110, 110, 110));
    drawLine(p, r, Qt::AlignCenter, dir, row->title);
    break;
  case ChatRow::ThreadCell: {
    drawPhoto(p, at(QRect(r.left() + 6, r.top() + 4, 30, 30)), row->photo);
    // Measured from the right edge, the text ends at 110, the time runs from 106 to 37 and the
    // reply button starts at 30, so a button at rest covers neither.
    const QRect textRect = r.adjusted(44, 2, -110, -2);
    p->setFont(bold);
    p->setPen(text);
    drawLine(p, at(textRect.adjusted(0, 0, 0, -textRect.height() / 2)), Qt::AlignBottom | Qt::AlignLeading, dir,
             p->fontMetrics().elidedText(row->title, Qt::ElideRight, textRect.width()));
    p->setFont(small);
    p->setPen(selected ? text : QColor(110, 110, 110));
    drawLine(p, at(textRect.adjusted(0, textRect.height() / 2, 0, 0)), Qt::AlignTop | Qt::AlignLeading, dir,
             p->fontMetrics().elidedText(row->subtitle, Qt::ElideRight, textRect.width()));
    drawLine(p, at(QRect(r.right() - 106, r.top(), 70, r.height())), Qt::AlignVCenter | Qt::AlignTrailing, dir, row->time);
    // The reply button shows while the mouse is over the row (and on the
    // selected row, for the keyboard).
    const qreal in = selected ? 1.0 : slide ? slide(index) : (option.state & QStyle::State_MouseOver ? 1.0 : 0.0);
    // With in at 0.5 the button stands 15 to the right of its place, half of the 30 between its
    // left edge and the row's right. The shift comes before the mirroring, so in a right-to-left
    // row it slides in from the left.
    if (in > 0) {
      // The box slides in from the row's trailing edge.
      const QRect b = at(replyButtonRect(r).translated(int((1.0 - in) * (r.right() - replyButtonRect(r).left())), 0));
      const bool overButton =
          option.widget && b.contains(option.widget->mapFromGlobal(QCursor::pos())) && (option.state & QStyle::State_MouseOver);
      p->drawImage(b, ImageGenerator::ImageFromFileName(overButton ? QStringLiteral("ChatAction-Reply-Hover")
                                                                   : QStringLiteral("ChatAction-Reply")));
    }
    p->setPen(QColor(230, 230, 230));
    const QRect rule = at(QRect(QPoint(r.left() + 44, r.bottom()), QPoint(r.right(), r.bottom())));
    p->drawLine(rule.left(), rule.bottom(), rule.right(), rule.bottom());
    break;
  }
  case ChatRow::UserCell:
    drawPhoto(p, at(QRect(r.left() + 8, r.top() + 5, 32, 32)), row->photo);
    p->setFont(base);
    p->setPen(text);
    drawLine(p, at(r.adjusted(50, 0, -8, 0)), Qt::AlignVCenter | Qt::AlignLeading, dir, row->title);
    break;
  case ChatRow::ChatBubbleCell: {
    const BubbleGeometry g = bubbleGeometry(*row, r, dir, option.font);
    if (!g.photo.isNull()) drawPhoto(p, g.photo, row->photo);
    p->setPen(Qt::NoPen);
    p->setBrush(row->fill.isValid() ? row->fill : QColor(241, 243, 245));
    p->drawRoundedRect(g.box, 8, 8);
    if (row->titled) {
      p->setFont(bold);
      p->setPen(QColor(40, 40, 40));
      drawLine(p, g.name, Qt::AlignLeading | Qt::AlignVCenter, dir, g.nameText);
    }
    p->setFont(small);
    p->setPen(QColor(120, 120, 120));
    drawLine(p, g.time, Qt::AlignTrailing | Qt::AlignVCenter, dir, row->timeText());
    QTextDocument doc;
    doc.setDefaultFont(base);
    doc.setDocumentMargin(0);
    doc.setHtml(row->html());
    // A body of digits and signs only reads in the row's direction; the
    // others each paragraph in its own.
    if (directionOf(doc.toPlainText(), Qt::LayoutDirectionAuto) == Qt::LayoutDirectionAuto) {
      QTextOption textOption = doc.defaultTextOption();
      textOption.setTextDirection(dir);
      doc.setDefaultTextOption(textOption);
    }
    doc.setTextWidth(g.body.width());
    // The layout draws from its own origin, so the painter is moved to the body; the restore at
    // the end undoes the move.
    p->translate(g.body.topLeft());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, QColor(30, 30, 30));
    ctx.clip = QRectF(0, 0, g.body.width(), g.body.height());
    doc.documentLayout()->draw(p, ctx);
    break;
  }
  }
  p->restore();
}

// Acts on the release and tests the same rectangles, in the same direction, that paint uses. True
// marks the event as handled; elsewhere false leaves it to the view.
bool ChatListDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const ChatRow *row = rowOf(index);
  if (!row) return false;
  const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
  if (row->kind == ChatRow::ThreadCell && replyButtonRect(option.rect, option.direction).contains(at)) {
    emit replyClicked(row->threadId);
    return true;
  }
  if (row->kind == ChatRow::HeaderCell && !row->syncTime.isNull() && discloseButtonRect(option.rect, option.direction).contains(at)) {
    emit discloseClicked(index.row());
    return true;
  }
  return false;
}
