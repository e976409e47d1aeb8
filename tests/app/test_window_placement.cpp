// Where windows open on a desktop with a window manager and a panel: each
// window the user opens without a place of its own opens in the middle of
// the area (no two with the same corner, none at its top edge), every frame
// stays in the area the panel leaves, and a window reopened later comes back
// where it was, still inside that area.
#include <QPushButton>
#include <QWindow>
#include <QtTest>
#include <algorithm>

#include "ShellTestSupport.h"
#include "calls/CallActions.h"
#include "calls/DigitEntryWindow.h"
#include "contacts/AddressBookContactForm.h"
#include "messaging/ChatMessage.h"
#include "presence/ForwardLocationWindow.h"
#include "tests/common/RequireService.h"

using Kind = WindowHandler::Kind;

namespace {
constexpr int kFramed = 20000;  // a loaded desktop may take seconds to frame a window

// The window's frame as the window manager drew it (its extents on the
// window), whatever the toolkit has learnt of it so far; empty until framed.
QRect drawnFrame(QWidget *w) {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"),
              {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("_NET_FRAME_EXTENTS")});
  if (!xprop.waitForFinished(5000)) return {};
  const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
  const QStringList e = out.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (e.size() != 4) return {};
  return w->geometry().marginsAdded(QMargins(e[0].toInt(), e[2].toInt(), e[1].toInt(), e[3].toInt()));
}

QString describe(const QList<QPointer<QWidget>> &windows) {
  QStringList out;
  for (const QPointer<QWidget> &w : windows) {
    if (!w) continue;
    const QRect f = drawnFrame(w);
    out << QStringLiteral("%1 at %2,%3 %4x%5").arg(w->objectName()).arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height());
  }
  return out.join(QStringLiteral("; "));
}
}  // namespace

class WindowPlacementTest : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void windowsOpenEachAtAPlaceOfItsOwn_data();
  void windowsOpenEachAtAPlaceOfItsOwn();
  void firstShownClearOfTheTopEdge();
  void preferencesShownAgainWhereItWas_data();
  void preferencesShownAgainWhereItWas();
  void movedMostlyOffTheAreaComesBackNearest_data();
  void movedMostlyOffTheAreaComesBackNearest();

private:
  // Opens every window a user opens in a first hour, as the menus do.
  void openAll();
  // Waits until every window is framed and has stayed where it is; with
  // toolkitToo, until the toolkit knows its frame as well.
  bool settled(bool toolkitToo = true);
  // The preferences window, opened as the menu opens it and settled.
  QWidget *openPreferences();

  std::unique_ptr<ShellFixture> f;
  QList<QPointer<QWidget>> windows;
  std::vector<std::unique_ptr<QWidget>> ownWindows;
};

void WindowPlacementTest::init() {
  const QString desktop = qEnvironmentVariable("ORVALLE_DESKTOP");
  ORVALLE_REQUIRE_SERVICE(desktop == QLatin1String("up"), QStringLiteral("an X desktop (%1)").arg(desktop));
  f = std::make_unique<ShellFixture>();
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  registry->setFactory({});
  registry->setContactFormFactory({});
  registry->setActivator([](QWidget *w) { w->activateWindow(); });
}

void WindowPlacementTest::cleanup() {
  ownWindows.clear();
  windows.clear();
  f.reset();
}

void WindowPlacementTest::openAll() {
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  registry->OpenMakeCallWindow();
  registry->OpenPresenceWindow();
  registry->OpenAddressBookWindow();
  ContactPtr contact = Contact::New();
  contact->setDisplayTel(QStringLiteral("020 7946 0123"));
  contact->setDisplayName(QStringLiteral("Nadia Brook"));
  registry->OpenQVContact(contact, false);
  registry->OpenCallHistoryWindow();
  registry->OpenMessageHistoryWindow();  // the Chats list: the fixture's server is 3.2
  registry->OpenPreferencesWindow();
  QTRY_VERIFY(registry->controller(Kind::Preferences) && registry->contactForms().size() == 1);
  for (Kind k : {Kind::MakeCall, Kind::Presence, Kind::AddressBook, Kind::CallHistory, Kind::ChatThreads,
                 Kind::Preferences})
    windows << registry->controller(k);
  windows << registry->contactForms().first();
  // A thread, a transfer's destination and Set Forward All, made as their
  // openers make them.
  if (ownWindows.empty()) {
    auto thread = std::make_unique<ChatMessage>(QStringLiteral("T1"));
    thread->setObjectName(QStringLiteral("ChatMessage"));
    auto transfer = std::make_unique<DigitEntryWindow>(Connection::New(), EntryTransfer);
    transfer->setAttribute(Qt::WA_DeleteOnClose, false);
    transfer->setObjectName(QStringLiteral("DigitEntryWindow"));
    auto forward = std::make_unique<ForwardLocationWindow>();
    forward->setObjectName(QStringLiteral("ForwardLocationWindow"));
    forward->awakeFromNib();
    ownWindows.push_back(std::move(thread));
    ownWindows.push_back(std::move(transfer));
    ownWindows.push_back(std::move(forward));
  }
  for (const auto &w : ownWindows) {
    static_cast<WindowController *>(w.get())->showWindow();
    windows << w.get();
  }
}

bool WindowPlacementTest::settled(bool toolkitToo) {
  QDeadlineTimer deadline(kFramed);
  QList<QRect> last;
  int steady = 0;
  while (!deadline.hasExpired()) {
    QList<QRect> now;
    bool framed = true;
    for (const QPointer<QWidget> &w : std::as_const(windows)) {
      const QRect r = w ? drawnFrame(w) : QRect();
      framed = framed && r.isValid() && (!toolkitToo || w->frameGeometry() != w->geometry());
      now << r;
    }
    // Framed, and where they are for a while (the window manager and the
    // toolkit are done moving them).
    steady = framed && now == last ? steady + 1 : 0;
    if (steady >= 5) return true;
    last = now;
    QTest::qWait(200);
  }
  return false;
}

void WindowPlacementTest::windowsOpenEachAtAPlaceOfItsOwn_data() {
  QTest::addColumn<bool>("reopened");
  QTest::newRow("opened for the first time") << false;
  QTest::newRow("closed and opened again") << true;
}

void WindowPlacementTest::windowsOpenEachAtAPlaceOfItsOwn() {
  QFETCH(bool, reopened);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QCOMPARE(area, QRect(0, 24, 1600, 976));  // the panel's strip is not for windows
  openAll();
  QVERIFY2(settled(), qPrintable(describe(windows)));
  QHash<QWidget *, QRect> first;
  for (const QPointer<QWidget> &w : std::as_const(windows)) first.insert(w.data(), drawnFrame(w));
  if (reopened) {
    // Closed as the user closes them; a contact form goes with its window,
    // and the next request makes a new one.
    for (const QPointer<QWidget> &w : std::as_const(windows))
      if (w) w->close();
    QTRY_VERIFY(std::none_of(windows.cbegin(), windows.cend(), [](const QPointer<QWidget> &w) { return w && w->isVisible(); }));
    QTest::qWait(300);
    windows.clear();
    openAll();
    QVERIFY2(settled(), qPrintable(describe(windows)));
  }
  for (const QPointer<QWidget> &w : std::as_const(windows))
    QVERIFY2(area.contains(drawnFrame(w)), qPrintable(w->objectName() + QStringLiteral(" is not inside: ") + describe(windows)));
  for (qsizetype i = 0; i < windows.size(); ++i)
    for (qsizetype j = i + 1; j < windows.size(); ++j)
      QVERIFY2(drawnFrame(windows[i]).topLeft() != drawnFrame(windows[j]).topLeft(),
               qPrintable(windows[i]->objectName() + QStringLiteral(" and ") + windows[j]->objectName() +
                          QStringLiteral(" share a place: ") + describe(windows)));
  // A window opened again comes back where it was (a contact form is a new
  // window each time).
  if (reopened)
    for (const QPointer<QWidget> &w : std::as_const(windows))
      if (first.contains(w.data()) && !qobject_cast<AddressBookContactForm *>(w.data()))
        QVERIFY2(drawnFrame(w) == first.value(w.data()),
                 qPrintable(w->objectName() + QStringLiteral(" moved: ") + describe(windows)));
}

QWidget *WindowPlacementTest::openPreferences() {
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  registry->OpenPreferencesWindow();
  if (!QTest::qWaitFor(
          [registry] {
            return registry->controller(Kind::Preferences) && registry->controller(Kind::Preferences)->isVisible();
          },
          kFramed))
    return nullptr;
  windows = {registry->controller(Kind::Preferences)};
  // Where the user sees it is what counts here: the toolkit may learn of
  // a frame given anew only later.
  return settled(false) ? windows.first().data() : nullptr;
}

// A first hour: no window has a place of its own yet, and the window
// manager would put some at the area's top edge, where a panel that
// reserves no strip covers their title bars (Preferences' close button
// with it). Each opens clear of that edge, its whole frame inside the area.
void WindowPlacementTest::firstShownClearOfTheTopEdge() {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  openAll();
  QVERIFY2(settled(false), qPrintable(describe(windows)));
  for (const QPointer<QWidget> &w : std::as_const(windows)) {
    const QRect frame = drawnFrame(w);
    QVERIFY2(area.contains(frame), qPrintable(w->objectName() + QStringLiteral(" is not inside: ") + describe(windows)));
    QVERIFY2(frame.top() > area.top(), qPrintable(w->objectName() + QStringLiteral(" at the area's top edge: ") + describe(windows)));
  }
}

void WindowPlacementTest::preferencesShownAgainWhereItWas_data() {
  QTest::addColumn<QString>("closedBy");
  QTest::newRow("Cancel") << "CancelBtn";
  QTest::newRow("the window's close") << "";
}

// The same window hidden and shown again, three times: where it was each
// time, its whole frame (the close button too) inside the area.
void WindowPlacementTest::preferencesShownAgainWhereItWas() {
  QFETCH(QString, closedBy);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget *prefs = openPreferences();
  QVERIFY2(prefs, qPrintable(describe(windows)));
  const QRect first = drawnFrame(prefs);
  QVERIFY2(area.contains(first), qPrintable(describe(windows)));
  for (int time = 2; time <= 4; ++time) {
    if (closedBy.isEmpty())
      prefs->close();
    else
      QTest::mouseClick(prefs->findChild<QPushButton *>(closedBy), Qt::LeftButton);
    QTRY_VERIFY(!prefs->isVisible());
    QTest::qWait(300);  // the window manager has let it go
    QVERIFY2(openPreferences() == prefs, qPrintable(describe(windows)));
    QVERIFY2(drawnFrame(prefs) == first, qPrintable(QStringLiteral("shown %1 times: first at %2,%3, now %4")
                                                        .arg(time)
                                                        .arg(first.x())
                                                        .arg(first.y())
                                                        .arg(describe(windows))));
  }
}

void WindowPlacementTest::movedMostlyOffTheAreaComesBackNearest_data() {
  // Where the user left the frame's corner, as offsets from the area's
  // corners (the frame's size is added where the row says so).
  QTest::addColumn<QString>("where");
  QTest::addColumn<bool>("closed");  // closed and opened again, or asked for again while shown
  QTest::newRow("past the right and the bottom") << "bottom right" << true;
  QTest::newRow("past the left") << "left" << true;
  QTest::newRow("its title under the panel") << "top" << true;
  QTest::newRow("past the right and the bottom, asked for again while shown") << "bottom right" << false;
  QTest::newRow("past the left, asked for again while shown") << "left" << false;
}

// Moved by the user so that most of it is off the area, then closed and
// opened again, or asked for again from the menu while it is still shown:
// it comes to the place inside the area nearest to where it was left.
void WindowPlacementTest::movedMostlyOffTheAreaComesBackNearest() {
  QFETCH(QString, where);
  QFETCH(bool, closed);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget *prefs = openPreferences();
  QVERIFY2(prefs, qPrintable(describe(windows)));
  const QRect framed = drawnFrame(prefs);
  QPoint left;  // where the user leaves the frame's corner
  if (where == QLatin1String("bottom right"))
    left = QPoint(area.right() - 80, area.bottom() - 60);
  else if (where == QLatin1String("left"))
    left = QPoint(area.left() - framed.width() + 80, area.top() + 200);
  else
    left = QPoint(area.left() + 300, 0);
  // As a drag does: the window manager moves it, the program does not.
  prefs->windowHandle()->setFramePosition(left);
  QTRY_VERIFY2_WITH_TIMEOUT(drawnFrame(prefs).topLeft() != framed.topLeft(), qPrintable(describe(windows)), kFramed);
  QTest::qWait(500);  // the window manager is done with the move
  const QRect moved = drawnFrame(prefs);
  QVERIFY2(!area.contains(moved), qPrintable(QStringLiteral("not moved off the area: ") + describe(windows)));
  if (closed) {
    prefs->close();
    QTRY_VERIFY(!prefs->isVisible());
    QTest::qWait(300);
  }
  QVERIFY2(openPreferences() == prefs, qPrintable(describe(windows)));
  const QRect now = drawnFrame(prefs);
  const QPoint nearest(std::clamp(moved.x(), area.left(), area.right() - now.width() + 1),
                       std::clamp(moved.y(), area.top(), area.bottom() - now.height() + 1));
  QVERIFY2(area.contains(now), qPrintable(describe(windows)));
  QVERIFY2(now.topLeft() == nearest, qPrintable(QStringLiteral("left at %1,%2, nearest inside %3,%4, opened at %5")
                                                    .arg(moved.x())
                                                    .arg(moved.y())
                                                    .arg(nearest.x())
                                                    .arg(nearest.y())
                                                    .arg(describe(windows))));
}

QTEST_MAIN(WindowPlacementTest)
#include "test_window_placement.moc"
