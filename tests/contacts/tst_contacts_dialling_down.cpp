// Dialling from the call history and the address book while the session is
// down or the server refuses, against the simulator's demo office: a double
// click on a history row, the history row's "Make Call", the address book
// list's "Dial" and a contact form's number. Nothing reaches the server and
// the user is told that no call was made and why: in the form, which keeps
// its number, or in an alert over the lists. Once the login is back the
// same act dials once and tells nothing.
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>

#include "ContactsFixture.h"
#include "contacts/AddressBookContactForm.h"
#include "contacts/AddressBookCustomOutlineView.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/AddressBookMenu.h"
#include "contacts/AddressBookWindow.h"
#include "contacts/CallHistoryDataSource.h"
#include "contacts/CallHistoryOutlineView.h"
#include "contacts/CallHistoryRecords.h"
#include "contacts/CallHistoryWindow.h"
#include "platform/AlertPresenter.h"
#include "telephony/DialOutcome.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/platform/fakes/RecordingAlertPresenter.h"

using namespace ContactsFixture;
using SessionDown::Way;

namespace {
constexpr int kWait = 15000;
// Janne Pellow's call in the demo office's history, and her first number.
const QString kHistoryNumber = QStringLiteral("01632960100");
const QString kBookNumber = QStringLiteral("01632 960100");

QJsonObject demo() {
  QString error;
  const QJsonObject s = TelSim::readScenarioFile(
      qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"), &error);
  if (s.isEmpty()) qWarning("%s", qPrintable(error));
  return s;
}

enum class Place { HistoryDoubleClick, HistoryMenu, BookMenu, Form };

// What ends the form's line about a dial.
enum class LineEnd { LoginReturns, DialAgain, Save };

struct PlaceRow {
  const char *name;
  Place place;
  QString number;  // as it reaches the server
};

QList<PlaceRow> placeRows() {
  return {{"history double click", Place::HistoryDoubleClick, kHistoryNumber},
          {"history menu", Place::HistoryMenu, kHistoryNumber},
          {"address book menu", Place::BookMenu, kBookNumber},
          {"contact form", Place::Form, kBookNumber}};
}

// How a late dial ends.
enum class Ending { Answered, ConnectionLost };

QModelIndex historyRow(CallHistoryDataSource *m, const QString &number) {
  for (int d = 0; d < m->rowCount(); ++d) {
    const QModelIndex day = m->index(d, 0);
    for (int c = 0; c < m->rowCount(day); ++c) {
      const QModelIndex i = m->index(c, 0, day);
      const auto r = i.data(CallHistoryDataSource::RecordRole).value<CallHistoryObjectPtr>();
      if (r && CallHistoryRecords::OtherNumber(r) == number) return i;
    }
  }
  return {};
}
}  // namespace

Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(LineEnd)
Q_DECLARE_METATYPE(Ending)

class TestContactsDiallingDown : public QObject {
  Q_OBJECT
  std::unique_ptr<SessionDown::Fixture> fixture;
  std::unique_ptr<CallHistoryWindow> history;
  std::unique_ptr<AddressBookWindow> book;
  std::unique_ptr<RecordingAlertPresenter> alertsOwned;
  RecordingAlertPresenter *alertsPtr = nullptr;
  QPointer<AddressBookContactForm> form;
  CallHistoryObjectPtr record;
  QPersistentModelIndex recordIndex;
  ContactPtr janne;

  int requests(const QString &type) {
    return SessionDown::count(fixture->server().log(), QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(type)));
  }
  int makeCalls(const QString &number) {
    return SessionDown::count(fixture->server().log(),
                              QRegularExpression(QStringLiteral("req \\S+ MakeCall .*Number=\"?%1").arg(number)));
  }

  // Logged in with the history and the address book open, Janne Pellow
  // found in both and her form open.
  bool open() {
    fixture = std::make_unique<SessionDown::Fixture>(
        demo(), SessionDown::Login{QStringLiteral("reception"), QStringLiteral("orvalle-demo"), QStringLiteral("201")});
    QString why;
    if (!fixture->start(&why)) {
      qWarning("%s", qPrintable(why));
      return false;
    }
    history = std::make_unique<CallHistoryWindow>();
    history->show();
    if (!QTest::qWaitFor([&] { return historyRow(history->DataSource(), kHistoryNumber).isValid(); }, kWait)) return false;
    recordIndex = historyRow(history->DataSource(), kHistoryNumber);
    record = recordIndex.data(CallHistoryDataSource::RecordRole).value<CallHistoryObjectPtr>();
    book = std::make_unique<AddressBookWindow>();
    book->show();
    book->SearchAddressBook(QStringLiteral("Pellow"));
    AddressBookDataSource *s = book->DataSource();
    if (!QTest::qWaitFor([&] { return sharedNames(s).contains(QStringLiteral("Janne Pellow")); }, kWait)) return false;
    janne = s->contactAt(s->index(0, 0, s->index(0, 0)));
    book->OpenContactSharedAddressBook(janne);
    form = book->ContactForm();
    fixture->server().clearLog();
    return form && record && janne;
  }

  void act(Place place) {
    switch (place) {
    case Place::HistoryDoubleClick: {
      QModelIndex i = recordIndex;
      if (!i.isValid()) i = historyRow(history->DataSource(), kHistoryNumber);
      QVERIFY2(i.isValid(), "the history row is gone");
      history->Dial(i);
      break;
    }
    case Place::HistoryMenu: history->OutlineView()->carryOut(CallHistoryMenu::Action::MakeCall, record); break;
    case Place::BookMenu: {
      const QList<AddressBookMenu::Item> items =
          AddressBookMenu::Build(janne, false, AddressBookMenu::Phrases::Translated());
      for (const AddressBookMenu::Item &item : items)
        if (item.action == AddressBookMenu::Action::Dial && item.argument == kBookNumber) {
          book->OutlineView()->carryOut(item, janne);
          return;
        }
      QFAIL("no Dial item for the number");
    }
    case Place::Form: form->DialField(1); break;
    }
  }

  // What the user was told: the form's line, or the alert's texts.
  QString told(Place place) const {
    if (place == Place::Form) return form ? form->errorText() : QStringLiteral("(the form closed)");
    if (alertsPtr->alerts().isEmpty()) return {};
    const AlertRequest a = alertsPtr->alerts().last();
    return a.messageText + QStringLiteral(" | ") + a.informativeText;
  }
  // An alert that the call is not confirmed is up (one that waits for nobody).
  bool lateAlertUp() const { return upAlert(QStringLiteral(" is not confirmed: it may have been made")).has_value(); }
  // The alert up (waiting for nobody) whose text ends so.
  std::optional<AlertRequest> upAlert(const QString &ending) const {
    for (const AlertRequest &a : alertsPtr->up())
      if (a.messageText.endsWith(ending)) return a;
    return std::nullopt;
  }

private slots:
  void initTestCase() { qputenv("ORVALLE_RECONNECT_MS", "40"); }
  void init() {
    freshStart();
    alertsOwned = std::make_unique<RecordingAlertPresenter>();
    alertsPtr = alertsOwned.get();
    AlertPresenter::setShared(alertsPtr);
  }
  void cleanup() {
    if (form) form->close();
    book.reset();
    history.reset();
    record.reset();
    janne.reset();
    if (fixture) fixture->stop();
    fixture.reset();
    settle();
    AlertPresenter::setShared(nullptr);
    alertsOwned.reset();
  }

  void dialWhileDown_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("number");
    QTest::addColumn<Way>("way");
    for (const PlaceRow &p : placeRows())
      for (Way w : SessionDown::allWays())
        QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(p.name, SessionDown::nameOf(w)))) << p.place << p.number << w;
  }
  void dialWhileDown() {
    QFETCH(Place, place);
    QFETCH(QString, number);
    QFETCH(Way, way);
    QVERIFY(open());
    const int alertsBefore = int(alertsPtr->alerts().size());
    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    act(place);
    if (place == Place::Form) {
      QTRY_VERIFY_WITH_TIMEOUT(!told(place).isEmpty(), kWait);
      QVERIFY2(told(place).startsWith(QStringLiteral("Make Call not done: ")), qPrintable(told(place)));
      QVERIFY(form && form->isVisible());
      QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("Phone1TextBox"))->text(), kBookNumber);
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(int(alertsPtr->alerts().size()), alertsBefore + 1, kWait);
      // The alert names the number, so that it can be dialled by hand.
      QVERIFY2(told(place).startsWith(QStringLiteral("The call to ")), qPrintable(told(place)));
      QVERIFY2(told(place).contains(QStringLiteral(" was not made | ")), qPrintable(told(place)));
      QVERIFY2(!told(place).endsWith(QStringLiteral(" | ")), qPrintable(told(place)));
    }

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    QCOMPARE(makeCalls(number), 0);
    if (place == Place::Form) QTRY_COMPARE_WITH_TIMEOUT(told(place), QString(), kWait);
    act(place);
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ MakeCall ")), kWait));
    QCOMPARE(makeCalls(number), 1);
    settle();
    QCOMPARE(int(alertsPtr->alerts().size()), alertsBefore + (place == Place::Form ? 0 : 1));
    if (place == Place::Form) QCOMPARE(told(place), QString());
  }

  // The server answers late: "not confirmed" (in the form, or an alert),
  // never "not done". The same number again from the same place meanwhile
  // sends nothing, and the place says it is still on its way (the history's
  // double click and its menu are one place). Once the answer comes the
  // call is there, dialled once, and the form's line is gone. A connection
  // lost first: the call may still have been made, and the place says so.
  void dialAnswersLate_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<Place>("again");
    QTest::addColumn<QString>("number");
    QTest::addColumn<Ending>("ending");
    for (const PlaceRow &p : placeRows()) {
      QTest::newRow(p.name) << p.place << p.place << p.number << Ending::Answered;
      QTest::newRow(qPrintable(QStringLiteral("%1, connection lost while late").arg(p.name)))
          << p.place << p.place << p.number << Ending::ConnectionLost;
    }
    QTest::newRow("history double click, then the row's Make Call")
        << Place::HistoryDoubleClick << Place::HistoryMenu << kHistoryNumber << Ending::Answered;
  }
  void dialAnswersLate() {
    QFETCH(Place, place);
    QFETCH(Place, again);
    QFETCH(QString, number);
    QFETCH(Ending, ending);
    QVERIFY(open());
    const int alertsBefore = int(alertsPtr->alerts().size());
    const QString notConfirmed = QStringLiteral("Make Call not confirmed: it may have been done");
    QString why;
    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    act(place);
    if (place == Place::Form)
      QTRY_COMPARE_WITH_TIMEOUT(told(place), notConfirmed, kWait);
    else
      QTRY_VERIFY2_WITH_TIMEOUT(lateAlertUp(), qPrintable(told(place)), kWait);
    QCOMPARE(makeCalls(number), 1);

    act(again);
    settle();
    QVERIFY(fixture->server().heldCount() >= 1);
    QCOMPARE(makeCalls(number), 1);
    const QString shownNumber = place == Place::Form || place == Place::BookMenu ? kBookNumber : kHistoryNumber;
    if (place == Place::Form) {
      QCOMPARE(told(place), DialOutcome::notSentAgain(shownNumber));
    } else {
      QCOMPARE(int(alertsPtr->up().size()), 1);
      QCOMPARE(alertsPtr->up().first().messageText, DialOutcome::notSentAgain(shownNumber));
    }
    QCOMPARE(int(alertsPtr->alerts().size()), alertsBefore);

    if (ending == Ending::ConnectionLost) {
      // The server goes with the dial unanswered, and stays away meanwhile.
      QVERIFY2(fixture->down(Way::ServerStopped, &why), qPrintable(why));
      if (place == Place::Form) {
        QTRY_COMPARE_WITH_TIMEOUT(told(place), notConfirmed, kWait);
      } else {
        QTRY_VERIFY_WITH_TIMEOUT(lateAlertUp() && upAlert(QStringLiteral(" is not confirmed: it may have been made"))
                                                      ->informativeText.contains(QStringLiteral("lost")),
                                 kWait);
        QCOMPARE(int(alertsPtr->up().size()), 1);
      }
      settle();
      // Never "not made": it may have been.
      QCOMPARE(int(alertsPtr->alerts().size()), alertsBefore);
      QVERIFY2(fixture->back(Way::ServerStopped, &why), qPrintable(why));
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      return;
    }
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
    settle();
    QCOMPARE(makeCalls(number), 1);
    if (place == Place::Form) QTRY_COMPARE_WITH_TIMEOUT(told(place), QString(), kWait);
    // No alert waits for the user; the one that said it was late is down.
    QCOMPARE(int(alertsPtr->alerts().size()), alertsBefore);
    QTRY_VERIFY_WITH_TIMEOUT(alertsPtr->up().isEmpty(), kWait);
  }

  // The address book's Consult during a call, answered late: an alert that
  // waits for nobody names it; a second Consult meanwhile sends nothing;
  // the answer takes the alert down, and nothing modal was raised.
  void consultAnswersLate() {
    QVERIFY(open());
    act(Place::HistoryDoubleClick);
    QTRY_COMPARE_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().size(), 1, kWait);
    fixture->server().command(QStringLiteral("answer ") + kHistoryNumber);
    QTRY_VERIFY_WITH_TIMEOUT(AddressBookMenu::ConsultMode(Session::SharedSession()->Connections()->GetCopyOfEntities()), kWait);
    const int alertsBefore = int(alertsPtr->alerts().size());
    QString why;
    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    const auto consult = [this] {
      for (const AddressBookMenu::Item &item : AddressBookMenu::Build(janne, true, AddressBookMenu::Phrases::Translated()))
        if (item.action == AddressBookMenu::Action::Consult && item.argument == kBookNumber) {
          book->OutlineView()->carryOut(item, janne);
          return true;
        }
      return false;
    };
    QVERIFY2(consult(), "no Consult item for the number");
    const QString late = QStringLiteral("Consult not confirmed: it may have been done");
    QTRY_VERIFY_WITH_TIMEOUT(upAlert(late), kWait);
    QCOMPARE(requests(QStringLiteral("Consult")), 1);
    QVERIFY(consult());
    settle();
    QCOMPARE(requests(QStringLiteral("Consult")), 1);
    QVERIFY(upAlert(late));
    QCOMPARE(int(alertsPtr->alerts().size()), alertsBefore);
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!upAlert(late), kWait);
    settle();
    QCOMPARE(requests(QStringLiteral("Consult")), 1);
    QCOMPARE(int(alertsPtr->alerts().size()), alertsBefore);
  }

  // The form's line about a dial that was not done, or not confirmed, goes
  // when what it is about ends: the login it needed returns, or the user
  // acts again (another dial, a Save). Until then it stays.
  void formDialLineGoes_data() {
    QTest::addColumn<Way>("way");  // for a refused dial: how the next one is answered
    QTest::addColumn<LineEnd>("end");
    QTest::addColumn<bool>("lostWhileLate");
    QTest::newRow("server stopped, the login returns") << Way::ServerStopped << LineEnd::LoginReturns << false;
    QTest::newRow("login refused, the login returns") << Way::LoginRefused << LineEnd::LoginReturns << false;
    QTest::newRow("connection lost while late, the login returns") << Way::AnswersLate << LineEnd::LoginReturns << true;
    QTest::newRow("refused, dialled again") << Way::AnswersLate << LineEnd::DialAgain << false;
    QTest::newRow("refused, saved") << Way::AnswersLate << LineEnd::Save << false;
  }
  void formDialLineGoes() {
    QFETCH(Way, way);
    QFETCH(LineEnd, end);
    QFETCH(bool, lostWhileLate);
    QVERIFY(open());
    QString why;
    const QString notConfirmed = QStringLiteral("Make Call not confirmed: it may have been done");
    if (end == LineEnd::LoginReturns) {
      QVERIFY2(fixture->down(way, &why), qPrintable(why));
      act(Place::Form);
      if (lostWhileLate) {
        QTRY_COMPARE_WITH_TIMEOUT(told(Place::Form), notConfirmed, kWait);
        fixture->server().dropAll();
        QVERIFY(fixture->server().waitForLog(QStringLiteral("dropped: the connection is gone"), kWait));
      } else {
        QTRY_VERIFY2_WITH_TIMEOUT(told(Place::Form).startsWith(QStringLiteral("Make Call not done: ")),
                                  qPrintable(told(Place::Form)), kWait);
      }
      QVERIFY2(fixture->back(way, &why), qPrintable(why));
      QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->localDevice(), kWait);
      QTRY_COMPARE_WITH_TIMEOUT(told(Place::Form), QString(), kWait);
      return;
    }
    QCOMPARE(fixture->server().command(QStringLiteral("refuse MakeCall Number barred")).left(2), QStringLiteral("ok"));
    act(Place::Form);
    QTRY_COMPARE_WITH_TIMEOUT(told(Place::Form), QStringLiteral("Make Call not done: Number barred"), kWait);
    const QString line = told(Place::Form);
    settle();
    QCOMPARE(told(Place::Form), line);  // a refusal stays while nothing else happens
    if (end == LineEnd::Save) {
      form->SaveBtnClick();
      QVERIFY2(told(Place::Form) != line, qPrintable(told(Place::Form)));
      return;
    }
    // Dialled again, answered late: the refusal is over at once, and the
    // new dial says what it knows.
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    act(Place::Form);
    QVERIFY2(told(Place::Form) != line, qPrintable(told(Place::Form)));
    QTRY_COMPARE_WITH_TIMEOUT(told(Place::Form), notConfirmed, kWait);
    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(told(Place::Form), QString(), kWait);
    QCOMPARE(makeCalls(kBookNumber), 2);
  }

  void dialRefused_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("number");
    for (const PlaceRow &p : placeRows()) QTest::newRow(p.name) << p.place << p.number;
  }
  void dialRefused() {
    QFETCH(Place, place);
    QFETCH(QString, number);
    QVERIFY(open());
    QCOMPARE(fixture->server().command(QStringLiteral("refuse MakeCall Number barred")).left(2), QStringLiteral("ok"));
    act(place);
    QTRY_VERIFY_WITH_TIMEOUT(told(place).contains(QStringLiteral("Number barred")), kWait);
    QCOMPARE(makeCalls(number), 1);
    if (place == Place::Form) QVERIFY(form && form->isVisible());
  }
};

QTEST_MAIN(TestContactsDiallingDown)
#include "tst_contacts_dialling_down.moc"
