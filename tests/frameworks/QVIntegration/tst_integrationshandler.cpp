/*
 * Drives the process-wide integrations handler with real plug-in files, copied into a temporary
 * folder, and with an integration that lives in the test itself. The set-up has to run first: it
 * prepares the plug-in folder and the stored settings before the handler is first used. The later
 * tests share that one handler, its settings and its log, so each has to leave the settings as it
 * found them. Searches answer from other threads; results therefore go into recorders guarded by a
 * mutex, and the tests wait for them with a time limit.
 */
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>

#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

namespace {

// One delivery to the delegate, copied so that it can be examined after the search. offGuiThread
// is worked out inside the callback, the one place where the delivering thread can be told.
struct Answer {
  ContactList contacts;
  QString identifier, source, instanceId;
  bool offGuiThread = false;
};

class RecordingDelegate : public ContactsReturnedDelegate {
public:
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override {
    QMutexLocker lock(&mutex);
    answers.append({contacts, identifier, source, integrationUUID, QThread::currentThread() != QCoreApplication::instance()->thread()});
  }
  // Hands out a copy, so a test can loop over it without the lock while further answers come in.
  QList<Answer> taken() {
    QMutexLocker lock(&mutex);
    return answers;
  }
  int count() {
    QMutexLocker lock(&mutex);
    return int(answers.size());
  }
  // Sorted, as the instances answer in no fixed order and the tests compare whole lists. It relies
  // on the lock inside taken() and takes none itself: a QMutex locked twice by one thread would
  // deadlock.
  QStringList instanceIds() {
    QStringList ids;
    for (const Answer &a : taken()) ids << a.instanceId;
    ids.sort();
    return ids;
  }
  QMutex mutex;
  QList<Answer> answers;
};

// Keeps its entries for the whole run, so a test also sees what earlier ones caused. Tests have to
// look for a certain line or compare counts before and after.
class LogRecorder : public AppDelegateRelay {
public:
  void AddItemToLog(const QString &source, const QString &text) override {
    QMutexLocker lock(&mutex);
    entries.append({source, text});
  }
  QStringList texts(const QString &source) {
    QMutexLocker lock(&mutex);
    QStringList out;
    for (const auto &e : entries)
      if (e.first == source) out << e.second;
    return out;
  }
  QMutex mutex;
  QList<QPair<QString, QString>> entries;
};

class SaveRecorder : public SaveContactDelegate {
public:
  void ContactSaved(const ContactPtr &contact, const QString &instanceId, bool ok) override {
    QMutexLocker lock(&mutex);
    results.append({instanceId, ok});
    // Kept beside the result because a successful save must also tag the contact with its
    // instance.
    lastContact = contact;
  }
  QMutex mutex;
  QList<QPair<QString, bool>> results;
  ContactPtr lastContact;
};

// An integration of the test itself: records what the handler hands it and
// can hold a search until released.
class Probe : public QVIntegration {
public:
  QString GetIntegrationName() const override { return QStringLiteral("Probe"); }
  QString GetIntegrationID() const override { return QStringLiteral("PR-1"); }
  QImage GetIntegrationImage() const override { return {}; }
  bool AddressbookIntegration() const override { return true; }
  bool MultipleInstances() const override { return false; }
  // Puts the type on the list of hidden integrations, apart from TestBook.
  bool IsHidden() const override { return true; }

  // Entry releases started, the end releases finished, so a test can wait until a search is really
  // running, act, and then let it go on. The term "hold" blocks until the test releases a permit;
  // any other term runs straight through.
  ContactList GetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &entry, const QString &id) override {
    started.release();
    if (term.value(QStringLiteral("Who")).toString() == u"hold") release.acquire();
    {
      QMutexLocker lock(&mutex);
      searchedEntries.append(entry);
    }
    ContactPtr c = Contact::New();
    c->setContactStr(QStringLiteral("Probe result for ") + id);
    // Comes before the return, so the handler has not yet seen the result when a test gets past
    // this point. A test that expects no delivery has to wait a little longer.
    finished.release();
    return {c, nullptr};  // a null entry must not reach the delegate
  }
  // Each call becomes one line of text, flags as 1 or 0, so that comparing one list checks values
  // and order together: (2, 5, true, false, false) is kept as "state 2 5 1 0 0".
  void SetAvailabilityState(int availability, int deviceState, bool isForwarding, bool isDND,
                            bool isMessage) override {
    QMutexLocker lock(&mutex);
    calls << QStringLiteral("state %1 %2 %3 %4 %5")
                 .arg(availability)
                 .arg(deviceState)
                 .arg(isForwarding)
                 .arg(isDND)
                 .arg(isMessage);
  }
  void SetAvailabilityText(const QString &text) override {
    QMutexLocker lock(&mutex);
    calls << QStringLiteral("text ") + text;
  }
  QStringList takenCalls() {
    QMutexLocker lock(&mutex);
    return calls;
  }
  QMutex mutex;
  QStringList calls;
  QVariantList searchedEntries;
  QSemaphore started, release, finished;
};

// One ID for each case: kSales is enabled and has its own name, kPlain has no settings of its own,
// kOff is disabled, kGone has a type without a plug-in, and kProbe belongs to the test's own
// integration. Their order matters: lists written in it are already sorted, as comparisons with
// instanceIds() need.
const QString kSales = QStringLiteral("11111111-1111-1111-1111-111111111111");
const QString kPlain = QStringLiteral("22222222-2222-2222-2222-222222222222");
const QString kOff = QStringLiteral("33333333-3333-3333-3333-333333333333");
const QString kGone = QStringLiteral("44444444-4444-4444-4444-444444444444");
const QString kProbe = QStringLiteral("55555555-5555-5555-5555-555555555555");

// Builds one entry of the stored list of instances. The settings of the instance itself, such as
// its display name and whether it is enabled, are stored apart, under its ID as the key.
QVariantMap entry(const QString &type, const QString &id) {
  return {{SettingsKey::IntegrationName, type}, {SettingsKey::IntegrationID, id}, {SettingsKey::IntegrationLabel, ""}};
}

}  // namespace

class TestIntegrationsHandler : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void goodPluginLoadsBrokenOnesAreSkippedAndLogged();
  void configuredInstancesAreNeverTouched();
  void loadingAgainAddsNothing();
  void typesByVisibility();
  void enabledInstances_data();
  void enabledInstances();
  void configuredInstances_data();
  void configuredInstances();
  void configuredInstancesOfTheStoredList();
  void searchOfAllSourcesTagsResults();
  void searchOfOneInstance_data();
  void searchOfOneInstance();
  void contactCollectionSearchesReachTheInstances();
  void forgottenDelegateGetsNoLateAnswer();
  void saveContact_data();
  void saveContact();
  void availabilityIsHandedOnInOrderAndRecalled();
  void baseAsyncSearchAnswersOnce();
  // Last: it adds a shipped plug-in to the handler.
  void shippedPluginWinsOverALookAlike();

private:
  QTemporaryDir pluginDir_;
  // Settings in memory, handed out by address, so they have to stay alive while the background
  // handler points to them.
  MemoryUserDefaults defaults_;
  LogRecorder log_;
  // Not owned: the handler holds the probe once it is registered.
  Probe *probe_ = nullptr;
  // The list as first stored, kept to prove later that nothing rewrote it.
  QVariantList configured_;
  QVIntegrationsHandler *handler() { return QVIntegrationsHandler::SharedIntegrationsHandler(); }
  void waitForSettle() { QTest::qWait(100); }  // only to let a wrong extra answer show up
};

void TestIntegrationsHandler::initTestCase() {
  QVERIFY(pluginDir_.isValid());
  for (const char *name : {"libTestBook.so", "libTestBookTwin.so", "libUnresolved.so", "libOtherInterface.so",
                           "libNotAPlugin.so"})
    QVERIFY2(QFile::copy(QStringLiteral(TEST_PLUGIN_DIR "/") + name, pluginDir_.filePath(name)), name);
  // Has the name of a library but not the content, so it has to be tried, refused and logged.
  QFile garbage(pluginDir_.filePath(QStringLiteral("libGarbage.so")));
  QVERIFY(garbage.open(QIODevice::WriteOnly));
  garbage.write("this is not a library at all\n");
  garbage.close();
  // Not a library by its name, so it has to be passed over without even a log line.
  QFile notes(pluginDir_.filePath(QStringLiteral("README.txt")));
  QVERIFY(notes.open(QIODevice::WriteOnly));
  notes.close();
  // The handler takes its plug-in folder from the environment, so this has to come before its
  // first use below.
  qputenv("ORVALLE_PLUGIN_DIR", pluginDir_.path().toUtf8());

  // Configured before anything loads, including an instance of a type no
  // plug-in provides any more.
  configured_ = {entry("TestBook", kSales), entry("Vanished", kGone), entry("TestBook", kPlain),
                 entry("TestBook", kOff), entry("Probe", kProbe)};
  defaults_.setObject(SettingsKey::Integrations, configured_);
  defaults_.setObject(
      kSales, QVariantMap{{SettingsKey::IntegrationName, "Sales Book"}, {SettingsKey::IntegrationEnabled, true}});
  defaults_.setObject(
      kOff, QVariantMap{{SettingsKey::IntegrationName, "Old Book"}, {SettingsKey::IntegrationEnabled, false}});
  // "Secret" stands for a setting the handler knows nothing about, which has to survive even
  // though the type has no plug-in.
  defaults_.setObject(kGone, QVariantMap{{SettingsKey::IntegrationName, "Gone"}, {"Secret", "kept"}});
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
  BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log_);

  auto probe = std::make_unique<Probe>();
  // Taken before the move, which leaves the unique pointer empty.
  probe_ = probe.get();
  QVERIFY(handler()->RegisterIntegration(std::move(probe)));
  QVERIFY(!handler()->RegisterIntegration(std::make_unique<Probe>()));  // one per type name
}

void TestIntegrationsHandler::cleanupTestCase() {
  // Frees a search that may still be held in the probe after a failed test, so that no thread
  // stays blocked. The 100 permits are far more than the tests use up.
  probe_->release.release(100);
  // defaults_ goes away with this test object while the background handler lives on, so the
  // pointer is withdrawn first.
  BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
}

void TestIntegrationsHandler::goodPluginLoadsBrokenOnesAreSkippedAndLogged() {
  QVIntegration *book = handler()->GetSingleIntegration("TestBook");
  QVERIFY(book);
  QCOMPARE(book->GetIntegrationID(), QStringLiteral("TB-1"));
  // Both sides are resolved, as the temporary folder may be reached through a symbolic link and
  // then has two spellings.
  QCOMPARE(QFileInfo(book->BundlePath()).canonicalFilePath(), QFileInfo(pluginDir_.path()).canonicalFilePath());
  // Type names match in any case and lead to the same object.
  QCOMPARE(handler()->GetSingleIntegration("testbook"), book);
  QVERIFY(!handler()->GetSingleIntegration("Vanished"));
  QVERIFY(!handler()->GetSingleIntegration(""));

  const QStringList lines = log_.texts("Integrations");
  // Looks for part of a line, so the reason that follows a file name may vary with the platform's
  // loader.
  auto logged = [&](const QString &what) {
    for (const QString &l : lines)
      if (l.contains(what)) return true;
    return false;
  };
  QVERIFY2(logged("Loaded integration \"TestBook\""), qPrintable(lines.join('\n')));
  for (const char *broken : {"libGarbage.so", "libNotAPlugin.so", "libOtherInterface.so"}) {
    QVERIFY2(logged(QStringLiteral("Skipped plug-in ") + broken), broken);
  }
  // Refused at load with the missing symbol named, not at its first call.
  QVERIFY2(logged("Skipped plug-in libUnresolved.so") && logged("orvalle_integration_from_elsewhere"),
           qPrintable(lines.join('\n')));
  // A name held already, in other letters, is refused and said so.
  QVERIFY2(logged("Skipped plug-in libTestBookTwin.so: the integration \"TestBook\" is loaded already"),
           qPrintable(lines.join('\n')));
  QVERIFY(!logged("README.txt"));
}

void TestIntegrationsHandler::configuredInstancesAreNeverTouched() {
  // Loading has happened by now. The entry of the vanished type has to be there still, or its
  // settings could not be used again if the plug-in came back.
  QCOMPARE(defaults_.arrayForKey(SettingsKey::Integrations), configured_);
  QCOMPARE(defaults_.dictionaryForKey(kGone).value("Secret").toString(), QStringLiteral("kept"));
  // Searching and listing leave them alone as well.
  handler()->EnabledInstances();
  QCOMPARE(defaults_.arrayForKey(SettingsKey::Integrations), configured_);
}

void TestIntegrationsHandler::loadingAgainAddsNothing() {
  const QStringList before = handler()->GetIntegrationNamesByVisibility(0);
  const int logged = log_.texts("Integrations").size();
  handler()->LoadPlugins();
  handler()->LoadPluginsFrom(pluginDir_.path());
  QCOMPARE(handler()->GetIntegrationNamesByVisibility(0), before);
  // An unchanged count shows that a second pass neither loads a plug-in again nor reports the
  // refused files once more.
  QCOMPARE(log_.texts("Integrations").size(), logged);
}

void TestIntegrationsHandler::typesByVisibility() {
  // 0 asks for the visible types and 1 for the hidden ones. The twin plug-in was refused, so
  // TestBook stands here once.
  QCOMPARE(handler()->GetIntegrationNamesByVisibility(0), QStringList{"TestBook"});
  QCOMPARE(handler()->GetIntegrationNamesByVisibility(1), QStringList{"Probe"});
}

void TestIntegrationsHandler::enabledInstances_data() {
  QTest::addColumn<QVariant>("enabledValue");  // invalid: key absent
  QTest::addColumn<bool>("listed");
  QTest::newRow("absent") << QVariant() << true;
  QTest::newRow("true") << QVariant(true) << true;
  QTest::newRow("false") << QVariant(false) << false;
  QTest::newRow("0") << QVariant(0) << false;
  // QVariant's own conversion takes any text other than empty, "0" or "false" as true, so "NO"
  // needs handling of its own.
  QTest::newRow("text NO") << QVariant("NO") << false;
  QTest::newRow("text YES") << QVariant("YES") << true;
}

void TestIntegrationsHandler::enabledInstances() {
  QFETCH(QVariant, enabledValue);
  QFETCH(bool, listed);
  const QVariantMap saved = defaults_.dictionaryForKey(kPlain);
  QVariantMap dict{{SettingsKey::IntegrationName, ""}};
  // An invalid value stands for a key that is absent, which has to count as enabled.
  if (enabledValue.isValid()) dict.insert(SettingsKey::IntegrationEnabled, enabledValue);
  defaults_.setObject(kPlain, dict);
  QStringList ids;
  for (const QVariant &v : handler()->EnabledInstances()) ids << v.toMap().value(SettingsKey::IntegrationID).toString();
  QCOMPARE(ids.contains(kPlain), listed);
  QVERIFY(ids.contains(kSales));
  QVERIFY(!ids.contains(kOff));   // disabled
  QVERIFY(!ids.contains(kGone));  // no plug-in for its type
  // The integration's own check and the handler's list have to agree on the same stored value.
  QCOMPARE(handler()->GetSingleIntegration("TestBook")->IntegrationEnabled(kPlain), listed);
  // Puts kPlain back as it was, with no settings at all if there were none. Later tests count on
  // it being enabled and shown under its type name.
  if (saved.isEmpty())
    defaults_.removeObjectForKey(kPlain);
  else
    defaults_.setObject(kPlain, saved);
}

void TestIntegrationsHandler::configuredInstances_data() {
  QTest::addColumn<QVariantList>("entries");
  QTest::addColumn<bool>("enabledOnly");
  QTest::addColumn<QStringList>("found");  // id=name, in order
  const QString unnamed = QStringLiteral("66666666-6666-6666-6666-666666666666");
  // An entry needs both a type and an ID; the invalid value and the empty map have neither. Only
  // the last entry is complete.
  QTest::newRow("empty type or id left out")
      << QVariantList{entry("", kSales), entry("TestBook", ""), QVariant(), QVariantMap{}, entry("TestBook", kSales)}
      << false << QStringList{kSales + "=Sales Book"};
  QTest::newRow("type no plug-in provides") << QVariantList{entry("Vanished", kGone)} << false << QStringList{};
  // An empty stored name and a missing dictionary are separate cases with the same result: the
  // type serves as the name.
  QTest::newRow("empty own name: the type") << QVariantList{entry("TestBook", unnamed)} << false
                                            << QStringList{unnamed + "=TestBook"};
  QTest::newRow("no own dictionary: the type") << QVariantList{entry("Probe", kProbe)} << false
                                               << QStringList{kProbe + "=Probe"};
  // kOff is disabled but listed all the same, as leaving out disabled instances is the task of the
  // filter.
  QTest::newRow("list order kept") << QVariantList{entry("TestBook", kOff), entry("Probe", kProbe), entry("TestBook", kSales)}
                                   << false << QStringList{kOff + "=Old Book", kProbe + "=Probe", kSales + "=Sales Book"};
  QTest::newRow("filter refuses the disabled") << QVariantList{entry("TestBook", kOff), entry("TestBook", kSales)} << true
                                               << QStringList{kSales + "=Sales Book"};
}

void TestIntegrationsHandler::configuredInstances() {
  QFETCH(QVariantList, entries);
  QFETCH(bool, enabledOnly);
  QFETCH(QStringList, found);
  const QString unnamed = QStringLiteral("66666666-6666-6666-6666-666666666666");
  defaults_.setObject(unnamed, QVariantMap{{SettingsKey::IntegrationName, ""}});
  // Left unset, the filter refuses nothing.
  QVIntegrationsHandler::InstanceFilter keep;
  if (enabledOnly) keep = [](const ConfiguredInstance &i) { return i.integration->IntegrationEnabled(i.id); };
  QStringList got;
  for (const ConfiguredInstance &i : QVIntegrationsHandler::ConfiguredInstances(entries, keep)) {
    got << i.id + "=" + i.name;
    QCOMPARE(i.integration, handler()->GetSingleIntegration(i.type));
    QCOMPARE(i.entry.value(SettingsKey::IntegrationID).toString(), i.id);
  }
  // Comes before the last comparison, because a failing QCOMPARE leaves the function at once and
  // would skip the removal.
  defaults_.removeObjectForKey(unnamed);
  QCOMPARE(got, found);
}

void TestIntegrationsHandler::configuredInstancesOfTheStoredList() {
  QStringList ids;
  for (const ConfiguredInstance &i : QVIntegrationsHandler::ConfiguredInstances()) ids << i.id;
  // The stored order without kGone, whose type has no plug-in. The disabled kOff is included here,
  // unlike in the list of enabled address books below.
  QCOMPARE(ids, (QStringList{kSales, kPlain, kOff, kProbe}));
  ids.clear();
  for (const ConfiguredInstance &i : QVIntegrationsHandler::EnabledAddressBooks()) ids << i.id;
  QVERIFY(ids.contains(kSales));
  QVERIFY(!ids.contains(kOff));
}

void TestIntegrationsHandler::searchOfAllSourcesTagsResults() {
  RecordingDelegate delegate;
  handler()->FindIntegrationsWithGeneralSearchTerm({{"Who", "er"}}, "All", "S-1", &delegate);
  // The enabled TestBook instances and the probe; not the disabled one.
  QTRY_COMPARE_WITH_TIMEOUT(delegate.count(), 3, 20000);
  // The three expected answers are in; the pause gives a wrong fourth one, such as from the
  // disabled instance, time to show up.
  waitForSettle();
  QCOMPARE(delegate.instanceIds(), (QStringList{kSales, kPlain, kProbe}));
  QVIntegration *book = handler()->GetSingleIntegration("TestBook");
  for (const Answer &a : delegate.taken()) {
    QCOMPARE(a.identifier, QStringLiteral("S-1"));
    QVERIFY(a.offGuiThread);
    if (a.instanceId == kProbe) {
      QCOMPARE(a.contacts.size(), 1);  // the null entry is gone
      QCOMPARE(a.source, QStringLiteral("Probe"));
      continue;
    }
    // The display name of the instance, else its type name.
    QCOMPARE(a.source, a.instanceId == kSales ? QStringLiteral("Sales Book") : QStringLiteral("TestBook"));
    QCOMPARE(a.contacts.size(), 2);  // Anna Berg, Bert Castle
    for (const ContactPtr &c : a.contacts) {
      // The plug-in sets just the name and the foreign ID, so the key, instance and integration
      // checked here prove that the host added them. The foreign ID has to come through unchanged.
      QCOMPARE(c->ForeignKey(), QStringLiteral("TestBook"));
      QCOMPARE(c->INTERNALIntegrationUUID(), a.instanceId);
      QCOMPARE(c->INTERNALIntegrationFoundIn(), book);
      QVERIFY(c->ForeignID().startsWith(a.instanceId));
    }
  }
}

void TestIntegrationsHandler::searchOfOneInstance_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<QStringList>("answered");
  QTest::newRow("one instance") << kSales << QStringList{kSales};
  // The word for all sources is matched in any case; the search above writes it as "All".
  QTest::newRow("ALL in capitals") << "ALL" << QStringList{kSales, kPlain, kProbe};
  // Asking for a disabled instance by its ID must not get round the setting.
  QTest::newRow("disabled instance") << kOff << QStringList{};
  QTest::newRow("instance of a vanished type") << kGone << QStringList{};
  QTest::newRow("unknown source") << "Somewhere" << QStringList{};
}

void TestIntegrationsHandler::searchOfOneInstance() {
  QFETCH(QString, source);
  QFETCH(QStringList, answered);
  RecordingDelegate delegate;
  handler()->FindIntegrationsWithGeneralSearchTerm({{"Who", "bert"}}, source, "S-2", &delegate);
  // With no answer expected this holds at once, so in those rows the pause after it is what gives
  // a wrong answer the chance to appear.
  QTRY_COMPARE_WITH_TIMEOUT(delegate.count(), int(answered.size()), 20000);
  waitForSettle();
  answered.sort();
  QCOMPARE(delegate.instanceIds(), answered);
  // An empty answer is still an answer: the asker learns the source has none.
  for (const Answer &a : delegate.taken())
    if (a.instanceId != kProbe) QCOMPARE(a.contacts.size(), 1);
}

void TestIntegrationsHandler::contactCollectionSearchesReachTheInstances() {
  // An empty session link is enough, as this search goes to the integrations and not to the
  // server.
  ContactCollection contacts{std::weak_ptr<SessionLink>()};
  RecordingDelegate delegate;
  contacts.SearchInContactsWithSearchString("carla", kPlain, "R-1", &delegate);
  QTRY_COMPARE_WITH_TIMEOUT(delegate.count(), 1, 20000);
  const Answer a = delegate.taken().first();
  QCOMPARE(a.identifier, QStringLiteral("R-1"));
  QCOMPARE(a.instanceId, kPlain);
  QCOMPARE(a.contacts.size(), 1);
  QCOMPARE(a.contacts.first()->ContactStr(), QStringLiteral("Carla Dunn"));
  QCOMPARE(a.contacts.first()->ForeignKey(), QStringLiteral("TestBook"));
  // The delegate was declared after the collection and is destroyed before it, so it is withdrawn
  // first.
  contacts.RemoveDelegate(&delegate);
}

void TestIntegrationsHandler::forgottenDelegateGetsNoLateAnswer() {
  auto delegate = std::make_unique<RecordingDelegate>();
  // Uses up the permits that earlier searches left, so that the wait below is for this search and
  // no other.
  probe_->started.tryAcquire(probe_->started.available());
  // These permits are counted, not used up: with 4 left over, getting 5 means that one more search
  // has ended.
  const int finishedBefore = probe_->finished.available();
  handler()->FindIntegrationsWithGeneralSearchTerm({{"Who", "hold"}}, kProbe, "S-3", delegate.get());
  // From here on the search is inside the probe, so the delegate is forgotten during a running
  // search and not one still waiting in a queue. The probe is released only after that, or the
  // answer could arrive first.
  QVERIFY(probe_->started.tryAcquire(1, 20000));
  handler()->ForgetDelegate(delegate.get());
  probe_->release.release();
  QVERIFY(probe_->finished.tryAcquire(finishedBefore + 1, 20000));
  waitForSettle();
  QCOMPARE(delegate->count(), 0);
  // The same delegate can ask again afterwards.
  handler()->FindIntegrationsWithGeneralSearchTerm({{"Who", "x"}}, kProbe, "S-4", delegate.get());
  QTRY_COMPARE_WITH_TIMEOUT(delegate->count(), 1, 20000);
  handler()->ForgetDelegate(delegate.get());
}

void TestIntegrationsHandler::saveContact_data() {
  QTest::addColumn<QString>("instanceId");
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("ok");
  QTest::newRow("saved") << kSales << "Dora Ek" << true;
  // TestBook turns down a contact without a name; its refusal has to reach the delegate as false.
  QTest::newRow("refused by the plug-in") << kSales << "" << false;
  // The probe does not override saving, so what it inherits has to end in a refusal.
  QTest::newRow("type that cannot save") << kProbe << "Dora Ek" << false;
  QTest::newRow("unknown instance") << "nope" << "Dora Ek" << false;
  QTest::newRow("vanished type") << kGone << "Dora Ek" << false;
}

void TestIntegrationsHandler::saveContact() {
  QFETCH(QString, instanceId);
  QFETCH(QString, name);
  QFETCH(bool, ok);
  SaveRecorder recorder;
  ContactPtr c = Contact::New();
  c->setContactStr(name);
  // A failure has to be reported like a success, with one call that names the instance asked for;
  // otherwise the asker would wait for ever on an unknown ID.
  handler()->SaveContact(c, instanceId, &recorder);
  // The macro evaluates this again and again while another thread may append a result, so each
  // look takes the lock. The outer brackets keep commas inside the lambda from splitting the
  // macro's arguments.
  QTRY_COMPARE_WITH_TIMEOUT(([&] {
                              QMutexLocker lock(&recorder.mutex);
                              return recorder.results.size();
                            }()),
                            qsizetype(1), 20000);
  QCOMPARE(recorder.results.first(), qMakePair(instanceId, ok));
  if (ok) QCOMPARE(recorder.lastContact->INTERNALIntegrationUUID(), instanceId);
}

void TestIntegrationsHandler::availabilityIsHandedOnInOrderAndRecalled() {
  handler()->SetAvailabilityState(2, 5, true, false, false);
  handler()->SetAvailabilityText("Back at 2");
  handler()->SetAvailabilityState(1, 6, false, true, true);
  const QStringList first = {"state 2 5 1 0 0", "text Back at 2", "state 1 6 0 1 1"};
  // Compares everything the probe has recorded so far, so no earlier test may set an availability.
  QTRY_COMPARE_WITH_TIMEOUT(probe_->takenCalls(), first, 20000);
  // State and text are remembered separately: the second state replaces the first but leaves the
  // text set between them.
  const QVariantMap last = handler()->LastAvailabilityState();
  QCOMPARE(last.value("Availability").toInt(), 1);
  QCOMPARE(last.value("DeviceState").toInt(), 6);
  QCOMPARE(last.value("IsDND").toBool(), true);
  QCOMPARE(last.value("Text").toString(), QStringLiteral("Back at 2"));
  handler()->RecallLastAvailabilityState();
  // A recall repeats only the latest state, not both, and sends the text after it, although it was
  // set before.
  const QStringList recalled = first + QStringList{"state 1 6 0 1 1", "text Back at 2"};
  QTRY_COMPARE_WITH_TIMEOUT(probe_->takenCalls(), recalled, 20000);
}

void TestIntegrationsHandler::baseAsyncSearchAnswersOnce() {
  RecordingDelegate delegate;
  QVIntegration *book = handler()->GetSingleIntegration("TestBook");
  // TestBook provides only the plain search, so this runs the base class's asynchronous one, which
  // calls it, tags the contacts and takes the source name from the stored settings.
  book->AsyncGetContactsBySearchTerm({{"Who", "anna"}}, entry("TestBook", kSales), kSales, "A-1", &delegate);
  QCOMPARE(delegate.count(), 1);  // on the calling thread, before returning
  const Answer a = delegate.taken().first();
  QCOMPARE(a.source, QStringLiteral("Sales Book"));
  QCOMPARE(a.identifier, QStringLiteral("A-1"));
  QCOMPARE(a.contacts.first()->INTERNALIntegrationUUID(), kSales);
  QCOMPARE(a.contacts.first()->INTERNALIntegrationFoundIn(), book);
}

// A plug-in that claims the name of one we ship, in a file that sorts
// before it: the shipped one is loaded, the other refused and logged.
void TestIntegrationsHandler::shippedPluginWinsOverALookAlike() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  QVERIFY(QFile::copy(QStringLiteral(SHIPPED_PLUGIN_DIR "/libCorvista.so"), folder.filePath("libCorvista.so")));
  QVERIFY(QFile::copy(QStringLiteral(TEST_PLUGIN_DIR "/lookalike/libAaCorvista.so"), folder.filePath("libAaCorvista.so")));
  // A folder holding just these two files, so that their names alone decide which one comes first.
  handler()->LoadPluginsFrom(folder.path());
  QVIntegration *dynamics = handler()->GetSingleIntegration("Dynamics 365");
  QVERIFY(dynamics);
  // Both files claim the same name, so the ID and the log lines below show which one was loaded.
  QCOMPARE(dynamics->GetIntegrationID(), QStringLiteral("ca1f0215-ae4e-4297-89e3-24547fcfc0cb"));
  const QStringList lines = log_.texts("Integrations");
  QVERIFY2(lines.contains("Skipped plug-in libAaCorvista.so: the integration \"Dynamics 365\" is loaded already"),
           qPrintable(lines.join('\n')));
  QVERIFY2(lines.contains("Loaded integration \"Dynamics 365\" from libCorvista.so"), qPrintable(lines.join('\n')));
}

QTEST_GUILESS_MAIN(TestIntegrationsHandler)
#include "tst_integrationshandler.moc"
