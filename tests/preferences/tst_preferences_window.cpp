// The preferences window driven as a user does: sidebar, page switches, the
// save sequence, and the integrations list with test integrations.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "PrefsFixture.h"
#include "preferences/AddIntegrationView.h"
#include "preferences/PrefButton.h"
#include "preferences/PreferencesEvents.h"
#include "preferences/PreferencesLanguage.h"
#include "preferences/PreferencesLog.h"
#include "preferences/PreferencesTelephony.h"
#include "preferences/PreferencesWindow.h"

using namespace PrefsFixture;

namespace {
const QString kA = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kB = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");
const QString kC = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");

// Counts the language changes that reach it.
struct CountingPage : SettingsView {
  static inline int updates = 0;
  void LanguageUpdate() override { ++updates; }
};

struct IntegrationsCounter : IntegrationsDelegate {
  int changes = 0;
  void IntegrationsChanged() override { ++changes; }
};

QList<PrefButton *> integrationRows(PreferencesWindow &w) {
  QList<PrefButton *> rows;
  for (auto *b : w.GeneralView()->findChildren<PrefButton *>())
    if (!b->ButtonID.isEmpty() && b->isVisible()) rows << b;
  std::sort(rows.begin(), rows.end(), [](auto *a, auto *b) { return a->y() < b->y(); });
  return rows;
}

QWidget *sidebarItem(PreferencesWindow &w, const QString &name) {
  for (auto *b : w.GeneralView()->findChildren<QPushButton *>(name))
    if (b->isVisible()) return b;
  return nullptr;
}

PrefTitle *sidebarTitle(PreferencesWindow &w, const QString &text) {
  for (auto *t : w.GeneralView()->findChildren<PrefTitle *>())
    if (t->isVisible() && t->text() == text) return t;
  return nullptr;
}

void saveShots(PreferencesWindow &w, const QString &name) {
  const QByteArray dir = qgetenv("ORVALLE_PREFS_SHOTS");
  if (!dir.isEmpty()) w.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}
}  // namespace

class PreferencesWindowTest : public QObject {
  Q_OBJECT
private slots:
  void init() { f = std::make_unique<Fixture>(); }
  void cleanup() { f.reset(); }

  void damagedSettingsFileIsSaidSo();
  void sidebarPlacesRowsAndSections_data();
  void sidebarPlacesRowsAndSections();
  void unloadedInstancesAreHiddenAndKept();
  void saveSequence_data();
  void saveSequence();
  void refusedIntegrationSaveKeepsWindowAndStoresNothing();
  void addViewListsTypesAndSingleInstanceIsRefusedTwice();
  void deleteRemovesEntryAndDictionaryAtOnce();
  void helpTopicFollowsThePageAcrossReopen();
  void replacedPagesHearNoLanguageChange();
  void pagesShown();

private:
  std::unique_ptr<Fixture> f;
};

// A settings file that could not be read (UTF-16 here) was moved aside:
// the preferences open with a line saying where it went; a sound store
// shows no line.
void PreferencesWindowTest::damagedSettingsFileIsSaidSo() {
  {
    PreferencesWindow w;
    w.showWindow();
    QVERIFY(!w.SettingsNotice()->isVisible());
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Orvalle.ini"));
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString text = QStringLiteral("[General]\nQVMainServer=pbx.example\n");
    file.write(QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
  }
  SettingsUserDefaults store(path);
  QVAppServices::setStandardUserDefaults(&store);
  auto restore = qScopeGuard([this] { QVAppServices::setStandardUserDefaults(&f->defaults); });
  PreferencesWindow w;
  w.showWindow();
  QVERIFY(w.SettingsNotice()->isVisible());
  QVERIFY2(w.SettingsNotice()->text().contains(QStringLiteral("Orvalle.ini.damaged-")), qPrintable(w.SettingsNotice()->text()));
  QVERIFY(QFileInfo::exists(store.damagedCopyPath()));
}

void PreferencesWindowTest::sidebarPlacesRowsAndSections_data() {
  QTest::addColumn<int>("instances");
  QTest::newRow("no integrations") << 0;
  QTest::newRow("two integrations") << 2;
}

void PreferencesWindowTest::sidebarPlacesRowsAndSections() {
  QFETCH(int, instances);
  QVariantList list;
  for (int i = 0; i < instances; ++i) list << entry(kHidden, QStringLiteral("ID-%1").arg(i));
  f->defaults.setObject(QStringLiteral("QVIntegrations"), list);
  PreferencesWindow w;
  w.showWindow();
  const QList<PrefButton *> rows = integrationRows(w);
  QCOMPARE(rows.size(), instances);
  for (int k = 0; k < instances; ++k) {
    QCOMPARE(rows.at(k)->geometry(), QRect(0, 219 + 27 * k, 200, 26));
    QCOMPARE(rows.at(k)->text(), kHidden);  // no display name yet
  }
  const int shift = 27 * instances;
  QCOMPARE(sidebarItem(w, QStringLiteral("AddIntegrationBtn"))->y(), 219 + shift);
  QCOMPARE(sidebarTitle(w, QStringLiteral("About"))->geometry(), QRect(0, 256 + shift, 200, 32));
  QCOMPARE(sidebarItem(w, QStringLiteral("VersionsBtn"))->y(), 283 + shift);
  QCOMPARE(sidebarItem(w, QStringLiteral("LogBtn"))->y(), 310 + shift);
  QCOMPARE(sidebarItem(w, QStringLiteral("TelephonyBtn"))->geometry(), QRect(0, 60, 200, 26));
  QCOMPARE(sidebarTitle(w, QStringLiteral("Integration"))->y(), 188);
}

void PreferencesWindowTest::unloadedInstancesAreHiddenAndKept() {
  const QVariantList stored{entry(kDesk, kA), entry(QStringLiteral("NoSuchPlugin"), kB), entry(kHidden, kC),
                            QVariantMap{{"QVIntegrationName", kHidden}}};
  f->defaults.setObject(QStringLiteral("QVIntegrations"), stored);
  f->defaults.setObject(kA, QVariantMap{{"QVIntegrationName", QStringLiteral("Help desk")}});
  PreferencesWindow w;
  w.showWindow();
  const QList<PrefButton *> rows = integrationRows(w);
  QCOMPARE(rows.size(), 2);
  QCOMPARE(rows.at(0)->text(), QStringLiteral("Help desk"));
  QCOMPARE(rows.at(1)->text(), kHidden);
  QCOMPARE(f->defaults.arrayForKey(QStringLiteral("QVIntegrations")), stored);  // opening changed nothing

  // Saving an instance writes the list back with the unusable entries where they were.
  QTest::mouseClick(rows.at(0), Qt::LeftButton);
  QVERIFY(w.IntegrationShowing());
  QCOMPARE(w.CurrentlyShowingIntegration(), kA);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QCOMPARE(f->defaults.arrayForKey(QStringLiteral("QVIntegrations")), stored);
}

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

void PreferencesWindowTest::saveSequence() {
  QFETCH(int, page);
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(bool, closes);
  IntegrationsCounter integrations;
  BackgroundHandler::SharedHandler()->AddIntegrationsDelegate(&integrations);
  PreferencesWindow w;
  w.showWindow();
  if (page != int(PreferencesWindow::Page::Telephony)) w.GeneralSettingsBtnPress(PreferencesWindow::Page(page));
  QWidget *shown = w.SubView();
  QVERIFY(shown && shown->isVisible());
  if (auto *radio = shown->findChild<QRadioButton *>(QStringLiteral("LoginRow1"))) {
    radio->click();
    shown->findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(user);
    shown->findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(password);
    shown->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("pbx:21040"));
  }
  QSignalSpy saved(&w, &PreferencesWindow::saved);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QCOMPARE(saved.count(), 1);
  QCOMPARE(w.isVisible(), !closes);
  // The page's own connect check and the window's run as one.
  QTRY_COMPARE(f->connectChecks, 1);
  QTRY_COMPARE(integrations.changes, 1);
  f->settle();
  QCOMPARE(f->connectChecks, 1);
  BackgroundHandler::SharedHandler()->RemoveIntegrationsDelegate(&integrations);
  if (page == int(PreferencesWindow::Page::Telephony)) {
    QCOMPARE(f->defaults.hasKey(QStringLiteral("QVMainServer")), closes);
    QTRY_COMPARE(f->alerts.alerts().size(), closes ? 0 : 1);
  }
}

void PreferencesWindowTest::refusedIntegrationSaveKeepsWindowAndStoresNothing() {
  PreferencesWindow w;
  w.showWindow();
  w.CreateNewIntegration(kDesk);
  QVERIFY(w.IntegrationShowing());
  QVERIFY(w.DeleteBtn()->isVisible());
  TestView::refuseSave = true;
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QCOMPARE(TestView::saves, 1);
  QVERIFY(w.isVisible());
  QVERIFY(!f->defaults.hasKey(QStringLiteral("QVIntegrations")));
  QVERIFY(!f->defaults.hasKey(w.CurrentlyShowingIntegration()));

  TestView::refuseSave = false;
  w.IntegrationSubView()->IntegrationNameBox->setText(QStringLiteral("Desk one"));
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
  QVERIFY(!w.isVisible());
  const QVariantList stored = f->defaults.arrayForKey(QStringLiteral("QVIntegrations"));
  QCOMPARE(stored.size(), 1);
  const QString id = stored.first().toMap().value(QStringLiteral("QVIntegrationID")).toString();
  QCOMPARE(id.size(), 36);
  QCOMPARE(f->defaults.dictionaryForKey(id).value(QStringLiteral("QVIntegrationName")).toString(), QStringLiteral("Desk one"));
}

void PreferencesWindowTest::addViewListsTypesAndSingleInstanceIsRefusedTwice() {
  PreferencesWindow w;
  w.showWindow();
  QTest::mouseClick(sidebarItem(w, QStringLiteral("AddIntegrationBtn")), Qt::LeftButton);
  auto *view = qobject_cast<AddIntegrationView *>(w.SubView());
  QVERIFY(view);
  QVERIFY(view->Integrations().contains(kDesk));
  QVERIFY(!view->Integrations().contains(kHidden));
  w.setCtrlDown(true);
  QTest::mouseClick(sidebarItem(w, QStringLiteral("AddIntegrationBtn")), Qt::LeftButton);
  view = qobject_cast<AddIntegrationView *>(w.SubView());
  QVERIFY(view->Integrations().contains(kHidden));

  // Choosing a type creates the instance and shows its new settings view.
  auto *combo = view->findChild<QComboBox *>(QStringLiteral("ComboBox"));
  combo->setCurrentIndex(combo->findText(kDesk));
  emit combo->activated(combo->currentIndex());
  QVERIFY(w.IntegrationShowing());
  QVERIFY(w.IntegrationSubView()->InitialLoad);
  w.CreateNewIntegration(kDesk);  // single instance: refused
  w.CreateNewIntegration(kHidden);
  w.CreateNewIntegration(kHidden);  // several allowed
  QStringList types;
  for (const QVariant &v : w.GetActiveIntegrations()) types << v.toMap().value(QStringLiteral("QVIntegrationName")).toString();
  QCOMPARE(types, (QStringList{kDesk, kHidden, kHidden}));
  QCOMPARE(integrationRows(w).size(), 3);

  // Cancel drops what was never saved.
  QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("CancelBtn")), Qt::LeftButton);
  w.showWindow();
  QVERIFY(w.GetActiveIntegrations().isEmpty());
}

void PreferencesWindowTest::deleteRemovesEntryAndDictionaryAtOnce() {
  f->defaults.setObject(QStringLiteral("QVIntegrations"), QVariantList{entry(kHidden, kA), entry(kHidden, kB)});
  f->defaults.setObject(kA, QVariantMap{{"QVIntegrationName", QStringLiteral("First")}});
  PreferencesWindow w;
  w.showWindow();
  QTest::mouseClick(integrationRows(w).at(0), Qt::LeftButton);
  QVERIFY(w.DeleteBtn()->isVisible());
  QTest::mouseClick(w.DeleteBtn(), Qt::LeftButton);
  QCOMPARE(TestView::deletes, 1);
  QCOMPARE(f->defaults.arrayForKey(QStringLiteral("QVIntegrations")), (QVariantList{entry(kHidden, kB)}));
  QVERIFY(!f->defaults.hasKey(kA));
  QVERIFY(w.isVisible());
  QVERIFY(!w.DeleteBtn()->isVisible());
  QCOMPARE(w.SubView(), static_cast<QWidget *>(w.TelephonyPage()));
  QCOMPARE(w.CurrentlyShowingIntegration(), QString());
  QCOMPARE(integrationRows(w).size(), 1);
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
  QCOMPARE(w.helpTopic(), QStringLiteral("1094"));
  QTest::mouseClick(sidebarItem(w, QStringLiteral("EventsBtn")), Qt::LeftButton);
  QCOMPARE(w.helpTopic(), QStringLiteral("1092"));
}

void PreferencesWindowTest::replacedPagesHearNoLanguageChange() {
  CountingPage::updates = 0;
  {
    CountingPage page;
    BackgroundHandler::SharedHandler()->LanguageUpdate();
    QTRY_COMPARE(CountingPage::updates, 1);
  }
  BackgroundHandler::SharedHandler()->LanguageUpdate();
  f->settle();
  QCOMPARE(CountingPage::updates, 1);

  // The window's pages go the same way when replaced.
  PreferencesWindow w;
  w.showWindow();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Language);
  QPointer<QWidget> language = w.SubView();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Events);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!language);
  BackgroundHandler::SharedHandler()->LanguageUpdate();
  f->settle();
}

void PreferencesWindowTest::pagesShown() {
  // Each page comes up filled in the window (and, with ORVALLE_PREFS_SHOTS
  // set, is saved as a picture).
  f->defaults.setObject(QStringLiteral("QVIntegrations"), QVariantList{entry(kDesk, kA)});
  f->defaults.setObject(QStringLiteral("QVCustomEvents"),
                        QVariantList{QVariantMap{{"Event", "Ringing"}, {"Direction", "I"}, {"Calls", "External"},
                                                 {"ProgramToRun", "notification"}, {"Parameters", "Call from %Call\\CallerContact\\Tel%"},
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
    QCoreApplication::processEvents();
    saveShots(w, name);
  }
  QTest::mouseClick(integrationRows(w).at(0), Qt::LeftButton);
  QVERIFY(w.IntegrationSubView()->isVisible());
  saveShots(w, QStringLiteral("integration"));
  QTest::mouseClick(sidebarItem(w, QStringLiteral("AddIntegrationBtn")), Qt::LeftButton);
  saveShots(w, QStringLiteral("add-integration"));
}

QTEST_MAIN(PreferencesWindowTest)
#include "tst_preferences_window.moc"
