// The built plug-in as the application meets it: found by the integrations
// handler in the plug-in folder, with its exports and its image.
#include <QGuiApplication>
#include <QLibrary>
#include <QtTest>

#include "QVIntegration/QVIntegration.h"
#include "QVIntegration/QVIntegrationViewController.h"

class TestHelvanePlugin : public QObject {
  Q_OBJECT
private slots:
  void handlerFindsTheType();
  void exports();
};

void TestHelvanePlugin::handlerFindsTheType() {
  QVIntegrationsHandler *handler = QVIntegrationsHandler::SharedIntegrationsHandler();
  QVIntegration *sysaid = handler->GetSingleIntegration("SysAid");
  QVERIFY2(sysaid, qPrintable(qEnvironmentVariable("ORVALLE_PLUGIN_DIR")));
  QVERIFY(handler->GetIntegrationNamesByVisibility(0).contains("SysAid"));
  QCOMPARE(sysaid->GetIntegrationID(), QStringLiteral("e2a98bbf-1be8-40d9-84d1-9313381b8a52"));
  QVERIFY(sysaid->AddressbookIntegration());
  QVERIFY(sysaid->MultipleInstances());
  QVERIFY(!sysaid->IsHidden());
  QVERIFY(!sysaid->CanSave());
  QVERIFY(!sysaid->GetIntegrationImage().isNull());
  std::unique_ptr<QVIntegrationViewController> view(sysaid->GetSettingsView("X-1", true));
  QVERIFY(view);
  QCOMPARE(view->GUID, QStringLiteral("X-1"));
  QVERIFY(view->InitialLoad);
}

void TestHelvanePlugin::exports() {
  QLibrary lib(qEnvironmentVariable("ORVALLE_PLUGIN_DIR") + "/libHelvane.so");
  QVERIFY2(lib.load(), qPrintable(lib.errorString()));
  auto *number = reinterpret_cast<const double *>(lib.resolve("HelvaneVersionNumber"));
  auto *version = reinterpret_cast<const char *>(lib.resolve("HelvaneVersionString"));
  auto *boolean = reinterpret_cast<const char *>(lib.resolve("booleanType"));
  auto *numberType = reinterpret_cast<const char *>(lib.resolve("nsNumberType"));
  QVERIFY(number && version && boolean && numberType);
  QCOMPARE(*number, 1.0);
  QCOMPARE(QByteArray(version), QByteArray("@(#)PROGRAM:Helvane  PROJECT:Helvane-1\n"));
  QCOMPARE(QByteArray(boolean), QByteArray("C"));
  QCOMPARE(QByteArray(numberType), QByteArray("NSNumber"));
}

QTEST_MAIN(TestHelvanePlugin)
#include "tst_helvane_plugin.moc"
