// The shared view classes: digits-only fields, the edit shortcuts, the
// centred text cell, the outline view's selection drawing, the header cell,
// the identifier button, the hover underline and the help button.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtTest>

#include "widgets/CustomBackgroundNSView.h"
#include "widgets/CustomOutlineView.h"
#include "widgets/CustomTableHeaderCell.h"
#include "widgets/CustomTextFieldCell.h"
#include "app/MainMenuController.h"
#include "widgets/NSButton_Identifier.h"
#include "widgets/NSTextField_NumericOnly.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "app/QVApplication.h"
#include "platform/BundleInfo.h"

// Checks each shared view class on its own, through its static helpers, its state after simulated
// input, or the pixels it paints into an image. Qt Test runs a private slot once per row of the
// slot with the same name and "_data", and those slots only describe inputs and expected results.
// The rows share process-wide state, namely the clipboard, the focus and the BundleInfo values, so
// a test sets what it relies on before it looks.
class SharedViewsTest : public QObject {
  Q_OBJECT
private slots:
  // Qt Test calls this after each row, also when a failed check left the test early, so values set
  // by helpButton can't reach the next row.
  void cleanup() { BundleInfo::resetForTesting(); }

  void numbersOnly_data();
  void numbersOnly();
  void numericFieldKeepsDigits();
  void editShortcuts_data();
  void editShortcuts();
  void centredTitleRect_data();
  void centredTitleRect();
  void selectionDrawing_data();
  void selectionDrawing();
  void contextMenuHighlight();
  void headerCellFrame();
  void whiteBackground();
  void identifierButton();
  void helpButton_data();
  void helpButton();

private:
  static QColor probe(const QImage &img, const QPoint &p) { return img.pixelColor(p).toRgb(); }
};

void SharedViewsTest::numbersOnly_data() {
  QTest::addColumn<QVariant>("value");
  QTest::addColumn<QString>("digits");
  // The digit after the extension word is kept and joined on: 01632, 960, 12 and 3 give
  // 01632960123.
  QTest::newRow("brackets, spaces, dashes, extension word") << QVariant("(01632) 960-12 ext. 3") << "01632960123";
  QTest::newRow("a number, not text") << QVariant(42) << "42";
  QTest::newRow("empty") << QVariant(QString()) << "";
  // QChar::isDigit accepts these Arabic-Indic digits too, so a filter built on it alone would fail
  // this row; only 0 to 9 may stay.
  QTest::newRow("other scripts' digits go") << QVariant(QString::fromUtf8("١٢3")) << "3";
  QTest::newRow("plus") << QVariant("+44 (1632) 960-123") << "441632960123";
}

void SharedViewsTest::numbersOnly() {
  QFETCH(QVariant, value);
  QFETCH(QString, digits);
  QCOMPARE(NSTextField_NumericOnly::NumbersOnly(value), digits);
}

// Both ways in are filtered, pasting and typing. The paste leaves 4416329601 with the cursor at
// its end, so the 5 and 6 that survive the typing are appended to it.
void SharedViewsTest::numericFieldKeepsDigits() {
  NSTextField_NumericOnly field;
  field.show();
  QApplication::clipboard()->setText(QStringLiteral("+44 (1632) 960-1 ext"));
  field.setFocus();
  field.paste();
  QCOMPARE(field.text(), QStringLiteral("4416329601"));
  QTest::keyClicks(&field, QStringLiteral("5a-6"));
  QCOMPARE(field.text(), QStringLiteral("441632960156"));
}

void SharedViewsTest::editShortcuts_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("operation");  // "" = passed on unchanged
  QTest::newRow("ctrl c") << int(Qt::Key_C) << int(Qt::ControlModifier) << "copy";
  QTest::newRow("ctrl x") << int(Qt::Key_X) << int(Qt::ControlModifier) << "cut";
  QTest::newRow("ctrl v") << int(Qt::Key_V) << int(Qt::ControlModifier) << "paste";
  QTest::newRow("ctrl z") << int(Qt::Key_Z) << int(Qt::ControlModifier) << "undo";
  QTest::newRow("ctrl a") << int(Qt::Key_A) << int(Qt::ControlModifier) << "selectAll";
  QTest::newRow("ctrl shift z") << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier) << "redo";
  // An extra Alt makes it another shortcut, so the modifiers have to match exactly and not merely
  // include Ctrl.
  QTest::newRow("ctrl alt c") << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::AltModifier) << "";
  QTest::newRow("ctrl b") << int(Qt::Key_B) << int(Qt::ControlModifier) << "";
  QTest::newRow("shift z") << int(Qt::Key_Z) << int(Qt::ShiftModifier) << "";
}

void SharedViewsTest::editShortcuts() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, operation);
  QLineEdit field;
  field.show();
  QApplication::setActiveWindow(&field);
  field.setFocus();
  QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
  // The field is still empty here, so the result tells whether the shortcut was taken, not whether
  // it changed anything. Only copy and redo are followed to their effect below.
  QCOMPARE(QVApplication::sendEditShortcut(&field, &press), !operation.isEmpty());
  if (operation == QLatin1String("copy")) {
    field.setText(QStringLiteral("0201"));
    field.selectAll();
    // Emptied first, so the text found afterwards can only come from this copy.
    QApplication::clipboard()->clear();
    QVApplication::sendEditShortcut(&field, &press);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("0201"));
  } else if (operation == QLatin1String("redo")) {
    // setText drops the undo history, so the undo below takes back just the typed letters and
    // leaves them for redo to restore.
    field.setText(QString());
    QTest::keyClicks(&field, QStringLiteral("ab"));
    field.undo();
    QCOMPARE(field.text(), QString());
    QVApplication::sendEditShortcut(&field, &press);
    QCOMPARE(field.text(), QStringLiteral("ab"));
  }
  // A widget with no such operation is passed on.
  QPushButton button;
  button.show();
  button.setFocus();
  QApplication::setActiveWindow(&button);
  if (!operation.isEmpty()) {
    QCoreApplication::processEvents();
    // The window system may not grant the focus, and the check is made only when the button really
    // has it.
    if (QApplication::focusWidget() == &button) QVERIFY(!QVApplication::sendEditShortcut(&button, &press));
  }
}

void SharedViewsTest::centredTitleRect_data() {
  QTest::addColumn<QRect>("bounds");
  QTest::addColumn<int>("textHeight");
  QTest::addColumn<QRect>("expected");
  // The space left over is halved: (40 - 16) / 2 = 12, so the top moves from 10 to 22.
  QTest::newRow("one line, centred") << QRect(0, 10, 100, 40) << 16 << QRect(0, 22, 100, 16);
  // Centring 50 in 40 would start at 5, above the cell, so the bounds come back unchanged.
  QTest::newRow("taller than the cell") << QRect(0, 10, 100, 40) << 50 << QRect(0, 10, 100, 40);
  QTest::newRow("no text") << QRect(0, 10, 100, 40) << 0 << QRect(0, 10, 100, 40);
}

void SharedViewsTest::centredTitleRect() {
  QFETCH(QRect, bounds);
  QFETCH(int, textHeight);
  QFETCH(QRect, expected);
  QCOMPARE(CustomTextFieldCell::titleRectForBounds(bounds, textHeight), expected);
  // Measured text: a long text in a narrow cell takes more than a line.
  const QFont font = QApplication::font();
  // Heights depend on the machine's font, so the two texts are compared with each other and not
  // with fixed numbers.
  QVERIFY(CustomTextFieldCell::textHeight(QStringLiteral("one two three four five six seven"), font, QRect(0, 0, 40, 20)) >
          CustomTextFieldCell::textHeight(QStringLiteral("one"), font, QRect(0, 0, 40, 20)));
}

void SharedViewsTest::selectionDrawing_data() {
  QTest::addColumn<QList<int>>("selected");  // in order; the last is the last selected
  QTest::addColumn<QList<int>>("highlighted");
  // Rows 0 and 3 are group titles ("strings").
  QTest::newRow("one item") << QList<int>{1} << QList<int>{1};
  QTest::newRow("two items") << QList<int>{1, 2} << QList<int>{1, 2};
  // The last selected row decides: when it is a title nothing is highlighted, not even the items
  // selected before it.
  QTest::newRow("last selected is a title") << QList<int>{1, 2, 3} << QList<int>{};
  // A title selected earlier only goes without a highlight itself; the item selected after it is
  // still drawn.
  QTest::newRow("a title earlier in the selection") << QList<int>{0, 2} << QList<int>{2};
}

void SharedViewsTest::selectionDrawing() {
  QFETCH(QList<int>, selected);
  QFETCH(QList<int>, highlighted);
  QStandardItemModel model;
  for (int i = 0; i < 5; ++i) {
    // The text is empty so that the pixel probed in the middle of the row is background and never
    // part of a letter.
    auto *item = new QStandardItem(QString());
    if (i == 0 || i == 3) item->setData(true, CustomOutlineView::ItemIsStringRole);
    model.appendRow(item);
  }
  CustomOutlineView view;
  view.setModel(&model);
  view.setSelectionMode(QAbstractItemView::MultiSelection);
  view.setRootIsDecorated(false);
  view.resize(200, 200);
  view.show();
  // Select adds the row to the selection while setCurrentIndex makes it current, so after the loop
  // the last row listed is the current one. The order of the list therefore matters.
  for (int row : selected)
    view.selectionModel()->setCurrentIndex(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QImage image = view.viewport()->grab().toImage();
  for (int row = 0; row < 5; ++row) {
    const QRect r = view.visualRect(model.index(row, 0));
    const QColor c = probe(image, QPoint(view.viewport()->width() / 2, r.center().y()));
    // Rows that should stay plain are compared as well, so a highlight on a title or an unselected
    // row fails the test.
    const bool isHighlighted = c == CustomOutlineView::SelectionColour();
    QVERIFY2(isHighlighted == highlighted.contains(row), qPrintable(QStringLiteral("row %1: %2").arg(row).arg(c.name())));
  }
}

void SharedViewsTest::contextMenuHighlight() {
  QImage canvas(100, 30, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter p(&canvas);
  CustomOutlineView::drawContextMenuHighlightForRow(&p, QRect(0, 0, 100, 30));
  // The painter has to finish before the image's pixels are read.
  p.end();
  const QColor c = canvas.pixelColor(50, 15);
  // The selection colour at 35 % over white.
  QVERIFY(qAbs(c.red() - (255 - int(0.35 * (255 - 170)))) <= 2);
  // Blue: 0.35 * 11 = 3.85, cut to 3, gives 252. Red in the same way: 0.35 * 85 = 29.75, cut to
  // 29, gives 226. Two levels either way allow for rounding in the blending.
  QVERIFY(qAbs(c.blue() - (255 - int(0.35 * (255 - 244)))) <= 2);
  QVERIFY(c != CustomOutlineView::SelectionColour());
}

void SharedViewsTest::headerCellFrame() {
  QImage canvas(120, 30, QImage::Format_ARGB32);
  canvas.fill(Qt::black);
  QPainter p(&canvas);
  // The title is empty so that the middle pixel shows the cell's fill and no text.
  CustomTableHeaderCell::drawSection(&p, QRect(0, 0, 120, 30), QString(), QApplication::font(), QApplication::palette());
  p.end();
  const QRgb frame = CustomTableHeaderCell::FrameColour().rgb();
  // One pixel on the top edge and one on the left edge must have the frame's colour, while the
  // middle must not, which tells a frame from a solid fill.
  QCOMPARE(canvas.pixel(60, 0), frame);
  QCOMPARE(canvas.pixel(0, 15), frame);
  QVERIFY(canvas.pixel(60, 15) != frame);
}

void SharedViewsTest::whiteBackground() {
  CustomBackgroundNSView view;
  view.resize(20, 20);
  // grab() renders the widget without it being shown, so no window has to appear for this check.
  QCOMPARE(view.grab().toImage().pixelColor(10, 10).toRgb(), QColor(Qt::white));
}

void SharedViewsTest::identifierButton() {
  NSButton_Identifier button;
  // Before one is set the identifier is an empty optional, which callers must test before they
  // take its value.
  QVERIFY(!button.Ident().has_value());
  button.setIdent(QStringLiteral("callcontrol"));
  QCOMPARE(button.Ident().value(), QStringLiteral("callcontrol"));
}

void SharedViewsTest::helpButton_data() {
  QTest::addColumn<QVariant>("helpURL");
  QTest::addColumn<bool>("withMenuBar");
  QTest::addColumn<bool>("shown");
  QTest::newRow("no help address") << QVariant() << true << false;
  QTest::newRow("empty help address") << QVariant(QString()) << false << false;
  QTest::newRow("into the menu bar's corner") << QVariant("https://h/%@/%@/%@") << true << true;
  QTest::newRow("floating top right") << QVariant("https://h/%@/%@/%@") << false << true;
}

void SharedViewsTest::helpButton() {
  QFETCH(QVariant, helpURL);
  QFETCH(bool, withMenuBar);
  QFETCH(bool, shown);
  QVariantMap info;
  // An invalid variant leaves the key out altogether, which is a different case from a key that is
  // present with an empty text.
  if (helpURL.isValid()) info.insert(QStringLiteral("HelpURL"), helpURL);
  BundleInfo::setValuesForTesting(info);
  QWidget window;
  auto *layout = new QVBoxLayout(&window);
  auto *help = new QPushButton(QStringLiteral("?"));
  // The button starts as an ordinary item of the layout, so moving it also has to take it out of
  // there. The window owns the layout, the button and the bar, and deletes them.
  layout->addWidget(help);
  window.resize(300, 200);
  QMenuBar *bar = nullptr;
  if (withMenuBar) {
    bar = new QMenuBar(&window);
    layout->setMenuBar(bar);
  }
  window.show();
  NSWindow_AccessoryView::moveButtonToTitleBar(&window, help);
  QCoreApplication::processEvents();
  QCOMPARE(help->isVisible(), shown);
  // A hidden button has no position worth checking.
  if (!shown) return;
  if (withMenuBar) {
    QCOMPARE(bar->cornerWidget(Qt::TopRightCorner), help);
  } else {
    QCOMPARE(help->parentWidget(), &window);
    // Floating, it must end within 10 pixels of the right edge, so at 290 or more in a window 300
    // wide.
    QVERIFY(help->geometry().right() >= window.width() - 10);
    QVERIFY(help->geometry().top() < 10);
    window.resize(400, 200);
    QCoreApplication::processEvents();
    // The button has to follow the window's resize: at 400 wide the same margin of 10 puts its
    // right edge at 390 or more.
    QVERIFY(help->geometry().right() >= 390);
    // A menu bar installed later takes the button into its corner.
    MainMenuController::installMenuBar(&window, {});
    auto *installed = qobject_cast<QMenuBar *>(window.layout()->menuBar());
    QVERIFY(installed);
    QCOMPARE(installed->cornerWidget(Qt::TopRightCorner), help);
  }
}

// Widgets need a QApplication, which this macro creates before it runs the slots. The moc file is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(SharedViewsTest)
#include "test_shared_views.moc"
