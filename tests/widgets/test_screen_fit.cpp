// Windows stay inside the screen's available area: placed past an edge,
// larger than the screen, or grown while shown. A window placed inside is
// left where it is.
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include "tests/common/RequireService.h"
#include "widgets/WindowController.h"

namespace {
// The frame as the window manager drew it (its extents on the window),
// whatever the toolkit has learnt of it so far; empty until framed. With
// no window manager, the window's own.
QRect drawnFrame(QWidget &w) {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return w.frameGeometry();
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.winId()), QStringLiteral("_NET_FRAME_EXTENTS")});
  if (!xprop.waitForFinished(5000)) return QRect();
  const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
  const QStringList e = out.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (e.size() != 4) return QRect();
  return w.geometry().marginsAdded(QMargins(e[0].toInt(), e[2].toInt(), e[1].toInt(), e[3].toInt()));
}
}  // namespace

class ScreenFitTest : public QObject {
  Q_OBJECT
private slots:
  void keptInside_data();
  void keptInside();
  void growsWhileShown();
  void framedWindowsStayInTheArea_data();
  void framedWindowsStayInTheArea();
  void firstShownOpensCentred_data();
  void firstShownOpensCentred();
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
  // On a desktop the window manager frames the window after it shows.
  const auto where = [&w] {
    const QRect f = w.frameGeometry(), d = drawnFrame(w), g = w.geometry();
    return QStringLiteral("frame %1,%2 %3x%4 (drawn %5,%6 %7x%8), window %9,%10 %11x%12")
        .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())
        .arg(d.x()).arg(d.y()).arg(d.width()).arg(d.height())
        .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
  };
  QTRY_VERIFY2_WITH_TIMEOUT(area.contains(w.frameGeometry()), qPrintable(where()), 10000);
  // Without a window manager the window is where it was asked to be, or
  // moved; with one, it sits below a title bar the toolkit may not have
  // learnt of yet, so only the frame's place above is what counts.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) QCOMPARE(w.pos() != at, moves);
}

void ScreenFitTest::growsWhileShown() {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  WindowController w;
  w.resize(area.width() / 3, area.height() / 3);
  w.move(area.x() + 10, area.y() + area.height() / 2);
  w.showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  w.resize(area.width() / 3, area.height() * 3 / 4);  // a taller page came in
  QTRY_VERIFY_WITH_TIMEOUT(area.contains(w.frameGeometry()), 10000);
  QCOMPARE(w.height(), area.height() * 3 / 4);
}

// On a desktop whose window manager frames windows and whose panel reserves
// a strip at the top: the whole frame, title bar included, stays in the
// area the window manager reports, for windows as tall as that area, placed
// at its top right, or placed past its bottom.
void ScreenFitTest::framedWindowsStayInTheArea_data() {
  QTest::addColumn<bool>("placed");
  QTest::addColumn<QPointF>("place");  // of the window's corner, as fractions of the area
  QTest::addColumn<QSizeF>("size");
  QTest::newRow("as tall as the area, placed by the window manager") << false << QPointF() << QSizeF(0.5, 1.0);
  QTest::newRow("as tall as the area, placed at its top") << true << QPointF(0.1, 0.0) << QSizeF(0.5, 1.0);
  QTest::newRow("at the top right") << true << QPointF(0.7, 0.0) << QSizeF(0.3, 0.3);
  QTest::newRow("past the bottom") << true << QPointF(0.1, 0.9) << QSizeF(0.4, 0.4);
  QTest::newRow("wider than the area") << true << QPointF(0.0, 0.1) << QSizeF(1.0, 0.5);
}

void ScreenFitTest::framedWindowsStayInTheArea() {
  if (qEnvironmentVariableIsEmpty("ORVALLE_DESKTOP_WANTED")) QSKIP("needs a desktop: run as test_screen_fit_desktop");
  const QString desktop = qEnvironmentVariable("ORVALLE_DESKTOP");
  ORVALLE_REQUIRE_SERVICE(desktop == QLatin1String("up"), QStringLiteral("an X desktop (%1)").arg(desktop));
  QFETCH(bool, placed);
  QFETCH(QPointF, place);
  QFETCH(QSizeF, size);
  QScreen *screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  // The panel's strip is not for windows.
  QCOMPARE(area, QRect(0, 24, 1600, 976));
  WindowController w;
  w.resize(int(size.width() * area.width()), int(size.height() * area.height()));
  if (placed) w.move(area.x() + int(place.x() * area.width()), area.y() + int(place.y() * area.height()));
  w.showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  const auto frame = [&w] { return drawnFrame(w); };
  const auto where = [&] {
    const QRect f = frame(), g = w.geometry();
    return QStringLiteral("frame %1,%2 %3x%4, window %5,%6 %7x%8")
        .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())
        .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
  };
  // The window manager has framed it (a title bar above the window).
  QTRY_VERIFY2_WITH_TIMEOUT(frame().top() < w.geometry().top(), qPrintable(where()), 10000);
  QTRY_VERIFY2_WITH_TIMEOUT(area.contains(frame()), qPrintable(where()), 10000);
}

void ScreenFitTest::firstShownOpensCentred_data() {
  QTest::addColumn<QSizeF>("size");  // as fractions of the area
  QTest::newRow("small") << QSizeF(0.3, 0.3);
  QTest::newRow("wide") << QSizeF(0.9, 0.4);
  QTest::newRow("tall") << QSizeF(0.4, 0.8);
}

// Shown for the first time with no place of its own: its frame opens in
// the middle of the area, its title bar clear of the area's top edge (where
// a panel that reserves no strip would hide it).
void ScreenFitTest::firstShownOpensCentred() {
  QFETCH(QSizeF, size);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  WindowController w;
  w.resize(int(size.width() * area.width()), int(size.height() * area.height()));
  w.showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  const auto where = [&] {
    const QRect f = drawnFrame(w);
    return QStringLiteral("frame %1,%2 %3x%4 in the area %5,%6 %7x%8")
        .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())
        .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
  };
  const bool desktop = QGuiApplication::platformName() != QLatin1String("offscreen");
  if (desktop) QTRY_VERIFY2_WITH_TIMEOUT(drawnFrame(w).top() < w.geometry().top(), qPrintable(where()), 10000);
  QTRY_VERIFY2_WITH_TIMEOUT(area.contains(drawnFrame(w)), qPrintable(where()), 10000);
  const QRect f = drawnFrame(w);
  QVERIFY2(f.top() > area.top(), qPrintable(where()));
  // Centred, but for the halves' rounding and a frame the toolkit guessed.
  const QPoint off = f.center() - area.center();
  QVERIFY2(std::abs(off.x()) <= 16 && std::abs(off.y()) <= 16, qPrintable(where()));
}

QTEST_MAIN(ScreenFitTest)
#include "test_screen_fit.moc"
