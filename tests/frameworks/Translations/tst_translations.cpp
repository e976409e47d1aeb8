/*
 * Checks the translator through its public calls: what a phrase becomes in each language, how a
 * requested or stored language is resolved, and who hears of a switch. The current language is
 * shared by the whole process, so every test starts from the English state and cleared settings
 * that init() restores. Settings live in an in-memory store handed to the shared handler before
 * the first test and taken away after the last. Language changes reach delegates as queued events,
 * so tests that count announcements must let the event loop run before they look.
 */
#include <QThread>
#include <QtTest>
#include <atomic>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

namespace {

// Notes what a delegate can observe at the moment it is told. The counter and the thread flag are
// atomic; codeSeen is a plain string, so it is read only after the callback is known to have run
// on the test's own thread.
class RecordingLanguageDelegate : public LanguageDelegate {
public:
  void LanguageUpdate() override {
    ++calls;
    // The application object belongs to the thread that created it, here the one running the
    // tests, so this is false when the callback arrives directly on a worker.
    onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    codeSeen = Translations::LanguageCode();
  }
  std::atomic<int> calls{0};
  std::atomic<bool> onGuiThread{false};
  QString codeSeen;
};

}  // namespace

// Qt Test runs init() before each test function and again before each row of a _data table, so no
// row inherits the language or settings of the one before.
class TestTranslations : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();

  void englishIsTheIdentity();
  void germanTable_data();
  void germanTable();
  void everyMenuPhraseIsInTheGermanTable();
  void letterCase_data();
  void letterCase();
  void rightToLeftLanguage();
  void languageCodesAreResolved_data();
  void languageCodesAreResolved();
  void supportedLanguagesAndNativeNames();
  void unitTexts();
  void setLanguageStoresAndTellsDelegatesOnGuiThread();
  void updateLanguageReadsTheStore_data();
  void updateLanguageReadsTheStore();
  void translatingWhileSwitchingFromManyThreads();

private:
  MemoryUserDefaults defaults_;
};

// The store must be in place before the first init(), whose SetLanguage call already writes to it.
void TestTranslations::initTestCase() { BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_); }

void TestTranslations::init() {
  // The switch comes before the clearing because SetLanguage stores its code. In the other order
  // "en" would stay in the store, and the rows of updateLanguageReadsTheStore would no longer
  // start from empty settings.
  Translations::SetLanguage(QStringLiteral("en"));
  defaults_.removePersistentDomain();
  // Announcements of earlier switches are queued for the GUI thread.
  QCoreApplication::sendPostedEvents();
}

void TestTranslations::cleanupTestCase() {
  // Done while the store is still attached, since the switch writes to it; afterwards the handler
  // lets go of the member before the test object is destroyed.
  Translations::SetLanguage(QStringLiteral("en"));
  BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
}

void TestTranslations::englishIsTheIdentity() {
  QCOMPARE(Translations::LanguageCode(), QStringLiteral("en"));
  QVERIFY(!Translations::RTLState());
  for (const QString &phrase : {QStringLiteral("Presence"), QStringLiteral("No such phrase anywhere"), QString()}) {
    QCOMPARE(Translations::TranslatePhrase(phrase), phrase);
    QCOMPARE(Translations::TranslatePhrasePreservedCase(phrase), phrase);
    // In English even an unknown or null phrase counts as found and returns itself. An empty
    // optional is therefore a result of the table languages only.
    QCOMPARE(Translations::Lookup(phrase), std::optional<QString>(phrase));
  }
}

void TestTranslations::germanTable_data() {
  QTest::addColumn<QString>("english");
  QTest::addColumn<QString>("german");
  QTest::newRow("menu") << "Address Book" << "Adressbuch";
  QTest::newRow("ellipsis") << "Preferences…" << "Einstellungen…";
  QTest::newRow("call control") << "Hang Up" << "Auflegen";
  QTest::newRow("availability") << "Out of office" << "Außer Haus";
  QTest::newRow("other letter case") << "Out of Office" << "Außer Haus";
  QTest::newRow("same in both") << "OK" << "OK";
  QTest::newRow("missing falls back to the key") << "Frobnicate the widget" << "Frobnicate the widget";
}

void TestTranslations::germanTable() {
  QFETCH(QString, english);
  QFETCH(QString, german);
  Translations::SetLanguage(QStringLiteral("de"));
  QCOMPARE(Translations::LanguageCode(), QStringLiteral("de"));
  QVERIFY(!Translations::RTLState());
  QCOMPARE(Translations::TranslatePhrase(english), german);
  // Two rows come back unchanged for different reasons: "OK" has a table entry with the same text,
  // while "Frobnicate the widget" has none. TranslatePhrase cannot tell them apart, so the prefix
  // picks out the second row and Lookup must report nothing for it.
  if (german == english && english.startsWith(u"Frob")) QCOMPARE(Translations::Lookup(english), std::nullopt);
}

void TestTranslations::everyMenuPhraseIsInTheGermanTable() {
  Translations::SetLanguage(QStringLiteral("de"));
  const QStringList phrases = {
      "Presence", "Phone", "Address Book", "Call History", "Messages", "Preferences…", "About", "Quit",
      "Forward", "Do Not Disturb", "Cancel", "OK", "Answer", "Hold", "Unhold", "Hang Up", "Transfer",
      "Consult", "Deflect", "Pickup", "Make Call", "Send Digits", "Recent Calls", "Available", "Away",
      "Busy", "Help", "Availability", "Save", "Delete", "Language"};
  for (const QString &p : phrases) {
    // Lookup rather than TranslatePhrase, because the latter falls back to the English key and
    // would hide a gap in the table.
    const std::optional<QString> t = Translations::Lookup(p);
    QVERIFY2(t && !t->isEmpty(), qPrintable(p));
  }
}

void TestTranslations::letterCase_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("english");
  QTest::addColumn<QString>("plain");
  QTest::addColumn<QString>("camel");
  QTest::addColumn<QString>("preserved");
  QTest::newRow("en camel") << "en" << "recent calls" << "recent calls" << "Recent Calls" << "recent calls";
  QTest::newRow("de table case") << "de" << "Do Not Disturb" << "Nicht stören" << "Nicht Stören" << "Nicht stören";
  // The key is matched without regard to case, yet the result keeps the table's own capitals. Only
  // the camel form changes them: "Alle weiterleiten" becomes "Alle Weiterleiten".
  QTest::newRow("de other key case") << "de" << "Set forward all" << "Alle weiterleiten" << "Alle Weiterleiten"
                                     << "Alle weiterleiten";
  QTest::newRow("de lower-case key") << "de" << "cancel forward" << "Weiterleitung aufheben"
                                     << "Weiterleitung Aufheben" << "Weiterleitung aufheben";
  QTest::newRow("he has no case") << "he" << "Presence" << QString::fromUtf8("נוכחות")
                                  << QString::fromUtf8("נוכחות") << QString::fromUtf8("נוכחות");
}

void TestTranslations::letterCase() {
  QFETCH(QString, language);
  QFETCH(QString, english);
  QFETCH(QString, plain);
  QFETCH(QString, camel);
  QFETCH(QString, preserved);
  Translations::SetLanguage(language);
  QCOMPARE(Translations::TranslatePhrase(english), plain);
  // Leaving out the second argument must mean the same as passing false.
  QCOMPARE(Translations::TranslatePhrase(english, false), plain);
  QCOMPARE(Translations::TranslatePhrase(english, true), camel);
  QCOMPARE(Translations::TranslatePhrasePreservedCase(english), preserved);
}

void TestTranslations::rightToLeftLanguage() {
  Translations::SetLanguage(QStringLiteral("he"));
  QCOMPARE(Translations::LanguageCode(), QStringLiteral("he"));
  QVERIFY(Translations::RTLState());
  QCOMPARE(Translations::TranslatePhrase(QStringLiteral("Hold")), QString::fromUtf8("המתנה"));
  // A phrase the table lacks stays English.
  QCOMPARE(Translations::TranslatePhrase(QStringLiteral("Frobnicate the widget")), QStringLiteral("Frobnicate the widget"));
  // The direction has to be worked out anew at each switch; a flag that was only ever set would
  // stay true here.
  Translations::SetLanguage(QStringLiteral("de"));
  QVERIFY(!Translations::RTLState());
}

void TestTranslations::languageCodesAreResolved_data() {
  QTest::addColumn<QString>("requested");
  QTest::addColumn<QString>("code");
  QTest::newRow("plain") << "de" << "de";
  QTest::newRow("with region") << "de_AT" << "de";
  QTest::newRow("with hyphen") << "he-IL" << "he";
  QTest::newRow("upper case") << "DE" << "de";
  QTest::newRow("unknown") << "xx" << "en";
  QTest::newRow("empty") << "" << "en";
}

void TestTranslations::languageCodesAreResolved() {
  QFETCH(QString, requested);
  QFETCH(QString, code);
  // Starting from Hebrew makes the fallback visible. From the English that init() leaves, the "xx"
  // and empty rows would pass even if the request were simply ignored.
  Translations::SetLanguage(QStringLiteral("he"));
  Translations::SetLanguage(requested);
  QCOMPARE(Translations::LanguageCode(), code);
}

void TestTranslations::supportedLanguagesAndNativeNames() {
  const QMap<QString, QVariantMap> languages = Translations::GetSupportedLanguages();
  QVERIFY(languages.contains(QStringLiteral("en")));
  QVERIFY(languages.contains(QStringLiteral("de")));
  QVERIFY(languages.contains(QStringLiteral("he")));
  for (auto it = languages.begin(); it != languages.end(); ++it) {
    const QString native = it->value(QStringLiteral("NativeName")).toString();
    QVERIFY(!native.isEmpty());
    // The round trip also requires native names to be unique: if two codes shared a name, the
    // reverse lookup could return only one of them and the other would fail.
    QCOMPARE(Translations::GetCountryCodeFromNativeName(native), it.key());
  }
  QCOMPARE(languages[QStringLiteral("de")].value(QStringLiteral("NativeName")).toString(), QStringLiteral("Deutsch"));
  QCOMPARE(languages[QStringLiteral("he")].value(QStringLiteral("RTL")).toBool(), true);
  QCOMPARE(Translations::GetCountryCodeFromNativeName(QStringLiteral("Vorlanese")), QString());
}

void TestTranslations::unitTexts() {
  QCOMPARE(Translations::HMS(), (QStringList{"h", "m", "s"}));
  Translations::SetLanguage(QStringLiteral("de"));
  QCOMPARE(Translations::HMS(), (QStringList{"h", "min", "s"}));
}

void TestTranslations::setLanguageStoresAndTellsDelegatesOnGuiThread() {
  RecordingLanguageDelegate delegate;
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(&delegate);
  // Switching from a worker shows that the announcement crosses threads. The test thread blocks in
  // wait() meanwhile, so a queued call cannot be delivered until the event loop runs below.
  QThread *worker = QThread::create([] { Translations::SetLanguage(QStringLiteral("de")); });
  worker->start();
  QVERIFY(worker->wait(10000));
  delete worker;
  // Checked before any event is processed, so the code must be stored by the time SetLanguage
  // returns, not as part of the announcement.
  QCOMPARE(defaults_.stringForKey(SettingsKey::Language), QStringLiteral("de"));
  // Keeps processing events until the queued call arrives or the time limit passes.
  QTRY_COMPARE(delegate.calls.load(), 1);
  QVERIFY(delegate.onGuiThread);
  QCOMPARE(delegate.codeSeen, QStringLiteral("de"));  // the switch is done before the delegates hear of it
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(&delegate);
}

void TestTranslations::updateLanguageReadsTheStore_data() {
  QTest::addColumn<QVariantMap>("stored");
  QTest::addColumn<QString>("code");
  QTest::newRow("manual")
      << QVariantMap{{SettingsKey::LanguageMode, "MANUAL"}, {SettingsKey::LanguageCode, "de"}} << "de";
  QTest::newRow("manual wins over QVLanguage")
      << QVariantMap{{SettingsKey::LanguageMode, "MANUAL"}, {SettingsKey::LanguageCode, "he"},
                     {SettingsKey::Language, "de"}}
      << "he";
  // Without a mode the older-style single key decides; with MANUAL, as in the row above,
  // LanguageCode takes precedence over it.
  QTest::newRow("no mode: QVLanguage") << QVariantMap{{SettingsKey::Language, "he"}} << "he";
  // Automatic mode and unknown codes follow the system's locale ("" here:
  // whatever the machine's locale resolves to).
  QTest::newRow("automatic")
      << QVariantMap{{SettingsKey::LanguageMode, "AUTO"}, {SettingsKey::LanguageCode, "he"}} << "";
  QTest::newRow("manual unknown code")
      << QVariantMap{{SettingsKey::LanguageMode, "MANUAL"}, {SettingsKey::LanguageCode, "xx"}} << "";
}

void TestTranslations::updateLanguageReadsTheStore() {
  QFETCH(QVariantMap, stored);
  QFETCH(QString, code);
  for (auto it = stored.begin(); it != stored.end(); ++it) defaults_.setObject(it.key(), it.value());
  RecordingLanguageDelegate delegate;
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(&delegate);
  Translations::UpdateLanguage();
  if (code.isEmpty()) {
    QLocale system = QLocale::system();
    // Mirrors the resolution for a machine with any locale: de_AT gives "de", he_IL gives "he",
    // and fr_FR gives "en".
    const QString expected = system.name().startsWith(u"de") ? "de" : system.name().startsWith(u"he") ? "he" : "en";
    QCOMPARE(Translations::LanguageCode(), expected);
  } else {
    QCOMPARE(Translations::LanguageCode(), code);
  }
  // Reloading is not an announcement: the caller tells the hub itself.
  QTest::qWait(20);
  // Zero means something only because the wait above ran the event loop; a queued announcement
  // would have been delivered by now.
  QCOMPARE(delegate.calls.load(), 0);
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(&delegate);
}

void TestTranslations::translatingWhileSwitchingFromManyThreads() {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  QList<QThread *> readers;
  for (int t = 0; t < 4; ++t) {
    readers.append(QThread::create([&] {
      while (!stop) {
        const QString s = Translations::TranslatePhrase(QStringLiteral("Hold"));
        // A reader may catch any of the three languages, so each of their texts is accepted.
        // Anything else, such as an empty string, would mean it saw a table in the middle of being
        // replaced.
        if (s != u"Hold" && s != u"Halten" && s != QString::fromUtf8("המתנה")) ++wrong;
      }
    }));
    readers.last()->start();
  }
  // The languages cycle de, he, en; the last pass, i = 199, leaves Hebrew, since 199 % 3 is 1.
  for (int i = 0; i < 200; ++i)
    Translations::SetLanguage(i % 3 == 0 ? QStringLiteral("de") : i % 3 == 1 ? QStringLiteral("he") : QStringLiteral("en"));
  // Must precede the waits, because the readers loop until they see it.
  stop = true;
  for (QThread *th : readers) {
    QVERIFY(th->wait(10000));
    delete th;
  }
  // Read after all readers have finished, so the count is final.
  QCOMPARE(wrong.load(), 0);
}

// Creates a QCoreApplication without a display, which supplies the event loop and the instance the
// delegate compares threads with.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
