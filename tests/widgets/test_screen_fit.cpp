// Windows stay inside the screen's available area: placed past an edge,
// larger than the screen, or grown while shown. A window placed inside is
// left where it is.
#include <QScreen>
#include <QtTest>

#include "widgets/WindowController.h"

class ScreenFitTest : public QObject {
  Q_OBJECT
private slots:
  void keptInside_data();
  void keptInside();
  void growsWhileShown();
};

void ScreenFitTest::keptInside_data() {
  // Offsets from the area's corner, and sizes, as fractions of the area.
  QTest::addColumn<QPointF>("place");
  QTest::addColumn<QSizeF>("size");
  QTest::addColumn<bool>("moves");
  QTest::newRow("inside") << QPointF(0.1, 0.1) << QSizeF(0.5, 0.5) << false;
  QTest::newRow("past the bottom") << QPointF(0.1, 0.9) << QSizeF(0.4, 0.4) << true;
  QTest::newRow("past the right") << QPointF(0.9, 0.1) << QSizeF(0.4, 0.4) << true;
  QTest::newRow("above and left") << QPointF(-0.2, -0.2) << QSizeF(0.4, 0.4) << true;
  QTest::newRow("larger than the screen") << QPointF(0.0, 0.0) << QSizeF(1.5, 1.4) << false;
}

void ScreenFitTest::keptInside() {
  QFETCH(QPointF, place);
  QFETCH(QSizeF, size);
  QFETCH(bool, moves);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  WindowController w;
  const QPoint at(area.x() + int(place.x() * area.width()), area.y() + int(place.y() * area.height()));
  w.resize(int(size.width() * area.width()), int(size.height() * area.height()));
  w.move(at);
  w.showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  QVERIFY2(area.contains(w.frameGeometry()),
           qPrintable(QStringLiteral("%1,%2 %3x%4").arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height())));
  QCOMPARE(w.pos() != at, moves);
}

void ScreenFitTest::growsWhileShown() {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  WindowController w;
  w.resize(area.width() / 3, area.height() / 3);
  w.move(area.x() + 10, area.y() + area.height() / 2);
  w.showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  w.resize(area.width() / 3, area.height() * 3 / 4);  // a taller page came in
  QVERIFY(area.contains(w.frameGeometry()));
  QCOMPARE(w.height(), area.height() * 3 / 4);
}

QTEST_MAIN(ScreenFitTest)
#include "test_screen_fit.moc"
