// The contact form: loading, the save paths (shared address book, an
// integration, no target), the copy it edits, delete and the link buttons.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "ContactsFixture.h"
#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/SessionLink.h"
#include "ZEZeda/SettingsKeys.h"
#include "contacts/AddressBookContactForm.h"
#include "platform/Workspace.h"
#include "tests/platform/fakes/FakeWorkspace.h"

using namespace ContactsFixture;

namespace {
// Takes contacts unless the instance id says "refuse".
class SavingBook : public QVIntegration {
public:
  // The name also serves as the key that stored instances refer to. A book built with canSave
  // false, such as "Readonly", is registered like the other one but must not show up among the
  // save targets.
  explicit SavingBook(QString name, bool canSave = true) : name_(std::move(name)), canSave_(canSave) {}
  QString GetIntegrationName() const override { return name_; }
  QString GetIntegrationID() const override { return name_ + QStringLiteral("-type"); }
  QImage GetIntegrationImage() const override { return {}; }
  bool AddressbookIntegration() const override { return true; }
  // saveTargets() depends on this: it configures "Deskbook" twice, as D1 and D2, and expects both
  // to be offered.
  bool MultipleInstances() const override { return true; }
  bool CanSave() const override { return canSave_; }
  // The contact is recorded before the answer is worked out, so a refused save counts as well:
  // integrationSaves() expects one entry whether the instance is "D1" or "refuse-1".
  bool SaveContact(const ContactPtr &c, const QString &instanceId) override {
    QMutexLocker lock(&mutex);
    saved << c;
    return !instanceId.contains(QLatin1String("refuse"));
  }
  // Static because registerOnce() gives the books away to the handler and keeps no pointer to
  // them. Both books therefore write to one list, and whoever touches it, test or book, takes this
  // mutex first.
  static inline QMutex mutex;
  static inline ContactList saved;

private:
  QString name_;
  bool canSave_;
};

// init() runs before each test function and each data row, while the handler is shared by the
// whole process. The flag keeps later calls from registering the same two books again.
void registerOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  QVIntegrationsHandler::SharedIntegrationsHandler()->RegisterIntegration(std::make_unique<SavingBook>("Deskbook"));
  QVIntegrationsHandler::SharedIntegrationsHandler()->RegisterIntegration(std::make_unique<SavingBook>("Readonly", false));
}

// The session's side of a contact's requests: what was sent.
struct RecordingLink : SessionLink {
  QList<Packet> sent;
  // Keeps a copy of the packet and never calls the handler, so a request sent here stays
  // unanswered. The id is built after the append: the first request gets "R1", the second "R2".
  QString sendRequest(Packet request, std::function<void(const PacketPtr &)>) override {
    sent << request;
    return QStringLiteral("R%1").arg(sent.size());
  }
  QString localShortName() const override { return QStringLiteral("201"); }
};

// The first number is "(NIL)" while DisplayTel holds a real one, so a form that shows "01632
// 960100" in its first phone field must have taken it from DisplayTel. Company is "(NIL)" too and
// has to appear as an empty field. Each call builds a separate contact, so a test may change its
// own.
ContactPtr existing() {
  return contact({{"ID", "AB001"},
                  {"ContactStr", "Janne Pellow"},
                  {"Company", "(NIL)"},
                  {"TelephoneNumberOne", "(NIL)"},
                  {"DisplayTel", "01632 960100"},
                  {"Email", "jane@alderby.example"},
                  {"ForeignID", "F-1"},
                  {"TYPE", "Shared Address Book"}});
}
}  // namespace

// The tests drive real form widgets but replace what lies behind them: the shared address book by
// a saver that records and answers, the workspace by a fake, integrations by SavingBook. What one
// row leaves in the saved lists or in saveAnswer is reset by init() before the next.
class TestContactForm : public QObject {
  Q_OBJECT
  struct Saved {
    // The very pointer the form handed to the saver, so that a test can tell a copy from the
    // original by comparing pointers.
    ContactPtr contact;
    bool isNew;
  };
  QList<Saved> saved;
  RequestOutcome saveAnswer = RequestOutcome::done(nullptr);  // how the shared address book answers
  // Lives as long as the test object and is installed once for all tests. Its list of opened links
  // is not reset between rows, which is why linkButtons() counts from where it stood.
  FakeWorkspace workspace;

  // The saver answers before it returns, and reads saveAnswer at the moment of the save. A test
  // can therefore change the answer while the form is open and press Save again. The form is shown
  // here because many tests judge the result by whether it is still visible.
  std::unique_ptr<AddressBookContactForm> form(const ContactPtr &c, bool isNew) {
    auto f = std::make_unique<AddressBookContactForm>(c, isNew);
    f->setSharedSaver([this](const ContactPtr &x, bool n, OutcomeHandler done) {
      saved << Saved{x, n};
      done(saveAnswer);
    });
    f->show();
    return f;
  }
  // Returns null when no line edit has that object name. Callers use the result unchecked, so
  // renaming a field in the form crashes these tests instead of failing a comparison.
  static QLineEdit *field(QWidget *f, const char *name) { return f->findChild<QLineEdit *>(QLatin1String(name)); }
  static QComboBox *targets(QWidget *f) { return f->findChild<QComboBox *>(QStringLiteral("AddressBookSelect")); }

private slots:
  void initTestCase() { Workspace::setShared(&workspace); }
  void cleanupTestCase() { Workspace::setShared(nullptr); }
  void init() {
    freshStart();
    registerOnce();
    saved.clear();
    saveAnswer = RequestOutcome::done(nullptr);
    // The lock is held until init() returns, which is before the test function starts and may want
    // it itself.
    QMutexLocker lock(&SavingBook::mutex);
    SavingBook::saved.clear();
  }

  void loadsValuesAndTheDisplayNumber() {
    auto f = form(existing(), false);
    QCOMPARE(field(f.get(), "NameTextBox")->text(), QStringLiteral("Janne Pellow"));
    QCOMPARE(field(f.get(), "CompanyTextBox")->text(), QString());
    QCOMPARE(field(f.get(), "Phone1TextBox")->text(), QStringLiteral("01632 960100"));
    QCOMPARE(f->getDisplayTel(), QStringLiteral("01632 960100"));
  }

  void savingExistingEditsACopy() {
    const ContactPtr original = existing();
    auto f = form(original, false);
    field(f.get(), "NameTextBox")->setText(QStringLiteral("Janne Pellow-Hale"));
    f->SaveBtnClick();
    QCOMPARE(saved.size(), 1);
    const ContactPtr s = saved.first().contact;
    QVERIFY(!saved.first().isNew);
    // A different pointer shows that the form did not hand back the session's own contact; the
    // checks on original below show that it did not write to it either.
    QVERIFY(s != original);
    QCOMPARE(s->ContactStr(), QStringLiteral("Janne Pellow-Hale"));
    QCOMPARE(s->ID(), QStringLiteral("AB001"));
    QCOMPARE(s->ForeignID(), QStringLiteral("F-1"));  // the integrations know it by this
    // The contact came with "(NIL)" here. The form filled the field from DisplayTel, and saving
    // stores the field's text, so the displayed number becomes the first number of the copy.
    QCOMPARE(s->TelephoneNumberOne(), QStringLiteral("01632 960100"));
    QCOMPARE(s->Company(), QString());
    QCOMPARE(s->DisplayName(), QStringLiteral("Janne Pellow-Hale"));
    // The session's contact is as it was.
    QCOMPARE(original->ContactStr(), QStringLiteral("Janne Pellow"));
    QCOMPARE(original->TelephoneNumberOne(), QStringLiteral("(NIL)"));
    QTRY_VERIFY(!f->isVisible());
    // A closed form no longer reports a number, although the test still holds the object.
    QCOMPARE(f->getDisplayTel(), QString());
  }

  // A save the shared address book did not take keeps the form open with
  // what was typed and why; Save can be pressed again.
  void sharedSaveNotDoneKeepsTheForm_data() {
    // The status travels as an int and is cast back in the test, so the enum needs no metatype
    // declaration in this file.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");
    QTest::newRow("refused") << int(RequestOutcome::Status::Refused) << "Unknown contact AB001"
                             << "The contact was not saved: Unknown contact AB001";
    QTest::newRow("not sent") << int(RequestOutcome::Status::NotSent) << "Not connected to the telephony server: down"
                              << "The contact was not saved: Not connected to the telephony server: down";
    // With no answer the save may or may not have happened, so the expected text says "did not
    // confirm" where the other two rows say "was not saved".
    QTest::newRow("no answer") << int(RequestOutcome::Status::NoAnswer)
                               << "The telephony server did not answer in time"
                               << "The telephony server did not confirm the save: The telephony server did not answer in time";
  }
  void sharedSaveNotDoneKeepsTheForm() {
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    saveAnswer = RequestOutcome{RequestOutcome::Status(status), reason, nullptr};
    auto f = form(existing(), false);
    field(f.get(), "TownTextBox")->setText(QStringLiteral("Leeds"));
    f->SaveBtnClick();
    QCOMPARE(saved.size(), 1);
    QTRY_COMPARE(f->errorText(), shown);
    QVERIFY(f->isVisible());
    QVERIFY(!f->isWaiting());
    QCOMPARE(field(f.get(), "TownTextBox")->text(), QStringLiteral("Leeds"));
    QVERIFY(f->findChild<QPushButton *>(QStringLiteral("SaveBtn"))->isEnabled());
    saveAnswer = RequestOutcome::done(nullptr);
    // The second press goes through the same form, so the total of two saves shows that the failed
    // one left it usable.
    f->SaveBtnClick();
    QTRY_VERIFY(!f->isVisible());
    QCOMPARE(saved.size(), 2);
  }

  void cancelSavesNothing() {
    const ContactPtr original = existing();
    auto f = form(original, false);
    // The spy has to be connected before the cancel, or it would miss the signal and the count
    // below would be 0.
    QSignalSpy closed(f.get(), &AddressBookContactForm::formClosed);
    field(f.get(), "NameTextBox")->setText(QStringLiteral("Changed"));
    f->CancelBtnSave();
    QVERIFY(saved.isEmpty());
    QCOMPARE(original->ContactStr(), QStringLiteral("Janne Pellow"));
    QCOMPARE(closed.size(), 1);
  }

  void newContacts_data() {
    QTest::addColumn<bool>("withContact");
    QTest::newRow("empty form") << false;
    QTest::newRow("form with a number") << true;
  }
  void newContacts() {
    QFETCH(bool, withContact);
    // Stays null in the "empty form" row: the form has to cope with having no contact to start
    // from.
    ContactPtr start;
    if (withContact) {
      start = Contact::New();
      start->setTelephoneNumberOne(QStringLiteral("01632 960555"));
    }
    auto f = form(start, true);
    field(f.get(), "NameTextBox")->setText(QStringLiteral("New Person"));
    f->SaveBtnClick();
    QCOMPARE(saved.size(), 1);
    QVERIFY(saved.first().isNew);
    // The test sets no ForeignID in either row, so the form must have supplied one. Only its
    // length is checked, because the value is not known beforehand.
    QCOMPARE(saved.first().contact->ForeignID().size(), 36);
    QCOMPARE(saved.first().contact->TelephoneNumberOne(), withContact ? QStringLiteral("01632 960555") : QString());
  }

  void emptyNameKeepsTheFormOpen() {
    auto f = form(nullptr, true);
    field(f.get(), "EmailTextBox")->setText(QStringLiteral("x@example.com"));
    f->SaveBtnClick();
    QVERIFY(saved.isEmpty());
    QVERIFY(f->isVisible());
    QVERIFY(!f->errorText().isEmpty());
    QCOMPARE(field(f.get(), "EmailTextBox")->text(), QStringLiteral("x@example.com"));
  }

  // The message of bad input goes once the field holds good input, and
  // neither the message nor its going moves the fields.
  void errorGoesWhenTheInputIsFixed_data() {
    QTest::addColumn<QString>("bad");    // the field left bad (name, website or email)
    QTest::addColumn<QString>("edited");  // the field then edited
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stays");
    QTest::newRow("name typed") << "NameTextBox" << "NameTextBox" << "Janne Pellow" << false;
    QTest::newRow("name still blank") << "NameTextBox" << "NameTextBox" << "   " << true;
    QTest::newRow("another field typed") << "NameTextBox" << "TownTextBox" << "Leeds" << true;
    QTest::newRow("website fixed") << "WebsiteTextBox" << "WebsiteTextBox" << "https://alderby.example" << false;
    QTest::newRow("website emptied") << "WebsiteTextBox" << "WebsiteTextBox" << "" << false;
    QTest::newRow("email fixed") << "EmailTextBox" << "EmailTextBox" << "jane@alderby.example" << false;
    QTest::newRow("email still two") << "EmailTextBox" << "EmailTextBox" << "a@b.example,c@d.example" << true;
  }
  void errorGoesWhenTheInputIsFixed() {
    QFETCH(QString, bad);
    QFETCH(QString, edited);
    QFETCH(QString, text);
    QFETCH(bool, stays);
    auto f = form(existing(), false);
    QLineEdit *name = field(f.get(), "NameTextBox");
    // Measured relative to the form and before any message is up, so moving the window does not
    // matter and only a shift in the layout changes it.
    const QPoint fieldsAt = name->mapTo(f.get(), QPoint());
    // Each kind of bad input has its own trigger: the name is checked by Save, the website and the
    // email by their link buttons.
    if (bad == QLatin1String("NameTextBox")) {
      name->clear();
      f->SaveBtnClick();
    } else if (bad == QLatin1String("WebsiteTextBox")) {
      field(f.get(), "WebsiteTextBox")->setText(QStringLiteral("javascript://x"));
      f->WebsiteBtnClick();
    } else {
      field(f.get(), "EmailTextBox")->setText(QStringLiteral("a@b.example?cc=c@d.example"));
      f->EmailBtnClick();
    }
    QVERIFY(!f->errorText().isEmpty());
    // Qt lays widgets out again through posted events. Without handling them first, the position
    // would be read before the message could have moved anything, and the comparison would prove
    // nothing.
    QCoreApplication::processEvents();
    QCOMPARE(name->mapTo(f.get(), QPoint()), fieldsAt);
    // setText() emits textChanged but not textEdited, so a form that listened to textEdited alone
    // would keep its message and fail the rows where it should go.
    field(f.get(), edited.toLatin1().constData())->setText(text);
    QCOMPARE(!f->errorText().isEmpty(), stays);
    QCoreApplication::processEvents();
    QCOMPARE(name->mapTo(f.get(), QPoint()), fieldsAt);
    QVERIFY(saved.isEmpty());
  }

  void saveTargets() {
    UserDefaults *d = BackgroundHandler::SharedHandler()->GetUserDefaults();
    // With no integrations configured, the shared address book is the single target.
    QCOMPARE(AddressBookContactForm::SaveTargets().size(), 1);
    // Three instances go in and two come out behind the shared address book. D1 takes its title
    // "Head office" from its own settings, D2 has none and falls back to "Deskbook", and R1 is
    // dropped because its book cannot save.
    d->setObject(
        SettingsKey::Integrations,
        QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Deskbook"}, {SettingsKey::IntegrationID, "D1"}},
                     QVariantMap{{SettingsKey::IntegrationName, "Deskbook"}, {SettingsKey::IntegrationID, "D2"}},
                     QVariantMap{{SettingsKey::IntegrationName, "Readonly"}, {SettingsKey::IntegrationID, "R1"}}});
    // An instance's own settings are stored under its id as the key, apart from the list of
    // instances.
    d->setObject(QStringLiteral("D1"),
                 QVariantMap{{SettingsKey::IntegrationName, "Head office"}, {SettingsKey::IntegrationEnabled, false}});
    QStringList titles;
    for (const auto &t : AddressBookContactForm::SaveTargets()) titles << t.title + "=" + t.id;
    // A disabled instance still takes contacts; one that cannot save is not offered.
    QCOMPARE(titles, (QStringList{"Shared Address Book=" + ContactSources::SharedAddressBookUUID, "Head office=D1",
                                  "Deskbook=D2"}));
  }

  void integrationSaves_data() {
    QTest::addColumn<QString>("instance");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted: closes") << "D1" << true;
    QTest::newRow("refused: stays with the reason") << "refuse-1" << false;
  }
  void integrationSaves() {
    QFETCH(QString, instance);
    QFETCH(bool, accepted);
    BackgroundHandler::SharedHandler()->GetUserDefaults()->setObject(
        SettingsKey::Integrations,
        QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Deskbook"}, {SettingsKey::IntegrationID, instance}}});
    auto f = form(existing(), false);
    // Index 0 is the shared address book, so 1 is the one instance configured above.
    targets(f.get())->setCurrentIndex(1);
    f->SaveBtnClick();
    // The shared address book's saver must stay out of it when an integration is the target.
    QVERIFY(saved.isEmpty());
    if (accepted) {
      // The integration's answer may arrive after the click has returned, so the test waits for
      // its effect before it looks at the list.
      QTRY_VERIFY_WITH_TIMEOUT(!f->isVisible(), 5000);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(!f->errorText().isEmpty(), 5000);
      QVERIFY(f->isVisible());
      QVERIFY(f->findChild<QPushButton *>(QStringLiteral("SaveBtn"))->isEnabled());
    }
    QMutexLocker lock(&SavingBook::mutex);
    QCOMPARE(SavingBook::saved.size(), 1);
    // The saved contact carries the id of the chosen instance, which is also what SavingBook
    // decides by.
    QCOMPARE(SavingBook::saved.first()->INTERNALIntegrationUUID(), instance);
  }

  void targetGoneKeepsTheFormOpen() {
    UserDefaults *d = BackgroundHandler::SharedHandler()->GetUserDefaults();
    d->setObject(SettingsKey::Integrations, QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Deskbook"},
                                                                     {SettingsKey::IntegrationID, "D1"}}});
    auto f = form(existing(), false);
    // The target must be picked while D1 still exists. The open form then holds a choice that the
    // settings no longer contain when Save is pressed.
    targets(f.get())->setCurrentIndex(1);
    d->setObject(SettingsKey::Integrations, QVariantList{});  // removed in the preferences meanwhile
    f->SaveBtnClick();
    QVERIFY(saved.isEmpty());
    QVERIFY(f->isVisible());
    QVERIFY(!f->errorText().isEmpty());
  }

  // The form closes only once the delete is done; otherwise it stays open
  // with why. Without a delete seam the form goes through the session of
  // now, which is not logged in here.
  void deleteAsksFirst_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("linked");  // a deleter that answers
    QTest::addColumn<int>("status");   // its answer
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("shown");
    const int done = int(RequestOutcome::Status::Done), refused = int(RequestOutcome::Status::Refused);
    QTest::newRow("no keeps the contact") << false << true << done << false << 0 << "";
    QTest::newRow("yes deletes and closes") << true << true << done << true << 1 << "";
    QTest::newRow("yes, refused by the server, stays open with the reason")
        << true << true << refused << false << 1 << "The contact was not deleted: Unknown contact AB001";
    // No deleter is set in this row, so its status is never used; done only fills the column.
    QTest::newRow("yes without a session stays open, with the error")
        << true << false << done << false << 0 << "The contact was not deleted: Not connected to the telephony server";
  }
  void deleteAsksFirst() {
    QFETCH(bool, yes);
    QFETCH(bool, linked);
    QFETCH(int, status);
    QFETCH(bool, closes);
    QFETCH(int, sent);
    QFETCH(QString, shown);
    // Records whatever is sent through the contact's own link. It must still be empty at the end
    // in every row, including the one without a deleter.
    auto link = std::make_shared<RecordingLink>();
    ContactPtr c = existing();
    c->setLink(link);  // the session that found it: a delete goes through the session of now
    auto f = form(c, false);
    QVERIFY(f->deleteOffered());
    QList<ContactPtr> deleted;
    if (linked)
      f->setSharedDeleter([&](const ContactPtr &x, OutcomeHandler answer) {
        deleted << x;
        // The reason is passed even with a Done status. The "yes deletes and closes" row expects
        // no text, so it also checks that a reason is not shown after success.
        answer(RequestOutcome{RequestOutcome::Status(status), QStringLiteral("Unknown contact AB001"), nullptr});
      });
    int asked = 0;
    f->setConfirmDelete([&] {
      ++asked;
      return yes;
    });
    f->DeleteBtnClick();
    QCOMPARE(asked, 1);
    if (closes)
      QTRY_VERIFY(!f->isVisible());
    else if (yes)
      QTRY_VERIFY(!f->errorText().isEmpty());
    // Checked only after the wait above. In the "no" row there is nothing to wait for, and the
    // form must simply still be there.
    QCOMPARE(f->isVisible(), !closes);
    QCOMPARE(int(deleted.size()), sent);
    if (sent) QCOMPARE(deleted.first()->ID(), QStringLiteral("AB001"));
    QCOMPARE(int(link->sent.size()), 0);
    // Compares the beginning only, since the form may add more detail after the expected words. An
    // empty expectation passes here and is settled by the next check.
    QVERIFY2(shown.isEmpty() || f->errorText().startsWith(shown), qPrintable(f->errorText()));
    QCOMPARE(f->errorText().isEmpty(), shown.isEmpty());
  }

  void deleteOfferedOnlyForSharedContacts_data() {
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<bool>("isNew");
    QTest::addColumn<bool>("offered");
    QTest::newRow("shared, existing") << QVariantMap{{"ID", "AB1"}, {"TYPE", "Shared Address Book"}} << false << true;
    // The same fields as the row before; only isNew differs, so that flag alone takes the delete
    // away.
    QTest::newRow("shared, as new") << QVariantMap{{"ID", "AB1"}, {"TYPE", "Shared Address Book"}} << true << false;
    QTest::newRow("an integration's") << QVariantMap{{"ID", "X1"}, {"INTERNALIntegrationUUID", "D1"}} << false << false;
    QTest::newRow("without an id") << QVariantMap{{"TYPE", "Shared Address Book"}} << false << false;
  }
  void deleteOfferedOnlyForSharedContacts() {
    QFETCH(QVariantMap, fields);
    QFETCH(bool, isNew);
    QFETCH(bool, offered);
    auto f = form(contact(fields), isNew);
    QCOMPARE(f->deleteOffered(), offered);
    // Asks whether the button itself is hidden within the form, so the result does not depend on
    // the form's window being on screen.
    QCOMPARE(f->findChild<QPushButton *>(QStringLiteral("DeleteBtn"))->isVisibleTo(f.get()), offered);
  }

  void linkButtons_data() {
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("plain host and address") << "alderby.example" << "jane@alderby.example"
                                            << QStringList{"http://alderby.example", "mailto:jane@alderby.example"};
    QTest::newRow("unsafe ones refused") << "javascript://x" << "a@b.example?cc=c@d.example" << QStringList{};
  }
  void linkButtons() {
    QFETCH(QString, website);
    QFETCH(QString, email);
    QFETCH(QStringList, opened);
    // Links opened by earlier rows are still in the list, so only the entries from this index on
    // belong to this row.
    const int before = int(workspace.opened().size());
    auto f = form(existing(), false);
    field(f.get(), "WebsiteTextBox")->setText(website);
    field(f.get(), "EmailTextBox")->setText(email);
    f->WebsiteBtnClick();
    f->EmailBtnClick();
    QStringList shown;
    for (const QUrl &u : workspace.opened().mid(before)) shown << u.toString(QUrl::FullyEncoded);
    QCOMPARE(shown, opened);
    // In the refused row neither button opens anything and a message must be left; in the other
    // row both open and the text stays empty.
    QCOMPARE(f->errorText().isEmpty(), !opened.isEmpty());
  }
};

QTEST_MAIN(TestContactForm)
#include "tst_contacts_form.moc"
