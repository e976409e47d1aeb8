// The preferences window driven as a user does: sidebar, page switches, the
// save sequence, and the integrations list with test integrations.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "PrefsFixture.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "preferences/AddIntegrationView.h"
#include "preferences/FilePicker.h"
#include "preferences/PrefButton.h"
#include "preferences/PreferencesEvents.h"
#include "preferences/PreferencesLanguage.h"
#include "preferences/PreferencesLog.h"
#include "preferences/PreferencesTelephony.h"
#include "preferences/PreferencesWindow.h"

using namespace PrefsFixture;

namespace {
// Fixed instance IDs in the same 36-character shape that a newly created instance gets. Each one
// serves both as the ID in the integrations list and as the key of that instance's own dictionary
// in the store.
const QString kA = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kB = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");
const QString kC = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");

// Counts the language changes that reach it.
struct CountingPage : SettingsView {
  // Static, so the count can still be read after the page is destroyed. It also carries over
  // between pages, so a test sets it to 0 before it starts counting.
  static inline int updates = 0;
  void LanguageUpdate() override { ++updates; }
};

// Counts the change notices for one registered object. It reaches the handler by pointer, so a
// test that adds it must also remove it before it goes out of scope.
struct IntegrationsCounter : IntegrationsDelegate {
  int changes = 0;
  void IntegrationsChanged() override { ++changes; }
};

// Integration rows are told from the other sidebar buttons by a non-empty ButtonID. Hidden ones
// are skipped, so the size of the result is what the user sees.
QList<PrefButton *> integrationRows(PreferencesWindow &w) {
  QList<PrefButton *> rows;
  for (auto *b : w.GeneralView()->findChildren<PrefButton *>())
    if (!b->ButtonID.isEmpty() && b->isVisible()) rows << b;
  // findChildren gives the order of the object tree, not the order on screen. Sorting by y makes
  // index 0 the top row, which the tests rely on when they click or compare by position.
  std::sort(rows.begin(), rows.end(), [](auto *a, auto *b) { return a->y() < b->y(); });
  return rows;
}

// Finds a sidebar button by object name and passes over hidden ones of the same name. The result
// is null when none is visible, so call it after showWindow and with a name that is on display.
QWidget *sidebarItem(PreferencesWindow &w, const QString &name) {
  for (auto *b : w.GeneralView()->findChildren<QPushButton *>(name))
    if (b->isVisible()) return b;
  return nullptr;
}

// Titles are looked up by the text they show, so the lookup depends on the current language; the
// callers pass English words.
PrefTitle *sidebarTitle(PreferencesWindow &w, const QString &text) {
  for (auto *t : w.GeneralView()->findChildren<PrefTitle *>())
    if (t->isVisible() && t->text() == text) return t;
  return nullptr;
}

void saveShots(PreferencesWindow &w, const QString &name) {
  // An unset variable and an empty one both read as an empty array, and then no picture is taken.
  // Otherwise the value is the folder that receives name.png.
  const QByteArray dir = qgetenv("ORVALLE_PREFS_SHOTS");
  if (!dir.isEmpty()) w.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}
}  // namespace

class PreferencesWindowTest : public QObject {
  Q_OBJECT
private slots:
  // Qt Test calls init and cleanup around each test function and each data row, so a row starts
  // with a fresh Fixture and sees nothing stored by the row before.
  void init() { f = std::make_unique<Fixture>(); }
  void cleanup() { f.reset(); }

  void windowStaysOnTheScreen();
  void damagedSettingsFileIsSaidSo();
  void sidebarPlacesRowsAndSections_data();
  void sidebarPlacesRowsAndSections();
  void unloadedInstancesAreHiddenAndKept();
  void saveSequence_data();
  void saveSequence();
  void refusedIntegrationSaveKeepsWindowAndStoresNothing();
  void addViewListsTypesAndSingleInstanceIsRefusedTwice();
  void deleteRemovesEntryAndDictionaryAtOnce();
  void deleteAsksFirstAndNoIsTheDefault_data();
  void deleteAsksFirstAndNoIsTheDefault();
  void telephonyRefusesBadSettingsBesideTheField_data();
  void telephonyRefusesBadSettingsBesideTheField();
  void saveWithDesktopLoginLeavesTheKeyringAlone_data();
  void saveWithDesktopLoginLeavesTheKeyringAlone();
  void interfacePageHasNoStrayCaption();
  void soundPickerStartsAtTheCurrentSound_data();
  void soundPickerStartsAtTheCurrentSound();
  void helpTopicFollowsThePageAcrossReopen();
  void replacedPagesHearNoLanguageChange();
  void pagesShown();
  void returnActsAsTheDefaultButton_data();
  void returnActsAsTheDefaultButton();

private:
  // Lives from init to cleanup, so it outlasts the windows that the test functions create as
  // locals.
  std::unique_ptr<Fixture> f;
};

// A settings file that could not be read (UTF-16 here) was moved aside:
// the preferences open with a line saying where it went; a sound store
// shows no line.
void PreferencesWindowTest::windowStaysOnTheScreen() {
  // Placed low on the screen, then paged through: every page keeps the
  // whole window inside the available area.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  PreferencesWindow w;
  // Moved before it is shown, so showWindow has to correct the position. With an available area of
  // 1920 x 1040 at 0,0, bottom() is 1039 and the window is put at 40,919, with about 120 pixels
  // left below its top edge.
  w.move(area.x() + 40, area.bottom() - 120);
  w.showWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  // frameGeometry takes in the title bar and borders, so a window whose frame alone sticks out
  // fails too.
  QVERIFY2(area.contains(w.frameGeometry()), qPrintable(QStringLiteral("at %1,%2").arg(w.x()).arg(w.y())));
  // The check is repeated after each click, so a page that makes the window grow past the edge is
  // caught at that page. The button name is the failure message.
  for (const char *button : {"LanguageBtn", "TelephonyBtn", "InterfaceBtn", "EventsBtn", "VersionsBtn", "LogBtn"}) {
    auto *b = w.findChild<QPushButton *>(QLatin1String(button));
    QVERIFY2(b, button);
    b->click();
    QVERIFY2(area.contains(w.frameGeometry()), button);
  }
}

// Opens the window twice: first on the fixture's own store, where the notice must stay hidden,
// then on a store built over an unreadable file, where it must show and name the copy.
void PreferencesWindowTest::damagedSettingsFileIsSaidSo() {
  {
    PreferencesWindow w;
    w.showWindow();
    QVERIFY(!w.SettingsNotice()->isVisible());
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Orvalle.ini"));
  {
    // The inner block closes the file, which flushes it to disk before the store below opens the
    // same path.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString text = QStringLiteral("[General]\nQVMainServer=pbx.example\n");
    // Writes the byte order mark FF FE and then the raw UTF-16 units. size() counts units of two
    // bytes, hence the doubling: the 35 characters here become 70 bytes, 72 with the mark.
    file.write(QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
  }
  SettingsUserDefaults store(path);
  QVAppServices::setStandardUserDefaults(&store);
  // Declared after the store and before the window, so on the way out the window goes first, then
  // the fixture's defaults are put back, and only then is the local store destroyed. It also runs
  // when a check fails and returns early.
  auto restore = qScopeGuard([this] { QVAppServices::setStandardUserDefaults(&f->defaults); });
  PreferencesWindow w;
  w.showWindow();
  QVERIFY(w.SettingsNotice()->isVisible());
  // Only the start of the copy's name is matched here; the full path comes from the store itself
  // in the next check.
  QVERIFY2(w.SettingsNotice()->text().contains(QStringLiteral("Orvalle.ini.damaged-")), qPrintable(w.SettingsNotice()->text()));
  QVERIFY(QFileInfo::exists(store.damagedCopyPath()));
}

void PreferencesWindowTest::sidebarPlacesRowsAndSections_data() {
  QTest::addColumn<int>("instances");
  QTest::newRow("no integrations") << 0;
  QTest::newRow("two integrations") << 2;
}

// Checks the sidebar in exact pixels. Items above the integrations list stay where they are, and
// those below it move down by the height of the list.
void PreferencesWindowTest::sidebarPlacesRowsAndSections() {
  QFETCH(int, instances);
  QVariantList list;
  // The kHidden type is used because it may have several instances. IDs run ID-0, ID-1 and so on.
  for (int i = 0; i < instances; ++i) list << entry(kHidden, QStringLiteral("ID-%1").arg(i));
  f->defaults.setObject(SettingsKey::Integrations, list);
  PreferencesWindow w;
  w.showWindow();
  const QList<PrefButton *> rows = integrationRows(w);
  QCOMPARE(rows.size(), instances);
  for (int k = 0; k < instances; ++k) {
    // A row is 26 high with a gap of 1, so rows are 27 apart: two instances sit at y 219 and 246.
    QCOMPARE(rows.at(k)->geometry(), QRect(0, 219 + 27 * k, 200, 26));
    QCOMPARE(rows.at(k)->text(), kHidden);  // no display name yet
  }
  // With two instances the shift is 54, which puts the add button at 273, About at 310, Versions
  // at 337 and Log at 364. With none they are at 219, 256, 283 and 310.
  const int shift = 27 * instances;
  QCOMPARE(sidebarItem(w, QStringLiteral("AddIntegrationBtn"))->y(), 219 + shift);
  QCOMPARE(sidebarTitle(w, QStringLiteral("About"))->geometry(), QRect(0, 256 + shift, 200, 32));
  QCOMPARE(sidebarItem(w, QStringLiteral("VersionsBtn"))->y(), 283 + shift);
  QCOMPARE(sidebarItem(w, QStringLiteral("LogBtn"))->y(), 310 + shift);
  // The telephony row and the Integration title are above the list, so their places are compared
  // without the shift.
  QCOMPARE(sidebarItem(w, QStringLiteral("TelephonyBtn"))->geometry(), QRect(0, 60, 200, 26));
  QCOMPARE(sidebarTitle(w, QStringLiteral("Integration"))->y(), 188);
}

void PreferencesWindowTest::unloadedInstancesAreHiddenAndKept() {
  // Four entries, of which two can be shown: the second names a type that has no plugin, and the
  // fourth has no ID. They are mixed with the usable ones so that a change of order on saving
  // would be noticed.
  const QVariantList stored{entry(kDesk, kA), entry(QStringLiteral("NoSuchPlugin"), kB), entry(kHidden, kC),
                            QVariantMap{{SettingsKey::IntegrationName, kHidden}}};
  f->defaults.setObject(SettingsKey::Integrations, stored);
  // Only kA gets a dictionary, so its row takes the name stored there, while the row of kC falls
  // back to the name of its type.
  f->defaults.setObject(kA, QVariantMap{{SettingsKey::IntegrationName, QStringLiteral("Help desk")}});
  PreferencesWindow w;
  w.showWindow();
  const QList<PrefButton *> rows = integrationRows(w);
  QCOMPARE(rows.size(), 2);
  QCOMPARE(rows.at(0)->text(), QStringLiteral("Help desk"));
  QCOMPARE(rows.at(1)->text(), kHidden);
  QCOMPARE(f->defaults.arrayForKey(SettingsKey::Integrations), stored);  // opening changed nothing

  // Saving an instance writes the list back with the unusable entries where they were.
  QTest::mouseClick(rows.at(0), Qt::LeftButton);
  QVERIFY(w.IntegrationShowing());
  // The top row stands for kA, which shows that rows still match their IDs although the entry
  // between them is left out.
  QCOMPARE(w.CurrentlyShowingIntegration(), kA);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  // Compares the whole list, so an entry that was dropped, moved or rewritten by the save fails
  // the test.
  QCOMPARE(f->defaults.arrayForKey(SettingsKey::Integrations), stored);
}

// Pages are passed as int and cast back to Page in the test. The log row leaves user and password
// empty because that page has no login fields to fill.
void PreferencesWindowTest::saveSequence_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::addColumn<bool>("closes");
  QTest::newRow("telephony page accepts") << int(PreferencesWindow::Page::Telephony) << "reception" << "pw" << true;
  QTest::newRow("telephony page refuses a blank password")
      << int(PreferencesWindow::Page::Telephony) << "reception" << "" << false;
  QTest::newRow("log page") << int(PreferencesWindow::Page::Log) << "" << "" << true;
}

// Follows one press of Save from the page to the notices it causes: the saved signal, the closing
// of the window, a single connect check and a single notice to the integrations delegates.
void PreferencesWindowTest::saveSequence() {
  QFETCH(int, page);
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(bool, closes);
  IntegrationsCounter integrations;
  BackgroundHandler::SharedHandler()->AddIntegrationsDelegate(&integrations);
  PreferencesWindow w;
  w.showWindow();
  // The window opens on the telephony page, so a switch is needed only for another page.
  if (page != int(PreferencesWindow::Page::Telephony)) w.GeneralSettingsBtnPress(PreferencesWindow::Page(page));
  QWidget *shown = w.SubView();
  QVERIFY(shown && shown->isVisible());
  // The login button is found only on the telephony page; on the log page this block is skipped.
  // The radio button is clicked first to choose the login that takes a user name and password.
  if (auto *radio = shown->findChild<QRadioButton *>(QStringLiteral("LoginRow1"))) {
    radio->click();
    shown->findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(user);
    shown->findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(password);
    shown->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("pbx:21040"));
    shown->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
  }
  // The spy has to be attached before the click, or the signal would be missed.
  QSignalSpy saved(&w, &PreferencesWindow::saved);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  // The signal comes once in each row, also when the page refuses and the window stays open. It
  // therefore does not tell whether the page accepted its values.
  QCOMPARE(saved.count(), 1);
  QCOMPARE(w.isVisible(), !closes);
  // The page's own connect check and the window's run as one.
  QTRY_COMPARE(f->connectChecks, 1);
  QTRY_COMPARE(integrations.changes, 1);
  // The two waits above end as soon as the count reaches 1. Settling gives a second check time to
  // arrive, and the comparison after it would then see 2.
  f->settle();
  QCOMPARE(f->connectChecks, 1);
  BackgroundHandler::SharedHandler()->RemoveIntegrationsDelegate(&integrations);
  if (page == int(PreferencesWindow::Page::Telephony)) {
    // A refused page stores nothing, so the server key exists only in the accepting row. The blank
    // password is reported by one alert.
    QCOMPARE(f->defaults.hasKey(SettingsKey::MainServer), closes);
    QTRY_COMPARE(f->alerts.alerts().size(), closes ? 0 : 1);
  }
}

// Saves the same new instance twice, first with the view refusing and then accepting, to show that
// the refusal loses neither the window nor the unsaved instance.
void PreferencesWindowTest::refusedIntegrationSaveKeepsWindowAndStoresNothing() {
  PreferencesWindow w;
  w.showWindow();
  w.CreateNewIntegration(kDesk);
  QVERIFY(w.IntegrationShowing());
  QVERIFY(w.DeleteBtn()->isVisible());
  // The flag is static and so applies to each TestView, whichever one the window created.
  TestView::refuseSave = true;
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  // A count of 1 proves that the view was asked and refused, so the window did not stay open for
  // some other reason.
  QCOMPARE(TestView::saves, 1);
  QVERIFY(w.isVisible());
  // Neither half may be written: the list that names the instance, nor the dictionary kept under
  // its ID. One without the other would leave a stray record.
  QVERIFY(!f->defaults.hasKey(SettingsKey::Integrations));
  QVERIFY(!f->defaults.hasKey(w.CurrentlyShowingIntegration()));

  TestView::refuseSave = false;
  w.IntegrationSubView()->IntegrationNameBox->setText(QStringLiteral("Desk one"));
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QVERIFY(!w.isVisible());
  const QVariantList stored = f->defaults.arrayForKey(SettingsKey::Integrations);
  QCOMPARE(stored.size(), 1);
  const QString id = stored.first().toMap().value(SettingsKey::IntegrationID).toString();
  // A UUID without braces: 32 hex digits and 4 hyphens make 36 characters. With braces it would be
  // 38.
  QCOMPARE(id.size(), 36);
  QCOMPARE(f->defaults.dictionaryForKey(id).value(SettingsKey::IntegrationName).toString(), QStringLiteral("Desk one"));
}

// Covers which types the add page offers, how many instances each type allows, and that Cancel
// throws away instances that were never saved.
void PreferencesWindowTest::addViewListsTypesAndSingleInstanceIsRefusedTwice() {
  PreferencesWindow w;
  w.showWindow();
  QTest::mouseClick(sidebarItem(w, QStringLiteral("AddIntegrationBtn")), Qt::LeftButton);
  auto *view = qobject_cast<AddIntegrationView *>(w.SubView());
  QVERIFY(view);
  QVERIFY(view->Integrations().contains(kDesk));
  QVERIFY(!view->Integrations().contains(kHidden));
  // Ctrl has to be down before the click, since the click builds the list of types. The view is
  // then fetched again from the window, because the earlier pointer may belong to a replaced page.
  w.setCtrlDown(true);
  QTest::mouseClick(sidebarItem(w, QStringLiteral("AddIntegrationBtn")), Qt::LeftButton);
  view = qobject_cast<AddIntegrationView *>(w.SubView());
  QVERIFY(view->Integrations().contains(kHidden));

  // Choosing a type creates the instance and shows its new settings view.
  auto *combo = view->findChild<QComboBox *>(QStringLiteral("ComboBox"));
  combo->setCurrentIndex(combo->findText(kDesk));
  // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so the
  // test emits it by hand.
  emit combo->activated(combo->currentIndex());
  QVERIFY(w.IntegrationShowing());
  QVERIFY(w.IntegrationSubView()->InitialLoad);
  w.CreateNewIntegration(kDesk);  // single instance: refused
  w.CreateNewIntegration(kHidden);
  w.CreateNewIntegration(kHidden);  // several allowed
  QStringList types;
  for (const QVariant &v : w.GetActiveIntegrations()) types << v.toMap().value(SettingsKey::IntegrationName).toString();
  // Four creations were asked for, one by the combo box and three by call. The second kDesk is
  // refused, which leaves three in the order they were made.
  QCOMPARE(types, (QStringList{kDesk, kHidden, kHidden}));
  QCOMPARE(integrationRows(w).size(), 3);

  // Cancel drops what was never saved.
  QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("CancelBtn")), Qt::LeftButton);
  // On reopening, the list comes from the store again. Nothing was saved there, so the three
  // instances are gone.
  w.showWindow();
  QVERIFY(w.GetActiveIntegrations().isEmpty());
}

// Deleting takes effect in the store at once, without a press of Save. Both entries have the same
// type, so the right one can be found only by its ID.
void PreferencesWindowTest::deleteRemovesEntryAndDictionaryAtOnce() {
  f->defaults.setObject(SettingsKey::Integrations, QVariantList{entry(kHidden, kA), entry(kHidden, kB)});
  f->defaults.setObject(kA, QVariantMap{{SettingsKey::IntegrationName, QStringLiteral("First")}});
  PreferencesWindow w;
  w.showWindow();
  QTest::mouseClick(integrationRows(w).at(0), Qt::LeftButton);
  QVERIFY(w.DeleteBtn()->isVisible());
  // Stands in for the real question and has to be set before the click, which would otherwise open
  // a modal box and wait for an answer.
  w.confirmDelete = [](const QString &) { return true; };
  QTest::mouseClick(w.DeleteBtn(), Qt::LeftButton);
  QCOMPARE(TestView::deletes, 1);
  QCOMPARE(f->defaults.arrayForKey(SettingsKey::Integrations), (QVariantList{entry(kHidden, kB)}));
  QVERIFY(!f->defaults.hasKey(kA));
  QVERIFY(w.isVisible());
  QVERIFY(!w.DeleteBtn()->isVisible());
  // With its instance gone, the window stays open, goes back to the telephony page, hides the
  // delete button and clears the current ID.
  QCOMPARE(w.SubView(), static_cast<QWidget *>(w.TelephonyPage()));
  QCOMPARE(w.CurrentlyShowingIntegration(), QString());
  QCOMPARE(integrationRows(w).size(), 1);
}

// In each language, the buttons in its words (Qt's standard ones are English).
void PreferencesWindowTest::deleteAsksFirstAndNoIsTheDefault_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QStringList>("answers");  // yes, no
  QTest::newRow("English") << "en" << QStringList{"Yes", "No"};
  QTest::newRow("German") << "de" << QStringList{"Ja", "Nein"};
  QTest::newRow("Hebrew") << "he" << QStringList{QString::fromUtf8("כן"), QString::fromUtf8("לא")};
}

// Answers the delete question twice: first the real message box, where Return must mean No and
// change nothing, then the hook, which says Yes.
void PreferencesWindowTest::deleteAsksFirstAndNoIsTheDefault() {
  QFETCH(QString, language);
  QFETCH(QStringList, answers);
  Translations::SetLanguage(language);
  // The language is global to the process, so it is set back to English even when a check fails;
  // later tests compare English texts.
  const auto english = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
  f->defaults.setObject(SettingsKey::Integrations, QVariantList{entry(kHidden, kA), entry(kHidden, kB)});
  f->defaults.setObject(kA, QVariantMap{{SettingsKey::IntegrationName, QStringLiteral("Front desk")}});
  const QVariantList before = f->defaults.arrayForKey(SettingsKey::Integrations);
  PreferencesWindow w;
  w.showWindow();
  QTest::mouseClick(integrationRows(w).at(0), Qt::LeftButton);

  // The real question: it names the instance, and Enter answers No.
  QString asked, defaultAnswer;
  QStringList offered;
  // Queued before the click because the click does not return until the box is closed. The timer
  // fires inside the box's own event loop, reads its contents and then closes it with Return.
  QTimer::singleShot(0, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // With no box on screen the captured text stays empty, and the check for the instance's name
    // then fails.
    if (!box) return;
    asked = box->text();
    defaultAnswer = box->defaultButton() ? box->defaultButton()->text() : QString();
    // The ampersand marks the shortcut letter in a button text and is taken out, so that only the
    // words are compared.
    for (QAbstractButton *b : box->buttons()) offered << b->text().remove(u'&');
    QTest::keyClick(box, Qt::Key_Return);
  });
  QTest::mouseClick(w.DeleteBtn(), Qt::LeftButton);
  QVERIFY2(asked.contains(QStringLiteral("Front desk")), qPrintable(asked));
  // Has to come before the sort below. Sorting turns Yes, No into No, Yes, and index 1 would then
  // hold the wrong answer.
  QCOMPARE(defaultAnswer.remove(u'&'), answers.at(1));
  // The order of buttons in a message box varies with the platform, so both lists are sorted and
  // only the words count.
  offered.sort();
  answers.sort();
  QCOMPARE(offered, answers);
  // No must leave everything as it was: the view was not asked to delete, the list and the
  // dictionary are intact, and the instance is still showing.
  QCOMPARE(TestView::deletes, 0);
  QCOMPARE(f->defaults.arrayForKey(SettingsKey::Integrations), before);
  QVERIFY(f->defaults.hasKey(kA));
  QCOMPARE(integrationRows(w).size(), 2);
  QVERIFY(w.IntegrationShowing());

  // Yes deletes.
  QStringList names;
  // From here the hook replaces the message box. It receives the display name from the dictionary,
  // not the type or the ID.
  w.confirmDelete = [&names](const QString &name) {
    names << name;
    return true;
  };
  QTest::mouseClick(w.DeleteBtn(), Qt::LeftButton);
  QCOMPARE(names, QStringList{QStringLiteral("Front desk")});
  QCOMPARE(TestView::deletes, 1);
  QCOMPARE(f->defaults.arrayForKey(SettingsKey::Integrations), (QVariantList{entry(kHidden, kB)}));
}

// Each row gives a server, an extension and the exact problem text expected beside each field. An
// empty problem means that the field is accepted.
void PreferencesWindowTest::telephonyRefusesBadSettingsBesideTheField_data() {
  QTest::addColumn<QString>("server");
  QTest::addColumn<QString>("extension");
  QTest::addColumn<QString>("serverProblem");  // "" when accepted
  QTest::addColumn<QString>("extensionProblem");
  const QString noServer = QStringLiteral("Enter the address of the telephony server.");
  const QString notAHost = QStringLiteral("Enter a host name or address, optionally followed by :port.");
  const QString badPort = QStringLiteral("The port must be a number from 1 to 65535.");
  const QString noExtension = QStringLiteral("Enter your extension, or ? to be asked at every connect.");
  const QString notDigits = QStringLiteral("The extension may contain digits only, or be ?.");
  QTest::newRow("empty server") << "" << "201" << noServer << "";
  QTest::newRow("blank server") << "   " << "201" << noServer << "";
  // Both the host and the port are bad here. The host is judged first, so the message is about the
  // host and not the port.
  QTest::newRow("words and a port out of range") << "not a host:99999" << "201" << notAHost << "";
  QTest::newRow("port out of range") << "pbx.example:99999" << "201" << badPort << "";
  QTest::newRow("port zero") << "pbx.example:0" << "201" << badPort << "";
  QTest::newRow("port not a number") << "pbx.example:web" << "201" << badPort << "";
  QTest::newRow("scheme") << "http://pbx.example" << "201" << notAHost << "";
  QTest::newRow("bad v6") << "[fe80::zz]:21040" << "201" << notAHost << "";
  QTest::newRow("bad extension") << "pbx.example" << "abc!@#" << "" << notDigits;
  QTest::newRow("empty extension") << "pbx.example" << "" << "" << noExtension;
  // Both fields are reported by the same save; a bad server does not hide the problem with the
  // extension.
  QTest::newRow("both bad") << "" << "12a" << noServer << notDigits;
  QTest::newRow("host") << "pbx.example" << "201" << "" << "";
  QTest::newRow("host and port") << "pbx-2.example:21040" << "201" << "" << "";
  // 65535 is the highest port accepted, the counterpart of the refused port zero above.
  QTest::newRow("v4 and port") << "127.0.0.1:65535" << "201" << "" << "";
  QTest::newRow("v6 and port") << "[::1]:21040" << "201" << "" << "";
  // An IPv6 address without brackets is taken whole as the host, so the part after its last colon
  // is not read as a port.
  QTest::newRow("bare v6") << "fe80::1" << "201" << "" << "";
  QTest::newRow("ask for the extension") << "pbx.example" << "?" << "" << "";
}

void PreferencesWindowTest::telephonyRefusesBadSettingsBesideTheField() {
  QFETCH(QString, server);
  QFETCH(QString, extension);
  QFETCH(QString, serverProblem);
  QFETCH(QString, extensionProblem);
  const bool accepted = serverProblem.isEmpty() && extensionProblem.isEmpty();
  PreferencesWindow w;
  w.showWindow();
  QWidget *page = w.SubView();
  // This login needs no password, so the result depends on the server and extension alone.
  page->findChild<QRadioButton *>(QStringLiteral("LoginRow0"))->click();
  page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(server);
  page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(extension);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  f->settle();
  QCOMPARE(w.isVisible(), !accepted);
  QCOMPARE(w.TelephonyPage()->ServerProblem(), serverProblem);
  QCOMPARE(w.TelephonyPage()->ExtensionProblem(), extensionProblem);
  // The four keys are stored together or not at all. With the server pbx.example and the extension
  // abc!@#, even the good server must not be written.
  for (const QString &key :
       {SettingsKey::MainServer, SettingsKey::MainExtension, SettingsKey::LogIn, SettingsKey::MainEncryption})
    QCOMPARE(f->defaults.hasKey(key), accepted);
  // These refusals are told beside the field only, unlike the blank password in saveSequence,
  // which raises an alert.
  QVERIFY(f->alerts.alerts().isEmpty());
  if (accepted) {
    QCOMPARE(f->defaults.stringForKey(SettingsKey::MainServer), server);
    return;
  }
  // Editing the field takes its word away.
  QLineEdit *box = page->findChild<QLineEdit *>(serverProblem.isEmpty() ? QStringLiteral("ExtensionNumberBox")
                                                                         : QStringLiteral("ServerIPAddressBox"));
  QTest::keyClick(box, Qt::Key_1);
  QCOMPARE(serverProblem.isEmpty() ? w.TelephonyPage()->ExtensionProblem() : w.TelephonyPage()->ServerProblem(), QString());
  // Shown again later, the page starts without the old words.
  QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("CancelBtn")), Qt::LeftButton);
  w.showWindow();
  QCOMPARE(w.TelephonyPage()->ServerProblem(), QString());
  QCOMPARE(w.TelephonyPage()->ExtensionProblem(), QString());
}

// A credential store that cannot be reached, counting what is asked of it.
struct UnreachableCredentialStore : CredentialStore {
  int calls = 0;
  // The comma operator counts the call first and then gives the failure as the result; the other
  // two methods work the same way.
  bool store(const QString &, const QString &) override { return ++calls, false; }
  std::optional<QString> read(const QString &) override { return ++calls, std::nullopt; }
  bool remove(const QString &) override { return ++calls, false; }
};

void PreferencesWindowTest::saveWithDesktopLoginLeavesTheKeyringAlone_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<bool>("desktopLogin");
  QTest::addColumn<int>("storeCalls");
  QTest::newRow("telephony page, Linux login") << int(PreferencesWindow::Page::Telephony) << true << 0;
  QTest::newRow("log page, Linux login") << int(PreferencesWindow::Page::Log) << true << 0;
  QTest::newRow("interface page, Linux login") << int(PreferencesWindow::Page::Interface) << true << 0;
  QTest::newRow("language page, Linux login") << int(PreferencesWindow::Page::Language) << true << 0;
  // With a password typed in, the store is asked (a read when the page
  // shows, a store on save) and its refusal is told beside the password:
  // the Save is refused, and the window stays.
  QTest::newRow("telephony page, password entered") << int(PreferencesWindow::Page::Telephony) << false << 2;
}

// Puts a failing credential store in place and counts how often one save turns to it, from the
// telephony page and from others.
void PreferencesWindowTest::saveWithDesktopLoginLeavesTheKeyringAlone() {
  QFETCH(int, page);
  QFETCH(bool, desktopLogin);
  QFETCH(int, storeCalls);
  UnreachableCredentialStore unreachable;
  // Replaced before the window is created, so a read made while the telephony page is being shown
  // is counted as well.
  CredentialStore::setShared(&unreachable);
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example"));
  f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));
  // In these rows 1 stands for the desktop login and 2 for a user name and password.
  f->defaults.setInteger(SettingsKey::LogIn, desktopLogin ? 1 : 2);
  PreferencesWindow w;
  w.showWindow();
  if (!desktopLogin) {
    w.SubView()->findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(QStringLiteral("reception"));
    w.SubView()->findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(QStringLiteral("typed-now"));
  }
  if (page != int(PreferencesWindow::Page::Telephony)) w.GeneralSettingsBtnPress(PreferencesWindow::Page(page));
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  f->settle();
  QCOMPARE(w.isVisible(), storeCalls > 0);
  // Compares the exact number, so a second attempt after the refusal would fail too: the password
  // row allows one read and one store.
  QCOMPARE(unreachable.calls, storeCalls);
  QVERIFY(f->alerts.alerts().isEmpty());
  QCOMPARE(w.TelephonyPage()->PasswordProblem(),
           storeCalls ? QStringLiteral("The keyring did not keep the password (the keyring refused it). Nothing was saved.")
                      : QString());
  CredentialStore::setShared(&f->credentials);
}

void PreferencesWindowTest::interfacePageHasNoStrayCaption() {
  PreferencesWindow w;
  w.showWindow();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Interface);
  QStringList captions;
  for (QLabel *label : w.SubView()->findChildren<QLabel *>())
    if (label->isVisibleTo(w.SubView())) captions << label->text();
  QVERIFY2(!captions.contains(QStringLiteral("Language:")), qPrintable(captions.join(u" | ")));
}

void PreferencesWindowTest::soundPickerStartsAtTheCurrentSound_data() {
  QTest::addColumn<bool>("chosenBefore");
  QTest::newRow("a sound chosen before") << true;
  QTest::newRow("no sound yet") << false;
}

void PreferencesWindowTest::soundPickerStartsAtTheCurrentSound() {
  QFETCH(bool, chosenBefore);
  QTemporaryDir sounds, working;
  const QString ring = sounds.filePath(QStringLiteral("ring.wav"));
  // Opening for writing creates an empty file, which is enough here: the picker needs the path,
  // not the sound.
  QFile(ring).open(QIODevice::WriteOnly);
  if (chosenBefore)
    f->defaults.setObject(SettingsKey::AlertSounds,
                          QVariantMap{{SettingsKey::OnRingingSound, QUrl::fromLocalFile(ring).toString()}});
  const QString before = QDir::currentPath();
  // The working directory is moved to an empty folder of its own, so a picker that started there
  // by default could be told from one that chose its folder on purpose.
  QDir::setCurrent(working.path());
  // Declared after the temporary folders, so the old working directory is restored before they are
  // removed.
  const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
  QStringList startFolders;
  // Replaces the file dialog, which would wait for the user. It records the folder asked for and
  // returns no file. The guard below removes it, since it refers to a local list.
  FilePicker::setChooserForTesting([&](const FilePicker::Request &r) {
    startFolders << r.startFolder;
    return QString();
  });
  const auto noChooser = qScopeGuard([] { FilePicker::setChooserForTesting(nullptr); });
  PreferencesWindow w;
  w.showWindow();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Interface);
  QTest::mouseClick(w.SubView()->findChild<QPushButton *>(QStringLiteral("OnRingingSelectBtn")), Qt::LeftButton);
  QCOMPARE(startFolders.size(), 1);
  QVERIFY(QFileInfo(startFolders.first()).isDir());
  // Canonical paths have symbolic links resolved, so a temporary folder reached through a link
  // still compares correctly.
  QVERIFY(QFileInfo(startFolders.first()).canonicalFilePath() != QFileInfo(working.path()).canonicalFilePath());
  if (chosenBefore) {
    QCOMPARE(QFileInfo(startFolders.first()).canonicalFilePath(), QFileInfo(sounds.path()).canonicalFilePath());
  } else {
    // With no earlier sound, the picker should start in the system's sounds folder if there is
    // one, and in the home folder otherwise.
    const QString system =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("sounds"), QStandardPaths::LocateDirectory);
    QCOMPARE(startFolders.first(), system.isEmpty() ? QDir::homePath() : system);
  }
}

void PreferencesWindowTest::helpTopicFollowsThePageAcrossReopen() {
  PreferencesWindow w;
  w.showWindow();
  QCOMPARE(w.helpTopic(), QStringLiteral("1089"));
  QTest::mouseClick(sidebarItem(w, QStringLiteral("LogBtn")), Qt::LeftButton);
  QVERIFY(qobject_cast<PreferencesLog *>(w.SubView()));
  QCOMPARE(w.helpTopic(), QStringLiteral("1094"));
  QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("CancelBtn")), Qt::LeftButton);
  w.showWindow();
  QCOMPARE(w.SubView(), static_cast<QWidget *>(w.TelephonyPage()));
  // Reopening brings back the telephony page, but the topic is still 1094 from the log page. It
  // changes with the next page chosen, here to 1092.
  QCOMPARE(w.helpTopic(), QStringLiteral("1094"));
  QTest::mouseClick(sidebarItem(w, QStringLiteral("EventsBtn")), Qt::LeftButton);
  QCOMPARE(w.helpTopic(), QStringLiteral("1092"));
}

void PreferencesWindowTest::replacedPagesHearNoLanguageChange() {
  CountingPage::updates = 0;
  {
    // The page is never shown; being constructed is enough for it to receive language changes. Its
    // block ends before the second change is sent.
    CountingPage page;
    BackgroundHandler::SharedHandler()->LanguageUpdate();
    QTRY_COMPARE(CountingPage::updates, 1);
  }
  BackgroundHandler::SharedHandler()->LanguageUpdate();
  // Gives a late notice time to arrive, so that an unchanged count of 1 means the destroyed page
  // was not called.
  f->settle();
  QCOMPARE(CountingPage::updates, 1);

  // The window's pages go the same way when replaced.
  PreferencesWindow w;
  w.showWindow();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Language);
  // A QPointer turns null when its object is deleted, so the page can be checked afterwards
  // without touching freed memory.
  QPointer<QWidget> language = w.SubView();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Events);
  // The replaced page is deleted later, through a posted event. Sending those events here carries
  // out the deletion now, before the check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!language);
  // No count is compared here: the step passes if the change goes through with the old page gone.
  BackgroundHandler::SharedHandler()->LanguageUpdate();
  f->settle();
}

// Walks through all the pages with sample data. The checks ask only that each page is visible; the
// contents are for looking at in the pictures.
void PreferencesWindowTest::pagesShown() {
  // Each page comes up filled in the window (and, with ORVALLE_PREFS_SHOTS
  // set, is saved as a picture).
  f->defaults.setObject(SettingsKey::Integrations, QVariantList{entry(kDesk, kA)});
  f->defaults.setObject(SettingsKey::CustomEvents,
                        QVariantList{QVariantMap{{"Event", "Ringing"}, {"Direction", "I"}, {"Calls", "External"},
                                                 {"ProgramToRun", "notification"},
                                                 {"Parameters", "Call from %Call\\CallerContact\\Tel%"},
                                                 {"GUID", kB}}});
  BackgroundHandler::SharedHandler()->AddItemToLog(QStringLiteral("Test"), QStringLiteral("An entry"));
  PreferencesWindow w;
  w.resize(820, 600);
  w.showWindow();
  saveShots(w, QStringLiteral("telephony"));
  const QList<QPair<PreferencesWindow::Page, QString>> pages{{PreferencesWindow::Page::Language, "language"},
                                                             {PreferencesWindow::Page::Interface, "interface"},
                                                             {PreferencesWindow::Page::Events, "events"},
                                                             {PreferencesWindow::Page::Versions, "versions"},
                                                             {PreferencesWindow::Page::Log, "log"}};
  for (const auto &[page, name] : pages) {
    w.GeneralSettingsBtnPress(page);
    QVERIFY(w.SubView()->isVisible());
    // Lets pending layout and paint events run, so the picture shows the finished page.
    QCoreApplication::processEvents();
    saveShots(w, name);
  }
  QTest::mouseClick(integrationRows(w).at(0), Qt::LeftButton);
  QVERIFY(w.IntegrationSubView()->isVisible());
  saveShots(w, QStringLiteral("integration"));
  QTest::mouseClick(sidebarItem(w, QStringLiteral("AddIntegrationBtn")), Qt::LeftButton);
  saveShots(w, QStringLiteral("add-integration"));
}

// Return (or Enter) typed where the user is works as in a dialog: Save, the
// default button, saves from any field of the page; on a focused Cancel it
// cancels.
void PreferencesWindowTest::returnActsAsTheDefaultButton_data() {
  QTest::addColumn<QString>("focus");  // the widget Return is typed in
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("saves");
  QTest::newRow("Return in the server field") << "ServerIPAddressBox" << int(Qt::Key_Return) << true;
  QTest::newRow("Return in the extension field") << "ExtensionNumberBox" << int(Qt::Key_Return) << true;
  QTest::newRow("Enter in the extension field") << "ExtensionNumberBox" << int(Qt::Key_Enter) << true;
  QTest::newRow("Return on the TLS check box") << "TLSEncryptionCheck" << int(Qt::Key_Return) << true;
  QTest::newRow("Return on Cancel") << "CancelBtn" << int(Qt::Key_Return) << false;
}

void PreferencesWindowTest::returnActsAsTheDefaultButton() {
  QFETCH(QString, focus);
  QFETCH(int, key);
  QFETCH(bool, saves);
  PreferencesWindow w;
  w.showWindow();
  // Keyboard focus exists only in an active window. Without this wait the focus check below could
  // fail for reasons outside the window's code.
  QVERIFY(QTest::qWaitForWindowActive(&w));
  QWidget *page = w.SubView();
  page->findChild<QRadioButton *>(QStringLiteral("LoginRow0"))->click();
  // Typed as the user types: into the field clicked.
  auto *server = page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"));
  QTest::mouseClick(server, Qt::LeftButton);
  QTest::keyClicks(server, QStringLiteral("pbx.example:21040"));
  auto *extension = page->findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"));
  QTest::mouseClick(extension, Qt::LeftButton);
  QTest::keyClicks(extension, QStringLiteral("201"));
  QWidget *target = w.findChild<QWidget *>(focus);
  QVERIFY2(target, qPrintable(focus));
  // Focus is moved as if by the Tab key, without a click, because a click on the check box or on
  // Cancel would already trigger it.
  target->setFocus(Qt::TabFocusReason);
  QTRY_COMPARE(QApplication::focusWidget(), target);
  QSignalSpy saved(&w, &PreferencesWindow::saved);
  // Qt reports the Enter key of the number pad with the keypad modifier and the main Return key
  // without it, so the key press is built to match.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
  f->settle();
  QCOMPARE(saved.count(), saves ? 1 : 0);
  // The window closes after Save and after Cancel alike. What tells them apart is the signal, the
  // stored server and extension, and the connect check, which Cancel must not cause.
  QVERIFY(!w.isVisible());
  QCOMPARE(f->defaults.stringForKey(SettingsKey::MainServer), saves ? QStringLiteral("pbx.example:21040") : QString());
  QCOMPARE(f->defaults.stringForKey(SettingsKey::MainExtension), saves ? QStringLiteral("201") : QString());
  QCOMPARE(f->connectChecks, saves ? 1 : 0);
}

// Creates the QApplication that widgets need and runs the private slots as tests.
QTEST_MAIN(PreferencesWindowTest)
#include "tst_preferences_window.moc"
