#pragma once
// The cells of the presence list. A cell outside the region being painted
// is skipped (a changed cell repaints that cell, not its whole row), and a
// text is elided and laid out once per value, font and width: repainting a
// cell whose text is the same draws the laid-out text again. A plain
// cell's state image is drawn where the style would put it, without the
// style's item drawing.
#include <QHash>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>

class PresenceItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  explicit PresenceItemDelegate(QObject *parent = nullptr);

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

  // Texts laid out so far (for tests and the benchmark).
  int layouts() const { return layouts_; }
  int paintedCells() const { return painted_; }  // cells drawn, not skipped

private:
  struct Key {
    QString text;
    int width;
    quint64 font;  // the font's place in fonts_
    bool operator==(const Key &o) const { return width == o.width && font == o.font && text == o.text; }
  };
  friend size_t qHash(const Key &k, size_t seed) { return qHashMulti(seed, k.text, k.width, k.font); }

  // A plain cell with only an image, drawn as the style draws it.
  void paintImage(QPainter *painter, const QStyleOptionViewItem &opt, const QStyle *style) const;
  struct ImagePlace {
    QSize cell, image;
    Qt::Alignment alignment;
    QStyleOptionViewItem::Position position = QStyleOptionViewItem::Left;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    const QStyle *style = nullptr;
    bool operator==(const ImagePlace &) const = default;
  };
  mutable ImagePlace imagePlace_;
  mutable QRect imageRect_;

  const QStaticText &laidOut(const QString &text, quint64 font, int width) const;

  // Bounded: a list shows a few thousand distinct texts at most; past the
  // limit the cache starts over rather than growing with every value seen.
  static constexpr int kMaxTexts = 20000;
  mutable QHash<Key, QStaticText> texts_;
  // The fonts seen (a list shows two or three): found by comparing fonts,
  // which is much cheaper than making their key text at every cell.
  struct Font {
    QFont font;
    QFontMetrics metrics;
  };
  mutable QList<Font> fonts_;
  static constexpr int kMaxFonts = 64;
  quint64 fontId(const QFont &font) const;
  bool isStyleSheetStyle(const QStyle *style) const;
  mutable QPointer<const QStyle> checkedStyle_;
  mutable bool styleSheetStyle_ = false;
  mutable int layouts_ = 0;
  mutable int painted_ = 0;
};
