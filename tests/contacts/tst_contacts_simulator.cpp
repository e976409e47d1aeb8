// The contacts windows against the telephony simulator's demo office:
// address-book searches by name and number, a contact edited and saved, the
// call history by day with a call made during the run, the recent calls.
#include <QLineEdit>
#include <QtTest>

#include "ContactsFixture.h"
#include "contacts/AddressBookContactForm.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/AddressBookWindow.h"
#include "contacts/CallHistoryDataSource.h"
#include "contacts/CallHistoryRecent.h"
#include "contacts/CallHistoryWindow.h"
#include "telsim/TelSimServer.h"

using namespace ContactsFixture;

namespace {
constexpr int kWait = 15000;

std::shared_ptr<Session> session() { return Session::SharedSession(); }

bool loggedIn() {
  const auto s = session();
  return s->isLoggedIn() && s->Devices()->GetPhase() && s->localDevice();
}

// The names shown under the shared address book's group.
QStringList sharedNames(AddressBookDataSource *s, int column = AddressBookDataSource::NameColumn) {
  QStringList out;
  if (s->rowCount() == 0) return out;
  const QModelIndex g = s->index(0, 0);
  for (int i = 0; i < s->rowCount(g); ++i) out << s->index(i, column, g).data().toString();
  return out;
}
}  // namespace

class TestContactsSimulator : public QObject {
  Q_OBJECT
  std::unique_ptr<TelSim::TelSimThread> sim_;

private slots:
  void init() {
    freshStart();
    QString error;
    const QJsonObject demo = TelSim::readScenarioFile(
        qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"), &error);
    QVERIFY2(!demo.isEmpty(), qPrintable(error));
    sim_ = std::make_unique<TelSim::TelSimThread>(demo);
    QVERIFY2(sim_->ok(), qPrintable(sim_->error()));
    session()->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim_)->port()), QStringLiteral("reception"),
                                      QStringLiteral("orvalle-demo"), QStringLiteral("201"), false, 2);
    QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), kWait);
  }
  void cleanup() {
    session()->DisconnectSession();
    Session::ResetSharedSession();
    sim_.reset();
  }

  void addressBookFinds_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("name");
    QTest::newRow("by name") << "Pellow" << "Janne Pellow";
    QTest::newRow("by number") << "960107" << "Martin Hale";
  }
  void addressBookFinds() {
    QFETCH(QString, term);
    QFETCH(QString, name);
    AddressBookWindow w;
    w.SearchAddressBook(term);
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(w.DataSource()).contains(name), kWait);
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ ContactSearch .*%1").arg(term)), kWait));
  }

  void advancedSearchByWhere() {
    AddressBookWindow w;
    w.setAdvancedOpen(true);
    w.findChild<QLineEdit *>(QStringLiteral("AdvancedSearchWhere"))->setText(QStringLiteral("Bristol"));
    w.FinishEditingSearchBoxEvent();
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(w.DataSource()).contains(QStringLiteral("Martin Hale")), kWait);
    QVERIFY(!sharedNames(w.DataSource()).contains(QStringLiteral("Janne Pellow")));
  }

  void editedContactIsSaved() {
    AddressBookWindow w;
    w.show();
    w.SearchAddressBook(QStringLiteral("Pellow"));
    AddressBookDataSource *s = w.DataSource();
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(s).contains(QStringLiteral("Janne Pellow")), kWait);
    w.OpenContactSharedAddressBook(s->contactAt(s->index(0, 0, s->index(0, 0))));
    AddressBookContactForm *form = w.ContactForm();
    QVERIFY(form);
    form->findChild<QLineEdit *>(QStringLiteral("TownTextBox"))->setText(QStringLiteral("Leeds"));
    form->SaveBtnClick();
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ SaveContact .*Leeds")), kWait));
    QVERIFY((*sim_)->waitForLog(QStringLiteral("evt ContactsEvent Update"), kWait));
    // The search runs again when the form closes and shows the change.
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(s, AddressBookDataSource::TownColumn).contains(QStringLiteral("Leeds")), kWait);
  }

  void clearContactsFromTheServer() {
    AddressBookWindow w;
    w.SearchAddressBook(QStringLiteral("Pellow"));
    QTRY_VERIFY_WITH_TIMEOUT(!sharedNames(w.DataSource()).isEmpty(), kWait);
    QCOMPARE((*sim_)->command(QStringLiteral("contacts clear")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(w.DataSource()->rowCount(), 0, kWait);
  }

  void callHistoryByDayWithTheRunsCalls() {
    CallHistoryWindow w;
    CallHistoryDataSource *m = w.DataSource();
    QTRY_COMPARE_WITH_TIMEOUT(m->shownRecords().size(), 12, kWait);
    QCOMPARE(m->dayTitles().first(), QStringLiteral("Today"));
    // Names come from the shared address book (its numbers have blanks, the history's not).
    const CallHistoryObjectPtr jane = m->shownRecords().first();
    QTRY_COMPARE_WITH_TIMEOUT(m->NameFor(jane), QStringLiteral("Janne Pellow"), kWait);
    QCOMPARE((*sim_)->call(QStringLiteral("01632960555"), QStringLiteral("201")), QString());
    QCOMPARE((*sim_)->answer(QStringLiteral("201")), QString());
    QCOMPARE((*sim_)->hangup(QStringLiteral("201")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m->shownRecords().size(), 13, kWait);
    QStringList numbers;
    for (const auto &r : m->shownRecords()) numbers << r->CallerTelephoneNumber();
    QVERIFY(numbers.contains(QStringLiteral("01632960555")));
  }

  void recentCalls() {
    CallHistoryRecent recent;
    QMutex mutex;
    QVariantList sent;
    recent.setSender([&](const QVariantList &l) {
      QMutexLocker lock(&mutex);
      sent = l;
    });
    recent.myDeviceChanged();
    auto first = [&] {
      QMutexLocker lock(&mutex);
      return sent.isEmpty() ? QVariantMap() : sent.first().toMap();
    };
    QTRY_COMPARE_WITH_TIMEOUT(first().value("Number").toString(), QStringLiteral("01632960100"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(first().value("Name").toString(), QStringLiteral("Janne Pellow"), kWait);
    QMutexLocker lock(&mutex);
    QCOMPARE(sent.size(), 10);
  }
};

QTEST_MAIN(TestContactsSimulator)
#include "tst_contacts_simulator.moc"
