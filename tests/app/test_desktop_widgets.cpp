// The application object installs the widgets that show what the layers
// below the windows raise through the platform: message boxes for alerts
// and the desktop's tray icon.
#include <QtTest>

#include "app/QVApplication.h"
#include "platform/AlertPresenter.h"
#include "platform/MessageBoxAlertPresenter.h"
#include "platform/StatusItem.h"
#include "platform/TrayStatusItem.h"

class DesktopWidgetsTest : public QObject {
  Q_OBJECT
private slots:
  void alertsAreMessageBoxes();
  void trayIconIsTheDesktops();
};

void DesktopWidgetsTest::alertsAreMessageBoxes() {
  QVERIFY(dynamic_cast<MessageBoxAlertPresenter *>(&AlertPresenter::shared()));
}

void DesktopWidgetsTest::trayIconIsTheDesktops() {
  StatusItem *item = StatusItem::shared();
  QVERIFY(qobject_cast<TrayStatusItem *>(item));
  QCOMPARE(item->parent(), QCoreApplication::instance());
}

int main(int argc, char **argv) {
  QVApplication app(argc, argv);
  DesktopWidgetsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_desktop_widgets.moc"
