// A contact saved or deleted from its form while the session is down, in
// each way it goes down: nothing reaches the simulator, the form stays open
// with why and with what was typed, and the address book does not read the
// failure as done; once the login is back the user saves or deletes again
// and the simulator gets it once. A save or delete the live server refuses
// keeps the form open with the server's reason; one it answers late says it
// may have been done and is done once.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "ContactsFixture.h"
#include "contacts/AddressBookContactForm.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/AddressBookWindow.h"
#include "tests/common/SessionDownFixture.h"

using namespace ContactsFixture;
using SessionDown::Way;

namespace {
constexpr int kWait = 15000;



QJsonObject demo() {
  QString error;
  const QJsonObject s = TelSim::readScenarioFile(
      qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"), &error);
  if (s.isEmpty()) qWarning("%s", qPrintable(error));
  return s;
}

// A row for a save and one for a delete, named with what follows.
void saveAndDeleteRows(const QString &how) {
  QTest::addColumn<bool>("deleting");
  QTest::newRow(qPrintable(QStringLiteral("save") + how)) << false;
  QTest::newRow(qPrintable(QStringLiteral("delete") + how)) << true;
}

QString requestType(bool deleting) { return deleting ? QStringLiteral("DeleteContact") : QStringLiteral("SaveContact"); }

QLineEdit *field(QWidget *form, const char *name) { return form->findChild<QLineEdit *>(QLatin1String(name)); }
}  // namespace

class TestContactsSessionDown : public QObject {
  Q_OBJECT
  std::unique_ptr<SessionDown::Fixture> fixture;
  std::unique_ptr<AddressBookWindow> book;

  // Logged in, the address book showing Janne Pellow and her form open.
  AddressBookContactForm *openJanne() {
    fixture = std::make_unique<SessionDown::Fixture>(
        demo(), SessionDown::Login{QStringLiteral("reception"), QStringLiteral("orvalle-demo"), QStringLiteral("201")});
    QString why;
    if (!fixture->start(&why)) {
      qWarning("%s", qPrintable(why));
      return nullptr;
    }
    book = std::make_unique<AddressBookWindow>();
    book->show();
    book->SearchAddressBook(QStringLiteral("Pellow"));
    AddressBookDataSource *s = book->DataSource();
    if (!QTest::qWaitFor([&] { return sharedNames(s).contains(QStringLiteral("Janne Pellow")); }, kWait)) return nullptr;
    book->OpenContactSharedAddressBook(s->contactAt(s->index(0, 0, s->index(0, 0))));
    AddressBookContactForm *form = book->ContactForm();
    if (form) form->setConfirmDelete([] { return true; });
    return form;
  }

private slots:
  void init() { freshStart(); }
  void cleanup() {
    book.reset();
    if (fixture) fixture->stop();
    fixture.reset();
    settle();
  }

  void contactSave_data() { SESSION_DOWN_ROWS(); }
  void contactSave() {
    QFETCH(Way, way);
    QPointer<AddressBookContactForm> form = openJanne();
    QVERIFY(form);
    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    field(form, "TownTextBox")->setText(QStringLiteral("Leeds"));
    form->SaveBtnClick();
    // The form stays, says why, and keeps what was typed.
    QTRY_VERIFY_WITH_TIMEOUT(!form || !form->errorText().isEmpty(), kWait);
    QVERIFY2(form, "the form closed as if it had been done");
    QVERIFY2(form->errorText().startsWith(QStringLiteral("The contact was not saved: Not connected to the telephony server")),
             qPrintable(form->errorText()));
    QVERIFY(form->isVisible());
    QCOMPARE(field(form, "TownTextBox")->text(), QStringLiteral("Leeds"));

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SaveContact ")), 0);
    // Saved again by the user: once, and the form closes.
    QTRY_COMPARE_WITH_TIMEOUT(form->errorText(), QString(), kWait);
    form->SaveBtnClick();
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ SaveContact .*Leeds")), kWait));
    QTRY_VERIFY_WITH_TIMEOUT(!form || !form->isVisible(), kWait);
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SaveContact ")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(book->DataSource(), AddressBookDataSource::TownColumn).contains(QStringLiteral("Leeds")),
                             kWait);
  }

  // The server answers a new contact's Save late: the form says it may have
  // been saved and takes no second Save meanwhile; the late answer closes
  // it, and the book holds the contact once.
  void newContactAnsweredLate() {
    fixture = std::make_unique<SessionDown::Fixture>(
        demo(), SessionDown::Login{QStringLiteral("reception"), QStringLiteral("orvalle-demo"), QStringLiteral("201")});
    QString why;
    QVERIFY2(fixture->start(&why), qPrintable(why));
    book = std::make_unique<AddressBookWindow>();
    book->show();
    book->NewContactBtnClick();
    QPointer<AddressBookContactForm> form = book->ContactForm();
    QVERIFY(form);
    auto *select = form->findChild<QComboBox *>(QStringLiteral("AddressBookSelect"));
    QVERIFY(select);
    const int shared = select->findData(ContactSources::SharedAddressBookUUID);
    QVERIFY(shared >= 0);
    select->setCurrentIndex(shared);
    field(form, "NameTextBox")->setText(QStringLiteral("Perrin Oakes"));
    field(form, "Phone1TextBox")->setText(QStringLiteral("01632960144"));

    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    form->SaveBtnClick();
    QTRY_VERIFY_WITH_TIMEOUT(fixture->server().heldCount() >= 1, kWait);  // others (a look-up) may be held too
    QTRY_VERIFY2_WITH_TIMEOUT(form && form->errorText().contains(QStringLiteral("not confirmed the save yet")),
                              qPrintable(form ? form->errorText() : QString()), kWait);
    QVERIFY(form->isVisible());
    // Saved again meanwhile: nothing goes.
    form->SaveBtnClick();
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SaveContact ")), 1);

    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!form || !form->isVisible(), kWait);
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SaveContact ")), 1);
    book->SearchAddressBook(QStringLiteral("Oakes"));
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(book->DataSource()).contains(QStringLiteral("Perrin Oakes")), kWait);
    QCOMPARE(sharedNames(book->DataSource()).count(QStringLiteral("Perrin Oakes")), 1);
  }

  void contactDelete_data() { SESSION_DOWN_ROWS(); }
  void contactDelete() {
    QFETCH(Way, way);
    QPointer<AddressBookContactForm> form = openJanne();
    QVERIFY(form);
    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    form->DeleteBtnClick();
    QTRY_VERIFY_WITH_TIMEOUT(!form || !form->errorText().isEmpty(), kWait);
    QVERIFY2(form, "the form closed as if it had been done");
    QVERIFY2(form->errorText().startsWith(QStringLiteral("The contact was not deleted: Not connected to the telephony server")),
             qPrintable(form->errorText()));
    QVERIFY(form->isVisible());
    // The address book keeps her; searched again while down, it says it
    // could not look, not that she is gone.
    QCOMPARE(sharedNames(book->DataSource()), QStringList{QStringLiteral("Janne Pellow")});
    book->SearchAddressBook(QStringLiteral("Pellow"));
    QTRY_COMPARE_WITH_TIMEOUT(book->DataSource()->rowCount(), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(sharedNames(book->DataSource()).size(), 1, kWait);
    const QString row = sharedNames(book->DataSource()).value(0);
    QVERIFY2(row.startsWith(QStringLiteral("(Not connected to the telephony server")), qPrintable(row));

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ DeleteContact ")), 0);
    // Once back, the book looks again and finds her.
    QTRY_COMPARE_WITH_TIMEOUT(sharedNames(book->DataSource()), QStringList{QStringLiteral("Janne Pellow")}, kWait);
    // Deleted again by the user: once, the form closes, she is gone.
    form->DeleteBtnClick();
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ DeleteContact .*ID=AB001")), kWait));
    QTRY_VERIFY_WITH_TIMEOUT(!form || !form->isVisible(), kWait);
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ DeleteContact ")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sharedNames(book->DataSource()), QStringList{QStringLiteral("(Not found)")}, kWait);
  }

  // The server answers a save or a delete of Janne late: the form says it
  // may have been done (never "not saved" or "not deleted"), its buttons
  // off, and takes no second try; the late answer closes it and the book
  // shows what was done, once. When the connection is lost first, the form
  // says the server did not confirm it (it may have been done), and that
  // stays through the login's return, with Save and Delete offered again,
  // until the user acts: tried again, it goes once more.
  void answeredLate_data() {
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<bool>("connectionLost");
    for (bool deleting : {false, true})
      for (bool lost : {false, true})
        QTest::addRow("%s, %s", deleting ? "delete" : "save",
                      lost ? "connection lost while late" : "server answers late")
            << deleting << lost;
  }
  void answeredLate() {
    QFETCH(bool, deleting);
    QFETCH(bool, connectionLost);
    QPointer<AddressBookContactForm> form = openJanne();
    QVERIFY(form);
    const QString type = requestType(deleting);
    QString why;
    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    field(form, "TownTextBox")->setText(QStringLiteral("Leeds"));
    auto act = [&] { deleting ? form->DeleteBtnClick() : form->SaveBtnClick(); };
    act();
    QTRY_VERIFY_WITH_TIMEOUT(fixture->server().heldCount() >= 1, kWait);  // others (a look-up) may be held too
    const QString notYet = deleting ? QStringLiteral("has not confirmed the delete yet: it may have been done")
                                    : QStringLiteral("has not confirmed the save yet: it may have been done");
    QTRY_VERIFY2_WITH_TIMEOUT(form && form->errorText().contains(notYet), qPrintable(form ? form->errorText() : QString()),
                              kWait);
    QVERIFY2(!form->errorText().contains(QStringLiteral("not deleted")) && !form->errorText().contains(QStringLiteral("not saved")),
             qPrintable(form->errorText()));
    QVERIFY(form->isVisible());
    QCOMPARE(field(form, "TownTextBox")->text(), QStringLiteral("Leeds"));
    for (const char *name : {"SaveBtn", "DeleteBtn"}) QVERIFY2(!form->findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
    // Tried again meanwhile: nothing goes.
    act();
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ %1 ").arg(type)), 1);

    if (connectionLost) {
      fixture->server().dropAll();
      QVERIFY(fixture->server().waitForLog(QStringLiteral("dropped: the connection is gone"), kWait));
      const QString unconfirmed = deleting ? QStringLiteral("The telephony server did not confirm the delete: ")
                                           : QStringLiteral("The telephony server did not confirm the save: ");
      QTRY_VERIFY2_WITH_TIMEOUT(form && form->errorText().startsWith(unconfirmed),
                                qPrintable(form ? form->errorText() : QString()), kWait);
      const QString line = form->errorText();
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->localDevice(), kWait);
      settle();
      QVERIFY(form && form->isVisible());
      QCOMPARE(form->errorText(), line);
      QCOMPARE(field(form, "TownTextBox")->text(), QStringLiteral("Leeds"));
      for (const char *name : {"SaveBtn", "DeleteBtn"})
        QVERIFY2(form->findChild<QPushButton *>(QLatin1String(name))->isEnabled(), name);
      act();
      QVERIFY(!form || form->errorText() != line);
      QTRY_COMPARE_WITH_TIMEOUT(fixture->logged(QStringLiteral("req \\S+ %1 ").arg(type)), 2, kWait);
      return;
    }
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!form || !form->isVisible(), kWait);
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ %1 ").arg(type)), 1);
    book->SearchAddressBook(QStringLiteral("Pellow"));
    if (deleting) {
      QTRY_COMPARE_WITH_TIMEOUT(sharedNames(book->DataSource()), QStringList{QStringLiteral("(Not found)")}, kWait);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(sharedNames(book->DataSource(), AddressBookDataSource::TownColumn).contains(QStringLiteral("Leeds")),
                               kWait);
      QCOMPARE(sharedNames(book->DataSource()), QStringList{QStringLiteral("Janne Pellow")});
    }
  }

  // The live server refuses: the form stays open with the server's reason,
  // and the contact is still in the book.
  void refusedByTheServer_data() { saveAndDeleteRows({}); }
  void refusedByTheServer() {
    QFETCH(bool, deleting);
    QPointer<AddressBookContactForm> form = openJanne();
    QVERIFY(form);
    const QString type = requestType(deleting);
    QCOMPARE(fixture->server().command(QStringLiteral("refuse %1 Locked by the administrator").arg(type)), QStringLiteral("ok"));
    field(form, "TownTextBox")->setText(QStringLiteral("Leeds"));
    if (deleting)
      form->DeleteBtnClick();
    else
      form->SaveBtnClick();
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("ans \\S+ Result .*Locked by the administrator")), kWait));
    const QString shown = deleting ? QStringLiteral("The contact was not deleted: Locked by the administrator")
                                   : QStringLiteral("The contact was not saved: Locked by the administrator");
    QTRY_COMPARE_WITH_TIMEOUT(form ? form->errorText() : QStringLiteral("(the form closed)"), shown, kWait);
    QVERIFY(form->isVisible());
    QCOMPARE(field(form, "TownTextBox")->text(), QStringLiteral("Leeds"));
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ %1 ").arg(type)), 1);
    QCOMPARE(sharedNames(book->DataSource()), QStringList{QStringLiteral("Janne Pellow")});
  }
};

QTEST_MAIN(TestContactsSessionDown)
#include "tst_contacts_session_down.moc"
