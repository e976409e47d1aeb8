// The contact-search bridge: what a search sends, how results reach the
// owner, the identifiers, and nothing after close.
#include <QThread>
#include <QtTest>
#include <atomic>

#include "ZEZeda/BackgroundHandler.h"
#include "telephony/IntegrationsFromContact.h"

namespace {
// One delivery as the owner heard it. The contacts are reduced to their count, which is all the
// tests compare.
struct Result {
  QString identifier, source, uuid;
  int count = 0;
};

// Stands in for the window that owns a bridge and keeps what it is told. Results may come from a
// worker thread while the test reads them, so the list is touched only under the mutex.
class Owner : public IntegrationsFromContactDelegate {
public:
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                     const QString &fromSource, const QString &integrationUUID) override {
    QMutexLocker lock(&mutex);
    results << Result{identifier, fromSource, integrationUUID, int(contacts.size())};
    // Runs with the mutex still held, and QMutex is not recursive: a callback that calls got()
    // would deadlock.
    if (onResult) onResult();
  }
  void ContactSearchRequest() override { ++requests; }
  // Hands out a copy made under the lock, so a test can index it while deliveries go on.
  QList<Result> got() {
    QMutexLocker lock(&mutex);
    return results;
  }
  QMutex mutex;
  QList<Result> results;
  std::atomic<int> requests{0};
  std::function<void()> onResult;
};

// A search the bridge asked for, held instead of being run. The test plays the answering side by
// calling the delegate, which is not owned here and is used only while its bridge exists.
struct Search {
  QString term, source, identifier;
  ContactsReturnedDelegate *delegate;
};

ContactList someContacts(int n) {
  ContactList out;
  for (int i = 0; i < n; ++i) out << Contact::New();
  return out;
}
}  // namespace

// Each test makes its own owner and bridge. GetIntegrationResults ends in the hooked starter,
// which fills the list below; the test then answers through the recorded delegate or through the
// shared BackgroundHandler.
class TestContactSearchBridge : public QObject {
  Q_OBJECT
  QList<Search> searches;

private slots:
  // QtTest runs this before every test and every data row, so searches[0] is always the current
  // one's first search.
  void init() {
    searches.clear();
    IntegrationsFromContact::SetSearchStarterForTesting(
        [this](const QString &t, const QString &s, const QString &id, ContactsReturnedDelegate *d) {
          searches << Search{t, s, id, d};
        });
  }
  // The hook is static while the lambda holds this, so it is replaced before the test object can
  // go.
  void cleanup() { IntegrationsFromContact::SetSearchStarterForTesting({}); }

  // Just one leading plus is taken off: "++15550123" is searched as "+15550123". Leading zeros
  // stay, so the text is never treated as a number.
  void searchText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("searched");  // "" = no search
    QTest::newRow("plus") << "+15550123" << "15550123";
    QTest::newRow("two plus signs") << "++15550123" << "+15550123";
    QTest::newRow("leading zero") << "01632960123" << "01632960123";
    QTest::newRow("a name") << "Meier" << "Meier";
    QTest::newRow("empty") << "" << "";
  }
  void searchText() {
    QFETCH(QString, text);
    QFETCH(QString, searched);
    Owner owner;
    IntegrationsFromContact bridge(&owner);
    const QString id = bridge.GetIntegrationResults(text, "All", "UID-1");
    // Empty text starts nothing and gives back an empty identifier. The return is needed, as
    // searches[0] below would be out of range.
    if (searched.isEmpty()) {
      QVERIFY(searches.isEmpty());
      QCOMPARE(id, QString());
      return;
    }
    QCOMPARE(searches.size(), 1);
    QCOMPARE(searches[0].term, searched);
    QCOMPARE(searches[0].identifier, QStringLiteral("UID-1"));
    QCOMPARE(id, QStringLiteral("UID-1"));
  }

  // Without an identifier from the caller the bridge makes one, 36 characters long like a UUID
  // written without braces, and the source falls back to "All".
  void identifiers() {
    Owner owner;
    IntegrationsFromContact bridge(&owner);
    const QString a = bridge.GetIntegrationResults("01632960123");
    const QString b = bridge.GetIntegrationResults("01632960123", "Shared Address Book");
    QCOMPARE(searches.size(), 2);
    QCOMPARE(searches[0].source, QStringLiteral("All"));
    QCOMPARE(searches[1].source, QStringLiteral("Shared Address Book"));
    QCOMPARE(a.size(), 36);
    QVERIFY(a != b);
    QCOMPARE(searches[0].identifier, a);
    // Both stay known: a second search does not replace the first one, whose answer may still
    // come.
    QVERIFY(bridge.IsOwnSearch(a));
    QVERIFY(bridge.IsOwnSearch(b));
    QVERIFY(!bridge.IsOwnSearch("someone-else"));
  }

  // Every kind of answer reaches the owner with the search's identifier.
  void results() {
    Owner owner;
    IntegrationsFromContact bridge(&owner);
    const QString id = bridge.GetIntegrationResults("01632960123", "All", "UID-7");
    ContactsReturnedDelegate *d = searches[0].delegate;
    // This form carries no source or uuid, so the bridge fills in fixed ones. The source says
    // "Shared Address Book" although the search asked for "All".
    d->GenericEvent(someContacts(2), id);
    d->HandleReturnedGeneralContacts(someContacts(1), id, "Help desk", "INST-1");
    d->GenericEvent(someContacts(3));  // no identifier: dropped
    BackgroundHandler::SharedHandler()->PostGeneralSearchContactsReturned(someContacts(4), "OTHER", "Help desk",
                                                                           "INST-1");
    // Read without waiting, so the bridge has to forward on the caller's thread before each call
    // returns. Four deliveries less the dropped one leave three.
    const auto got = owner.got();
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].identifier, QStringLiteral("UID-7"));
    QCOMPARE(got[0].source, QStringLiteral("Shared Address Book"));
    QCOMPARE(got[0].uuid, QStringLiteral("00000000-0000-0000-0000-000000000000"));
    QCOMPARE(got[0].count, 2);
    QCOMPARE(got[1].identifier, QStringLiteral("UID-7"));
    QCOMPARE(got[1].source, QStringLiteral("Help desk"));
    QCOMPARE(got[1].uuid, QStringLiteral("INST-1"));
    // Another window's search, broadcast: forwarded, and not the owner's.
    QCOMPARE(got[2].identifier, QStringLiteral("OTHER"));
    QVERIFY(!bridge.IsOwnSearch(got[2].identifier));
    BackgroundHandler::SharedHandler()->ContactSearchRequest();
    QCOMPARE(owner.requests.load(), 1);
  }

  // The delegate is kept past close() because a search already started may answer late. The direct
  // answers, the broadcast and the search request are each tried.
  void nothingAfterClose() {
    Owner owner;
    auto bridge = std::make_unique<IntegrationsFromContact>(&owner);
    bridge->GetIntegrationResults("01632960123", "All", "UID-1");
    ContactsReturnedDelegate *d = searches[0].delegate;
    bridge->close();
    QVERIFY(!bridge->isOpen());
    d->GenericEvent(someContacts(1), "UID-1");
    d->HandleReturnedGeneralContacts(someContacts(1), "UID-1", "Help desk", "INST-1");
    BackgroundHandler::SharedHandler()->PostGeneralSearchContactsReturned(someContacts(1), "UID-1", "x", "y");
    BackgroundHandler::SharedHandler()->ContactSearchRequest();
    QCOMPARE(owner.got().size(), 0);
    QCOMPARE(owner.requests.load(), 0);
    // A closed bridge refuses new searches too: no identifier comes back and the count stays at
    // the one search made before.
    QCOMPARE(bridge->GetIntegrationResults("01632960123"), QString());
    QCOMPARE(searches.size(), 1);
    bridge.reset();  // closing twice is fine
  }

  // A delivery running on another thread while the owner closes: once
  // close() has returned, nothing more arrives.
  void closeWhileDelivering() {
    Owner owner;
    IntegrationsFromContact bridge(&owner);
    bridge.GetIntegrationResults("01632960123", "All", "UID-1");
    ContactsReturnedDelegate *d = searches[0].delegate;
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    // The lambda holds the test's locals by reference, so the thread has to be finished before
    // this function returns.
    QThread *worker = QThread::create([&] {
      while (!stop) {
        d->GenericEvent(someContacts(1), "UID-1");
        BackgroundHandler::SharedHandler()->PostGeneralSearchContactsReturned(someContacts(1), "UID-1", "x", "y");
        ++delivered;
      }
    });
    worker->start();
    // Makes sure deliveries are in full flow, over 50 rounds of two each, when close() comes in.
    QTRY_VERIFY(delivered > 50);
    bridge.close();
    // Counted after close() returned. A delivery that close() had not waited for could still add a
    // result later and break the comparison below.
    const int atClose = owner.got().size();
    // Lets the worker get past 200 rounds in all, each still trying both ways in, before the count
    // is compared.
    QTRY_VERIFY(delivered > 200);
    QCOMPARE(owner.got().size(), atClose);
    stop = true;
    // The thread must have ended before the delete, since destroying a running QThread aborts the
    // program.
    worker->wait();
    delete worker;
  }

  // Here close() is called from inside a delivery on the same thread. If it waited for that
  // delivery to end it would wait for itself, so it has to return at once and still stop the
  // second event.
  void closeFromTheOwnersCallback() {
    Owner owner;
    IntegrationsFromContact bridge(&owner);
    owner.onResult = [&] { bridge.close(); };
    bridge.GetIntegrationResults("01632960123", "All", "UID-1");
    ContactsReturnedDelegate *d = searches[0].delegate;
    d->GenericEvent(someContacts(1), "UID-1");
    d->GenericEvent(someContacts(1), "UID-1");
    QCOMPARE(owner.got().size(), 1);
    QVERIFY(!bridge.isOpen());
  }
};

QTEST_GUILESS_MAIN(TestContactSearchBridge)
#include "test_contact_search_bridge.moc"
