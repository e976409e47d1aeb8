// The presence window while the session is not logged in, against the
// simulator, in each way the session goes down (server stopped, login
// refused, a Save in the preferences while the server is stopped, the
// simulator restarted):
// - the rows show none of the values the session cannot know (agent state,
//   voice mail, do-not-disturb, forward, ...) and the own area neither the
//   last forward or do-not-disturb state nor, after a refused login, the
//   old extension; all of it is current again once logged in;
// - availability, do-not-disturb and forward-all chosen while it is down
//   reach nothing, the user is told why and nothing is shown as set; the
//   forward destination typed stays in its window; chosen again once the
//   login is back, each reaches the server once.
#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "PresenceFixture.h"
#include "Translations/Translations.h"
#include "ZEZeda/GeneralHelpers.h"
#include "platform/AlertPresenter.h"
#include "presence/AvailabilityMenuBuilder.h"
#include "presence/ForwardLocationWindow.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/PresenceWindow.h"
#include "telephony/SessionStatus.h"
#include "tests/common/SessionDownFixture.h"
#include "ui_PresenceWindow.h"
#include "tests/platform/fakes/RecordingAlertPresenter.h"

using PresenceFixture::session;
using SessionDown::Way;

namespace {

constexpr int kWait = 15000;

QJsonObject office() {
  QJsonArray devices{
      QJsonObject{{"ShortName", "201"}, {"Name", "Reception"}, {"Department", "Reception"}, {"UserId", "U201"}},
      QJsonObject{{"ShortName", "202"}, {"Name", "Maya Okafor"}, {"Department", "Reception"}, {"UserId", "U202"},
                  {"DNDState", true}},
      QJsonObject{{"ShortName", "204"}, {"Name", "Priya Raman"}, {"Department", "Sales"}, {"UserId", "U204"},
                  {"ForwardState", "2999"}},
      QJsonObject{{"ShortName", "205"}, {"Name", "Jonas Weber"}, {"Department", "Sales"}, {"UserId", "U205"},
                  {"AgentStateStr", "Ready"}, {"MessageState", "2"}}};
  return PresenceFixture::receptionOffice(devices);
}

}  // namespace

class TestPresenceSessionDown : public QObject {
  Q_OBJECT
  std::unique_ptr<SessionDown::Fixture> fixture_;
  std::unique_ptr<PresenceWindow> window_;
  std::unique_ptr<RecordingAlertPresenter> alerts_;

  PresenceWindow *openWindow() {
    window_.reset(new PresenceWindow());
    window_->setConfirmTooMany([](int) { return true; });
    window_->awakeFromNib();
    window_->showWindow();
    return window_.get();
  }

  // The text of a column of an extension's row ("" when the row is not listed).
  QString cell(const QString &ext, const char *column) const {
    PresenceOutlineViewModel *model = window_->DataModel();
    const DevicePtr d = session()->Devices() ? session()->Devices()->DeviceWithShortname(ext) : nullptr;
    if (d) return model->data(model->indexForDevice(d, PresenceColumns::forIdentifier(column))).toString();
    return QString();
  }

  // Every listed row's text in the column.
  QStringList column(const char *id) const {
    PresenceOutlineViewModel *model = window_->DataModel();
    const int c = PresenceColumns::forIdentifier(id);
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) {
      const QModelIndex group = model->index(r, 0);
      const int children = model->rowCount(group);
      if (children == 0) out << model->data(model->index(r, c)).toString();
      for (int i = 0; i < children; ++i) out << model->data(model->index(i, c, group)).toString();
    }
    return out;
  }

  // The titles of the alerts up that wait for nobody.
  QStringList upTexts() const {
    QStringList texts;
    for (const AlertRequest &a : alerts_->up()) texts << a.messageText;
    return texts;
  }

  static bool allEmpty(const QStringList &cells) {
    for (const QString &c : cells)
      if (!c.isEmpty()) return false;
    return !cells.isEmpty();
  }

private slots:
  void initTestCase() { qputenv("ORVALLE_RECONNECT_MS", "40"); }

  void init() {
    PresenceFixture::freshStart();
    alerts_ = std::make_unique<RecordingAlertPresenter>();
    AlertPresenter::setShared(alerts_.get());
    fixture_ = std::make_unique<SessionDown::Fixture>(office(), SessionDown::Login{"reception", "demo", "201"});
    QString why;
    QVERIFY2(fixture_->start(&why), qPrintable(why));
  }

  void cleanup() {
    window_.reset();
    fixture_->stop();
    fixture_.reset();
    // What the stopped session told of its requests is shown to this test's alerts, not the next one's.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    AlertPresenter::setShared(nullptr);
    alerts_.reset();
  }

  void presenceClearsWhatItCannotKnow_data() { SESSION_DOWN_ROWS(); }
  void presenceClearsWhatItCannotKnow() {
    QFETCH(Way, way);
    PresenceWindow *w = openWindow();
    QToolButton *forwardButton = w->ui()->MainForwardMenuBtn;
    QLabel *own = w->ui()->MainDeviceLabel;
    QTRY_COMPARE_WITH_TIMEOUT(cell("202", "DND"), Translations::TranslatePhrase("On"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(cell("204", "FORWARD"), QStringLiteral("2999"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(cell("205", "AGENTSTATE"), QStringLiteral("Ready"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(cell("205", "VOICEMAIL"), QStringLiteral("2"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(own->text().startsWith(QStringLiteral("201 ")), kWait);
    const qint64 noForward = forwardButton->icon().cacheKey();
    // The own extension is set to do-not-disturb: the button shows it.
    QCOMPARE(fixture_->server().setDND("201", true), QString());
    QTRY_VERIFY_WITH_TIMEOUT(forwardButton->icon().cacheKey() != noForward, kWait);

    QString why;
    QVERIFY2(fixture_->down(way, &why), qPrintable(why));
    const SessionStatus *status = SessionStatus::shared();
    QTRY_VERIFY_WITH_TIMEOUT(w->ui()->SessionNoticeLabel->isVisible(), kWait);
    // The rows keep who they are, not what was last set.
    for (const char *id : {"DND", "FORWARD", "AGENTSTATE", "VOICEMAIL", "AVAILABILITY", "USERSTATE"})
      QTRY_VERIFY2_WITH_TIMEOUT(allEmpty(column(id)), qPrintable(QString::fromLatin1(id) + ": " + column(id).join('|')),
                                kWait);
    // The own area: no forward or do-not-disturb as if current, nothing to
    // set until logged in, and why on hover.
    QTRY_VERIFY_WITH_TIMEOUT(!forwardButton->isEnabled(), kWait);
    QCOMPARE(forwardButton->icon().cacheKey(), noForward);
    QTRY_COMPARE_WITH_TIMEOUT(forwardButton->toolTip(), status->reason(), kWait);
    QVERIFY(!status->reason().isEmpty());
    // After a refused login, or a new session not yet logged in, the old
    // extension is not shown as the user's.
    if (!session()->localDevice()) QTRY_COMPARE_WITH_TIMEOUT(own->text(), QString(), kWait);
    if (way == Way::LoginRefused) QVERIFY2(!own->text().contains(QStringLiteral("201")), qPrintable(own->text()));
    // A refused login is not tried again by itself: the status line says
    // what does try it.
    if (way == Way::LoginRefused)
      QTRY_VERIFY2_WITH_TIMEOUT(w->ui()->SessionNoticeLabel->text().contains(QStringLiteral("tried again after a Save")),
                                qPrintable(w->ui()->SessionNoticeLabel->text()), kWait);
    qInfo("%s: own area \"%s\", button \"%s\"", SessionDown::nameOf(way), qPrintable(own->text()),
          qPrintable(forwardButton->toolTip()));

    QVERIFY2(fixture_->back(way, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!w->ui()->SessionNoticeLabel->isVisible(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(cell("202", "DND"), Translations::TranslatePhrase("On"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(cell("204", "FORWARD"), QStringLiteral("2999"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(cell("205", "AGENTSTATE"), QStringLiteral("Ready"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(forwardButton->isEnabled(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(own->text().startsWith(QStringLiteral("201 ")), kWait);
    // A restarted simulator starts from its scenario: do-not-disturb off.
    if (way != Way::SimulatorRestarted)
      QTRY_VERIFY_WITH_TIMEOUT(forwardButton->icon().cacheKey() != noForward, kWait);
  }

  void groupedByStateWhileDown_data() { SESSION_DOWN_ROWS(); }
  void groupedByStateWhileDown() {
    // While down every row shows the offline state: a list grouped or
    // sorted by state must not keep rows under "Ringing" or "Online".
    QFETCH(Way, way);
    PresenceWindow *w = openWindow();
    PresenceOutlineViewModel *model = w->DataModel();
    model->ChangeGroupBy(QStringLiteral("State"));
    model->ChangeSortOrder(QStringLiteral("State"));
    const QString offline = StringFromDeviceState(DeviceStateOffline);
    const QString online = StringFromDeviceState(DeviceStateOnline);
    QCOMPARE(fixture_->server().command(QStringLiteral("call 01632960123 205")).left(2), QStringLiteral("ok"));
    QTRY_VERIFY2_WITH_TIMEOUT(model->groupKeys().size() >= 2 && model->groupKeys().contains(online),
                              qPrintable(model->groupKeys().join('|')), kWait);

    QString why;
    QVERIFY2(fixture_->down(way, &why), qPrintable(why));
    // A stopped or restarted server leaves the session its rows: all under
    // the offline group. A refused login and a Save that restarts the
    // session make a new session, which lists no rows until it logs in, so
    // those two ways show the old rows (offline) or, once the new session's
    // list replaces them, none: they pass with or without the rows grouped
    // as they show, and stay for the way back, where the new session's rows
    // must come back under their live states.
    const bool newSession = way == SessionDown::Way::LoginRefused || way == SessionDown::Way::SaveWithServerStopped;
    const auto whileDown = [&] {
      const QStringList keys = model->groupKeys();
      return keys == QStringList{offline} || (newSession && keys.isEmpty());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(whileDown(), qPrintable(model->groupKeys().join('|')), kWait);
    if (!model->groupKeys().isEmpty()) {
      const QModelIndex group = model->indexForGroup(offline);
      QCOMPARE(model->rowCount(group), 4);
      // Sorted as equals, the rows keep the order of their extensions.
      QStringList order;
      for (int r = 0; r < model->rowCount(group); ++r)
        order << model->data(model->index(r, PresenceColumns::forIdentifier("TELEPHONE"), group))
                     .toString();
      QCOMPARE(order, (QStringList{"201", "202", "204", "205"}));
    }
    qInfo("%s: groups while down \"%s\"", SessionDown::nameOf(way), qPrintable(model->groupKeys().join('|')));

    QVERIFY2(fixture_->back(way, &why), qPrintable(why));
    QTRY_VERIFY2_WITH_TIMEOUT(model->groupKeys().contains(online) && !model->groupKeys().contains(offline),
                              qPrintable(model->groupKeys().join('|')), kWait);
  }

  void requestWhileDown_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<Way>("way");
    for (const char *action : {"availability", "dnd", "forward"})
      for (Way w : SessionDown::allWays())
        QTest::addRow("%s, %s", action, SessionDown::nameOf(w)) << QString::fromLatin1(action) << w;
  }
  void requestWhileDown() {
    QFETCH(QString, action);
    QFETCH(Way, way);
    const QString request = action == "availability" ? "SetAvailability" : action == "dnd" ? "SetDND" : "SetForward";
    const QString title = action == "availability" ? "The availability was not set"
                          : action == "dnd"        ? "Do not disturb was not set"
                                                   : "Forwarding was not set";
    PresenceWindow *w = openWindow();
    QToolButton *forwardButton = w->ui()->MainForwardMenuBtn;
    QTRY_VERIFY_WITH_TIMEOUT(forwardButton->isEnabled() && !w->ui()->MainDeviceLabel->text().isEmpty(), kWait);
    fixture_->server().clearLog();

    // Chosen in a menu opened while logged in, or typed into the forward
    // window opened then.
    QMenu *menu = w->BuildForwardMenu();
    QVERIFY(menu);
    QPointer<QAction> chosen;
    QString availability;
    QPointer<ForwardLocationWindow> forward;
    if (action == "availability") {
      chosen = menu->actions().first()->menu()->actions().value(1);
      QVERIFY(chosen);
      availability = AvailabilityMenuBuilder::AvailabilityName(chosen);
      QVERIFY(!availability.isEmpty());
    } else if (action == "dnd") {
      chosen = menu->actions().value(2);
      QVERIFY(chosen);
      QCOMPARE(chosen->text(), Translations::TranslatePhrase("Set Do Not Disturb"));
    } else {
      menu->actions().value(1)->trigger();  // Set forward all
      forward = w->ForwardWindow();
      QVERIFY(forward);
      QTRY_VERIFY(forward->isVisible());
      QTest::keyClicks(forward->ForwardLocationBox(), "2999");
      QVERIFY(forward->SetButton()->isEnabled());
    }

    QString why;
    QVERIFY2(fixture_->down(way, &why), qPrintable(why));
    const SessionStatus *status = SessionStatus::shared();
    QTRY_VERIFY_WITH_TIMEOUT(!forwardButton->isEnabled(), kWait);
    QCOMPARE(forwardButton->toolTip(), status->reason());
    if (forward) {
      QTRY_VERIFY_WITH_TIMEOUT(!forward->SetButton()->isEnabled(), kWait);
      QCOMPARE(forward->SetButton()->toolTip(), status->reason());
      // Return in the box still asks: it is not sent, and the window stays.
      QTest::keyClick(forward->ForwardLocationBox(), Qt::Key_Return);
    } else {
      chosen->trigger();
    }
    QTRY_COMPARE_WITH_TIMEOUT(alerts_->alerts().size(), 1, kWait);
    const AlertRequest alert = alerts_->alerts().first();
    QCOMPARE(alert.messageText, Translations::TranslatePhrase(title));
    QVERIFY2(alert.informativeText.startsWith(Translations::TranslatePhrase(RequestReasons::NotLoggedIn)),
             qPrintable(alert.informativeText));
    if (forward) {
      QVERIFY(forward->isVisible());
      QCOMPARE(forward->ForwardLocationBox()->text(), QStringLiteral("2999"));
    }
    // Nothing shown as set.
    QVERIFY(!forwardButton->isEnabled());
    QCOMPARE(forwardButton->toolTip(), status->reason());
    if (way != Way::SimulatorRestarted) QCOMPARE(SessionDown::count(fixture_->server().log(), QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(request))), 0);

    QVERIFY2(fixture_->back(way, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(forwardButton->isEnabled(), kWait);
    const DevicePtr local = session()->localDevice();
    QVERIFY(local);
    // Chosen again: it reaches the server once, and shows once set.
    if (action == "availability") {
      QMenu *again = w->BuildForwardMenu();
      for (QAction *a : again->actions().first()->menu()->actions())
        if (AvailabilityMenuBuilder::AvailabilityName(a) == availability) a->trigger();
      QVERIFY(fixture_->server().waitForLog(QRegularExpression("req \\S+ SetAvailability .*" + availability), kWait));
      QTRY_VERIFY_WITH_TIMEOUT(local->AvailabilityStr().compare(availability, Qt::CaseInsensitive) == 0, kWait);
    } else if (action == "dnd") {
      QMenu *again = w->BuildForwardMenu();
      QCOMPARE(again->actions().value(2)->text(), Translations::TranslatePhrase("Set Do Not Disturb"));
      again->actions().value(2)->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(local->DNDState(), kWait);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(forward->SetButton()->isEnabled(), kWait);
      QTest::mouseClick(forward->SetButton(), Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(local->ForwardState(), QStringLiteral("2999"), kWait);
      QTRY_VERIFY_WITH_TIMEOUT(!forward->isVisible(), kWait);
      QTRY_COMPARE_WITH_TIMEOUT(forwardButton->toolTip(), QStringLiteral("Forward to 2999"), kWait);
    }
    QCOMPARE(SessionDown::count(fixture_->server().log(), QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(request))), 1);
    QCOMPARE(alerts_->alerts().size(), 1);
  }

  // The server answers late: the window says it may have been done, never
  // that it was not; the late answer shows it done, and it went once.
  void requestAnsweredLate_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("connectionLost");  // before the late answer
    for (const bool lost : {false, true})
      for (const char *action : {"availability", "dnd", "forward"})
        QTest::addRow("%s, %s%s", action, SessionDown::nameOf(Way::AnswersLate), lost ? ", connection lost first" : "")
            << QString::fromLatin1(action) << lost;
  }
  void requestAnsweredLate() {
    QFETCH(QString, action);
    QFETCH(bool, connectionLost);
    const QString request = action == "availability" ? "SetAvailability" : action == "dnd" ? "SetDND" : "SetForward";
    PresenceWindow *w = openWindow();
    QToolButton *forwardButton = w->ui()->MainForwardMenuBtn;
    QTRY_VERIFY_WITH_TIMEOUT(forwardButton->isEnabled() && !w->ui()->MainDeviceLabel->text().isEmpty(), kWait);
    fixture_->server().clearLog();
    QMenu *menu = w->BuildForwardMenu();
    QVERIFY(menu);
    QString availability;
    QPointer<ForwardLocationWindow> forward;
    QString why;
    QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
    if (action == "availability") {
      QAction *chosen = menu->actions().first()->menu()->actions().value(1);
      QVERIFY(chosen);
      availability = AvailabilityMenuBuilder::AvailabilityName(chosen);
      chosen->trigger();
    } else if (action == "dnd") {
      menu->actions().value(2)->trigger();
    } else {
      menu->actions().value(1)->trigger();
      forward = w->ForwardWindow();
      QVERIFY(forward);
      QTRY_VERIFY(forward->isVisible());
      QTest::keyClicks(forward->ForwardLocationBox(), "2999");
      QTest::mouseClick(forward->SetButton(), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(fixture_->server().heldCount() >= 1, kWait);  // others (a look-up) may be held too
    if (forward) {
      QTRY_VERIFY2_WITH_TIMEOUT(forward->Notice().contains(QStringLiteral("not confirmed")), qPrintable(forward->Notice()), kWait);
      QVERIFY(forward->isVisible());
      QCOMPARE(forward->ForwardLocationBox()->text(), QStringLiteral("2999"));
      // Not offered again while it may have been set.
      QVERIFY(!forward->SetButton()->isEnabled());
      QCOMPARE(alerts_->alerts().size(), 0);
    } else {
      // Said in an alert that names what is not confirmed, and waits for no answer.
      const QString late = action == "dnd" ? QStringLiteral("Set Do Not Disturb not confirmed: it may have been done")
                                           : QStringLiteral("Set Availability not confirmed: it may have been done");
      QTRY_COMPARE_WITH_TIMEOUT(alerts_->up().size(), 1, kWait);
      QCOMPARE(alerts_->up().first().messageText, late);
      QCOMPARE(alerts_->alerts().size(), 0);
      // The menu opened again offers it greyed, and asked again another way
      // (the menu bar, the tray) nothing goes.
      QMenu *again = w->BuildForwardMenu();
      QAction *item = action == "dnd" ? again->actions().value(2) : again->actions().first()->menu()->actions().value(1);
      QVERIFY(item);
      QVERIFY2(!item->isEnabled(), qPrintable(item->text()));
      QVERIFY(!item->toolTip().isEmpty());
      if (action == "dnd")
        w->SetDND();
      else
        w->AvailabilityItemClick(availability);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QCOMPARE(SessionDown::count(fixture_->server().log(), QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(request))), 1);
    }

    if (connectionLost) {
      const QString before = session()->localDevice()->AvailabilityStr();
      fixture_->server().dropAll();
      QVERIFY(fixture_->server().waitForLog(QStringLiteral("dropped: the connection is gone"), kWait));
      // The server took it: it may have been done, never "was not set".
      const QString lost = QStringLiteral("The connection to the telephony server was lost before it answered");
      if (!forward) {
        const QString unconfirmed = action == "dnd"
                                        ? QStringLiteral("Do not disturb is not confirmed: it may have been set")
                                        : QStringLiteral("The availability is not confirmed: it may have been set");
        QTRY_COMPARE_WITH_TIMEOUT(upTexts(), QStringList{unconfirmed}, kWait);
        QCOMPARE(alerts_->up().first().informativeText, lost);
      }
      QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
      // What shows is what the server holds: this one forgot the request.
      QTRY_VERIFY_WITH_TIMEOUT(forwardButton->isEnabled(), kWait);
      const DevicePtr local = session()->localDevice();
      QVERIFY(local);
      QCOMPARE(local->DNDState(), false);
      QCOMPARE(local->ForwardState().toUpper(), QStringLiteral("OFF"));
      QCOMPARE(local->AvailabilityStr(), before);
      QMenu *again = w->BuildForwardMenu();
      QCOMPARE(again->actions().value(2)->text(), Translations::TranslatePhrase("Set Do Not Disturb"));
      QVERIFY(again->actions().value(2)->isEnabled());
      if (forward) {
        // Its final word came before the login: the window still says it
        // may have been set, with what was typed, and offers Set again.
        QTRY_VERIFY_WITH_TIMEOUT(forward->SetButton()->isEnabled(), kWait);
        QCOMPARE(forward->Notice(), QStringLiteral("Set Forward All not confirmed: it may have been done"));
        QVERIFY(forward->isVisible());
        QCOMPARE(forward->ForwardLocationBox()->text(), QStringLiteral("2999"));
      }
      QCOMPARE(
          SessionDown::count(fixture_->server().log(), QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(request))),
          1);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QCOMPARE(alerts_->alerts().size(), 0);
      return;
    }
    QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
    const DevicePtr local = session()->localDevice();
    QVERIFY(local);
    if (action == "availability")
      QTRY_VERIFY_WITH_TIMEOUT(local->AvailabilityStr().compare(availability, Qt::CaseInsensitive) == 0, kWait);
    else if (action == "dnd")
      QTRY_VERIFY_WITH_TIMEOUT(local->DNDState(), kWait);
    else {
      QTRY_COMPARE_WITH_TIMEOUT(local->ForwardState(), QStringLiteral("2999"), kWait);
      QTRY_VERIFY_WITH_TIMEOUT(!forward || !forward->isVisible(), kWait);
    }
    QCOMPARE(SessionDown::count(fixture_->server().log(), QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(request))), 1);
    // The answer took the alert down, and nothing said it was not done.
    QTRY_COMPARE_WITH_TIMEOUT(alerts_->up().size(), 0, kWait);
    for (const AlertRequest &a : alerts_->alerts()) QVERIFY2(!a.messageText.contains(QStringLiteral("not set")), qPrintable(a.messageText));
  }
};

QTEST_MAIN(TestPresenceSessionDown)
#include "tst_presence_session_down.moc"
