// Dialling and the absence text in the presence window while the session
// is down or the server refuses, against the simulator in this process.
//
// Each dialling row (Return in the search field, a double click on a row,
// Return on a row) acts while the session is down and checks that the
// window says why no call was made, that the search field keeps its text
// and that nothing reached the server; once the login is back the same
// act dials once (and the search field empties).
//
// The absence text typed while down is not shown as set: the window says it
// was not set, the box keeps it across the login's return, and nothing is
// sent until the user sends it again. A refusal of the server is told the
// same way and the box keeps what was typed.
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "PresenceFixture.h"
#include "presence/PresenceColumns.h"
#include "presence/PresenceOutlineView.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/PresenceWindow.h"
#include "telephony/SessionStatus.h"
#include "tests/common/SessionDownFixture.h"
#include "ui_PresenceWindow.h"

using SessionDown::Way;

namespace {

constexpr int kWait = 15000;
const QString kTyped = QStringLiteral("01632 960 187");
const QString kDigits = QStringLiteral("01632960187");
const QString kAbsence = QStringLiteral("Back at ten");

QJsonObject office() {
  QJsonArray devices{
      QJsonObject{{"ShortName", "201"}, {"Name", "Reception"}, {"Department", "Reception"}, {"UserId", "U201"}},
      QJsonObject{{"ShortName", "202"}, {"Name", "Maya Okafor"}, {"Department", "Reception"}, {"UserId", "U202"}},
      QJsonObject{{"ShortName", "204"}, {"Name", "Priya Raman"}, {"Department", "Sales"}, {"UserId", "U204"}}};
  return PresenceFixture::receptionOffice(devices);
}

enum class Act { SearchField, DoubleClick, ReturnOnRow };

struct ActRow {
  const char *name;
  Act act;
  QString number;  // what reaches the server
};

QList<ActRow> actRows() {
  return {{"search field", Act::SearchField, kDigits},
          {"double click on a row", Act::DoubleClick, QStringLiteral("202")},
          {"return on a row", Act::ReturnOnRow, QStringLiteral("202")}};
}

int requests(TelSim::TelSimServer &server, const QString &pattern) {
  return SessionDown::count(server.log(), QRegularExpression(pattern));
}

int makeCalls(TelSim::TelSimServer &server, const QString &number) {
  return requests(server, QStringLiteral("req \\S+ MakeCall .*Number=%1").arg(number));
}

}  // namespace

Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(QList<Act>)

class TestPresenceDiallingDown : public QObject {
  Q_OBJECT
  std::unique_ptr<SessionDown::Fixture> fixture_;
  std::unique_ptr<PresenceWindow> window_;

  PresenceWindow *openWindow() {
    window_.reset(new PresenceWindow());
    window_->setConfirmTooMany([](int) { return true; });
    window_->awakeFromNib();
    window_->showWindow();
    return window_.get();
  }

  // The row of the extension in the list, found by its telephone cell.
  QModelIndex rowOf(const QString &ext) const {
    PresenceOutlineViewModel *model = window_->DataModel();
    const int c = PresenceColumns::forIdentifier(QStringLiteral("TELEPHONE"));
    for (int r = 0; r < model->rowCount(); ++r) {
      const QModelIndex group = model->index(r, 0);
      if (model->data(model->index(r, c)).toString() == ext) return model->index(r, c);
      for (int i = 0; i < model->rowCount(group); ++i)
        if (model->data(model->index(i, c, group)).toString() == ext) return model->index(i, c, group);
    }
    return {};
  }

  // The user's act, as they do it.
  void act(Act a) {
    PresenceWindow *w = window_.get();
    PresenceOutlineView *view = w->OutlineView();
    switch (a) {
    case Act::SearchField: {
      QLineEdit *field = w->ui()->SearchField;
      if (field->text().isEmpty()) QTest::keyClicks(field, kTyped);
      QTest::keyClick(field, Qt::Key_Return);
      break;
    }
    case Act::DoubleClick:
    case Act::ReturnOnRow: {
      QModelIndex index;
      QVERIFY(QTest::qWaitFor([&] { return (index = rowOf(QStringLiteral("202"))).isValid(); }, kWait));
      // A column the view shows, so that the row has a place to click.
      for (int c = 0; c < view->model()->columnCount(index.parent()); ++c) {
        const QModelIndex cell = index.siblingAtColumn(c);
        if (!view->isColumnHidden(c) && !view->visualRect(cell).isEmpty()) {
          index = cell;
          break;
        }
      }
      view->scrollTo(index);
      if (a == Act::DoubleClick) {
        // What the view's double click on the row calls.
        w->OutlineViewDoubleClick(index);
      } else {
        view->setCurrentIndex(index);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Return);
      }
      break;
    }
    }
  }

  // The user types an absence text in their own status box and presses Return.
  static void typeAbsence(QLineEdit *box) {
    box->setFocus();
    QTest::keyClicks(box, kAbsence);
    QTest::keyClick(box, Qt::Key_Return);
  }

  // Once the window shows the own extension the session goes down in way;
  // an absence text typed then is not set, and the window says so.
  void absenceTypedWhileDown(Way way) {
    PresenceWindow *w = window_.get();
    QTRY_VERIFY_WITH_TIMEOUT(!w->ui()->MainDeviceLabel->text().isEmpty(), kWait);
    QString why;
    QVERIFY2(fixture_->down(way, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(w->ui()->SessionNoticeLabel->isVisible(), kWait);
    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    typeAbsence(w->ui()->MainUserStatusBox);
    QVERIFY(answered.count() > 0 || answered.wait(kWait));
    QVERIFY2(w->RequestNotice().startsWith(QStringLiteral("The message was not set: ")),
             qPrintable(w->RequestNotice()));
  }

private slots:
  void initTestCase() { qputenv("ORVALLE_RECONNECT_MS", "40"); }

  void init() {
    PresenceFixture::freshStart();
    fixture_ = std::make_unique<SessionDown::Fixture>(office(), SessionDown::Login{"reception", "demo", "201"});
    QString why;
    QVERIFY2(fixture_->start(&why), qPrintable(why));
    fixture_->server().clearLog();
  }

  void cleanup() {
    window_.reset();
    fixture_->stop();
    fixture_.reset();
  }

  void dialWhileDown_data() {
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("number");
    QTest::addColumn<Way>("way");
    for (const ActRow &a : actRows())
      for (Way w : SessionDown::allWays())
        QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(a.name, SessionDown::nameOf(w))))
            << a.act << a.number << w;
  }

  void dialWhileDown() {
    QFETCH(Act, act);
    QFETCH(QString, number);
    QFETCH(Way, way);
    PresenceWindow *w = openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("202")).isValid(), kWait);
    QString why;
    QVERIFY2(fixture_->down(way, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(w->ui()->SessionNoticeLabel->isVisible(), kWait);

    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    this->act(act);
    QVERIFY(answered.wait(kWait));
    QVERIFY2(w->RequestNotice().startsWith(QStringLiteral("Make Call not done: ")), qPrintable(w->RequestNotice()));
    QVERIFY(w->ui()->RequestNoticeLabel->isVisible());
    if (act == Act::SearchField) QCOMPARE(w->ui()->SearchField->text(), kTyped);

    // Back: nothing was sent then, nor later; the same act dials once.
    QVERIFY2(fixture_->back(way, &why), qPrintable(why));
    QCOMPARE(makeCalls(fixture_->server(), number), 0);
    // The line of the down time goes with it; the number stays.
    QTRY_COMPARE_WITH_TIMEOUT(w->RequestNotice(), QString(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(w->DataModel()->rowCount() > 0 && rowOf(QStringLiteral("202")).isValid(), kWait);
    if (act == Act::SearchField) QCOMPARE(w->ui()->SearchField->text(), kTyped);
    answered.clear();
    this->act(act);
    QVERIFY(answered.wait(kWait));
    QCOMPARE(w->RequestNotice(), QString());
    QCOMPARE(makeCalls(fixture_->server(), number), 1);
    if (act == Act::SearchField) QCOMPARE(w->ui()->SearchField->text(), QString());
  }

  // The server answers late: "not confirmed", never "not done", the text
  // kept; once the answer comes the call was made (the search field
  // empties), and nothing was dialled twice. The connection lost before
  // the answer: the call may still have been made, and the line says so.
  void dialAnswersLate_data() {
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("connectionLost");
    for (const ActRow &a : actRows()) {
      QTest::newRow(a.name) << a.act << a.number << false;
      QTest::newRow(qPrintable(QStringLiteral("%1, connection lost while late").arg(a.name))) << a.act << a.number << true;
    }
  }

  void dialAnswersLate() {
    QFETCH(Act, act);
    QFETCH(QString, number);
    QFETCH(bool, connectionLost);
    PresenceWindow *w = openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("202")).isValid(), kWait);
    QString why;
    QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    this->act(act);
    QVERIFY(answered.wait(kWait));
    QCOMPARE(w->RequestNotice(), QStringLiteral("Make Call not confirmed: it may have been done"));
    QCOMPARE(makeCalls(fixture_->server(), number), 1);
    if (act == Act::SearchField) QCOMPARE(w->ui()->SearchField->text(), kTyped);

    answered.clear();
    if (connectionLost) {
      // The server goes with the dial unanswered, and stays away meanwhile.
      QVERIFY2(fixture_->down(Way::ServerStopped, &why), qPrintable(why));
      QTRY_VERIFY_WITH_TIMEOUT(answered.count() > 0, kWait);
      QCOMPARE(w->RequestNotice(), QStringLiteral("Make Call not confirmed: it may have been done"));
      if (act == Act::SearchField) QCOMPARE(w->ui()->SearchField->text(), kTyped);
      QCOMPARE(makeCalls(fixture_->server(), number), 1);
      QVERIFY2(fixture_->back(Way::ServerStopped, &why), qPrintable(why));
      QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
      QTRY_COMPARE_WITH_TIMEOUT(w->RequestNotice(), QString(), kWait);
      return;
    }
    QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(answered.count() > 0, kWait);
    QCOMPARE(w->RequestNotice(), QString());
    if (act == Act::SearchField) QCOMPARE(w->ui()->SearchField->text(), QString());
    QCOMPARE(makeCalls(fixture_->server(), number), 1);
  }

  // A second try while the first dial is overdue (the user was told it may
  // have been done): the same number is not sent again, and the window says
  // why; another number is dialled. After the late answer: one call per
  // number, and the window shows what became of it.
  void secondTryWhileOverdue_data() {
    QTest::addColumn<QList<Act>>("acts");
    QTest::addColumn<QStringList>("refusedFor");  // the number each act after the first is refused for ("" dialled)
    const QString row = QStringLiteral("202");
    // clang-format off
    QTest::newRow("search field, Return again") << QList{Act::SearchField, Act::SearchField} << QStringList{kDigits};
    QTest::newRow("a row, double click again, then Return") << QList{Act::DoubleClick, Act::DoubleClick, Act::ReturnOnRow} << QStringList{row, row};
    QTest::newRow("Return on a row, then a double click") << QList{Act::ReturnOnRow, Act::DoubleClick} << QStringList{row};
    QTest::newRow("a row, then the search field: another number") << QList{Act::DoubleClick, Act::SearchField} << QStringList{QString()};
    // clang-format on
  }

  void secondTryWhileOverdue() {
    QFETCH(QList<Act>, acts);
    QFETCH(QStringList, refusedFor);
    PresenceWindow *w = openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("202")).isValid(), kWait);
    QString why;
    QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
    const auto numberOf = [](Act a) { return a == Act::SearchField ? kDigits : QStringLiteral("202"); };
    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    this->act(acts.first());
    QVERIFY(answered.wait(kWait));
    QCOMPARE(w->RequestNotice(), QStringLiteral("Make Call not confirmed: it may have been done"));
    for (int i = 1; i < acts.size(); ++i) {
      answered.clear();
      this->act(acts[i]);
      QTRY_VERIFY_WITH_TIMEOUT(answered.count() > 0, kWait);
      if (refusedFor[i - 1].isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(makeCalls(fixture_->server(), numberOf(acts[i])), 1, kWait);
      } else {
        QCOMPARE(w->RequestNotice(),
                 QStringLiteral("Make Call not sent again: the call to %1 is still on its way").arg(refusedFor[i - 1]));
      }
    }
    const bool searchField = acts.contains(Act::SearchField);
    if (searchField) QCOMPARE(w->ui()->SearchField->text(), kTyped);

    QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
    // One call for each number dialled, and the window says nothing is wrong.
    QStringList numbers;
    for (const Act a : std::as_const(acts))
      if (!numbers.contains(numberOf(a))) numbers << numberOf(a);
    QTRY_COMPARE_WITH_TIMEOUT(fixture_->server().liveLegs(QStringLiteral("201")).size(), numbers.size(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w->RequestNotice(), QString(), kWait);
    for (const QString &n : std::as_const(numbers)) QCOMPARE(makeCalls(fixture_->server(), n), 1);
    if (searchField) QTRY_COMPARE_WITH_TIMEOUT(w->ui()->SearchField->text(), QString(), kWait);
    // Answered: the same number dials again.
    answered.clear();
    this->act(acts.last());
    QTRY_VERIFY_WITH_TIMEOUT(answered.count() > 0, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(makeCalls(fixture_->server(), numberOf(acts.last())), 2, kWait);
  }

  void dialRefused_data() {
    QTest::addColumn<Act>("act");
    QTest::addColumn<QString>("number");
    for (const ActRow &a : actRows()) QTest::newRow(a.name) << a.act << a.number;
  }

  void dialRefused() {
    QFETCH(Act, act);
    QFETCH(QString, number);
    PresenceWindow *w = openWindow();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("202")).isValid(), kWait);
    QCOMPARE(fixture_->server().command(QStringLiteral("refuse MakeCall Number barred")).left(2), QStringLiteral("ok"));
    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    this->act(act);
    QVERIFY(answered.wait(kWait));
    QCOMPARE(makeCalls(fixture_->server(), number), 1);
    QVERIFY2(w->RequestNotice().startsWith(QStringLiteral("Make Call not done: ")), qPrintable(w->RequestNotice()));
    QVERIFY2(w->RequestNotice().contains(QStringLiteral("Number barred")), qPrintable(w->RequestNotice()));
    if (act == Act::SearchField) QCOMPARE(w->ui()->SearchField->text(), kTyped);
  }

  void absenceTextWhileDown_data() { SESSION_DOWN_ROWS(); }

  void absenceTextWhileDown() {
    QFETCH(Way, way);
    PresenceWindow *w = openWindow();
    QLineEdit *box = w->ui()->MainUserStatusBox;
    absenceTypedWhileDown(way);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(box->text(), kAbsence);

    // Back: the box still holds what was typed, and says it is not set, but
    // not for the down time's reason, which is over; nothing was sent.
    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    QString why;
    QVERIFY2(fixture_->back(way, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!w->ui()->SessionNoticeLabel->isVisible(), kWait);
    QCOMPARE(box->text(), kAbsence);
    QCOMPARE(w->RequestNotice(), QStringLiteral("The message was not set: Return in the box sends it again"));
    QCOMPARE(requests(fixture_->server(), QStringLiteral("req \\S+ SetAbsenceText ")), 0);

    // Return in the box sends it, once; it is set.
    answered.clear();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(answered.wait(kWait));
    QCOMPARE(w->RequestNotice(), QString());
    QCOMPARE(requests(fixture_->server(), QStringLiteral("req \\S+ SetAbsenceText .*Text=\"?%1").arg(kAbsence)), 1);
    QTRY_COMPARE_WITH_TIMEOUT(PresenceFixture::session()->localDevice()->AbsenceText(), kAbsence, kWait);
    QCOMPARE(box->text(), kAbsence);
  }

  // The lines of the down time go when the login returns: a dial's "not
  // done" and the absence text's reason (the text stays, and says it is not
  // set), also when both were said.
  void linesOfTheDownTimeGoAtTheLogin_data() { SESSION_DOWN_ROWS(); }
  void linesOfTheDownTimeGoAtTheLogin() {
    QFETCH(Way, way);
    PresenceWindow *w = openWindow();
    QLineEdit *box = w->ui()->MainUserStatusBox;
    absenceTypedWhileDown(way);
    if (QTest::currentTestFailed()) return;
    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    act(Act::SearchField);
    QVERIFY(answered.count() > 0 || answered.wait(kWait));
    QVERIFY2(w->RequestNotice().startsWith(QStringLiteral("Make Call not done: ")), qPrintable(w->RequestNotice()));

    QString why;
    QVERIFY2(fixture_->back(way, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(w->RequestNotice(),
                              QStringLiteral("The message was not set: Return in the box sends it again"), kWait);
    QCOMPARE(box->text(), kAbsence);
    QCOMPARE(w->ui()->SearchField->text(), kTyped);
  }

  void absenceTextAnswersLate() {
    PresenceWindow *w = openWindow();
    QLineEdit *box = w->ui()->MainUserStatusBox;
    QTRY_VERIFY_WITH_TIMEOUT(!w->ui()->MainDeviceLabel->text().isEmpty(), kWait);
    QString why;
    QVERIFY2(fixture_->down(Way::AnswersLate, &why), qPrintable(why));
    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    typeAbsence(box);
    QVERIFY(answered.wait(kWait));
    QCOMPARE(w->RequestNotice(), QStringLiteral("The message is not confirmed: it may have been set"));
    QCOMPARE(box->text(), kAbsence);
    // A refresh of the own extension while it is awaited keeps the box.
    const qint64 icon = w->ui()->MainForwardMenuBtn->icon().cacheKey();
    QCOMPARE(fixture_->server().setDND("201", true), QString());
    QTRY_VERIFY_WITH_TIMEOUT(w->ui()->MainForwardMenuBtn->icon().cacheKey() != icon, kWait);
    QCOMPARE(box->text(), kAbsence);

    answered.clear();
    QVERIFY2(fixture_->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(answered.count() > 0, kWait);
    QCOMPARE(w->RequestNotice(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(PresenceFixture::session()->localDevice()->AbsenceText(), kAbsence, kWait);
    QCOMPARE(box->text(), kAbsence);
    QCOMPARE(requests(fixture_->server(), QStringLiteral("req \\S+ SetAbsenceText ")), 1);
  }

  void absenceTextRefused() {
    PresenceWindow *w = openWindow();
    QLineEdit *box = w->ui()->MainUserStatusBox;
    QTRY_VERIFY_WITH_TIMEOUT(!w->ui()->MainDeviceLabel->text().isEmpty(), kWait);
    QCOMPARE(fixture_->server().command(QStringLiteral("refuse SetAbsenceText Texts are locked")).left(2),
             QStringLiteral("ok"));
    QSignalSpy answered(w, &PresenceWindow::requestAnswered);
    typeAbsence(box);
    QVERIFY(answered.wait(kWait));
    QCOMPARE(requests(fixture_->server(), QStringLiteral("req \\S+ SetAbsenceText ")), 1);
    QVERIFY2(w->RequestNotice().startsWith(QStringLiteral("The message was not set: ")),
             qPrintable(w->RequestNotice()));
    QVERIFY2(w->RequestNotice().contains(QStringLiteral("Texts are locked")), qPrintable(w->RequestNotice()));
    // A change of the own extension refreshes the area: the box keeps what
    // was typed (with the line saying it is not set), not the server's empty text.
    const qint64 icon = w->ui()->MainForwardMenuBtn->icon().cacheKey();
    QCOMPARE(fixture_->server().setDND("201", true), QString());
    QTRY_VERIFY_WITH_TIMEOUT(w->ui()->MainForwardMenuBtn->icon().cacheKey() != icon, kWait);
    QCOMPARE(box->text(), kAbsence);
    QVERIFY(!w->RequestNotice().isEmpty());
    QCOMPARE(PresenceFixture::session()->localDevice()->AbsenceText(), QString());
  }
};

QTEST_MAIN(TestPresenceDiallingDown)
#include "tst_presence_dialling_down.moc"
