/*
 * Drives the SysAid settings form through its boxes and buttons and checks what that leaves in the
 * settings, in the credential store and in the count of change notices. Memory stores stand in for
 * the shared ones during the run and are emptied before each test or data row, so a test first
 * stores whatever it wants the form to find. It then builds the view as new or stored, brings it
 * up with view() or show(), edits, saves or deletes, and reads the stores back. Notices can arrive
 * after the save has returned, so events must run before they are counted.
 */
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "SysAidView.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

using namespace Helvane;

namespace {
// The settings map lies under this id itself, the password under the name CredentialNames::sysaid
// makes from it.
const QString kId = QStringLiteral("AAAAAAAA-1111-2222-3333-444444444444");

class ChangeCounter : public IntegrationsDelegate {
public:
  void IntegrationsChanged() override { ++calls; }
  int calls = 0;
};

// The five inputs that the enable button switches together. They are read from the view, so it has
// to be brought up first.
QList<QLineEdit *> boxes(const SysAidView &v) {
  return {v.IntegrationNameBox, v.UsernameBox, v.PasswordBox, v.AccountIdBox, v.AccountURLBox};
}
}  // namespace

class TestHelvaneView : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();
  void newInstance();
  void storedInstance_data();
  void storedInstance();
  void enableButtonTwiceRestores();
  void olderPasswordMovesToTheStore();
  void accountAddress_data();
  void accountAddress();
  void plainHttpIsRefused();
  void deleteRemovesBoth();
  void passwordNeverInTheSettingsFile();

private:
  MemoryUserDefaults defaults_;
  MemoryCredentialStore credentials_;
  ChangeCounter changes_;
};

void TestHelvaneView::initTestCase() {
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
  BackgroundHandler::SharedHandler()->AddIntegrationsDelegate(&changes_);
  CredentialStore::setShared(&credentials_);
}

// The handler and the store hold plain pointers to members of this object, so they are taken out
// before it goes away.
void TestHelvaneView::cleanupTestCase() {
  BackgroundHandler::SharedHandler()->RemoveIntegrationsDelegate(&changes_);
  BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  CredentialStore::setShared(nullptr);
}

void TestHelvaneView::init() {
  defaults_.removePersistentDomain();
  credentials_.remove(CredentialNames::sysaid(kId));
  // Delivers notices still queued from the test before. Zeroing the counter first would let them
  // count for the next test.
  QCoreApplication::processEvents();
  changes_.calls = 0;
}

void TestHelvaneView::newInstance() {
  SysAidView view(kId, true);
  view.view();
  QCOMPARE(view.FormTitle->text(), QStringLiteral("SysAid"));
  QCOMPARE(view.IntegrationNameBox->text(), QStringLiteral("SysAid Integration"));
  QCOMPARE(view.NameLbl->text(), QStringLiteral("Name"));
  QCOMPARE(view.AccountURLLbl->text(), QStringLiteral("Account Url"));
  for (QLineEdit *b : {view.UsernameBox, view.PasswordBox, view.AccountIdBox, view.AccountURLBox})
    QVERIFY(b->text().isEmpty());
  QCOMPARE(view.PasswordBox->echoMode(), QLineEdit::Password);
  // The caption tells the state the instance will be saved with.
  QVERIFY(view.Enabled);
  QCOMPARE(view.EnableButton->text(), QStringLiteral("Disable"));
  for (QLineEdit *b : boxes(view)) QVERIFY(b->isEnabled());

  // A new form can be saved with nothing filled in; an empty address is not an error.
  QVERIFY(view.SaveButtonClick());
  const QVariantMap stored = defaults_.dictionaryForKey(kId);
  // The whole map is compared, so a password key among the settings would fail here.
  QCOMPARE(stored, (QVariantMap{{SettingsKey::IntegrationName, "SysAid Integration"},
                                {SettingsKey::IntegrationUsername, ""},
                                {SettingsKey::IntegrationAccountId, ""},
                                {SettingsKey::IntegrationAccountURL, ""},
                                {SettingsKey::IntegrationEnabled, true}}));
  // An empty password is still written: the store returns an empty text, not the nullopt of a
  // missing entry.
  QCOMPARE(credentials_.read(CredentialNames::sysaid(kId)), std::optional<QString>(""));
  // The notice need not have come when the save returns, so this runs the event loop until it
  // does, for 10 seconds at most.
  QTRY_COMPARE_WITH_TIMEOUT(changes_.calls, 1, 10000);
}

void TestHelvaneView::storedInstance_data() {
  QTest::addColumn<QVariantMap>("stored");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<QString>("accountId");
  // Has no enabled flag on purpose: the first row shows that a missing flag counts as enabled.
  const QVariantMap base{{SettingsKey::IntegrationName, "Desk"},
                         {SettingsKey::IntegrationUsername, "agent"},
                         {SettingsKey::IntegrationAccountId, "ALDERBY"},
                         {SettingsKey::IntegrationAccountURL, "https://alderby.example"}};
  QVariantMap off = base;
  off.insert(SettingsKey::IntegrationEnabled, false);
  QVariantMap noAccount = base;
  noAccount.remove(SettingsKey::IntegrationAccountId);
  QTest::newRow("flag absent: enabled") << base << true << "ALDERBY";
  QTest::newRow("disabled") << off << false << "ALDERBY";
  QTest::newRow("no account id") << noAccount << true << "";
}

void TestHelvaneView::storedInstance() {
  QFETCH(QVariantMap, stored);
  QFETCH(bool, enabled);
  QFETCH(QString, accountId);
  // Both stores are filled before the view is built, so that it finds the values when it loads.
  defaults_.setObject(kId, stored);
  credentials_.store(CredentialNames::sysaid(kId), "pw");
  SysAidView view(kId, false);
  view.view();
  QCOMPARE(view.IntegrationNameBox->text(), QStringLiteral("Desk"));
  QCOMPARE(view.UsernameBox->text(), QStringLiteral("agent"));
  QCOMPARE(view.PasswordBox->text(), QStringLiteral("pw"));
  QCOMPARE(view.AccountIdBox->text(), accountId);
  QCOMPARE(view.Enabled, enabled);
  QCOMPARE(view.EnableButton->text(), enabled ? QStringLiteral("Disable") : QStringLiteral("Enable"));
  for (QLineEdit *b : boxes(view)) QCOMPARE(b->isEnabled(), enabled);

  // Saving also works while the form is disabled, and the greyed boxes keep their values in the
  // settings.
  QVERIFY(view.SaveButtonClick());
  const QVariantMap saved = defaults_.dictionaryForKey(kId);
  QCOMPARE(saved.value(SettingsKey::IntegrationEnabled), QVariant(enabled));
  // For the row without an account id the save writes the key with an empty text; a key left out
  // would give an invalid QVariant, which is not equal to it.
  QCOMPARE(saved.value(SettingsKey::IntegrationAccountId), QVariant(accountId));
  QCOMPARE(saved.value(SettingsKey::IntegrationAccountURL), QVariant("https://alderby.example"));
}

void TestHelvaneView::enableButtonTwiceRestores() {
  SysAidView view(kId, true);
  view.view();
  view.EnableButton->click();
  QVERIFY(!view.Enabled);
  QCOMPARE(view.EnableButton->text(), QStringLiteral("Enable"));
  for (QLineEdit *b : boxes(view)) QVERIFY(!b->isEnabled());
  view.EnableButton->click();
  QVERIFY(view.Enabled);
  QCOMPARE(view.EnableButton->text(), QStringLiteral("Disable"));
  for (QLineEdit *b : boxes(view)) QVERIFY(b->isEnabled());
  // The button changes only the form. Nothing is stored until Save.
  QVERIFY(!defaults_.hasKey(kId));
}

void TestHelvaneView::olderPasswordMovesToTheStore() {
  // The password key spelled as an older version stored it.
  defaults_.setObject(kId, QVariantMap{{SettingsKey::IntegrationName, "Desk"}, {"QVIntegrationPassword", "old-pw"}});
  // init has emptied the credential store, so the password shown can only come from the settings
  // map.
  SysAidView view(kId, false);
  view.view();
  QCOMPARE(view.PasswordBox->text(), QStringLiteral("old-pw"));
  QVERIFY(view.SaveButtonClick());
  QCOMPARE(credentials_.read(CredentialNames::sysaid(kId)), std::optional<QString>("old-pw"));
  QVERIFY(!defaults_.dictionaryForKey(kId).contains(SettingsKey::IntegrationPassword));
}

void TestHelvaneView::accountAddress_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<bool>("usable");
  // Empty counts as usable, since an instance may be saved before its address is known.
  QTest::newRow("empty") << "" << true;
  QTest::newRow("https") << "https://alderby.sysaidit.com" << true;
  QTest::newRow("https with path and slash") << "https://help.alderby.example/sysaid/" << true;
  QTest::newRow("https with port") << "https://127.0.0.1:8443/sysaid" << true;
  QTest::newRow("scheme in capitals") << "HTTPS://alderby.example" << true;
  // Blanks at the ends are cut off before the check and the save, but a blank inside, as in the
  // last row, is refused.
  QTest::newRow("blanks around") << "  https://alderby.example  " << true;
  QTest::newRow("plain http") << "http://alderby.sysaidit.com" << false;
  QTest::newRow("plain http in capitals") << "HTTP://alderby.example" << false;
  QTest::newRow("no scheme") << "alderby.sysaidit.com" << false;
  QTest::newRow("other scheme") << "ftp://alderby.example" << false;
  QTest::newRow("no host") << "https://" << false;
  QTest::newRow("query") << "https://alderby.example/?a=b" << false;
  QTest::newRow("blank inside") << "https://alderby example" << false;
}

// One flag decides every expectation: no problem text, Save enabled, status line hidden, save
// accepted and settings written, or the reverse of all five.
void TestHelvaneView::accountAddress() {
  QFETCH(QString, address);
  QFETCH(bool, usable);
  QCOMPARE(SysAidView::AccountURLProblem(address).isEmpty(), usable);

  // Stands for the window's Save button. Declared before the view, it is destroyed after it, so
  // the view's pointer to it stays valid.
  QPushButton save;
  SysAidView view(kId, true);
  view.setSaveBtn(&save);
  view.show();
  view.AccountURLBox->setText(address);
  QCOMPARE(save.isEnabled(), usable);
  // isVisibleTo asks whether the label would show if the view did, so the result does not depend
  // on the window being on the screen.
  QCOMPARE(view.StatusLbl->isVisibleTo(&view), !usable);
  // Calls the save directly, so a bad address is refused by the save itself and not only by the
  // greyed button.
  QCOMPARE(view.SaveButtonClick(), usable);
  QCOMPARE(defaults_.hasKey(kId), usable);
  if (usable)
    QCOMPARE(defaults_.dictionaryForKey(kId).value(SettingsKey::IntegrationAccountURL), QVariant(address.trimmed()));
  // Other pages get the window's Save button back; showing the form again
  // holds it back again.
  view.hide();
  QVERIFY(save.isEnabled());
  view.show();
  QCOMPARE(save.isEnabled(), usable);
}

void TestHelvaneView::plainHttpIsRefused() {
  QPushButton save;
  SysAidView view(kId, true);
  view.setSaveBtn(&save);
  view.show();
  view.AccountURLBox->setText("http://alderby.sysaidit.com");
  QVERIFY(view.StatusLbl->text().contains("https://"));
  QVERIFY(view.StatusLbl->text().contains("unencrypted"));
  view.PasswordBox->setText("pw");
  QVERIFY(!view.SaveButtonClick());
  // A refused save leaves nothing half done: the password is not stored although only the address
  // was wrong.
  QVERIFY(!credentials_.read(CredentialNames::sysaid(kId)));
  // Lets a queued notice arrive, so that the zero below means none was sent.
  QCoreApplication::processEvents();
  QCOMPARE(changes_.calls, 0);
}

void TestHelvaneView::deleteRemovesBoth() {
  defaults_.setObject(kId, QVariantMap{{SettingsKey::IntegrationName, "Desk"}});
  // A second key shows that the delete takes out this instance only, not the whole settings
  // domain.
  defaults_.setObject("other", "kept");
  credentials_.store(CredentialNames::sysaid(kId), "pw");
  SysAidView view(kId, false);
  QVERIFY(view.DeleteButtonClick());
  QVERIFY(!defaults_.hasKey(kId));
  QVERIFY(defaults_.hasKey("other"));
  QVERIFY(!credentials_.read(CredentialNames::sysaid(kId)));
  QCoreApplication::processEvents();
  // The delete itself sends no notice to the delegates, unlike a successful save.
  QCOMPARE(changes_.calls, 0);
}

void TestHelvaneView::passwordNeverInTheSettingsFile() {
  QTemporaryDir dir;
  SettingsUserDefaults file(dir.filePath("Orvalle.ini"));
  // A real file takes the place of the memory settings, because what counts here is the bytes that
  // reach the disk.
  BackgroundHandler::SharedHandler()->SetUserDefaults(&file);
  {
    SysAidView view(kId, true);
    view.view();
    view.PasswordBox->setText("pw-4-will-stop");
    view.UsernameBox->setText("joon-ursprung");
    view.AccountURLBox->setText("https://alderby.example");
    QVERIFY(view.SaveButtonClick());
  }
  // Writes pending changes out, otherwise the file read below might not hold the save yet.
  file.synchronize();
  // The file settings are local to this test, so the handler must be given the members' store back
  // before they go.
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
  QFile ini(file.filePath());
  QVERIFY(ini.open(QIODevice::ReadOnly));
  const QByteArray text = ini.readAll();
  // Maps are kept as serialised variants: texts appear as UTF-16 in escapes
  // (and a to f as hex escapes, which these texts avoid).
  auto holds = [&text](const QByteArray &ascii) {
    QByteArray wide;
    for (char c : ascii) wide += QByteArray("\\0") + c;
    return text.contains(ascii) || text.contains(wide);
  };
  // Finding the user name proves that the search recognises saved texts. Without that, not finding
  // the password would mean nothing.
  QVERIFY2(holds("joon-ursprung"), text.constData());
  QVERIFY(!holds("pw-4-will-stop"));
  QCOMPARE(credentials_.read(CredentialNames::sysaid(kId)), std::optional<QString>("pw-4-will-stop"));
}

QTEST_MAIN(TestHelvaneView)
#include "tst_helvane_view.moc"
