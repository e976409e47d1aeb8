// The launcher badge over D-Bus, in a process of its own under
// dbus-run-session: its session bus is the private one from the start.
#include <QDBusConnection>
#include <QGuiApplication>
#include <QtTest>

#include "tests/common/RequireService.h"
#include "platform/DockTile.h"

// Stores each received update as a two-item list: index 0 is the URI, index 1 the property map.
class LauncherListener : public QObject {
  Q_OBJECT
public:
  QList<QVariantList> updates;
public slots:
  void update(const QString &uri, const QVariantMap &properties) { updates.append({uri, properties}); }
};

class LauncherBadgeTest : public QObject {
  Q_OBJECT
private slots:
  void badgeToLauncher() {
    ORVALLE_REQUIRE_SERVICE(QDBusConnection::sessionBus().isConnected(),
                            "a session bus (run under dbus-run-session, package dbus)");
    LauncherListener listener;
    // Naming the connection gives the listener one of its own, apart from the shared sessionBus().
    QDBusConnection listenerBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launcher-listener"));
    // The empty service and path match any sender and object. Subscribing must come before the
    // badge is set, because D-Bus does not keep signals for later listeners.
    QVERIFY(listenerBus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                QStringLiteral("Update"), &listener, SLOT(update(QString, QVariantMap))));
    DesktopDockTile tile(QStringLiteral("orvalle.desktop"));
    tile.setBadgeLabel(QStringLiteral("4"));
    // The signal arrives through the event loop, which QTRY_COMPARE runs while it waits.
    QTRY_COMPARE(listener.updates.size(), 1);
    QCOMPARE(listener.updates.at(0).at(0).toString(), QStringLiteral("application://orvalle.desktop"));
    const QVariantMap props = listener.updates.at(0).at(1).toMap();
    QCOMPARE(props.value(QStringLiteral("count")).toLongLong(), 4);
    QCOMPARE(props.value(QStringLiteral("count-visible")).toBool(), true);
    // An empty label must send a second update that hides the count.
    tile.setBadgeLabel(QString());
    QTRY_COMPARE(listener.updates.size(), 2);
    QCOMPARE(listener.updates.at(1).at(1).toMap().value(QStringLiteral("count-visible")).toBool(), false);
  }
};

QTEST_MAIN(LauncherBadgeTest)
#include "test_launcher_badge.moc"
