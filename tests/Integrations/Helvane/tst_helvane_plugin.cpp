// The built plug-in as the application meets it: found by the integrations
// handler in the plug-in folder, with its exports and its image.
#include <QGuiApplication>
#include <QLibrary>
#include <QtTest>

#include "QVIntegration/QVIntegration.h"
#include "QVIntegration/QVIntegrationViewController.h"
#include "HelvaneTestSupport.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

namespace {
// Collects the answer of a look-up. The handler works on other threads, so the fields are filled
// under the lock, and calls is raised last because the test waits for it before reading the rest.
class Results : public ContactsReturnedDelegate {
public:
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override {
    QMutexLocker lock(&mutex);
    // Joins display text and foreign key into one string, for example "Carla Green @SysAid", so
    // that a single comparison covers both.
    for (const ContactPtr &c : contacts) names << c->ContactStr() + " @" + c->ForeignKey();
    this->source = source;
    uuid = integrationUUID;
    id = identifier;
    ++calls;
  }
  QMutex mutex;
  QStringList names;
  QString source, uuid, id;
  int calls = 0;
};
}  // namespace

class TestHelvanePlugin : public QObject {
  Q_OBJECT
private slots:
  void handlerFindsTheType();
  void exports();
  void searchThroughTheHandler();
};

void TestHelvanePlugin::handlerFindsTheType() {
  QVIntegrationsHandler *handler = QVIntegrationsHandler::SharedIntegrationsHandler();
  QVIntegration *sysaid = handler->GetSingleIntegration("SysAid");
  // On failure the message is the plug-in folder, which shows at once whether the handler was
  // looking in the wrong place.
  QVERIFY2(sysaid, qPrintable(qEnvironmentVariable("ORVALLE_PLUGIN_DIR")));
  QVERIFY(handler->GetIntegrationNamesByVisibility(0).contains("SysAid"));
  QCOMPARE(sysaid->GetIntegrationID(), QStringLiteral("e2a98bbf-1be8-40d9-84d1-9313381b8a52"));
  QVERIFY(sysaid->AddressbookIntegration());
  QVERIFY(sysaid->MultipleInstances());
  QVERIFY(!sysaid->IsHidden());
  QVERIFY(!sysaid->CanSave());
  QVERIFY(!sysaid->GetIntegrationImage().isNull());
  // The caller owns the returned view, hence the unique_ptr. Its GUID and InitialLoad must mirror
  // the two arguments, "X-1" and true.
  std::unique_ptr<QVIntegrationViewController> view(sysaid->GetSettingsView("X-1", true));
  QVERIFY(view);
  QCOMPARE(view->GUID, QStringLiteral("X-1"));
  QVERIFY(view->InitialLoad);
}

void TestHelvanePlugin::exports() {
  QLibrary lib(qEnvironmentVariable("ORVALLE_PLUGIN_DIR") + "/libHelvane.so");
  QVERIFY2(lib.load(), qPrintable(lib.errorString()));
  // resolve looks symbols up by their plain name, so these must be exported with C linkage. They
  // are data, not functions: each address is read directly as a double or as the first character
  // of a text.
  auto *number = reinterpret_cast<const double *>(lib.resolve("HelvaneVersionNumber"));
  auto *version = reinterpret_cast<const char *>(lib.resolve("HelvaneVersionString"));
  auto *boolean = reinterpret_cast<const char *>(lib.resolve("booleanType"));
  auto *numberType = reinterpret_cast<const char *>(lib.resolve("nsNumberType"));
  // resolve returns null for a missing symbol, so this has to come before the values are read.
  QVERIFY(number && version && boolean && numberType);
  QCOMPARE(*number, 1.0);
  QCOMPARE(QByteArray(version), QByteArray("@(#)PROGRAM:Helvane  PROJECT:Helvane-1\n"));
  QCOMPARE(QByteArray(boolean), QByteArray("C"));
  QCOMPARE(QByteArray(numberType), QByteArray("NSNumber"));
}

// A caller look-up as the application makes it: through the handler, on
// its worker threads, to the loaded plug-in and the peer.
void TestHelvanePlugin::searchThroughTheHandler() {
  PeerFixture fixture;
  START_PEER_OR_GIVE_UP(fixture);
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  CredentialStore::setShared(&credentials);
  const QString id = "C0FFEE00-0000-0000-0000-000000000001";
  // An instance is spread over three places tied together by its id: an entry in the list of
  // integrations, its settings stored under the id itself, and the password in the credential
  // store.
  defaults.setObject(SettingsKey::Integrations, QVariantList{sysAidEntry(id)});
  defaults.setObject(id, sysAidInstance("Help desk", fixture.url()));
  credentials.store(CredentialNames::sysaid(id), "secret");

  Results results;
  QVIntegrationsHandler::SharedIntegrationsHandler()->FindIntegrationsWithGeneralSearchTerm(
      {{"Who", "01632960123"}}, "All", "LOOKUP-1", &results);
  // The search call returns before the answer is there. This keeps the event loop running until
  // the single callback arrives, for up to 30 seconds.
  QTRY_COMPARE_WITH_TIMEOUT(results.calls, 1, 30000);
  QVIntegrationsHandler::SharedIntegrationsHandler()->ForgetDelegate(&results);
  // The foreign key is the type's name, SysAid, while the source is the name of the configured
  // instance, Help desk.
  QCOMPARE(results.names, QStringList({"Carla Green @SysAid"}));
  QCOMPARE(results.source, QStringLiteral("Help desk"));
  QCOMPARE(results.uuid, id);
  QCOMPARE(results.id, QStringLiteral("LOOKUP-1"));
  BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  CredentialStore::setShared(nullptr);
}

QTEST_MAIN(TestHelvanePlugin)
#include "tst_helvane_plugin.moc"
