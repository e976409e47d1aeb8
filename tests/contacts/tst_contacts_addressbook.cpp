// Address book: filing and order of results by source, answers of other
// searches ignored, the search the window's fields make, its sources and the
// list's context menu.
#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include "ContactsFixture.h"
#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "contacts/AddressBookCustomOutlineView.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/AddressBookMenu.h"
#include "contacts/AddressBookWindow.h"

using namespace ContactsFixture;

namespace {
// One call of the data source's starter, recorded instead of run. plain tells a text search from a
// dictionary search, and id is the identifier an answer must carry to be accepted, so tests play
// answers back with it.
struct StartedSearch {
  bool plain;
  QString term;
  QVariantMap dictionary;
  QString source, id;
  ContactsReturnedDelegate *delegate;
};

// An address-book integration registered by type name.
class BookIntegration : public QVIntegration {
public:
  explicit BookIntegration(QString name, bool book = true) : name_(std::move(name)), book_(book) {}
  QString GetIntegrationName() const override { return name_; }
  // The type's id, such as "Deskbook-type", differs from the instance ids like "D1" that the
  // settings hold. A test that expects "D1" therefore cannot pass on the type's id by mistake.
  QString GetIntegrationID() const override { return name_ + QStringLiteral("-type"); }
  QImage GetIntegrationImage() const override { return {}; }
  bool AddressbookIntegration() const override { return book_; }
  bool MultipleInstances() const override { return true; }
  bool CanSave() const override { return true; }
  // The instance id alone decides the outcome: "D1" saves, while an id containing "fail" is
  // refused. The contact itself is not looked at.
  bool SaveContact(const ContactPtr &, const QString &instanceId) override { return !instanceId.contains(QLatin1String("fail")); }

private:
  QString name_;
  bool book_;
};

// The integrations handler is shared by the whole process and freshStart does not clear it, while
// data-driven tests come here once per row. The static flag keeps each type registered once. The
// handler takes ownership of both objects.
void registerIntegrations() {
  static bool done = false;
  if (done) return;
  done = true;
  QVIntegrationsHandler *h = QVIntegrationsHandler::SharedIntegrationsHandler();
  h->RegisterIntegration(std::make_unique<BookIntegration>(QStringLiteral("Deskbook")));
  h->RegisterIntegration(std::make_unique<BookIntegration>(QStringLiteral("Ticketing"), false));
}
}  // namespace

// Most tests take a source from makeSource, start a search on it and then hand it answers
// directly, using the identifier the source gave the starter. The others drive a real
// AddressBookWindow, or call AddressBookMenu without any widget.
class TestAddressBook : public QObject {
  Q_OBJECT
  QList<StartedSearch> started;
  // Owned by the fixture rather than by the test function, so a model tester local to a test is
  // destroyed first and never watches a dead model.
  std::unique_ptr<AddressBookDataSource> source;

  // Replaces any earlier source and gives the new one a starter that only records. The returned
  // pointer is borrowed: it is good until the next makeSource or cleanup. Nothing answers by
  // itself, so a test decides what arrives and in which order.
  AddressBookDataSource *makeSource() {
    source = std::make_unique<AddressBookDataSource>();
    source->setStarter([this](bool plain, const QString &term, const QVariantMap &dict, const QString &src,
                              const QString &id, ContactsReturnedDelegate *d) {
      started << StartedSearch{plain, term, dict, src, id, d};
    });
    return source.get();
  }
  // A named contact with a fixed telephone number. TYPE stays the shared book unless given, even
  // where filing hands the contact over as a Deskbook answer; the expected groups there follow the
  // source name passed with the answer, not this field.
  static ContactPtr result(const QString &name, const QString &type = QStringLiteral("Shared Address Book")) {
    ContactPtr c = named(name, QStringLiteral("01632 960100"));
    c->setTYPE(type);
    return c;
  }

private slots:
  // Qt Test runs this before every test function and every data row, so settings stored by one row
  // are gone for the next, and started.first() is the first search of the current row.
  void init() {
    freshStart();
    started.clear();
  }
  void cleanup() { source.reset(); }

  void beforeAnySearchTheListIsEmpty() {
    AddressBookDataSource *s = makeSource();
    // The tester checks the model's indexes and signals on every change while it lives, and
    // reports a broken one as a test failure. Row counts alone would not show a wrong insert or
    // remove signal.
    QAbstractItemModelTester tester(s, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(s->rowCount(), 0);
  }

  // Each row: results in arrival order as "source|uuid|names" (names
  // separated by commas, none for an empty answer); the groups shown.
  void filing_data() {
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("groups");  // "title:rows"
    const QString shared = QStringLiteral("Shared Address Book");
    const QString sharedId = ContactSources::SharedAddressBookUUID;
    // An answer with no contacts still makes a group, holding the single not-found row, hence
    // "Deskbook:1" for an empty third part.
    QTest::newRow("shared two, integration none")
        << QStringList{shared + "|" + sharedId + "|Jane,Martin", "Deskbook|D1|"}
        << QStringList{shared + ":2", "Deskbook:1"};
    QTest::newRow("shared first whatever arrives first")
        << QStringList{"Deskbook|D1|Ann", shared + "|" + sharedId + "|Jane"} << QStringList{shared + ":1", "Deskbook:1"};
    QTest::newRow("source in capitals is the shared book")
        << QStringList{"SHARED ADDRESS BOOK||Jane"} << QStringList{shared + ":1"};
    // Titles sort capitals before small letters, so by title alone the shared book would stand
    // between Alpha and beta. Expecting it on top shows that it is placed first apart from the
    // sorting.
    QTest::newRow("others by title, case-sensitive")
        << QStringList{"beta|B|X", "Alpha|A|Y", shared + "|" + sharedId + "|Z"}
        << QStringList{shared + ":1", "Alpha:1", "beta:1"};
    // Both answers carry D1, so the group goes from two rows to one rather than growing to three.
    QTest::newRow("a second answer replaces the first")
        << QStringList{"Deskbook|D1|Ann,Bob", "Deskbook|D1|Cy"} << QStringList{"Deskbook:1"};
    // The name alone does not identify a group: D1 and D2 share the title "Deskbook" but keep one
    // and two rows of their own.
    QTest::newRow("two instances of one name keep their groups")
        << QStringList{"Deskbook|D1|Ann", "Deskbook|D2|Bob,Cy"} << QStringList{"Deskbook:1", "Deskbook:2"};
    // ",Jane," splits into an empty name, Jane and another empty name: three contacts arrive and
    // one row remains.
    QTest::newRow("results without a name are left out")
        << QStringList{shared + "|" + sharedId + "|,Jane,"} << QStringList{shared + ":1"};
    // "," gives two nameless contacts. Both are dropped, and the one row counted is the not-found
    // row, just as for an empty answer.
    QTest::newRow("only nameless results: not found")
        << QStringList{shared + "|" + sharedId + "|,"} << QStringList{shared + ":1"};
  }
  void filing() {
    QFETCH(QStringList, results);
    QFETCH(QStringList, groups);
    AddressBookDataSource *s = makeSource();
    QAbstractItemModelTester tester(s, QAbstractItemModelTester::FailureReportingMode::QtTest);
    s->SetSearchTerm(QStringLiteral("a"));
    QCOMPARE(started.size(), 1);
    const QString id = started.first().id;
    for (const QString &r : std::as_const(results)) {
      const QStringList parts = r.split(QLatin1Char('|'));
      ContactList contacts;
      // Splitting an empty string yields one empty part, which would make a nameless contact. The
      // check keeps "Deskbook|D1|" a truly empty answer.
      if (!parts[2].isEmpty())
        for (const QString &n : parts[2].split(QLatin1Char(','))) contacts << (n.isEmpty() ? Contact::New() : result(n));
      s->HandleReturnedGeneralContacts(contacts, id, parts[0], parts[1]);
      // Events are processed after each answer, so each is filed before the next arrives and the
      // order in the row is the order the model sees.
      settle();
    }
    QStringList shown;
    for (int i = 0; i < s->rowCount(); ++i)
      shown << QStringLiteral("%1:%2").arg(s->index(i, 0).data().toString()).arg(s->rowCount(s->index(i, 0)));
    QCOMPARE(shown, groups);
  }

  // "(NIL)" counts as no value: the first number is skipped, the other two are joined as "123 ,
  // 456", and the town cell is empty. Deskbook's empty answer adds a second group whose only row
  // has text but no contact, so callers of contactAt must expect null there.
  void notFoundRowAndCells() {
    AddressBookDataSource *s = makeSource();
    s->SetSearchTerm(QStringLiteral("x"));
    ContactPtr c = result(QStringLiteral("Janne Pellow"));
    c->setTelephoneNumberOne(QStringLiteral("(NIL)"));
    c->setTelephoneNumberTwo(QStringLiteral("123"));
    c->setTelephoneNumberThree(QStringLiteral("456"));
    c->setEmail(QStringLiteral("jane@example.com"));
    c->setTown(QStringLiteral("(NIL)"));
    s->GenericEvent({c}, started.first().id);
    s->HandleReturnedGeneralContacts({}, started.first().id, QStringLiteral("Deskbook"), QStringLiteral("D1"));
    settle();
    const QModelIndex shared = s->index(0, 0), row = s->index(0, 0, shared);
    QCOMPARE(row.siblingAtColumn(AddressBookDataSource::NameColumn).data().toString(), QStringLiteral("Janne Pellow"));
    QCOMPARE(row.siblingAtColumn(AddressBookDataSource::TelephoneColumn).data().toString(), QStringLiteral("123 , 456"));
    QCOMPARE(row.siblingAtColumn(AddressBookDataSource::EmailColumn).data().toString(), QStringLiteral("jane@example.com"));
    QCOMPARE(row.siblingAtColumn(AddressBookDataSource::TownColumn).data().toString(), QString());
    const QModelIndex notFound = s->index(0, 0, s->index(1, 0));
    QCOMPARE(notFound.data().toString(), QStringLiteral("(Not found)"));
    QVERIFY(!s->contactAt(notFound));
    QCOMPARE(notFound.data(AddressBookDataSource::RowKindRole).toInt(), int(AddressBookDataSource::NotFoundRow));
  }

  // Only an answer carrying the identifier of the latest search is filed. A superseded identifier,
  // a missing one and one that is a telephone number are all dropped, and they leave no empty
  // group behind either, hence the row count of 0 before the fresh answer.
  void answersOfOtherSearchesAreIgnored() {
    AddressBookDataSource *s = makeSource();
    s->SetSearchTerm(QStringLiteral("first"));
    const QString old = started.last().id;
    s->SetSearchTerm(QStringLiteral("second"));
    const QString current = started.last().id;
    QVERIFY(old != current);
    s->GenericEvent({result(QStringLiteral("Stale"))}, old);                       // a slow source
    s->GenericEvent({result(QStringLiteral("Stale"))});                            // the same without its identifier
    s->GenericEvent({result(QStringLiteral("Look-up"))}, QStringLiteral("01632960100"));  // a call window's look-up
    s->GeneralSearchContactsReturned({result(QStringLiteral("Other"))}, QString(), QStringLiteral("Deskbook"), QStringLiteral("D1"));
    settle();
    QCOMPARE(s->rowCount(), 0);
    s->GenericEvent({result(QStringLiteral("Fresh"))}, current);
    settle();
    QCOMPARE(s->rowCount(), 1);
    QCOMPARE(s->index(0, 0, s->index(0, 0)).data().toString(), QStringLiteral("Fresh"));
  }

  // Answers may come from a worker thread, while the model is read on the test's own thread. The
  // worker is waited for first, so it has ended before its object is deleted; the timed comparison
  // then runs the event loop until the row appears.
  void answerFromAnotherThread() {
    AddressBookDataSource *s = makeSource();
    s->SetSearchTerm(QStringLiteral("a"));
    const QString id = started.first().id;
    std::unique_ptr<QThread> t(QThread::create([s, id] { s->GenericEvent({result(QStringLiteral("Jane"))}, id); }));
    t->start();
    QVERIFY(t->wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(s->rowCount(), 1, 5000);
  }

  void clearContactsEmptiesUntilTheNextResult() {
    AddressBookDataSource *s = makeSource();
    QAbstractItemModelTester tester(s, QAbstractItemModelTester::FailureReportingMode::QtTest);
    s->SetSearchTerm(QStringLiteral("a"));
    s->GenericEvent({result(QStringLiteral("Jane"))}, started.last().id);
    settle();
    QCOMPARE(s->rowCount(), 1);
    s->ClearContacts();
    settle();
    QCOMPARE(s->rowCount(), 0);
    s->Refresh();
    // Refresh has started another search, so the answer must use the identifier of the last one
    // recorded; the first one belongs to the search before the clearing.
    s->GenericEvent({result(QStringLiteral("Jane"))}, started.last().id);
    settle();
    QCOMPARE(s->rowCount(), 1);
  }

  // The four starts, in order, are the term, the dictionary in D1, Refresh repeating that
  // dictionary search, and the empty term repeating it again. An empty term is thus a repeat and
  // not a search for nothing.
  void searchKindsAndRefresh() {
    AddressBookDataSource *s = makeSource();
    QCOMPARE(s->source(), QStringLiteral("All"));
    s->SetSearchTerm(QStringLiteral("Pellow"));
    s->SetSearchDictionary({{QStringLiteral("Who"), QStringLiteral("Jane")}}, QStringLiteral("D1"));
    s->Refresh();
    s->SetSearchTerm(QString());  // no text: the last search again
    QCOMPARE(started.size(), 4);
    QVERIFY(started[0].plain);
    QCOMPARE(started[0].term, QStringLiteral("Pellow"));
    QVERIFY(!started[1].plain);
    QCOMPARE(started[1].source, QStringLiteral("D1"));
    QVERIFY(!started[2].plain);
    QCOMPARE(started[2].dictionary.value(QStringLiteral("Who")).toString(), QStringLiteral("Jane"));
    QVERIFY(!started[3].plain);
    QCOMPARE(started[3].source, QStringLiteral("D1"));
    // Another window's text after an advanced search: a plain term in the chosen source.
    s->SetSearchTerm(QStringLiteral("Hale"));
    // The fifth start is plain again, yet its source is still D1: a new term drops the dictionary
    // but keeps the source chosen with it.
    QVERIFY(started[4].plain);
    QCOMPARE(started[4].term, QStringLiteral("Hale"));
    QCOMPARE(started[4].source, QStringLiteral("D1"));
  }

  // The search the window's fields make.
  void searchDictionary_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("sourceIndex");
    QTest::addColumn<QVariantMap>("expected");
    QTest::addColumn<QString>("key");
    // With the advanced part closed, What and Where are absent from the dictionary rather than
    // empty. The maps are compared whole, so an extra key would fail the row.
    QTest::newRow("closed") << false << "Jane" << "" << "" << 0
                            << QVariantMap{{"Who", "Jane"}, {"Advanced", 0}} << "ALL";
    QTest::newRow("closed, text only in What") << false << "" << "Alderby" << "" << 0
                                               << QVariantMap{{"Who", ""}, {"Advanced", 0}} << "ALL";
    QTest::newRow("open, all sources") << true << "Jane" << "Alderby" << "London" << 0
                                       << QVariantMap{{"Who", "Jane"}, {"Advanced", 1}, {"What", "Alderby"}, {"Where", "London"}}
                                       << "ALL";
    QTest::newRow("open, shared book") << true << "" << "" << "Bristol" << 1
                                       << QVariantMap{{"Who", ""}, {"Advanced", 1}, {"What", ""}, {"Where", "Bristol"}}
                                       << "Shared Address Book";
    // The source box lists all sources at 0, the shared book at 1 and the stored integrations from
    // 2 on, so index 2 is Deskbook and its key is the instance id D1.
    QTest::newRow("open, an integration by its id") << true << "Ann" << "" << "" << 2
                                                    << QVariantMap{{"Who", "Ann"}, {"Advanced", 1}, {"What", ""}, {"Where", ""}}
                                                    << "D1";
  }
  void searchDictionary() {
    QFETCH(bool, open);
    QFETCH(QString, who);
    QFETCH(QString, what);
    QFETCH(QString, where);
    QFETCH(int, sourceIndex);
    QFETCH(QVariantMap, expected);
    QFETCH(QString, key);
    registerIntegrations();
    // Stored before the window is built, so that its source box can offer the third entry which
    // the last row selects.
    BackgroundHandler::SharedHandler()->GetUserDefaults()->setObject(
        SettingsKey::Integrations,
        QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Deskbook"}, {SettingsKey::IntegrationID, "D1"}}});
    AddressBookWindow w;
    w.setAdvancedOpen(open);
    w.SearchField()->setText(who);
    w.findChild<QLineEdit *>(QStringLiteral("AdvancedSearchWhat"))->setText(what);
    w.findChild<QLineEdit *>(QStringLiteral("AdvancedSearchWhere"))->setText(where);
    w.findChild<QComboBox *>(QStringLiteral("AdvancedSearchSource"))->setCurrentIndex(sourceIndex);
    QCOMPARE(w.SearchDictionary(), expected);
    QCOMPARE(w.SearchSourceKey(), key);
  }

  // The identifier is empty until a search starts, so it serves as the sign of one without a
  // recording starter. The same call with "Pellow" typed in shows that the first one was held back
  // by the empty fields alone.
  void allFieldsEmptyStartsNoSearch() {
    AddressBookWindow w;
    w.FinishEditingSearchBoxEvent();
    QVERIFY(w.DataSource()->currentIdentifier().isEmpty());
    w.SearchField()->setText(QStringLiteral("Pellow"));
    w.FinishEditingSearchBoxEvent();
    QVERIFY(!w.DataSource()->currentIdentifier().isEmpty());
  }

  void sources_data() {
    QTest::addColumn<QVariantList>("entries");
    QTest::addColumn<QVariantMap>("instances");  // id → instance dictionary
    QTest::addColumn<QStringList>("titles");
    const QString all = QStringLiteral("(All)"), shared = QStringLiteral("Shared Address Book");
    QTest::newRow("none") << QVariantList{} << QVariantMap{} << QStringList{all, shared};
    QTest::newRow("instance with its own name")
        << QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Deskbook"}, {SettingsKey::IntegrationID, "D1"}}}
        << QVariantMap{{"D1", QVariantMap{{SettingsKey::IntegrationName, "Head office"}}}}
        << QStringList{all, shared, "Head office"};
    QTest::newRow("instance without a name: the type's")
        << QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Deskbook"}, {SettingsKey::IntegrationID, "D1"}}}
        << QVariantMap{} << QStringList{all, shared, "Deskbook"};
    // Each entry drops out for its own reason: D1 is disabled in its instance dictionary,
    // Ticketing is registered but is no address book, Gone was never registered, and the last
    // Deskbook has no id. Only the two fixed sources remain.
    QTest::newRow("disabled, not an address book, unknown type, no id")
        << QVariantList{QVariantMap{{SettingsKey::IntegrationName, "Deskbook"}, {SettingsKey::IntegrationID, "D1"}},
                        QVariantMap{{SettingsKey::IntegrationName, "Ticketing"}, {SettingsKey::IntegrationID, "T1"}},
                        QVariantMap{{SettingsKey::IntegrationName, "Gone"}, {SettingsKey::IntegrationID, "G1"}},
                        QVariantMap{{SettingsKey::IntegrationName, "Deskbook"}}}
        << QVariantMap{{"D1", QVariantMap{{SettingsKey::IntegrationEnabled, false}}}} << QStringList{all, shared};
  }
  void sources() {
    QFETCH(QVariantList, entries);
    QFETCH(QVariantMap, instances);
    QFETCH(QStringList, titles);
    registerIntegrations();
    UserDefaults *d = BackgroundHandler::SharedHandler()->GetUserDefaults();
    d->setObject(SettingsKey::Integrations, entries);
    // The list of integrations and the details of each instance are stored apart: the list under
    // one settings key, each instance's dictionary directly under its own id.
    for (auto it = instances.begin(); it != instances.end(); ++it) d->setObject(it.key(), it.value());
    AddressBookWindow w;
    QStringList shown;
    for (const auto &s : w.Sources()) shown << s.first;
    QCOMPARE(shown, titles);
    auto *combo = w.findChild<QComboBox *>(QStringLiteral("AdvancedSearchSource"));
    QCOMPARE(combo->count(), titles.size());
    QCOMPARE(combo->currentIndex(), 0);
  }

  void menu_data() {
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<bool>("consult");
    QTest::addColumn<QStringList>("titles");
    // The second number is missing on purpose: the menu must go from 111 to 333 without an empty
    // entry between them.
    const QVariantMap full{{"ContactStr", "Jane"}, {"TelephoneNumberOne", "111"}, {"TelephoneNumberThree", "333"},
                           {"Email", "jane@example.com"}};
    QTest::newRow("dial each number, email") << full << false
                                             << QStringList{"Show Contact", "Dial 111", "Dial 333", "Email jane@example.com"};
    QTest::newRow("consult while connected") << full << true
                                             << QStringList{"Show Contact", "Consult 111", "Consult 333", "Email jane@example.com"};
    QTest::newRow("nil and empty numbers") << QVariantMap{{"ContactStr", "Jane"}, {"TelephoneNumberOne", "(NIL)"},
                                                          {"TelephoneNumberTwo", ""}}
                                           << false << QStringList{"Show Contact"};
    QTest::newRow("no name: no menu") << QVariantMap{{"TelephoneNumberOne", "111"}} << false << QStringList{};
    QTest::newRow("the not-found text: no menu") << QVariantMap{{"ContactStr", "(No contacts found)"}} << false
                                                 << QStringList{};
  }
  void menu() {
    QFETCH(QVariantMap, fields);
    QFETCH(bool, consult);
    QFETCH(QStringList, titles);
    QStringList shown;
    for (const auto &item : AddressBookMenu::Build(contact(fields), consult, AddressBookMenu::Phrases::Translated()))
      shown << item.title;
    QCOMPARE(shown, titles);
  }

  // A lone connection is the active one even while it rings, but that does not turn dialling into
  // consulting. Of two, the connected one wins over the held one and consulting is on. When
  // neither of two is connected, the result is null.
  void activeConnection() {
    auto leg = [](const QString &id, int state) {
      ConnectionPtr c = Connection::New();
      c->setUniqueID(id);
      c->setState(state);
      return c;
    };
    EntityMap<Connection> one{{"a", leg("a", ConnectionRinging)}};
    QCOMPARE(AddressBookMenu::ActiveConnection(one)->UniqueID(), QStringLiteral("a"));
    QVERIFY(!AddressBookMenu::ConsultMode(one));
    EntityMap<Connection> two{{"a", leg("a", ConnectionHeld)}, {"b", leg("b", ConnectionConnected)}};
    QCOMPARE(AddressBookMenu::ActiveConnection(two)->UniqueID(), QStringLiteral("b"));
    QVERIFY(AddressBookMenu::ConsultMode(two));
    EntityMap<Connection> none{{"a", leg("a", ConnectionHeld)}, {"b", leg("b", ConnectionRinging)}};
    QVERIFY(!AddressBookMenu::ActiveConnection(none));
  }

  // A row that says why an instance found nobody, or not all, reads across
  // the columns, whichever order the instances answer in: a reason cut at
  // the name column tells nothing.
  void reasonRowsReadAcrossTheColumns_data() {
    QTest::addColumn<QStringList>("order");  // instances by answer, first to last
    // Each later title sorts before the ones already shown, so every new group is inserted above
    // the others and their positions shift. Spanning must follow the rows through that, which the
    // second order does not put to the test.
    QTest::newRow("later ones above") << QStringList{"Nettlefield CRM", "Harbour Dynamics", "Alderby help desk"};
    QTest::newRow("in title order") << QStringList{"Alderby help desk", "Harbour Dynamics", "Nettlefield CRM"};
  }
  void reasonRowsReadAcrossTheColumns() {
    QFETCH(QStringList, order);
    AddressBookWindow w;
    w.resize(640, 400);
    w.show();
    AddressBookDataSource *s = w.DataSource();
    s->setStarter([](bool, const QString &, const QVariantMap &, const QString &, const QString &, ContactsReturnedDelegate *) {});
    w.SearchAddressBook(QStringLiteral("Smith"));
    s->GenericEvent({result(QStringLiteral("Jane Smith"))}, s->currentIdentifier());
    for (const QString &name : order) {
      // Nettlefield found one before its time was up; the others nobody.
      const ContactList found = name.startsWith(u'N') ? ContactList{result(QStringLiteral("John Smith"), name)} : ContactList{};
      // The contacts found travel along with the reason, so Nettlefield's group shows John Smith
      // and a reason row. The first three letters of the name serve as distinct instance ids.
      s->HandleFailedGeneralSearch(found, s->currentIdentifier(), name, name.left(3), "the server did not answer in time");
    }
    QTRY_COMPARE(s->rowCount(), 4);
    settle();
    AddressBookCustomOutlineView *list = w.OutlineView();
    int notes = 0;
    for (int at = 0; at < s->rowCount(); ++at) {
      const QModelIndex g = s->index(at, 0);
      for (int row = 0; row < s->rowCount(g); ++row) {
        const bool note = s->index(row, 0, g).data(AddressBookDataSource::RowKindRole).toInt() ==
                          AddressBookDataSource::NotFoundRow;
        notes += note;
        // Checked both ways: reason rows must span, and contact rows must not, as spanning would
        // hide their other columns.
        QVERIFY2(list->isFirstColumnSpanned(row, g) == note,
                 qPrintable(s->index(row, 0, g).data().toString() + " under " + g.data().toString()));
      }
    }
    // One reason row for each of the three instances and none for the shared book. Without this
    // count the loop would also pass if no reason row were shown at all.
    QCOMPARE(notes, 3);
  }

  // A reason longer than the window is wide (German makes most so) wraps
  // and the row grows: every word of it can be read in the list.
  void longReasonsWrapWithinTheWindow_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("width");
    QTest::newRow("German, narrow window") << "de" << 420;
    // The window still opens at 420 and is widened only once the row is there, so this row checks
    // that the height fits after a resize too.
    QTest::newRow("German, then wider") << "de" << 900;
    QTest::newRow("Hebrew, narrow window") << "he" << 420;
    QTest::newRow("English, narrow window") << "en" << 420;
  }
  void longReasonsWrapWithinTheWindow() {
    QFETCH(QString, language);
    QFETCH(int, width);
    Translations::SetLanguage(language);
    // The language outlives the test and a failed check returns early, so a guard puts English
    // back on every way out; other tests here compare English texts.
    const auto restore = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
    AddressBookWindow w;
    w.resize(420, 400);
    w.show();
    AddressBookDataSource *s = w.DataSource();
    s->setStarter([](bool, const QString &, const QVariantMap &, const QString &, const QString &, ContactsReturnedDelegate *) {});
    w.SearchAddressBook(QStringLiteral("Smith"));
    s->HandleFailedGeneralSearch({}, s->currentIdentifier(), "Alderby help desk", "ald",
                                 "the login was refused too often and is no longer tried; save the settings to try again");
    QTRY_COMPARE(s->rowCount(), 1);
    if (width != 420) w.resize(width, 400);
    settle();
    AddressBookCustomOutlineView *list = w.OutlineView();
    const QModelIndex note = s->index(0, 0, s->index(0, 0));
    // A row has a valid rectangle only once its group is expanded and laid out, so this waits for
    // that before measuring.
    QTRY_VERIFY(list->visualRect(note).isValid());
    settle();
    const QRect rect = list->visualRect(note);
    const QString text = note.data().toString();
    // Makes sure the text is long enough for the wrapping check to mean something in the chosen
    // language.
    QVERIFY2(text.size() > 60, qPrintable(text));
    // The whole text fits the row's box, wrapped at the window's edge (the
    // columns it spans may reach past it).
    const int visible = std::min(rect.right(), list->viewport()->width() - 1) - rect.left();
    // Wraps the text at the width that can be seen, less 8 pixels. With a viewport of 400 and a
    // row from 20 to 500, visible is 399 - 20 = 379 and the text is laid out in 371. The great
    // height only keeps the box from limiting the result.
    const QRect needed = list->fontMetrics().boundingRect(QRect(0, 0, visible - 8, 100000), Qt::TextWordWrap, text);
    QVERIFY2(needed.height() <= rect.height(), qPrintable(QStringLiteral("%1 > %2").arg(needed.height()).arg(rect.height())));
    // Only the narrow window must need more than one line's height; at 900 the text may fit on a
    // single line.
    if (width == 420) QVERIFY2(rect.height() > AddressBookWindow::RowHeight, qPrintable(QString::number(rect.height())));
  }

  void longPressOpensTheMenuAndAShortPressClicks() {
    AddressBookWindow w;
    w.resize(640, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    AddressBookDataSource *s = w.DataSource();
    s->setStarter([](bool, const QString &, const QVariantMap &, const QString &, const QString &, ContactsReturnedDelegate *) {});
    w.SearchAddressBook(QStringLiteral("Jane"));
    s->GenericEvent({result(QStringLiteral("Jane"))}, s->currentIdentifier());
    AddressBookCustomOutlineView *list = w.OutlineView();
    // The contact's rectangle is empty while its group is collapsed, and the presses below would
    // then miss the row.
    QTRY_VERIFY(list->isExpanded(s->index(0, 0)));
    const QPoint at = list->visualRect(s->index(0, 0, s->index(0, 0))).center();
    QSignalSpy menus(list, &LongPressOutlineView::menuAboutToShow);
    QSignalSpy clicks(list, &LongPressOutlineView::rowClicked);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(menus.size(), 0);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    // The wait runs the event loop with the button still down, which lets the hold time pass. The
    // limit is generous, so the test does not depend on the exact hold time.
    QTRY_COMPARE_WITH_TIMEOUT(menus.size(), 1, 10000);  // held: the menu opens before the release
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(clicks.size(), 1);  // and the release clicks nothing
    if (list->menu) list->menu->close();
  }

  // menuAt hands over a menu that the caller owns, or null where there is none, as on a group's
  // title row. The entry reads "Dial" and not "Consult" because the session is fresh and has no
  // connected call.
  void rightClickMenuOnRows() {
    AddressBookWindow w;
    w.resize(640, 400);
    w.show();
    AddressBookDataSource *s = w.DataSource();
    s->setStarter([](bool, const QString &, const QVariantMap &, const QString &, const QString &, ContactsReturnedDelegate *) {});
    w.SearchAddressBook(QStringLiteral("Jane"));
    ContactPtr c = result(QStringLiteral("Jane"));
    c->setEmail(QStringLiteral("jane@example.com"));
    s->GenericEvent({c}, s->currentIdentifier());
    settle();
    AddressBookCustomOutlineView *list = w.OutlineView();
    const QModelIndex group = s->index(0, 0);
    QTRY_VERIFY(list->isExpanded(group));
    std::unique_ptr<QMenu> groupMenu(list->menuAt(list->visualRect(group).center()));
    QVERIFY(!groupMenu);
    std::unique_ptr<QMenu> rowMenu(list->menuAt(list->visualRect(s->index(0, 0, group)).center()));
    QVERIFY(rowMenu);
    QStringList titles;
    for (QAction *a : rowMenu->actions()) titles << a->text();
    QCOMPARE(titles, (QStringList{"Show Contact", "Dial 01632 960100", "Email jane@example.com"}));
  }
};

// The widgets here need the QApplication that this macro creates. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAddressBook)
#include "tst_contacts_addressbook.moc"
