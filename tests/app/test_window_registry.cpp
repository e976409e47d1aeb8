// The window registry: one controller per kind, the kind numbers, the
// messaging window by server version, contact forms reused by number, and
// requests from other threads.
#include <QtTest>

#include "ShellTestSupport.h"
#include "contacts/AddressBookContactForm.h"
#include "contacts/AddressBookWindow.h"

#include <QLineEdit>

using Kind = WindowHandler::Kind;

// Drives the shared window registry through its public requests and checks what it makes, shows
// and activates. Requests are carried out later by the event loop, so a test makes a request,
// waits with a QTRY macro or runs pending events, then reads the result from the fixture's records
// or the registry's controllers and contact forms. The fixture is built anew around each test or
// data row. The contact form tests first call useRealForms(), which makes the registry build real
// forms and count them in formsMade.
class WindowRegistryTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    f = std::make_unique<ShellFixture>();
    registry = WindowHandler::SharedWindowHandler();
    // The test object outlives a single test, so its counter must be reset by hand, unlike the
    // lists held by the new fixture.
    formsMade = 0;
  }
  // Destroys the fixture before the next init(). Without this, make_unique would build the new one
  // while the old one was still alive.
  void cleanup() { f.reset(); }

  void oneControllerPerKind();
  void customWindowKinds_data();
  void customWindowKinds();
  void activation_data();
  void activation();
  void messagingWindowByServerVersion();
  void contactFormReuse_data();
  void contactFormReuse();
  void poppedContactOpensNothing();
  void closedFormLeavesTheList();
  void quickRequestsForOneContactOpenOneForm();
  void requestsFromAnotherThread();
  void searchAddressBook();
  void realControllersOfEveryKind();

private:
  // Each call returns a separate object, so two contacts with one number can share a form only
  // through that number.
  ContactPtr contact(const QString &tel, const QString &name = QStringLiteral("Someone")) {
    ContactPtr c = Contact::New();
    c->setDisplayTel(tel);
    c->setDisplayName(name);
    return c;
  }
  // Call this before the first OpenQVContact(). The factory counts forms built, not requests, so a
  // reused form leaves formsMade unchanged.
  void useRealForms() {
    registry->setContactFormFactory([this](const ContactPtr &c, bool isNew) {
      ++formsMade;
      return new AddressBookContactForm(c, isNew);
    });
  }

  std::unique_ptr<ShellFixture> f;
  WindowHandler *registry = nullptr;
  int formsMade = 0;
};

void WindowRegistryTest::oneControllerPerKind() {
  registry->OpenPresenceWindow();
  registry->OpenPresenceWindow();
  QTRY_VERIFY(registry->controller(Kind::Presence));
  // The cast is unchecked and relies on the fixture supplying CountingWindow controllers.
  auto *w = static_cast<CountingWindow *>(registry->controller(Kind::Presence));
  QTRY_COMPARE(w->shows, 2);
  QCOMPARE(f->count(Kind::Presence), 1);
  // Two requests show the window twice but wake it once.
  QCOMPARE(w->awakes, 1);
  // Closing keeps the controller; the next request shows the same one.
  w->close();
  registry->OpenPresenceWindow();
  QTRY_COMPARE(w->shows, 3);
  QCOMPARE(registry->controller(Kind::Presence), w);
  QVERIFY(w->isVisible());
}

void WindowRegistryTest::customWindowKinds_data() {
  QTest::addColumn<int>("number");
  QTest::addColumn<int>("kind");
  QTest::newRow("0") << 0 << int(Kind::Presence);
  QTest::newRow("16") << 16 << int(Kind::Presence);
  QTest::newRow("99") << 99 << int(Kind::Presence);
  QTest::newRow("32") << 32 << int(Kind::Phone);
  QTest::newRow("33") << 33 << int(Kind::MakeCall);
}

void WindowRegistryTest::customWindowKinds() {
  QFETCH(int, number);
  QFETCH(int, kind);
  registry->OpenCustomWindow(number);
  QTRY_COMPARE(f->made.size(), 1);
  QCOMPARE(int(f->made.first()), kind);
}

void WindowRegistryTest::activation_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<bool>("activates");
  QTest::newRow("about") << int(Kind::About) << true;
  QTest::newRow("acknowledgements") << int(Kind::Acknowledgments) << false;
  QTest::newRow("preferences") << int(Kind::Preferences) << false;
  QTest::newRow("presence") << int(Kind::Presence) << true;
  QTest::newRow("make call") << int(Kind::MakeCall) << true;
  QTest::newRow("address book") << int(Kind::AddressBook) << true;
  QTest::newRow("call history") << int(Kind::CallHistory) << true;
  QTest::newRow("phone") << int(Kind::Phone) << true;
}

void WindowRegistryTest::activation() {
  QFETCH(int, kind);
  QFETCH(bool, activates);
  const Kind k = Kind(kind);
  switch (k) {
  case Kind::About: registry->OpenAboutWindow(); break;
  case Kind::Acknowledgments: registry->OpenAcknowledgmentsWindow(); break;
  case Kind::Preferences: registry->OpenPreferencesWindow(); break;
  case Kind::Presence: registry->OpenPresenceWindow(); break;
  case Kind::MakeCall: registry->OpenMakeCallWindow(); break;
  case Kind::AddressBook: registry->OpenAddressBookWindow(); break;
  case Kind::CallHistory: registry->OpenCallHistoryWindow(); break;
  case Kind::Phone: registry->OpenPhoneWindow(); break;
  // QFAIL also leaves the function, so the checks below never run for a kind that nothing
  // requested.
  default: QFAIL("kind");
  }
  QTRY_COMPARE(f->count(k), 1);
  // Compared without waiting: the activation must have been recorded by the time the controller is
  // counted.
  QCOMPARE(f->activated.size(), activates ? 1 : 0);
  if (activates) QCOMPARE(f->activated.first(), WindowHandler::LayoutName(k));
  QVERIFY(registry->controller(k)->isVisible());
}

void WindowRegistryTest::messagingWindowByServerVersion() {
  f->session.baseVersion = QStringLiteral("0.0");
  registry->OpenMessageHistoryWindow();
  // There is no result to wait for, so pending events are run once before checking that nothing
  // was made.
  QCoreApplication::processEvents();
  QVERIFY(f->made.isEmpty());
  f->session.baseVersion = QStringLiteral("2.5");
  registry->OpenMessageHistoryWindow();
  QTRY_COMPARE(f->count(Kind::MessageHistory), 1);
  f->session.baseVersion = QStringLiteral("3.1");
  registry->OpenMessageHistoryWindow();
  QTRY_COMPARE(f->count(Kind::ChatThreads), 1);
  QVERIFY(registry->controller(Kind::MessageHistory));
  // Versions must compare as numbers: as text, "10.0" sorts before "2.5" and would not reach the
  // chat window.
  f->session.baseVersion = QStringLiteral("10.0");
  registry->OpenMessageHistoryWindow();
  QTRY_COMPARE(static_cast<CountingWindow *>(registry->controller(Kind::ChatThreads))->shows, 2);
  // Four requests leave two controllers: none for 0.0, one for 2.5, and one shared by 3.1 and
  // 10.0.
  QCOMPARE(f->made.size(), 2);
}

void WindowRegistryTest::contactFormReuse_data() {
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");
  QTest::addColumn<int>("forms");
  QTest::addColumn<int>("listed");
  // Both numbers reduce to the digits 01632960123, so one form serves both.
  QTest::newRow("same digits, other punctuation") << "(01632) 960-123" << "01632 960123" << 1 << 1;
  // The digits 441632960123 and 01632960123 differ; the country code is not converted.
  QTest::newRow("country code") << "+44 1632 960123" << "01632 960123" << 2 << 2;
  QTest::newRow("identical") << "201" << "201" << 1 << 1;
  // Reducing both to digits would leave two equal empty strings, yet these must count as different
  // numbers.
  QTest::newRow("no digits at all") << "sip:ada@example.org" << "sip:bob@example.org" << 2 << 2;
  // A form without a number counts as closed and leaves the list (not the screen).
  QTest::newRow("both empty") << "" << "" << 2 << 1;
}

void WindowRegistryTest::contactFormReuse() {
  QFETCH(QString, first);
  QFETCH(QString, second);
  QFETCH(int, forms);
  QFETCH(int, listed);
  useRealForms();
  const ContactPtr a = contact(first, QStringLiteral("A"));
  const ContactPtr b = contact(second, QStringLiteral("B"));
  registry->OpenQVContact(a, false);
  // The first request must be finished before the second is made, so that its form is already
  // there to be found.
  QTRY_VERIFY(a->HasPopped());
  registry->OpenQVContact(b, true);
  // The second contact is marked as popped even when an existing form served it.
  QTRY_VERIFY(b->HasPopped());
  QCOMPARE(formsMade, forms);
  QCOMPARE(registry->contactForms().size(), listed);
  if (forms == 1) {
    AddressBookContactForm *form = registry->contactForms().first();
    // Reused unchanged, and woken again.
    QCOMPARE(form->contact(), a);
    // Woken once when made and once when reused.
    QCOMPARE(form->awakeCount(), 2);
  }
}

void WindowRegistryTest::poppedContactOpensNothing() {
  useRealForms();
  const ContactPtr c = contact(QStringLiteral("201"));
  c->setHasPopped(true);
  registry->OpenQVContact(c, false);
  QCoreApplication::processEvents();
  QCOMPARE(formsMade, 0);
  QVERIFY(registry->contactForms().isEmpty());
}

void WindowRegistryTest::closedFormLeavesTheList() {
  useRealForms();
  registry->OpenQVContact(contact(QStringLiteral("201")), false);
  QTRY_COMPARE(registry->contactForms().size(), 1);
  // QPointer becomes null when the form is deleted, which the last check waits for.
  QPointer<AddressBookContactForm> closed = registry->contactForms().first();
  closed->close();
  // Closing empties the form's number, so the next request for 201 finds no match and makes a
  // second form.
  QCOMPARE(closed->getDisplayTel(), QString());
  registry->OpenQVContact(contact(QStringLiteral("201")), false);
  QTRY_COMPARE(formsMade, 2);
  QCOMPARE(registry->contactForms().size(), 1);
  QVERIFY(registry->contactForms().first() != closed.data());
  QTRY_VERIFY(!closed);
}

void WindowRegistryTest::quickRequestsForOneContactOpenOneForm() {
  useRealForms();
  const ContactPtr c = contact(QStringLiteral("201"));
  registry->OpenQVContact(c, false);
  registry->OpenQVContact(c, false);
  QTRY_VERIFY(c->HasPopped());
  // Gives the second request its turn before the counts are read.
  QCoreApplication::processEvents();
  QCOMPARE(formsMade, 1);
  // One waking, not two: the first request marked this contact as popped, so the second does
  // nothing, unlike a different contact with the same number.
  QCOMPARE(registry->contactForms().first()->awakeCount(), 1);
}

void WindowRegistryTest::requestsFromAnotherThread() {
  QThread *worker = QThread::create([this] {
    registry->OpenPhoneWindow();
    registry->OpenCustomWindow(33);
  });
  worker->start();
  // This blocks the main thread without running its event loop, so a request that waited for the
  // main thread would time out here.
  QVERIFY(worker->wait(5000));
  delete worker;
  QTRY_COMPARE(f->made.size(), 2);
  for (Kind k : {Kind::Phone, Kind::MakeCall}) {
    auto *w = static_cast<CountingWindow *>(registry->controller(k));
    QVERIFY(w);
    QCOMPARE(w->thread(), QCoreApplication::instance()->thread());
    QVERIFY(w->madeOnMainThread);
  }
}

void WindowRegistryTest::searchAddressBook() {
  // Without the fixture's factory the registry makes the real address book window, whose search
  // field is read below.
  registry->setFactory(nullptr);
  QVERIFY(!registry->AddressBookWindowReference());
  registry->SearchAddressBookWindow(QStringLiteral("Okafor"));
  QTRY_VERIFY(registry->AddressBookWindowReference());
  QCOMPARE(registry->AddressBookWindowReference()->SearchField()->text(), QStringLiteral("Okafor"));
}

void WindowRegistryTest::realControllersOfEveryKind() {
  // The real classes of each kind, with their layout's name and a title.
  for (Kind k : {Kind::About, Kind::Acknowledgments, Kind::Preferences, Kind::MakeCall, Kind::AddressBook,
                 Kind::MessageHistory, Kind::ChatThreads, Kind::CallHistory, Kind::Phone}) {
    // The caller owns the controller, so each is deleted before the next kind is made.
    std::unique_ptr<WindowController> w(WindowHandler::CreateController(k));
    QVERIFY(w);
    // The names match only if each class has its own Q_OBJECT; otherwise className() gives the
    // base class's name.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), WindowHandler::LayoutName(k));
    QVERIFY(!w->windowTitle().isEmpty());
  }
}

// The moc include below is needed because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(WindowRegistryTest)
#include "test_window_registry.moc"
