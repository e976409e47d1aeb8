/*
 * Drives the integration settings form against an in-memory settings store and checks what the
 * form shows, what its buttons change and what reaches the store. A test builds a view for an
 * instance id, usually loads it through view() or show(), then clicks its buttons or calls the
 * click handlers directly and reads the store back. The store is shared: BackgroundHandler's
 * singleton receives it before the first test, it is emptied before each one, and it is detached
 * after the last. The views are never passed the store, so they must be created while it is
 * attached.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "QVIntegration/QVIntegrationViewController.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

namespace {

class IntegrationsRecorder : public IntegrationsDelegate {
public:
  // Counts the announcements and notes whether the latest one ran on the thread that owns the
  // application object. The flag says nothing until calls is above zero.
  void IntegrationsChanged() override {
    ++calls;
    onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  }
  int calls = 0;
  bool onGuiThread = false;
};

// A plug-in's view with a form of its own that lacks the authorisation
// outlets.
class OwnFormView : public QVIntegrationViewController {
public:
  // The object names tie these widgets to the outlets of the base class, as nothing here assigns
  // FormTitle, IntegrationNameBox or EnableButton. Renaming one would leave its outlet unbound.
  // The form is complete before loadView runs, since the constructor builds it.
  OwnFormView(const QString &uuid, bool initial) : QVIntegrationViewController(uuid, initial) {
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(this);
    title->setObjectName("FormTitle");
    auto *name = new QLineEdit(this);
    name->setObjectName("IntegrationNameBox");
    auto *enable = new QPushButton(this);
    enable->setObjectName("EnableButton");
    layout->addWidget(title);
    layout->addWidget(name);
    layout->addWidget(enable);
  }
  // Records the click and then passes it on, because the base class still has to do the toggling.
  bool EnableButtonClick(QObject *sender) override {
    ++enableClicks;
    lastSender = sender;
    return QVIntegrationViewController::EnableButtonClick(sender);
  }
  int loads = 0;
  int enableClicks = 0;
  QObject *lastSender = nullptr;

protected:
  // Counts the loads only; the base class does the binding.
  void loadView() override {
    ++loads;
    QVIntegrationViewController::loadView();
  }
};

// Serves both as the id given to the views and as the key of the instance's dictionary in the
// store.
const QString kId = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");

}  // namespace

class TestIntegrationView : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_); }
  // Qt Test calls this before every test function and every data row, so a dictionary stored by
  // one row cannot reach the next.
  void init() { defaults_.removePersistentDomain(); }
  // The singleton must let go of the store before this object, and defaults_ with it, is
  // destroyed.
  void cleanupTestCase() { BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr); }

  void standardFormShowsTheStoredInstance_data();
  void standardFormShowsTheStoredInstance();
  void enableButtonTogglesAndStoresNothing();
  void saveStoresTheFormAndAnnouncesIt();
  void deleteRemovesTheDictionary();
  void noInstanceIdStoresNothing();
  void ownFormIsBoundNotReplaced();

private:
  MemoryUserDefaults defaults_;
};

void TestIntegrationView::standardFormShowsTheStoredInstance_data() {
  QTest::addColumn<QVariant>("stored");  // invalid: no dictionary
  QTest::addColumn<bool>("initial");
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<QString>("name");
  QTest::newRow("new instance") << QVariant() << true << true << "";
  // A dictionary without the enabled flag counts as enabled; only a stored negative value turns
  // the instance off.
  QTest::newRow("stored, flag absent")
      << QVariant(QVariantMap{{SettingsKey::IntegrationName, "Desk"}}) << false << true << "Desk";
  QTest::newRow("stored disabled")
      << QVariant(QVariantMap{{SettingsKey::IntegrationName, "Desk"}, {SettingsKey::IntegrationEnabled, false}})
      << false << false << "Desk";
  // QVariant's own conversion takes the text "NO" as true, since it treats only empty text, "0"
  // and "false" as false. This row therefore fails if the flag is read with a plain toBool().
  QTest::newRow("stored disabled as text")
      << QVariant(QVariantMap{{SettingsKey::IntegrationEnabled, "NO"}}) << false << false << "";
}

void TestIntegrationView::standardFormShowsTheStoredInstance() {
  QFETCH(QVariant, stored);
  QFETCH(bool, initial);
  QFETCH(bool, enabled);
  QFETCH(QString, name);
  if (stored.isValid()) defaults_.setObject(kId, stored);
  QVIntegrationViewController view(kId, initial);
  // Constructing the view loads nothing. The first view() call does, and it returns the controller
  // itself, which is a widget.
  QVERIFY(!view.isViewLoaded());
  QCOMPARE(view.view(), &view);
  QCOMPARE(view.GUID, kId);
  QCOMPARE(view.Defaults, static_cast<UserDefaults *>(&defaults_));
  QCOMPARE(view.InitialLoad, initial);
  for (QWidget *w : std::initializer_list<QWidget *>{view.FormTitle, view.NameLbl, view.IntegrationNameBox,
                                                     view.EnableButton, view.AuthStatusLbl, view.RequestAuthButton})
    QVERIFY(w);
  QCOMPARE(view.findChild<QLineEdit *>("IntegrationNameBox"), view.IntegrationNameBox);
  QCOMPARE(view.Enabled, enabled);
  // The button names the action a click would take, not the present state, so an enabled instance
  // shows "Disable".
  QCOMPARE(view.EnableButton->text(), enabled ? QStringLiteral("Disable") : QStringLiteral("Enable"));
  QCOMPARE(view.IntegrationNameBox->isEnabled(), enabled);
  QCOMPARE(view.IntegrationNameBox->text(), name);
}

void TestIntegrationView::enableButtonTogglesAndStoresNothing() {
  QVIntegrationViewController view(kId, true);
  view.view();
  QVERIFY(view.Enabled);
  // With nothing stored the view starts enabled, so the first click disables it and the second
  // restores it. The missing key at the end shows that a toggle stays in the form until it is
  // saved.
  view.EnableButton->click();
  QVERIFY(!view.Enabled);
  QCOMPARE(view.EnableButton->text(), QStringLiteral("Enable"));
  QVERIFY(!view.IntegrationNameBox->isEnabled());
  view.EnableButton->click();
  QVERIFY(view.Enabled);
  QCOMPARE(view.EnableButton->text(), QStringLiteral("Disable"));
  QVERIFY(view.IntegrationNameBox->isEnabled());
  QVERIFY(!defaults_.hasKey(kId));
}

void TestIntegrationView::saveStoresTheFormAndAnnouncesIt() {
  // PluginKey stands for a setting the form does not know. Saving has to merge into the stored
  // dictionary, as replacing it would lose this entry.
  defaults_.setObject(kId, QVariantMap{{SettingsKey::IntegrationName, "Old"}, {"PluginKey", "kept"}});
  IntegrationsRecorder recorder;
  BackgroundHandler::SharedHandler()->AddIntegrationsDelegate(&recorder);
  QVIntegrationViewController view(kId, false);
  view.view();
  QPushButton hostSave("Save");
  view.setSaveBtn(&hostSave);
  QCOMPARE(view.SaveBtn(), &hostSave);
  view.IntegrationNameBox->setText("New name");
  // The stored dictionary has no flag, so the form starts enabled and this one click makes the
  // value to be saved false.
  view.EnableButton->click();
  QVERIFY(view.SaveButtonClick(nullptr));
  const QVariantMap stored = defaults_.dictionaryForKey(kId);
  QCOMPARE(stored.value(SettingsKey::IntegrationName).toString(), QStringLiteral("New name"));
  QCOMPARE(stored.value(SettingsKey::IntegrationEnabled), QVariant(false));
  QCOMPARE(stored.value("PluginKey").toString(), QStringLiteral("kept"));
  // The wait runs the event loop, so the announcement may arrive after SaveButtonClick has
  // returned.
  QTRY_COMPARE(recorder.calls, 1);
  QVERIFY(recorder.onGuiThread);
  BackgroundHandler::SharedHandler()->RemoveIntegrationsDelegate(&recorder);
}

void TestIntegrationView::deleteRemovesTheDictionary() {
  defaults_.setObject(kId, QVariantMap{{SettingsKey::IntegrationName, "Desk"}});
  defaults_.setObject("Other", QVariantMap{{SettingsKey::IntegrationName, "Stays"}});
  QVIntegrationViewController view(kId, false);
  // The view was never loaded here, so deleting must work without the form's widgets. The second
  // dictionary shows that only this instance's key is removed.
  QVERIFY(view.DeleteButtonClick(nullptr));
  QVERIFY(!defaults_.hasKey(kId));
  QVERIFY(defaults_.hasKey("Other"));
  QVERIFY(view.CancelButtonClick(nullptr));
}

void TestIntegrationView::noInstanceIdStoresNothing() {
  // Without an id there is no key to write under: both handlers return false, and the store must
  // not gain an entry under an empty key.
  QVIntegrationViewController view(QString(), true);
  view.view();
  QVERIFY(!view.SaveButtonClick(nullptr));
  QVERIFY(!view.DeleteButtonClick(nullptr));
  QVERIFY(defaults_.allKeys().isEmpty());
}

void TestIntegrationView::ownFormIsBoundNotReplaced() {
  OwnFormView view(kId, true);
  view.show();  // showing loads the view
  QCOMPARE(view.loads, 1);
  view.view();
  QCOMPARE(view.loads, 1);
  QVERIFY(view.FormTitle && view.IntegrationNameBox && view.EnableButton);
  QVERIFY(!view.NameLbl && !view.AuthStatusLbl && !view.RequestAuthButton);
  // The search covers all descendants, so a standard form added beside or inside this one would
  // raise the count to two.
  QCOMPARE(view.findChildren<QLineEdit *>().size(), 1);  // no second form
  view.EnableButton->click();
  QCOMPARE(view.enableClicks, 1);
  QCOMPARE(view.lastSender, static_cast<QObject *>(view.EnableButton));
  QVERIFY(!view.Enabled);
}

// Widgets need a QApplication, which this macro provides in a build that uses the widgets module.
QTEST_MAIN(TestIntegrationView)
#include "tst_integrationview.moc"
