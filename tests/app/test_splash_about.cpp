// The splash, about and acknowledgements windows.
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>

#include "app/AboutWindow.h"
#include "app/AcknowledgmentsWindow.h"
#include "app/SplashScreenWindow.h"
#include "platform/BundleInfo.h"

// Checks the size, content and closing of three windows against resources the tests write
// themselves. Before each test function or data row, init points BundleInfo at a new temporary
// directory and fixed version values, and cleanup resets it. Tests first put images or a strings
// table in that directory, then construct the windows, because their sizes and text are compared
// straight after construction.
class SplashAboutTest : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup() { BundleInfo::resetForTesting(); }

  void productImageTypes_data();
  void productImageTypes();
  void windowSizes();
  void splashClosesItself();
  void clickClosesAbout();
  void acknowledgements_data();
  void acknowledgements();

private:
  // Saves a plain w by h image under the exact file name given. It needs the directory that init
  // creates.
  void image(const QString &name, int w, int h, const char *format = "PNG") {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::darkBlue);
    QVERIFY(img.save(dir->filePath(name), format));
  }
  std::unique_ptr<QTemporaryDir> dir;
};

// A new directory per row keeps one row's images from being found by the next; assigning it also
// deletes the previous one.
void SplashAboutTest::init() {
  dir = std::make_unique<QTemporaryDir>();
  BundleInfo::setResourceDirectoryForTesting(dir->path());
  BundleInfo::setValuesForTesting({{QStringLiteral("CFBundleIconFile"), QStringLiteral("Phone")},
                                   {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.4.1")},
                                   {QStringLiteral("CFBundleVersion"), QStringLiteral("1187")}});
}

void SplashAboutTest::productImageTypes_data() {
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QSize>("size");  // invalid: none found
  QTest::newRow("png only") << QStringList{"PhoneSplash.png:120x80"} << QSize(120, 80);
  QTest::newRow("jpg only") << QStringList{"PhoneSplash.jpg:90x60"} << QSize(90, 60);
  // Both files exist and the JPG is written first, so the expected 120x80 shows that the type
  // decides, not the order of writing.
  QTest::newRow("png before jpg") << QStringList{"PhoneSplash.jpg:90x60", "PhoneSplash.png:120x80"} << QSize(120, 80);
  // An image is present but under another name, so it must not be picked up.
  QTest::newRow("none") << QStringList{"OtherSplash.png:10x10"} << QSize();
}

void SplashAboutTest::productImageTypes() {
  QFETCH(QStringList, files);
  QFETCH(QSize, size);
  // Each spec is name:WIDTHxHEIGHT: "PhoneSplash.jpg:90x60" gives the name, then 90 and 60, and
  // the ending selects the format.
  for (const QString &spec : files) {
    const QStringList parts = spec.split(QLatin1Char(':'));
    const QStringList wh = parts.at(1).split(QLatin1Char('x'));
    image(parts.at(0), wh.at(0).toInt(), wh.at(1).toInt(), parts.at(0).endsWith(QLatin1String("jpg")) ? "JPG" : "PNG");
  }
  SplashScreenWindow splash;
  AboutWindow about;
  if (size.isValid()) {
    QCOMPARE(splash.size(), size);
    // The about window is 25 taller than the image: 120x80 gives 120x105.
    QCOMPARE(about.size(), QSize(size.width(), size.height() + 25));
    QVERIFY(!splash.ImageView()->pixmap().isNull());
  } else {
    // The layouts' own sizes.
    QCOMPARE(splash.size(), QSize(400, 300));
    QCOMPARE(about.size(), QSize(400, 325));
    QVERIFY(splash.ImageView()->pixmap().isNull());
  }
}

void SplashAboutTest::windowSizes() {
  image(QStringLiteral("PhoneSplash.png"), 400, 300);
  SplashScreenWindow splash;
  QCOMPARE(splash.size(), QSize(400, 300));
  QCOMPARE(splash.ImageView()->geometry(), QRect(0, 0, 400, 300));
  AboutWindow about;
  QCOMPARE(about.size(), QSize(400, 325));
  // The image 25 points above the bottom edge, the version in that strip.
  QCOMPARE(about.ImageView()->geometry(), QRect(0, 0, 400, 300));
  QCOMPARE(about.VersionTxtLabel()->geometry(), QRect(0, 300, 400, 25));
  QCOMPARE(about.VersionTxtLabel()->text(), QStringLiteral("Version 2.4.1 (1187)"));
}

void SplashAboutTest::splashClosesItself() {
  // Without any product image too (as when the session start failed).
  auto *splash = new SplashScreenWindow();
  // The window deletes itself on closing, so it lives on the heap and the guard turns null once it
  // is gone.
  QPointer<SplashScreenWindow> guard(splash);
  splash->setAttribute(Qt::WA_DeleteOnClose);
  splash->showWindow();
  QVERIFY(splash->isVisible());
  QVERIFY(splash->isClosingTimerActive());
  QCOMPARE(splash->closingTimerIntervalMs(), SplashScreenWindow::CloseAfterMs);
  // Still there once shown: it is the timer that closes it.
  QCoreApplication::processEvents();
  QVERIFY(guard);
  // The wait runs the event loop, which the timer and the deferred deletion both need; its limit
  // has to stay above CloseAfterMs.
  QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);
}

void SplashAboutTest::clickClosesAbout() {
  image(QStringLiteral("PhoneSplash.png"), 200, 100);
  AboutWindow about;
  about.showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&about));
  // The middle of the 200x100 image, above the version strip.
  QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(100, 50));
  QTRY_VERIFY(!about.isVisible());
}

void SplashAboutTest::acknowledgements_data() {
  QTest::addColumn<QString>("table");  // "" = no table file
  QTest::addColumn<QString>("text");
  QTest::newRow("missing table") << "" << "Acknowledgements";
  QTest::newRow("missing key") << "\"Other\" = \"x\";" << "Acknowledgements";
  // After C++ unescaping, the file still holds backslash-quote and backslash-n; the window must
  // turn these into a quote and a line break and skip the comment.
  QTest::newRow("escapes and comments") << "/* thanks */\n\"Acknowledgements\" = \"Qt \\\"6\\\"\\nzlib\";"
                                        << "Qt \"6\"\nzlib";
}

void SplashAboutTest::acknowledgements() {
  QFETCH(QString, table);
  QFETCH(QString, text);
  // With an empty table no file is created at all, which differs from a file lacking the key,
  // though both expect the default text.
  if (!table.isEmpty()) {
    QFile f(dir->filePath(QStringLiteral("Acknowledgments.strings")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(table.toUtf8());
  }
  AcknowledgmentsWindow window;
  QCOMPARE(window.AcknowledgmentsText()->toPlainText(), text);
}

QTEST_MAIN(SplashAboutTest)
#include "test_splash_about.moc"
