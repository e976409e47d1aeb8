// Each page's load and save against a private settings store, the call
// event editor's entries, and the log page's texts.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "PrefsFixture.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/AutostartEntry.h"
#include "platform/Pasteboard.h"
#include "preferences/AddEventsWindow.h"
#include "preferences/LoginPassword.h"
#include "preferences/PreferencesEvents.h"
#include "preferences/PreferencesInterface.h"
#include "preferences/PreferencesLanguage.h"
#include "preferences/PreferencesLog.h"
#include "preferences/PreferencesTelephony.h"
#include "tests/platform/fakes/FakeAutostartEntry.h"
#include "tests/platform/fakes/FakePasteboard.h"

using namespace PrefsFixture;

namespace {
// Finds a page's widget by object name. A wrong name ends the run with that name in the message,
// so callers can use the result without a null check.
template <typename T>
T *child(QWidget *page, const char *name) {
  T *w = page->findChild<T *>(QString::fromLatin1(name));
  if (!w) qFatal("no %s", name);
  return w;
}

struct ReconnectCounter : ServerReconnectDelegate {
  int count = 0;
  void ServerReconnect() override { ++count; }
};

// A credential store that cannot be reached.
struct BrokenCredentialStore : CredentialStore {
  // A read that fails looks the same as an entry that does not exist, so a caller learns that
  // nothing was kept from the false that store returns.
  bool store(const QString &, const QString &) override { return false; }
  std::optional<QString> read(const QString &) override { return std::nullopt; }
  bool remove(const QString &) override { return false; }
};

// A store that takes its time, as a keyring that must first be made waits
// for its "choose a password": the caller's event loop runs meanwhile, as
// it does while the keychain waits.
struct WaitingCredentialStore : MemoryCredentialStore {
  // Runs inside store(), while the Save that called it is still on the stack.
  std::function<void()> whileWaiting;
  int stores = 0;
  bool store(const QString &name, const QString &secret) override {
    ++stores;
    // The zero timer cannot fire until exec() runs the loop, so the callback is sure to happen
    // during the wait. Capturing by reference holds because exec() does not return before quit(),
    // and the loop, as the timer's context, lives that long.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
      if (whileWaiting) whileWaiting();
      loop.quit();
    });
    loop.exec();
    // The secret is kept after the wait, so whileWaiting still sees the store without it.
    return MemoryCredentialStore::store(name, secret);
  }
};

// The entries in the order the box lists them, so that a comparison checks order as well as
// content.
QStringList items(QComboBox *box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

// A call event as the settings hold it: Direction is the code "I", which the editor shows as
// "Incoming". The program and parameters are both filled, so the entry passes the editor's check
// for an empty one.
QVariantMap callEvent(const QString &guid, const QString &program = QStringLiteral("notification")) {
  return {{"Event", "Ringing"}, {"Direction", "I"}, {"Calls", "All"}, {"ProgramToRun", program},
          {"Parameters", "x"}, {"GUID", guid}};
}
}  // namespace

// Each test gets its own Fixture and so starts from empty stores. A slot ending in _data supplies
// the rows for the slot of the same name, which then runs once per row with init() and cleanup()
// around each run.
class PreferencesPagesTest : public QObject {
  Q_OBJECT
private slots:
  // cleanup() has already emptied f. Were an old Fixture still held here, its destructor would run
  // after the new constructor and set the services just installed back to null.
  void init() { f = std::make_unique<Fixture>(); }
  void cleanup() {
    // Tests install fakes that are their own local variables, and a failed check returns early, so
    // the pointers are cleared here rather than at the end of each test. This comes before
    // f.reset(), whose destructor still delivers posted events that could reach them.
    AddEventsWindow::setRunHookForTesting(nullptr);
    AutostartEntry::setShared(nullptr);
    Pasteboard::setShared(nullptr);
    Session::SetExtensionProvider(nullptr);
    f.reset();
  }

  void telephonyLoadsLoginChoice_data();
  void telephonyLoadsLoginChoice();
  void telephonySave_data();
  void telephonySave();
  void telephonySaveSaysWhatItWaitsOn();
  void telephonyLeavesTheExtensionQuestionToTheConnectCheck();
  void desktopLoginTitle_data();
  void desktopLoginTitle();
  void legacyPasswordMovesOnlyWhenStored();

  void languageSystemCode_data();
  void languageSystemCode();
  void languageLoadAndSave();
  void languageLabelNamesTheSystemLanguage_data();
  void languageLabelNamesTheSystemLanguage();

  void interfaceDefaultsAndSave();
  void interfaceStartAtLogin();

  void eventsDefaultsSaveNoAction();
  void eventsOffersEnabledAddressBookInstances();
  void eventsNamesAnUnnamedInstanceByItsType();
  void eventsEditReplacesRowInPlace();
  void eventsAddAndRemove();
  void eventsLoadGivesGuidsAndCompletedCode();
  void editorEntry_data();
  void editorEntry();
  void editorEmptyOkStaysOpen();

  void logTextAndClipboard();

private:
  std::unique_ptr<Fixture> f;
};

// ---------------------------------------------------------------------------
// Telephony

void PreferencesPagesTest::telephonyLoadsLoginChoice_data() {
  // An invalid QVariant means that the key is not written at all, which differs from the stored 0
  // of the last row. Of the four cases, 1 alone selects the desktop login.
  QTest::addColumn<QVariant>("stored");
  QTest::addColumn<bool>("specified");
  QTest::newRow("absent") << QVariant() << true;
  QTest::newRow("desktop login") << QVariant(1) << false;
  QTest::newRow("user and password") << QVariant(2) << true;
  QTest::newRow("zero") << QVariant(0) << true;
}

void PreferencesPagesTest::telephonyLoadsLoginChoice() {
  QFETCH(QVariant, stored);
  QFETCH(bool, specified);
  // Must come before the page is shown, since the page takes its values from the store.
  if (stored.isValid()) f->defaults.setObject(SettingsKey::LogIn, stored);
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
  PreferencesTelephony page;
  page.show();
  QCOMPARE(child<QRadioButton>(&page, "LoginRow1")->isChecked(), specified);
  QCOMPARE(child<QLineEdit>(&page, "UsernameBox")->isEnabled(), specified);
  QCOMPARE(child<QLineEdit>(&page, "PasswordBox")->isEnabled(), specified);
  QCOMPARE(child<QLineEdit>(&page, "ServerIPAddressBox")->text(), QStringLiteral("pbx.example"));
  // The label is greyed together with its field: for a stored 1 the style contains "lightgray" and
  // the two boxes are disabled.
  QCOMPARE(child<QLabel>(&page, "UsernameLabel")->styleSheet().contains(QLatin1String("lightgray")), !specified);
}

void PreferencesPagesTest::telephonySave_data() {
  // The index of the login radio button, 0 for the desktop login and 1 for a specified one. A
  // blank user or password stops the Save for row 1 but not for row 0.
  QTest::addColumn<int>("row");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::addColumn<bool>("stored");
  QTest::newRow("specified, complete") << 1 << "reception" << "secret" << true;
  QTest::newRow("specified, no user") << 1 << "" << "secret" << false;
  QTest::newRow("specified, no password") << 1 << "reception" << "" << false;
  QTest::newRow("desktop login, empty fields") << 0 << "" << "" << true;
  QTest::newRow("desktop login keeps the texts") << 0 << "reception" << "secret" << true;
}

void PreferencesPagesTest::telephonySave() {
  QFETCH(int, row);
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(bool, stored);
  PreferencesTelephony page;
  page.show();
  // click() also emits clicked(), as a user's choice would, where setChecked() would emit
  // toggled() alone.
  child<QRadioButton>(&page, row ? "LoginRow1" : "LoginRow0")->click();
  child<QLineEdit>(&page, "ServerIPAddressBox")->setText(QStringLiteral("127.0.0.1:21040"));
  child<QLineEdit>(&page, "ExtensionNumberBox")->setText(QStringLiteral("201"));
  child<QCheckBox>(&page, "TLSEncryptionCheck")->setChecked(true);
  child<QLineEdit>(&page, "UsernameBox")->setText(user);
  child<QLineEdit>(&page, "PasswordBox")->setText(password);
  QCOMPARE(page.SaveBtnPress(), stored);
  // The connect check is posted and not called directly, so without this the count would be read
  // before it had run.
  f->settle();
  QCOMPARE(f->connectChecks, stored ? 1 : 0);
  if (!stored) {
    // A refused Save leaves out the valid fields too: server and extension were filled in, yet the
    // store has no key at all.
    QVERIFY(f->defaults.allKeys().isEmpty());
    QVERIFY(!f->credentials.read(CredentialNames::telephonyLogin()));
    QCOMPARE(f->alerts.alerts().size(), 1);
    QCOMPARE(f->alerts.alerts().first().messageText,
             QStringLiteral("If use specified login is selected, neither username nor password can be blank."));
    return;
  }
  QCOMPARE(f->defaults.stringForKey(SettingsKey::MainServer), QStringLiteral("127.0.0.1:21040"));
  QCOMPARE(f->defaults.stringForKey(SettingsKey::MainExtension), QStringLiteral("201"));
  QCOMPARE(f->defaults.objectForKey(SettingsKey::MainEncryption), QVariant(true));
  // The user name is stored for either login choice; the row that keeps its texts saves
  // "reception" under the desktop login, though its password is not stored.
  QCOMPARE(f->defaults.stringForKey(SettingsKey::MainUsername), user);
  // The stored number is the row plus one: LoginRow0 gives 1 and LoginRow1 gives 2, so 0 is not
  // written by a Save.
  QCOMPARE(f->defaults.integerForKey(SettingsKey::LogIn), row ? 2 : 1);
  // The desktop login leaves the credential store alone.
  QCOMPARE(f->credentials.read(CredentialNames::telephonyLogin()).value_or(QStringLiteral("none")),
           row ? password : QStringLiteral("none"));
  // The password must not appear under the old settings key either, whichever login was chosen.
  QVERIFY(!f->defaults.hasKey(SettingsKey::MainPasswordLegacy));
}

// While the Save waits for the store to take the password, the page says
// what it waits on; afterwards the word is gone.
void PreferencesPagesTest::telephonySaveSaysWhatItWaitsOn() {
  // Declared before the page so that it outlives it.
  WaitingCredentialStore waiting;
  CredentialStore::setShared(&waiting);
  // Runs before waiting is destroyed, also when a check fails, so the shared store does not stay
  // pointed at a dead object.
  const auto restore = qScopeGuard([&] { CredentialStore::setShared(&f->credentials); });
  PreferencesTelephony page;
  page.show();
  // The start text tells a callback that did not run from one that found the state empty.
  QString toldWhileWaiting = QStringLiteral("(nothing)");
  // Called from within SaveBtnPress(), the one moment at which the waiting text can be seen.
  waiting.whileWaiting = [&] { toldWhileWaiting = page.ConnectionState(); };
  child<QRadioButton>(&page, "LoginRow1")->click();
  child<QLineEdit>(&page, "ServerIPAddressBox")->setText(QStringLiteral("127.0.0.1:21040"));
  child<QLineEdit>(&page, "ExtensionNumberBox")->setText(QStringLiteral("201"));
  child<QLineEdit>(&page, "UsernameBox")->setText(QStringLiteral("night-desk"));
  child<QLineEdit>(&page, "PasswordBox")->setText(QStringLiteral("Lw4-new-secret"));
  QVERIFY(page.SaveBtnPress());
  // A single Save writes the password once, even though the event loop ran in the middle of it.
  QCOMPARE(waiting.stores, 1);
  QCOMPARE(toldWhileWaiting,
           QStringLiteral("Waiting for the keyring to store the password; it may be asking you for its own password."));
  QCOMPARE(page.ConnectionState(), QString());
  QCOMPARE(waiting.read(CredentialNames::telephonyLogin()), std::optional<QString>(QStringLiteral("Lw4-new-secret")));
}

// An extension of "?" asks for the number to be supplied later. The fixture's connect check merely
// counts, so a question asked during this test could come from the page alone.
void PreferencesPagesTest::telephonyLeavesTheExtensionQuestionToTheConnectCheck() {
  int asked = 0;
  // The answer "205" would show up as the last extension if the provider were used. It refers to a
  // local counter, and cleanup() removes it.
  Session::SetExtensionProvider([&asked] {
    ++asked;
    return QStringLiteral("205");
  });
  PreferencesTelephony page;
  page.show();
  child<QRadioButton>(&page, "LoginRow0")->click();
  child<QLineEdit>(&page, "ServerIPAddressBox")->setText(QStringLiteral("pbx"));
  child<QLineEdit>(&page, "ExtensionNumberBox")->setText(QStringLiteral("?"));
  QVERIFY(page.SaveBtnPress());
  // The connect check the save runs asks; the page does not ask as well.
  f->settle();
  QCOMPARE(f->connectChecks, 1);
  // One connect check was requested and nobody asked, so the question is left to that check.
  QCOMPARE(asked, 0);
  QVERIFY(!f->defaults.hasKey(SettingsKey::LastExtension));
  // The question mark is stored as typed, since it is what tells the connect check to ask.
  QCOMPARE(f->defaults.stringForKey(SettingsKey::MainExtension), QStringLiteral("?"));
}

// The system's name is replaced wherever it occurs and in whatever case, and the rest of the text
// is kept: "windows (WinDows)" becomes "Linux (Linux)".
void PreferencesPagesTest::desktopLoginTitle_data() {
  QTest::addColumn<QString>("translated");
  QTest::addColumn<QString>("shown");
  QTest::newRow("English") << "Windows Login" << "Linux Login";
  QTest::newRow("upper case") << "WINDOWS Login" << "Linux Login";
  QTest::newRow("inside a translation") << "Anmeldung bei windows (WinDows)" << "Anmeldung bei Linux (Linux)";
}

void PreferencesPagesTest::desktopLoginTitle() {
  QFETCH(QString, translated);
  QFETCH(QString, shown);
  // Static, so the wording is checked without building a page or loading a translation.
  QCOMPARE(PreferencesTelephony::DesktopLoginTitle(translated), shown);
}

// Goes through the move twice, first with a store that refuses and then with one that works. The
// old key may be removed only after the new store has taken the password; otherwise a keyring that
// is down would lose the user's only copy.
void PreferencesPagesTest::legacyPasswordMovesOnlyWhenStored() {
  // Spelled as an older version stored it.
  f->defaults.setString(QStringLiteral("QVMainPassword"), QStringLiteral("old-secret"));
  BrokenCredentialStore broken;
  CredentialStore::setShared(&broken);
  // The store gives nothing, so the value comes from the settings; storing it then fails, and the
  // caller still gets the password to log in with.
  QCOMPARE(LoginPassword::Read(&f->defaults), QStringLiteral("old-secret"));
  QVERIFY(f->defaults.hasKey(SettingsKey::MainPasswordLegacy));  // not lost

  // Switched before the page is built, because showing the page reads the password and thereby
  // tries the move again.
  CredentialStore::setShared(&f->credentials);
  PreferencesTelephony page;
  page.show();
  QCOMPARE(child<QLineEdit>(&page, "PasswordBox")->text(), QStringLiteral("old-secret"));
  QVERIFY(!f->defaults.hasKey(SettingsKey::MainPasswordLegacy));
  // The password is found in the store once its key has left the settings, so it was moved and not
  // just deleted.
  QCOMPARE(f->credentials.read(CredentialNames::telephonyLogin()), std::optional<QString>(QStringLiteral("old-secret")));
}

// ---------------------------------------------------------------------------
// Language

void PreferencesPagesTest::languageSystemCode_data() {
  // The whole locale name is tried first, then the part before the underscore, then en_US. With
  // the table below, fr_CA is not listed but "fr" is, while neither xx_YY nor "xx" is found.
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("code");
  QTest::newRow("whole name") << "en_US" << "en_US";
  QTest::newRow("language part") << "fr_CA" << "fr";
  QTest::newRow("unsupported") << "xx_YY" << "en_US";
}

void PreferencesPagesTest::languageSystemCode() {
  QFETCH(QString, locale);
  QFETCH(QString, code);
  // A table of its own keeps the result independent of the translations the application happens to
  // have.
  const QMap<QString, QVariantMap> supported{{"en_US", {{"NativeName", "English"}}},
                                             {"fr", {{"NativeName", "Français"}}},
                                             {"de", {{"NativeName", "Deutsch"}}}};
  QCOMPARE(PreferencesLanguage::SystemLanguageCode(locale, supported), code);
}

// The label beside "Auto detect" names the desktop's language in its own
// words; a locale the table lacks reads as English, not as the caption.
void PreferencesPagesTest::languageLabelNamesTheSystemLanguage_data() {
  QTest::addColumn<QString>("locale");
  // This is a key of the real language table, used to look up the expected text; it need not equal
  // what SystemLanguageCode returns for the locale.
  QTest::addColumn<QString>("code");  // whose native name is shown
  QTest::newRow("C (C.UTF-8)") << "C" << "en";
  QTest::newRow("POSIX") << "POSIX" << "en";
  QTest::newRow("not translated") << "fr_FR" << "en";
  QTest::newRow("English, a country") << "en_GB" << "en";
  QTest::newRow("German") << "de_AT" << "de";
  QTest::newRow("Hebrew") << "he_IL" << "he";
}

void PreferencesPagesTest::languageLabelNamesTheSystemLanguage() {
  QFETCH(QString, locale);
  QFETCH(QString, code);
  PreferencesLanguage::setLocaleNameForTesting(locale);
  // The override is static and would otherwise carry over into later language tests. An empty name
  // takes it off again.
  const auto reset = qScopeGuard([] { PreferencesLanguage::setLocaleNameForTesting({}); });
  PreferencesLanguage page;
  page.DisplayingForm();
  page.show();
  const QString want = Translations::GetSupportedLanguages().value(code).value(QStringLiteral("NativeName")).toString();
  // A code missing from the table gives an empty text, which an empty label would match, so that
  // case is ruled out first.
  QVERIFY(!want.isEmpty());
  QCOMPARE(child<QLabel>(&page, "LanguageLbl")->text(), want);
}

// Starts from empty settings, which means automatic mode: the list is disabled but already filled.
// Two Saves follow, one in automatic mode and one in manual mode with nothing selected.
void PreferencesPagesTest::languageLoadAndSave() {
  PreferencesLanguage page;
  page.show();
  auto *combo = child<QComboBox>(&page, "LanguageComboBox");
  QVERIFY(child<QRadioButton>(&page, "LanguageAutoRadio")->isChecked());
  QVERIFY(!combo->isEnabled());
  QVERIFY(combo->count() >= 2);
  // Listed by code, not by name.
  const auto languages = Translations::GetSupportedLanguages();
  QStringList codes = languages.keys();
  // Sorted again here because the keys come in case-sensitive order, while the page's list ignores
  // case.
  std::sort(codes.begin(), codes.end(), [](auto &a, auto &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  QCOMPARE(combo->itemText(0), languages.value(codes.first()).value(QStringLiteral("NativeName")).toString());

  // Automatic mode still stores the shown language.
  const QString native = languages.value(QStringLiteral("de")).value(QStringLiteral("NativeName")).toString();
  // Being disabled keeps the user out but not the program, so the selection can be changed while
  // automatic mode is on.
  combo->setCurrentIndex(combo->findText(native));
  QVERIFY(page.SaveBtnPress());
  QCOMPARE(f->defaults.stringForKey(SettingsKey::LanguageMode), QStringLiteral("AUTO"));
  QCOMPARE(f->defaults.stringForKey(SettingsKey::LanguageCode), QStringLiteral("de"));

  child<QRadioButton>(&page, "LanguageManualRadio")->click();
  QVERIFY(combo->isEnabled());
  // Index -1 means no selection. The Save then removes the code "de" left by the first one, so an
  // old choice does not remain beside the new mode.
  combo->setCurrentIndex(-1);
  QVERIFY(page.SaveBtnPress());
  QCOMPARE(f->defaults.stringForKey(SettingsKey::LanguageMode), QStringLiteral("MANUAL"));
  QVERIFY(!f->defaults.hasKey(SettingsKey::LanguageCode));
  // Mode and code are now both absent, and the language is worked out again from that, so later
  // tests do not start from what this one chose. It has to happen while the fixture's store is
  // still installed.
  f->defaults.removeObjectForKey(SettingsKey::LanguageMode);
  Translations::UpdateLanguage();
}

// ---------------------------------------------------------------------------
// Interface

void PreferencesPagesTest::interfaceDefaultsAndSave() {
  // Saving this page also handles starting at login, so a fake entry stands in for the desktop's
  // own.
  FakeAutostartEntry autostart;
  AutostartEntry::setShared(&autostart);
  ReconnectCounter reconnect;
  BackgroundHandler::SharedHandler()->SetServerReconnectDelegate(&reconnect);
  // The delegate is a local object, and the handler outlives it; the guard takes it off on every
  // way out of the test.
  const auto unset = qScopeGuard([] { BackgroundHandler::SharedHandler()->SetServerReconnectDelegate(nullptr); });
  f->defaults.setInteger(SettingsKey::DockOpenWindow, 48);  // no such window
  PreferencesInterface page;
  page.show();
  auto *dock = child<QComboBox>(&page, "DockComboBox");
  QCOMPARE(dock->currentText(), QStringLiteral("Default"));
  QCOMPARE(child<QComboBox>(&page, "MenuComboBox")->currentText(), QStringLiteral("Default"));
  QCOMPARE(child<QCheckBox>(&page, "MuteSpeakersOnCallBtn")->text(), QStringLiteral("Mute speaker when call in progress:"));
  QCOMPARE(child<QCheckBox>(&page, "ClipboardEnableTickBox")->text(), QStringLiteral("Enable clipboard dialing"));
  QVERIFY(child<QCheckBox>(&page, "ClipboardEnableTickBox")->isChecked());
  child<QLineEdit>(&page, "OnRingingFilePathBox")->setText(QStringLiteral("file:///usr/share/sounds/ring.wav"));
  QVERIFY(page.SaveBtnPress());
  // The fallback -1 tells a missing key from a stored 0. The unusable 48 is overwritten with 0,
  // and the menu choice, which had no value, is stored as 0 too.
  QCOMPARE(f->defaults.integerForKey(SettingsKey::DockOpenWindow, -1), 0);
  QCOMPARE(f->defaults.integerForKey(SettingsKey::MenuOpenWindow, -1), 0);
  // The sounds are saved together as one dictionary, in which a sound without a file has an empty
  // text instead of being left out.
  QCOMPARE(f->defaults.dictionaryForKey(SettingsKey::AlertSounds),
           (QVariantMap{{SettingsKey::NewMessageSound, ""},
                        {SettingsKey::OnRingingSound, "file:///usr/share/sounds/ring.wav"},
                        {SettingsKey::CallWaitingSound, ""}}));
  // Compared as an object, because a missing key would also read as false through a plain bool
  // lookup.
  QCOMPARE(f->defaults.objectForKey(SettingsKey::MuteSpeakers), QVariant(false));
  QCOMPARE(f->defaults.objectForKey(SettingsKey::ClipboardEnable), QVariant(true));
  // One Save asks for one reconnect, however many settings it wrote.
  QCOMPARE(reconnect.count, 1);

  // The next display shows what was stored, also after a language change.
  f->defaults.setBool(SettingsKey::MuteSpeakers, true);
  // A new page, so that what it shows comes from the store and not from the widgets of the first.
  PreferencesInterface again;
  again.show();
  QVERIFY(child<QCheckBox>(&again, "MuteSpeakersOnCallBtn")->isChecked());
  QCOMPARE(child<QLineEdit>(&again, "OnRingingFilePathBox")->text(), QStringLiteral("file:///usr/share/sounds/ring.wav"));
  // Unticked but not saved: the store still holds true. If the language update reloaded the
  // settings, the box would be ticked again and the user's change lost.
  child<QCheckBox>(&again, "ClipboardEnableTickBox")->setChecked(false);
  again.LanguageUpdate();
  QVERIFY(!child<QCheckBox>(&again, "ClipboardEnableTickBox")->isChecked());
}

void PreferencesPagesTest::interfaceStartAtLogin() {
  FakeAutostartEntry autostart;
  AutostartEntry::setShared(&autostart);
  PreferencesInterface page;
  // The spy is set up before show(), since the signal may come during that call or some time after
  // it.
  QSignalSpy loaded(&page, &PreferencesInterface::startAtLoginLoaded);
  page.show();
  auto *box = child<QCheckBox>(&page, "StartAutomaticallyTickBox");
  // The state arrives on its own time, so the box is neither read nor changed before this. A tick
  // set earlier could be overwritten by the loaded value.
  QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 10000);
  QVERIFY(box->isEnabled());
  QVERIFY(!box->isChecked());
  box->setChecked(true);
  QVERIFY(page.SaveBtnPress());
  // The entry changes on Save and not on the tick.
  QVERIFY(autostart.isEnabled());
  QVERIFY(page.SaveBtnPress());
  QCOMPARE(autostart.writes(), 1);  // saving again changes nothing
  // Turning it off is a change again, so this Save does reach the entry.
  box->setChecked(false);
  QVERIFY(page.SaveBtnPress());
  QVERIFY(!autostart.isEnabled());
}

// ---------------------------------------------------------------------------
// Call events

void PreferencesPagesTest::eventsDefaultsSaveNoAction() {
  // With nothing stored, the three boxes show the text "No action", while the Save writes its
  // code, "NoAction".
  PreferencesEvents page;
  page.show();
  for (const char *name : {"OnRingingComboBox", "OnAnswerComboBox", "OnOutboundComboBox"})
    QCOMPARE(child<QComboBox>(&page, name)->currentText(), QStringLiteral("No action"));
  // Both buttons act on the selected row, and an empty table has none.
  QVERIFY(!child<QPushButton>(&page, "EditBtn")->isEnabled());
  QVERIFY(!child<QPushButton>(&page, "RemoveBtn")->isEnabled());
  QVERIFY(page.SaveBtnPress());
  for (const QString &key : {SettingsKey::OnRingingEvent, SettingsKey::OnAnswerEvent, SettingsKey::OnOutboundEvent})
    QCOMPARE(f->defaults.stringForKey(key), QStringLiteral("NoAction"));
  // An empty list is written rather than no key, so the stored settings state that there are no
  // custom events.
  QCOMPARE(f->defaults.objectForKey(SettingsKey::CustomEvents), QVariant(QVariantList{}));
  QCOMPARE(f->defaults.objectForKey(SettingsKey::ShowPreview), QVariant(false));
}

// Four instances are listed and two are offered: "off" is disabled, and "hidden" belongs to a type
// that is no address book. The fifth id, "gone", appears in a stored choice alone and stands for
// an instance that has since been removed.
void PreferencesPagesTest::eventsOffersEnabledAddressBookInstances() {
  const QString a = QStringLiteral("A0000000-0000-0000-0000-000000000000");
  const QString b = QStringLiteral("B0000000-0000-0000-0000-000000000000");
  const QString off = QStringLiteral("C0000000-0000-0000-0000-000000000000");
  const QString hidden = QStringLiteral("D0000000-0000-0000-0000-000000000000");
  const QString gone = QStringLiteral("E0000000-0000-0000-0000-000000000000");
  // Bravo is listed first on purpose. The boxes below show the entry for id A before the one for
  // id B, so the order follows the ids and neither this list nor the names.
  f->defaults.setObject(SettingsKey::Integrations,
                        QVariantList{entry(kDesk, b), entry(kDesk, a), entry(kDesk, off), entry(kHidden, hidden)});
  // An instance's settings live under its id. Instance a has none, and so counts as enabled and is
  // shown under its type, TestDesk.
  f->defaults.setObject(b, QVariantMap{{SettingsKey::IntegrationName, "Bravo"}});
  f->defaults.setObject(off,
                        QVariantMap{{SettingsKey::IntegrationName, "Off"}, {SettingsKey::IntegrationEnabled, false}});
  // The stored code is the prefix ShowContact_ followed by the instance's id, so renaming an
  // instance does not break the choice.
  f->defaults.setString(SettingsKey::OnRingingEvent, QStringLiteral("ShowContact_") + b);
  f->defaults.setString(SettingsKey::OnAnswerEvent, QStringLiteral("ShowContact_") + gone);
  f->defaults.setBool(SettingsKey::ShowPreview, true);
  PreferencesEvents page;
  page.show();
  auto *ringing = child<QComboBox>(&page, "OnRingingComboBox");
  QCOMPARE(items(ringing), (QStringList{"No action", "Show phone window", "Show contact (Local)",
                                        "Show contact (TestDesk)", "Show contact (Bravo)", "Show Presence"}));
  QCOMPARE(ringing->currentText(), QStringLiteral("Show contact (Bravo)"));
  // The code for the missing instance matches no entry, so the box falls back to its first one.
  QCOMPARE(child<QComboBox>(&page, "OnAnswerComboBox")->currentText(), QStringLiteral("No action"));
  QVERIFY(child<QCheckBox>(&page, "ShowPreviewTickBox")->isChecked());
  QVERIFY(page.SaveBtnPress());
  QCOMPARE(f->defaults.stringForKey(SettingsKey::OnRingingEvent), QStringLiteral("ShowContact_") + b);
  // Saving writes what is shown, which replaces the stale code; the valid choice for ringing comes
  // back unchanged.
  QCOMPARE(f->defaults.stringForKey(SettingsKey::OnAnswerEvent), QStringLiteral("NoAction"));
}

// An instance saved with an empty name is offered under its plug-in's name,
// as the address book and the preferences list show it, not as "()".
void PreferencesPagesTest::eventsNamesAnUnnamedInstanceByItsType() {
  const QString unnamed = QStringLiteral("F0000000-0000-0000-0000-000000000000");
  f->defaults.setObject(SettingsKey::Integrations, QVariantList{entry(kDesk, unnamed)});
  // The name is present but empty, unlike an instance with no settings at all; both cases must end
  // at the type's name.
  f->defaults.setObject(unnamed,
                        QVariantMap{{SettingsKey::IntegrationName, ""}, {SettingsKey::IntegrationEnabled, true}});
  PreferencesEvents page;
  page.show();
  QVERIFY(items(child<QComboBox>(&page, "OnRingingComboBox")).contains(QStringLiteral("Show contact (TestDesk)")));
  // The map goes from instance id to the name shown.
  QCOMPARE(page.IntegrationsActive(), (QMap<QString, QString>{{unnamed, QStringLiteral("TestDesk")}}));
}

void PreferencesPagesTest::eventsEditReplacesRowInPlace() {
  // Three rows, with the middle one edited, so that a row removed and added again at the end would
  // show as a change of order.
  const QVariantList stored{callEvent(QStringLiteral("G1")), callEvent(QStringLiteral("G2"), QStringLiteral("message box")),
                            callEvent(QStringLiteral("G3"))};
  f->defaults.setObject(SettingsKey::CustomEvents, stored);
  PreferencesEvents page;
  page.show();
  auto *table = child<QTableView>(&page, "TableView");
  table->selectRow(1);
  // The selection enables the button; without that the clicks below would do nothing.
  QVERIFY(child<QPushButton>(&page, "EditBtn")->isEnabled());

  // Cancel: nothing moves.
  AddEventsWindow::setRunHookForTesting([](AddEventsWindow *editor) {
    // A change is typed before cancelling, so the unchanged list shows that the edit was thrown
    // away and not that there was none.
    child<QLineEdit>(editor, "ProgramTextBox")->setText(QStringLiteral("changed"));
    QTest::mouseClick(child<QPushButton>(editor, "CancelButton"), Qt::LeftButton);
  });
  QTest::mouseClick(child<QPushButton>(&page, "EditBtn"), Qt::LeftButton);
  QCOMPARE(page.CustomEvents(), stored);

  // OK: the row changes where it is and keeps its GUID.
  AddEventsWindow::setRunHookForTesting([](AddEventsWindow *editor) {
    // The hook stands in for the user while the editor runs, so the click on Edit returns with the
    // dialog already answered.
    child<QLineEdit>(editor, "ProgramTextBox")->setText(QStringLiteral("notification"));
    child<QComboBox>(editor, "EventComboBox")->setCurrentText(QStringLiteral("Missed"));
    QTest::mouseClick(child<QPushButton>(editor, "OKButton"), Qt::LeftButton);
    QVERIFY(!editor->isVisible());
  });
  QTest::mouseClick(child<QPushButton>(&page, "EditBtn"), Qt::LeftButton);
  const QVariantList now = page.CustomEvents();
  QCOMPARE(now.size(), 3);
  // The neighbours are compared whole, so neither their contents nor their places may have
  // changed.
  QCOMPARE(now.at(0), stored.at(0));
  QCOMPARE(now.at(2), stored.at(2));
  QCOMPARE(now.at(1).toMap().value(QStringLiteral("GUID")).toString(), QStringLiteral("G2"));
  QCOMPARE(now.at(1).toMap().value(QStringLiteral("Event")).toString(), QStringLiteral("Missed"));
  QCOMPARE(now.at(1).toMap().value(QStringLiteral("ProgramToRun")).toString(), QStringLiteral("notification"));
  // The list and the table's model can differ, so the visible cell is checked as well.
  QCOMPARE(table->model()->index(1, 0).data().toString(), QStringLiteral("Missed"));
  QVERIFY(page.SaveBtnPress());
  // Edits reach the settings through the Save, in the same order and form as the page's list.
  QCOMPARE(f->defaults.arrayForKey(SettingsKey::CustomEvents), now);
}

void PreferencesPagesTest::eventsAddAndRemove() {
  PreferencesEvents page;
  page.show();
  AddEventsWindow::setRunHookForTesting([](AddEventsWindow *editor) {
    // Parameters alone are enough for a valid entry; event and program are left as the editor
    // offers them.
    child<QLineEdit>(editor, "ParametersTextBox")->setText(QStringLiteral("https://crm.example/?n=%Call\\CallerContact\\Tel%"));
    QTest::mouseClick(child<QPushButton>(editor, "OKButton"), Qt::LeftButton);
  });
  QTest::mouseClick(child<QPushButton>(&page, "AddBtn"), Qt::LeftButton);
  AddEventsWindow::setRunHookForTesting([](AddEventsWindow *editor) { editor->close(); });  // the close button
  QTest::mouseClick(child<QPushButton>(&page, "AddBtn"), Qt::LeftButton);
  // Two clicks on Add, one entry: the editor that was closed contributed nothing.
  QCOMPARE(page.CustomEvents().size(), 1);
  const QVariantMap added = page.CustomEvents().first().toMap();
  QCOMPARE(added.value(QStringLiteral("Event")).toString(), QStringLiteral("Completed"));
  QCOMPARE(added.value(QStringLiteral("ProgramToRun")).toString(), QString());
  // A new entry gets a fresh GUID in the form without braces: 32 hexadecimal digits and 4 hyphens
  // make 36 characters.
  QCOMPARE(added.value(QStringLiteral("GUID")).toString().size(), 36);

  QTest::mouseClick(child<QPushButton>(&page, "RemoveBtn"), Qt::LeftButton);  // nothing selected
  QCOMPARE(page.CustomEvents().size(), 1);
  child<QTableView>(&page, "TableView")->selectRow(0);
  QTest::mouseClick(child<QPushButton>(&page, "RemoveBtn"), Qt::LeftButton);
  QVERIFY(page.CustomEvents().isEmpty());
  // The last row went and its selection with it, so the button is disabled again.
  QVERIFY(!child<QPushButton>(&page, "RemoveBtn")->isEnabled());
}

// Loads three irregular entries: one without a GUID, one with the event code "Complete", and one
// whose event is a number. All three are kept, and repaired where needed.
void PreferencesPagesTest::eventsLoadGivesGuidsAndCompletedCode() {
  QVariantMap noGuid = callEvent(QString());
  // callEvent() puts in an empty GUID; removing the key makes it truly absent.
  noGuid.remove(QStringLiteral("GUID"));
  QVariantMap complete = callEvent(QStringLiteral("G9"));
  complete.insert(QStringLiteral("Event"), QStringLiteral("Complete"));
  QVariantMap notString = callEvent(QStringLiteral("G8"));
  notString.insert(QStringLiteral("Event"), 5);
  f->defaults.setObject(SettingsKey::CustomEvents, QVariantList{noGuid, complete, notString});
  PreferencesEvents page;
  page.show();
  page.hide();
  page.show();  // a second display keeps each entry once
  const QVariantList list = page.CustomEvents();
  QCOMPARE(list.size(), 3);
  QCOMPARE(list.at(0).toMap().value(QStringLiteral("GUID")).toString().size(), 36);
  // The code is corrected in the list itself, so the next Save stores "Completed".
  QCOMPARE(list.at(1).toMap().value(QStringLiteral("Event")).toString(), QStringLiteral("Completed"));
  auto *model = child<QTableView>(&page, "TableView")->model();
  QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("Completed"));
  QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("Completed"));  // not a string: the default

  // Editing the entry that had no GUID changes that entry.
  child<QTableView>(&page, "TableView")->selectRow(0);
  AddEventsWindow::setRunHookForTesting([](AddEventsWindow *editor) {
    child<QLineEdit>(editor, "ParametersTextBox")->setText(QStringLiteral("edited"));
    QTest::mouseClick(child<QPushButton>(editor, "OKButton"), Qt::LeftButton);
  });
  QTest::mouseClick(child<QPushButton>(&page, "EditBtn"), Qt::LeftButton);
  QCOMPARE(page.CustomEvents().at(0).toMap().value(QStringLiteral("Parameters")).toString(), QStringLiteral("edited"));
  // Compared with the list taken before the edit: the GUID made on loading has to stay the same,
  // as it is what identifies the row to the editor.
  QCOMPARE(page.CustomEvents().at(0).toMap().value(QStringLiteral("GUID")), list.at(0).toMap().value(QStringLiteral("GUID")));
}

// From what the boxes show to what is stored. "Incoming" becomes the code "I", empty boxes become
// Completed, All and All, and a typed direction with no code, such as "Sideways", is kept as it
// is.
void PreferencesPagesTest::editorEntry_data() {
  QTest::addColumn<QString>("eventText");
  QTest::addColumn<QString>("directionText");
  QTest::addColumn<QString>("callsText");
  QTest::addColumn<QString>("kept");
  QTest::addColumn<QStringList>("codes");  // Event, Direction, Calls
  QTest::newRow("choices") << "Ringing" << "Incoming" << "External" << "G1" << QStringList{"Ringing", "I", "External"};
  QTest::newRow("empty boxes") << "" << "" << "" << "" << QStringList{"Completed", "All", "All"};
  QTest::newRow("typed direction") << "Button" << "Sideways" << "Internal" << "" << QStringList{"Button", "Sideways", "Internal"};
}

void PreferencesPagesTest::editorEntry() {
  QFETCH(QString, eventText);
  QFETCH(QString, directionText);
  QFETCH(QString, callsText);
  QFETCH(QString, kept);
  QFETCH(QStringList, codes);
  const auto entry = AddEventsWindow::BuildEntry(eventText, directionText, callsText, QStringLiteral("message box"),
                                                 QStringLiteral("%Call\\CallerContact\\Name%"), kept);
  // The result may be empty, so it is checked before the lines below look inside it.
  QVERIFY(entry);
  // The complete set of keys, in the sorted order a QVariantMap gives, so an extra or missing key
  // fails here.
  QCOMPARE(entry->keys(), (QStringList{"Calls", "Direction", "Event", "GUID", "Parameters", "ProgramToRun"}));
  QCOMPARE((QStringList{entry->value("Event").toString(), entry->value("Direction").toString(), entry->value("Calls").toString()}),
           codes);
  // A GUID passed in is kept, which is how editing retains a row's identity; an empty one asks for
  // a new one.
  if (kept.isEmpty())
    QCOMPARE(entry->value("GUID").toString().size(), 36);
  else
    QCOMPARE(entry->value("GUID").toString(), kept);
}

void PreferencesPagesTest::editorEmptyOkStaysOpen() {
  QVariantMap old = callEvent(QStringLiteral("G5"));
  // A key the editor does not know. The entry is built anew from the editor's fields, so it does
  // not survive OK.
  old.insert(QStringLiteral("Extra"), QStringLiteral("dropped"));
  AddEventsWindow editor(old);
  editor.show();
  QCOMPARE(child<QComboBox>(&editor, "EventComboBox")->currentText(), QStringLiteral("Ringing"));
  // The stored code "I" is turned back into its text for display.
  QCOMPARE(child<QComboBox>(&editor, "DirectionComboBox")->currentText(), QStringLiteral("Incoming"));
  // With program and parameters both empty there is nothing to run, so OK neither accepts the
  // entry nor closes the window, and the user can go on typing.
  child<QLineEdit>(&editor, "ProgramTextBox")->clear();
  child<QLineEdit>(&editor, "ParametersTextBox")->clear();
  QTest::mouseClick(child<QPushButton>(&editor, "OKButton"), Qt::LeftButton);
  QVERIFY(editor.isVisible());
  QVERIFY(!editor.accepted());
  // One of the two fields is enough; the parameters stay empty here.
  child<QLineEdit>(&editor, "ProgramTextBox")->setText(QStringLiteral("xdg-open"));
  QTest::mouseClick(child<QPushButton>(&editor, "OKButton"), Qt::LeftButton);
  QVERIFY(!editor.isVisible());
  QCOMPARE(editor.Dictionary().value(QStringLiteral("GUID")).toString(), QStringLiteral("G5"));
  QVERIFY(!editor.Dictionary().contains(QStringLiteral("Extra")));
  // The first path is shortened to its bare name, while the second is kept whole, with its space
  // and without added quotes.
  QCOMPARE(AddEventsWindow::ProgramFromChosenPath(QStringLiteral("/bin/sh")), QStringLiteral("sh"));
  QCOMPARE(AddEventsWindow::ProgramFromChosenPath(QStringLiteral("/opt/App Folder/tool")), QStringLiteral("/opt/App Folder/tool"));
}

// ---------------------------------------------------------------------------
// Log

void PreferencesPagesTest::logTextAndClipboard() {
  // The first time has single-digit parts, to show that they are padded to two digits; the second
  // sits at the end of the year and the day.
  const QDateTime t1(QDate(2026, 3, 4), QTime(5, 6, 7));
  const QDateTime t2(QDate(2026, 12, 31), QTime(23, 59, 58));
  LogTableViewDataSource log(QVariantList{QVariantMap{{"QVSource", "Session"}, {"QVTime", t1}, {"QVText", "connected"}},
                                          QVariantMap{{"QVSource", "File Copy Error"}, {"QVText", "no time"}},
                                          QVariantMap{{"QVSource", "Bridge"}, {"QVTime", t2}, {"QVText", "ringing"}}});
  QCOMPARE(log.rowCount(), 3);
  // A line is time, source and text joined by " - ", followed by a space and a carriage return
  // with line feed. The entry without a time keeps its separator and so begins with " - ".
  QCOMPARE(log.LogText(), QStringLiteral("2026/03/04 05:06:07 - Session - connected \r\n"
                                         " - File Copy Error - no time \r\n"
                                         "2026/12/31 23:59:58 - Bridge - ringing \r\n"));
  QCOMPARE(log.index(2, 0).data().toString(), QStringLiteral("2026/12/31 23:59:58"));
  // Three entries have the rows 0 to 2, so row 3 gives an invalid index and thus no data.
  QCOMPARE(log.index(3, 0).data(), QVariant());
  FakePasteboard pasteboard;
  Pasteboard::setShared(&pasteboard);
  // Known contents beforehand make it visible that copying an empty log leaves the clipboard alone
  // instead of clearing it.
  pasteboard.setText(QStringLiteral("before"));
  LogTableViewDataSource empty(QVariantList{});
  empty.CopyLogItemsToClipboard();
  QCOMPARE(pasteboard.texts(), QStringList{QStringLiteral("before")});
  log.CopyLogItemsToClipboard();
  // A log with entries replaces the earlier contents with exactly the text of LogText().
  QCOMPARE(pasteboard.texts(), QStringList{log.LogText()});

  DevicesTableViewDataSource devices;
  // With no devices the table still has one row, whose first column carries the message and whose
  // second is empty.
  QCOMPARE(devices.rowCount(), 1);
  QCOMPARE(devices.index(0, 0).data().toString(), QStringLiteral("(no device found)"));
  QCOMPARE(devices.index(0, 1).data().toString(), QString());
}

QTEST_MAIN(PreferencesPagesTest)
#include "tst_preferences_pages.moc"
