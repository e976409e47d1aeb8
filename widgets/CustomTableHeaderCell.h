#pragma once
// A list header whose sections are framed in light grey, with the title
// 8 points in and 4 points down.
#include <QHeaderView>

class CustomTableHeaderCell : public QHeaderView {
  Q_OBJECT
public:
  explicit CustomTableHeaderCell(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);
  static QColor FrameColour();
  // Draws one section's frame and title.
  static void drawSection(QPainter *painter, const QRect &rect, const QString &title, const QFont &font,
                          const QPalette &palette);

protected:
  void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};
