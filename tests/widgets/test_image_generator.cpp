// The image generator: loading by name, the cache, the state tables and the
// composed device and user images, probed pixel by pixel on images made of
// solid-colour parts.
#include <QSemaphore>
#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include "ShellTestSupport.h"
#include "tests/common/OwnThread.h"
#include "tests/common/TerminalCapture.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "widgets/core/ImageGenerator.h"

namespace {
// No two of these colours are equal, so a single pixel tells which part was drawn there, or that
// the circle or figure beneath shows through.
const QColor kGreen(0, 200, 0), kRed(200, 0, 0), kYellow(220, 220, 0), kGrey(128, 128, 128), kBullet(0, 200, 200);
const QColor kForward(0, 0, 255), kDnd(255, 0, 255), kIn(0, 0, 0), kOut(255, 255, 255);
const QColor kAway(255, 128, 0), kBusy(128, 0, 128), kAvailability(90, 40, 10);
}  // namespace

// An HTTP server on a thread of its own that answers every request with
// one PNG (or 404 for a path containing "missing", a redirect to the path
// after "moved=" for a path containing it), counting requests.
class ImageServer : public QThread {
public:
  explicit ImageServer(QByteArray png) : png_(std::move(png)) {}
  // Returns 0 until run() is listening. start() returns earlier than that, so a test has to wait
  // for a port other than 0 before it builds an address.
  quint16 port() const { return port_.load(); }
  int requests() const { return requests_.load(); }
  // The server is a local of run(), so it and its sockets belong to this thread and are gone once
  // exec() returns after quit().
  void run() override {
    QTcpServer server;
    // No port is given, so the system picks a free one and several servers can run side by side.
    server.listen(QHostAddress::LocalHost);
    port_ = server.serverPort();
    // The server as context object makes the lambda run on this thread; the ImageServer object
    // itself belongs to the thread that created it.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
      QTcpSocket *s = server.nextPendingConnection();
      QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
        const QByteArray request = s->readAll();
        if (!request.contains("\r\n\r\n")) return;
        // Counted before the kind of answer is chosen, so redirects and 404 replies count as well.
        ++requests_;
        const qsizetype moved = request.indexOf("moved=");
        if (moved >= 0) {
          // Takes what stands between "moved=" (6 characters) and the next space. From "GET
          // /files/moved=%2Ffiles%2Fc.png HTTP/1.1" that is "%2Ffiles%2Fc.png", decoded to
          // "/files/c.png".
          const QByteArray to = QByteArray::fromPercentEncoding(request.mid(moved + 6, request.indexOf(' ', moved) - moved - 6));
          s->write("HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          s->disconnectFromHost();
          return;
        }
        const bool missing = request.contains("missing");
        QByteArray reply = missing ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" : "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
        if (!missing) reply += "Content-Length: " + QByteArray::number(png_.size()) + "\r\n";
        reply += "Connection: close\r\n\r\n";
        if (!missing) reply += png_;
        s->write(reply);
        // Closes only after the pending bytes are written, so the reply is not cut short.
        s->disconnectFromHost();
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    });
    // Without this event loop run() would return at once and take the server with it.
    exec();
  }

private:
  QByteArray png_;
  // Atomic, as is the counter below, because the server's thread writes them while the test's
  // thread reads them.
  std::atomic<quint16> port_{0};
  std::atomic<int> requests_{0};
};

// The pictures are written once, in initTestCase(); init() then runs before every test function
// and every data row, with a new fixture and an empty cache. The generator is the shared one and
// outlives them all, so whatever a test changes in it has to be undone there.
class ImageGeneratorTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();

  void nameWithoutExtension_data();
  void nameWithoutExtension();
  void cacheIgnoresLetterCase();
  void failuresAreNotCached();
  void iconBundleBeforeMainBundle();
  void deviceStateCircles_data();
  void deviceStateCircles();
  void userStateFigures_data();
  void userStateFigures();
  void forwardOrDoNotDisturbMark_data();
  void forwardOrDoNotDisturbMark();
  void directionMarkOffset_data();
  void directionMarkOffset();
  void availabilityMark();
  void userComposition();
  void deviceKeys_data();
  void deviceKeys();
  void phaseCorrectsStates();
  void sameStateSameImage();
  void concurrentFirstRequests();
  void imagesFromUrls();
  void sameNameOnAnotherServerIsAnotherPicture();
  void redirectsStayOnTheFileServer_data();
  void redirectsStayOnTheFileServer();
  void photoCacheKeepsTheLastUsed();
  void refusedPictureIsToldInTheTerminalOnce();

private:
  // Writes a one-colour picture below the test directory. Qt has no GIF writer, so a .gif name
  // gets PNG data; Qt's reader can tell the format from the content. For other names the null
  // format lets Qt choose by the suffix.
  void solid(const QString &relative, const QColor &colour, int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(img.save(path, QFileInfo(path).suffix().toLower() == QLatin1String("gif") ? "PNG" : nullptr));
  }
  // QColor's comparison also looks at the colour model, so the pixel is brought to RGB like the
  // constants.
  static QColor at(const QImage &img, int x, int y) { return img.pixelColor(x, y).toRgb(); }
  // The direction is set only when one is given, so a plain device keeps the value makeDevice()
  // left it with.
  static DevicePtr device(int state, const QString &forward = QStringLiteral("OFF"), bool dnd = false,
                          const QString &direction = {}) {
    DevicePtr d = makeDevice(QStringLiteral("201"), forward, dnd, state);
    if (!direction.isEmpty()) d->setDirectionState(direction);
    return d;
  }

  QTemporaryDir dir;
  std::unique_ptr<ShellFixture> f;
  ImageGenerator *gen = ImageGenerator::Shared();
};

void ImageGeneratorTest::initTestCase() {
  QVERIFY(dir.isValid());
  // The identifier in this file marks the directory as the icon bundle; init() checks that
  // loadBundles() found it. QFile does not create directories, hence mkpath() before open().
  QFile info(dir.filePath(QStringLiteral("icons/Info.ini")));
  QDir().mkpath(dir.filePath(QStringLiteral("icons")));
  QVERIFY(info.open(QIODevice::WriteOnly));
  info.write("[Bundle]\nCFBundleIdentifier=com.QV.Icons\n");
  info.close();
  solid("icons/CircleGreen128.png", kGreen, 128, 128);
  solid("icons/CircleRed128.png", kRed, 128, 128);
  solid("icons/CircleYellow128.png", kYellow, 128, 128);
  solid("icons/CircleGrey128.png", kGrey, 128, 128);
  solid("icons/circlebullet.png", kBullet, 128, 128);
  solid("icons/UserGreen.png", kGreen, 24, 24);
  solid("icons/UserRed.png", kRed, 24, 24);
  solid("icons/UserYellow.png", kYellow, 24, 24);
  solid("icons/UserGrey.png", kGrey, 24, 24);
  solid("icons/ForwardAll16.png", kForward, 16, 16);
  solid("icons/dnd32.png", kDnd, 32, 32);
  solid("icons/DirectionIn.png", kIn, 16, 16);
  solid("icons/DirectionOut.png", kOut, 16, 16);
  solid("icons/AvailabilityAway16.png", kAway, 16, 16);
  solid("icons/AvailabilityBusy16.png", kBusy, 16, 16);
  // All four share one colour, so a test can tell that one of them was drawn, but not which.
  for (const char *name : {"AvailabilityGreen16", "AvailabilityYellow16", "AvailabilityRed16", "AvailabilityGrey16"})
    solid(QStringLiteral("icons/%1.png").arg(QLatin1String(name)), kAvailability, 16, 16);
  // The same name in the icon bundle and in the main resources, in two colours, so the pixel shows
  // which place was searched first.
  solid("icons/both.png", kForward, 4, 4);
  solid("both.png", kDnd, 4, 4);
  // x exists as PNG and as GIF in different colours, y as GIF alone: together they show the order
  // in which extensions are tried.
  solid("x.png", kGreen, 4, 4);
  solid("x.gif", kRed, 4, 4);
  solid("y.gif", kRed, 4, 4);
  solid("Icon.PNG", kYellow, 4, 4);
}

void ImageGeneratorTest::init() {
  f = std::make_unique<ShellFixture>();
  // Has to come before loadBundles(), which would otherwise look in another directory.
  BundleInfo::setResourceDirectoryForTesting(dir.path());
  QVAppDelegate::loadBundles();
  QCOMPARE(QVAppDelegate::IconBundle(), dir.filePath(QStringLiteral("icons")));
  // The generator is shared by all tests, so images left by the previous one would be served here.
  gen->clearCacheForTesting();
  // With the phase off, state 1 is drawn as state 7 (see phaseCorrectsStates()), and the colour
  // tables would not hold.
  Session::SharedSession()->Devices()->setPhase(true);
}

void ImageGeneratorTest::cleanup() { f.reset(); }

void ImageGeneratorTest::nameWithoutExtension_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QColor>("colour");  // invalid: no image
  QTest::newRow("png before gif") << "x" << kGreen;
  QTest::newRow("gif alone") << "y" << kRed;
  QTest::newRow("with extension") << "x.gif" << kRed;
  QTest::newRow("empty") << "" << QColor();
  QTest::newRow("missing") << "nothing" << QColor();
}

void ImageGeneratorTest::nameWithoutExtension() {
  QFETCH(QString, name);
  QFETCH(QColor, colour);
  const QImage image = ImageGenerator::ImageFromFileName(name);
  // An invalid colour in the row stands for "no image expected", so the two conditions must be
  // opposites.
  QCOMPARE(image.isNull(), !colour.isValid());
  if (colour.isValid()) QCOMPARE(at(image, 0, 0), colour);
}

void ImageGeneratorTest::cacheIgnoresLetterCase() {
  const QImage first = ImageGenerator::ImageFromFileName(QStringLiteral("Icon.PNG"));
  QVERIFY(!first.isNull());
  const QImage second = ImageGenerator::ImageFromFileName(QStringLiteral("icon.png"));
  // Copies of a QImage share their cacheKey, while a picture decoded again gets a new one. Equal
  // keys therefore prove that the second request was answered from the cache.
  QCOMPARE(second.cacheKey(), first.cacheKey());
  QCOMPARE(gen->CacheRequest(QStringLiteral("ICON.png")).cacheKey(), first.cacheKey());
}

void ImageGeneratorTest::failuresAreNotCached() {
  QVERIFY(ImageGenerator::ImageFromFileName(QStringLiteral("late.png")).isNull());
  // The file appears only after the first request failed; if the failure had been remembered, the
  // next line would still get nothing.
  solid("late.png", kGreen, 4, 4);
  QCOMPARE(at(ImageGenerator::ImageFromFileName(QStringLiteral("late.png")), 0, 0), kGreen);
  QFile::remove(dir.filePath(QStringLiteral("late.png")));
  // Once loaded, it stays.
  QVERIFY(!ImageGenerator::ImageFromFileName(QStringLiteral("late.png")).isNull());
  // The first image stored under a key is kept.
  QImage other(2, 2, QImage::Format_ARGB32);
  other.fill(Qt::black);
  // Stored under another letter case on purpose: it is the same key, so the black image must not
  // displace the green one.
  gen->CacheSet(other, QStringLiteral("LATE.png"));
  QCOMPARE(at(gen->CacheRequest(QStringLiteral("late.png")), 0, 0), kGreen);
  gen->CacheSet(QImage(), QStringLiteral("empty"));
  QVERIFY(gen->CacheRequest(QStringLiteral("empty")).isNull());
}

void ImageGeneratorTest::iconBundleBeforeMainBundle() {
  QCOMPARE(at(ImageGenerator::ImageFromFileName(QStringLiteral("both")), 0, 0), kForward);
  // The main resources' image is a copy callers may change.
  QImage mine = ImageGenerator::GetImageFromMainBundle(QStringLiteral("both.png"));
  // Painting the returned image must not reach the next caller. The colour then found, kDnd, also
  // shows that the picture came from the main resources, since the icon bundle's is kForward.
  mine.fill(Qt::black);
  QCOMPARE(at(ImageGenerator::GetImageFromMainBundle(QStringLiteral("both.png")), 0, 0), kDnd);
}

void ImageGeneratorTest::deviceStateCircles_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<QColor>("colour");
  // States 0 and 11 expect the same grey as 7 and 9.
  const QList<QPair<int, QColor>> table{{1, kRed},    {2, kRed},   {3, kRed},   {4, kYellow}, {5, kGreen},
                                        {6, kGreen},  {7, kGrey},  {8, kBullet}, {9, kGrey},  {10, kBullet},
                                        {14, kRed},   {0, kGrey},  {11, kGrey}};
  for (const auto &[state, colour] : table) QTest::newRow(qPrintable(QString::number(state))) << state << colour;
}

void ImageGeneratorTest::deviceStateCircles() {
  QFETCH(int, state);
  QFETCH(QColor, colour);
  // The device has no forwarding, do-not-disturb or direction, so no such mark can cover the
  // middle pixel.
  const QImage image = gen->ImageForDevice(device(state));
  QCOMPARE(image.size(), QSize(128, 128));
  QCOMPARE(at(image, 64, 64), colour);
}

void ImageGeneratorTest::userStateFigures_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<QColor>("colour");
  // Not the device table: state 2 is red for a device but grey for a user.
  const QList<QPair<int, QColor>> table{{1, kRed},   {2, kGrey},  {3, kRed}, {4, kYellow},
                                        {5, kGreen}, {6, kGreen}, {7, kGrey}, {14, kRed}};
  for (const auto &[state, colour] : table) QTest::newRow(qPrintable(QString::number(state))) << state << colour;
}

void ImageGeneratorTest::userStateFigures() {
  QFETCH(int, state);
  QFETCH(QColor, colour);
  UserPtr user = User::New();
  user->setState(state);
  const QImage image = gen->ImageForUser(user);
  QCOMPARE(image.size(), QSize(35, 24));
  // The 24-pixel figure starts at x 7 and so covers columns 7 to 30; column 20 lies inside it.
  QCOMPARE(at(image, 20, 20), colour);
}

void ImageGeneratorTest::forwardOrDoNotDisturbMark_data() {
  QTest::addColumn<QString>("forward");
  QTest::addColumn<bool>("dnd");
  QTest::addColumn<QColor>("mark");  // at the mark's place
  // "Off", "OFF", "off" and an empty string all count as not forwarded, whereas a number such as
  // "2001" brings the forwarding mark.
  QTest::newRow("off, dnd") << "Off" << true << kDnd;
  QTest::newRow("forwarding beats dnd") << "2001" << true << kForward;
  QTest::newRow("forwarding") << "2001" << false << kForward;
  QTest::newRow("neither") << "OFF" << false << kGreen;
  QTest::newRow("empty forward state") << "" << false << kGreen;
}

void ImageGeneratorTest::forwardOrDoNotDisturbMark() {
  QFETCH(QString, forward);
  QFETCH(bool, dnd);
  QFETCH(QColor, mark);
  const QImage image = gen->ImageForDevice(device(6, forward, dnd));
  // 44 × 44 at (10, 10) from the lower left: Qt rows 74..117, columns 10..53.
  QCOMPARE(at(image, 30, 100), mark);
  // Row 120 is below the mark's last row, 117, and column 5 is left of its first, 10. The
  // forwarding picture is 16 pixels wide; unscaled it would reach only column 25 and miss the
  // probe at column 30.
  QCOMPARE(at(image, 30, 120), kGreen);
  QCOMPARE(at(image, 5, 100), kGreen);
}

void ImageGeneratorTest::directionMarkOffset_data() {
  QTest::addColumn<QString>("forward");
  QTest::addColumn<QString>("direction");
  QTest::addColumn<QColor>("colour");
  QTest::addColumn<int>("top");  // first Qt row of the mark
  // Counted from the lower edge the middle is 64, so 32 below it puts the mark's foot at 32 and
  // its first Qt row at 128 - 32 - 64 = 32. With a forwarding mark the foot is at 54 and the first
  // row is 10.
  QTest::newRow("in, no mark: 32 below the middle") << "OFF" << "I" << kIn << 32;
  QTest::newRow("out in lower case") << "OFF" << "o" << kOut << 32;
  QTest::newRow("in, with a mark: 10 below") << "2001" << "I" << kIn << 10;
}

void ImageGeneratorTest::directionMarkOffset() {
  QFETCH(QString, forward);
  QFETCH(QString, direction);
  QFETCH(QColor, colour);
  QFETCH(int, top);
  const QImage image = gen->ImageForDevice(device(6, forward, false, direction));
  // 64 × 64 at x 0.
  QCOMPARE(at(image, 5, top), colour);
  // Probes the last row of the mark, then the rows just outside it. For top 32 the mark fills rows
  // 32 to 95, so 31 and 96 show the circle. Column 5 also stays clear of the forwarding mark,
  // which begins at column 10.
  QCOMPARE(at(image, 5, top + 63), colour);
  QCOMPARE(at(image, 5, top - 1), kGreen);
  QCOMPARE(at(image, 5, top + 64), kGreen);
  QCOMPARE(at(image, 66, top + 10), kGreen);
}

void ImageGeneratorTest::availabilityMark() {
  DevicePtr d = device(6);
  d->setAvailability(3);
  d->setAvailabilityStr(QStringLiteral("Busy"));
  const QImage image = gen->ImageForDevice(d);
  // 64 × 64 at the middle: Qt columns 64..127, rows 0..63.
  QCOMPARE(at(image, 100, 30), kAvailability);
  QCOMPARE(at(image, 60, 30), kGreen);
  QCOMPARE(at(image, 100, 70), kGreen);
  // The text set on the device goes into the key, not the number 3.
  QVERIFY(gen->GetIdentifierForDeviceImage(d).endsWith(QStringLiteral("AVAILABILITYBusy")));
  QVERIFY(gen->GetMiniImageForAvailabilityState(0).isNull());
}

void ImageGeneratorTest::userComposition() {
  UserPtr user = User::New();
  user->setState(5);
  user->setUserState(2);
  user->setUserStateStr(QStringLiteral("Busy"));
  user->setDirectionState(QStringLiteral("i"));
  const QImage image = gen->ImageForUser(user);
  QCOMPARE(image.size(), QSize(35, 24));
  // Counted from the lower edge like the device marks. The direction mark, 16 × 16 at (0, 3),
  // fills columns 0 to 15 and Qt rows 5 to 20. The user-state mark fills columns 19 to 32 and is
  // cut off at the top, leaving rows 0 to 11. Pixel (30, 5) lies on figure and mark alike, so the
  // mark must be drawn last of the two.
  QCOMPARE(at(image, 25, 20), kGreen);                  // the figure at x 7
  QCOMPARE(image.pixelColor(5, 2).alpha(), 0);           // left of the figure, above the mark
  QCOMPARE(at(image, 3, 12), kIn);                      // direction at (0, 3), own size
  QCOMPARE(at(image, 30, 5), kBusy);                    // user-state mark 14 × 14 at (19, 12)
  QCOMPARE(image.pixelColor(34, 20).alpha(), 0);
  // The direction was set as "i" but stands in the key as "I", so both spellings share one image.
  QCOMPARE(gen->GetIdentifierForUserImage(user), QStringLiteral("USER") + StringFromDeviceState(5) + "BusyI");
}

void ImageGeneratorTest::deviceKeys_data() {
  QTest::addColumn<int>("userState");
  QTest::addColumn<QString>("forward");
  QTest::addColumn<bool>("dnd");
  QTest::addColumn<QString>("direction");
  QTest::addColumn<QString>("tail");
  QTest::newRow("plain") << 0 << "OFF" << false << "" << "";
  // The parts follow in a fixed order: user state, forwarding or do-not-disturb, direction.
  // Do-not-disturb is on here too, yet only FORWARD appears, just as only that mark is drawn.
  QTest::newRow("away, forward, in") << 1 << "2001" << true << "I" << "AwayFORWARDI";
  QTest::newRow("busy, dnd") << 2 << "off" << true << "" << "BusyDND";
  // The text "Other" is set on the device but must not reach the key.
  QTest::newRow("user state 3 not named") << 3 << "OFF" << false << "O" << "O";
}

void ImageGeneratorTest::deviceKeys() {
  QFETCH(int, userState);
  QFETCH(QString, forward);
  QFETCH(bool, dnd);
  QFETCH(QString, direction);
  QFETCH(QString, tail);
  DevicePtr d = device(5, forward, dnd, direction);
  d->setUserState(userState);
  d->setUserStateStr(userState == 1 ? QStringLiteral("Away") : userState == 2 ? QStringLiteral("Busy")
                                                                                : QStringLiteral("Other"));
  QCOMPARE(gen->GetIdentifierForDeviceImage(d), QStringLiteral("DEVICE") + StringFromDeviceState(5) + tail);
}

void ImageGeneratorTest::phaseCorrectsStates() {
  // init() turns the phase on again before the next test, even if this one stops halfway.
  Session::SharedSession()->Devices()->setPhase(false);
  const DevicePtr ringing = device(1);
  const QString early = gen->GetIdentifierForDeviceImage(ringing);
  QCOMPARE(early, QStringLiteral("DEVICE") + StringFromDeviceState(7));
  QCOMPARE(at(gen->ImageForDevice(ringing), 64, 64), kGrey);
  UserPtr user = User::New();
  user->setState(1);
  QCOMPARE(at(gen->ImageForUser(user), 20, 20), kGrey);
  Session::SharedSession()->Devices()->setPhase(true);
  // The key has to change with the phase; otherwise the grey image made before could be handed out
  // for a device that is now red.
  QVERIFY(gen->GetIdentifierForDeviceImage(ringing) != early);
  QCOMPARE(at(gen->ImageForDevice(ringing), 64, 64), kRed);
}

void ImageGeneratorTest::sameStateSameImage() {
  // Two separate device objects: what they share is the state, and that alone must lead to the
  // same stored image.
  const QImage a = gen->ImageForDevice(device(5));
  const QImage b = gen->ImageForDevice(device(5));
  QCOMPARE(a.cacheKey(), b.cacheKey());
  QVERIFY(gen->ImageForDevice(device(3)).cacheKey() != a.cacheKey());
  // No device: an empty device's image.
  QCOMPARE(at(gen->ImageForDevice(nullptr), 64, 64), kGrey);
}

void ImageGeneratorTest::concurrentFirstRequests() {
  // The first image stored for a key stays: a second one composed by a
  // caller that missed at the same moment never replaces it.
  QImage first(4, 4, QImage::Format_ARGB32), second(4, 4, QImage::Format_ARGB32);
  first.fill(kAway);
  second.fill(kGrey);
  // The two keys differ only in letter case, so the second call meets an occupied place.
  gen->CacheSet(first, QStringLiteral("RaceKey"));
  gen->CacheSet(second, QStringLiteral("racekey"));
  QCOMPARE(gen->CacheRequest(QStringLiteral("RACEKEY")).cacheKey(), first.cacheKey());

  // Callers that all miss at once (released together, again and again):
  // every one of them is handed the one image that was stored, so no
  // second image of the same key is ever in use.
  constexpr int kCallers = 8;
  for (int round = 0; round < 40; ++round) {
    gen->clearCacheForTesting();
    // Each caller reports through ready and then blocks on go. The test waits for all eight before
    // it releases them together; otherwise the first could have stored its image before the last
    // one had started.
    QSemaphore ready, go;
    std::vector<std::future<qint64>> runs;
    for (int i = 0; i < kCallers; ++i)
      runs.push_back(onOwnThread([this, &ready, &go] {
        ready.release();
        go.acquire();
        return gen->ImageForDevice(device(4, QStringLiteral("2001"))).cacheKey();
      }));
    ready.acquire(kCallers);
    go.release(kCallers);
    QSet<qint64> keys;
    // get() also waits for the thread, so none is still using the semaphores when the round ends.
    // The set drops duplicates, so a size of 1 means that all eight got the same image.
    for (auto &r : runs) keys.insert(r.get());
    // A later request shows which image was kept; the callers must hold that very one, not merely
    // agree among themselves.
    const qint64 stored = gen->ImageForDevice(device(4, QStringLiteral("2001"))).cacheKey();
    QVERIFY2(keys.size() == 1 && keys.contains(stored),
             qPrintable(QStringLiteral("round %1: %2 images handed out").arg(round).arg(keys.size())));
  }
}

namespace {
QByteArray pngOf(const QColor &colour) {
  QImage image(6, 6, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // A buffer has no file suffix to choose by, so the format must be named.
  image.save(&buffer, "PNG");
  return png;
}
}  // namespace

// Two file servers (another host, or the same host on another port) each
// with their own "maya.png": each is asked once, and each address keeps
// its own picture.
void ImageGeneratorTest::sameNameOnAnotherServerIsAnotherPicture() {
  ImageServer first(pngOf(kAway));
  ImageServer second(pngOf(kBusy));
  first.start();
  second.start();
  // A failed check returns from the function, and destroying a QThread that is still running
  // aborts the program. The guard is declared after the servers, so it stops them before their
  // destructors run.
  const auto stop = qScopeGuard([&] {
    first.quit();
    second.quit();
    first.wait();
    second.wait();
  });
  QTRY_VERIFY(first.port() != 0 && second.port() != 0);
  const QUrl atFirst(QStringLiteral("http://127.0.0.1:%1/files/maya.png").arg(first.port()));
  const QUrl atSecond(QStringLiteral("http://127.0.0.1:%1/files/maya.png").arg(second.port()));
  QCOMPARE(at(ImageGenerator::ImageFromUrl(atFirst), 0, 0), kAway);
  QCOMPARE(at(ImageGenerator::ImageFromUrl(atSecond), 0, 0), kBusy);
  // Asked again after the second server's picture was loaded: the same path on another port must
  // not have replaced it, and the counts below show that neither server was asked twice.
  QCOMPARE(at(ImageGenerator::ImageFromUrl(atFirst), 0, 0), kAway);
  QCOMPARE(first.requests(), 1);
  QCOMPARE(second.requests(), 1);
  QCOMPARE(at(gen->CachedFromUrl(atSecond), 0, 0), kBusy);
  // Nothing was ever loaded from this port, so an equal path and file name alone must not find a
  // picture.
  QVERIFY(gen->CachedFromUrl(QUrl(QStringLiteral("http://127.0.0.1:1/files/maya.png"))).isNull());
}

void ImageGeneratorTest::imagesFromUrls() {
  QImage avatar(6, 6, QImage::Format_ARGB32);
  avatar.fill(kAway);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QVERIFY(avatar.save(&buffer, "PNG"));
  ImageServer server(png);
  server.start();
  QTRY_VERIFY(server.port() != 0);
  const QString base = QStringLiteral("http://127.0.0.1:%1/files/").arg(server.port());

  // Loaded once, then kept under the file name.
  QCOMPARE(at(ImageGenerator::ImageFromUrl(QUrl(base + QStringLiteral("a1.png"))), 0, 0), kAway);
  QCOMPARE(server.requests(), 1);
  QCOMPARE(at(ImageGenerator::ImageFromUrl(QUrl(base + QStringLiteral("a1.png"))), 0, 0), kAway);
  QCOMPARE(server.requests(), 1);
  // A name the icon bundle has is served from it, without a request.
  QCOMPARE(at(ImageGenerator::ImageFromUrl(QUrl(base + QStringLiteral("dnd32.png"))), 0, 0), kDnd);
  QCOMPARE(server.requests(), 1);
  // Failures are not kept: each try asks again.
  QVERIFY(ImageGenerator::ImageFromUrl(QUrl(base + QStringLiteral("missing.png"))).isNull());
  QVERIFY(ImageGenerator::ImageFromUrl(QUrl(base + QStringLiteral("missing.png"))).isNull());
  // One request for a1.png and two for the missing one.
  QCOMPARE(server.requests(), 3);
  // Only web addresses are loaded.
  QVERIFY(ImageGenerator::ImageFromUrl(QUrl::fromLocalFile(dir.filePath(QStringLiteral("x.png")))).isNull());
  QVERIFY(ImageGenerator::ImageFromUrl(QUrl()).isNull());
  server.quit();
  QVERIFY(server.wait(5000));
}

// A redirect is followed on the photo's own server only; one to another
// host or port (a machine of the local network) is not even asked.
void ImageGeneratorTest::redirectsStayOnTheFileServer_data() {
  QTest::addColumn<QString>("target");  // %1: the file server's port, %2: the other server's
  QTest::addColumn<bool>("followed");
  QTest::newRow("same server") << "http://127.0.0.1:%1/files/b.png" << true;
  QTest::newRow("a path only") << "/files/c.png" << true;
  QTest::newRow("another port") << "http://127.0.0.1:%2/files/d.png" << false;
  QTest::newRow("another host") << "http://localhost:%2/files/e.png" << false;
}

void ImageGeneratorTest::redirectsStayOnTheFileServer() {
  QFETCH(QString, target);
  QFETCH(bool, followed);
  QImage avatar(6, 6, QImage::Format_ARGB32);
  avatar.fill(kAway);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QVERIFY(avatar.save(&buffer, "PNG"));
  // Both servers hold the same valid picture, so a redirect followed to the wrong one would show
  // as an image and not as a failed load.
  ImageServer files(png), inside(png);
  files.start();
  inside.start();
  auto stop = qScopeGuard([&] {
    files.quit();
    inside.quit();
    files.wait(5000);
    inside.wait(5000);
  });
  QTRY_VERIFY(files.port() != 0 && inside.port() != 0);
  // replace() and not arg(): arg() fills the lowest marker present, so in a row that has only %2
  // it would put the file server's port there.
  const QString to = QString(target)
                         .replace(QStringLiteral("%1"), QString::number(files.port()))
                         .replace(QStringLiteral("%2"), QString::number(inside.port()));
  // Encoded, the whole target fits into one path segment, and the server decodes it again. The
  // port is filled in first: "%2F" in the encoded text would otherwise be taken for a place
  // marker.
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/files/moved=%2").arg(files.port()).arg(QString::fromLatin1(QUrl::toPercentEncoding(to))));
  const QImage image = ImageGenerator::ImageFromUrl(url);
  QCOMPARE(!image.isNull(), followed);
  QCOMPARE(inside.requests(), 0);
  // The redirect itself is one request to the file server, and the picture it leads to is the
  // second.
  QCOMPARE(files.requests(), followed ? 2 : 1);
}

// Photos are kept for the last ones used; the one unused longest is loaded
// again when asked, the one just used is not.
void ImageGeneratorTest::photoCacheKeepsTheLastUsed() {
  QImage avatar(6, 6, QImage::Format_ARGB32);
  avatar.fill(kAway);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QVERIFY(avatar.save(&buffer, "PNG"));
  ImageServer server(png);
  server.start();
  auto stop = qScopeGuard([&] {
    server.quit();
    server.wait(5000);
  });
  QTRY_VERIFY(server.port() != 0);
  const QString base = QStringLiteral("http://127.0.0.1:%1/files/p%2.png");
  // Eight more than the cache holds, so some photos must be dropped on the way.
  const int n = ImageGenerator::kMaxCachedPhotos + 8;
  for (int i = 0; i < n; ++i) {
    QVERIFY(!ImageGenerator::ImageFromUrl(QUrl(base.arg(server.port()).arg(i))).isNull());
    // p1 is loaded right after p0 and then asked for at every 16th step, so it is never the one
    // unused longest. These repeats must come from the cache: the loop ends with exactly n
    // requests, one for each name.
    if (i == 0 || i % 16 == 0) QVERIFY(!ImageGenerator::ImageFromUrl(QUrl(base.arg(server.port()).arg(1))).isNull());
  }
  QCOMPARE(server.requests(), n);
  // p1 was used all along; p0 was not.
  QVERIFY(!ImageGenerator::ImageFromUrl(QUrl(base.arg(server.port()).arg(1))).isNull());
  QCOMPARE(server.requests(), n);
  // p0 was asked for once, before all the others, so it was the first to go, and loading it again
  // costs one more request.
  QVERIFY(!ImageGenerator::ImageFromUrl(QUrl(base.arg(server.port()).arg(0))).isNull());
  QCOMPARE(server.requests(), n + 1);
}


namespace {
// The header of a BMP picture of w x h pixels without its pixels: its size
// is known before any decoding.
QByteArray bmpHeader(qint32 w, qint32 h) {
  // 54 bytes are the 14 of the file header and the 40 of the info header. What is not set below
  // stays 0, which for the compression field means none.
  QByteArray b(54, '\0');
  // BMP numbers are little-endian, so they are written that way whatever the byte order of the
  // machine.
  auto put32 = [&b](int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); };
  auto put16 = [&b](int at, quint16 v) { qToLittleEndian<quint16>(v, b.data() + at); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54);
  // The pixels would begin at byte 54, exactly where the data ends.
  put32(10, 54);
  put32(14, 40);
  put32(18, quint32(w));
  put32(22, quint32(h));
  put16(26, 1);
  put16(28, 24);
  return b;
}

}  // namespace

// A picture beyond the bound, loaded on a worker thread (as the lists load
// photos), is said in the terminal too, and only once however often it is
// asked for again.
void ImageGeneratorTest::refusedPictureIsToldInTheTerminalOnce() {
  // 10000 x 10000 pixels are announced in 54 bytes, so the refusal can rest on the header alone.
  const QByteArray huge = bmpHeader(10000, 10000);
  QString refusal;
  QVERIFY(ImageGenerator::ImageFromNetworkData(huge, ImageGenerator::kMaxPhotoSide, &refusal).isNull());
  QVERIFY2(refusal.contains(QStringLiteral("more than")), qPrintable(refusal));
  ImageServer server(huge);
  server.start();
  const auto stop = qScopeGuard([&server] {
    server.quit();
    server.wait(5000);
  });
  QTRY_VERIFY(server.port() != 0);
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/files/poster-huge.bmp").arg(server.port()));
  // Created after the direct call above, so only what the loads by address print is captured.
  TerminalCapture terminal;
  QVERIFY(terminal.ok);
  // Each load gets a thread of its own and is waited for, so the three follow one another. A
  // refused picture is not kept, which is why the server is asked three times.
  for (int i = 0; i < 3; ++i)
    QVERIFY(onOwnThread([url] { return ImageGenerator::ImageFromUrl(url); }).get().isNull());
  QCOMPARE(server.requests(), 3);
  const QString told = terminal.taken();
  // No other test here loads a picture of this name, so its one message cannot have been used up
  // earlier.
  QCOMPARE(told.count(QStringLiteral("Picture poster-huge.bmp dropped: 10000 x 10000 pixels")), 1);
}

// Creates the application object before the test object, whose gen member fetches the shared
// generator as it is built.
QTEST_MAIN(ImageGeneratorTest)
#include "test_image_generator.moc"
