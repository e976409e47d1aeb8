#pragma once
// Stands in for the session in messaging tests: a chat collection of the
// test's own, the server's base version, the local user, and the requests
// the windows send (recorded instead of sent).
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "messaging/ChatFileServer.h"
#include "messaging/ChatMessage.h"
#include "messaging/ChatWindowHandler.h"
#include "messaging/MessageHistoryOutlineDataModel.h"
#include "messaging/MessageWindow.h"
#include "messaging/MessagingHandler.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "widgets/core/QVAppServices.h"

#include "tests/common/ClosedPort.h"

namespace MessagingFixture {

struct World {
  QMutex mutex;
  QString baseVersion = QStringLiteral("3.0");
  QMap<QString, QVariantMap> entities;
  QStringList requests;  // "send to|markup|thread", "chat markup|thread", "confirm name|id", "received id", "page id|n"
  UserPtr me;

  void record(const QString &line) {
    QMutexLocker lock(&mutex);
    requests << line;
  }
  QStringList taken() {
    QMutexLocker lock(&mutex);
    return requests;
  }
  void setThread(const QString &id, const QVariantMap &entity) {
    QMutexLocker lock(&mutex);
    entities.insert(id, entity);
  }
};

inline World &world() {
  static World w;
  return w;
}

inline UserPtr makeUser(const QString &id, const QString &shortName, const QString &name) {
  UserPtr u = User::New();
  u->setID(id);
  u->setShortName(shortName);
  u->setName(name);
  return u;
}

inline ChatPtr item(const QString &id, const QString &thread, const QString &kind, const UserPtr &from,
                    const QString &body, const QDateTime &when) {
  ChatPtr c = Chat::New();
  c->setID(id);
  c->setThreadChatID(thread);
  c->setClassType(kind);
  c->setSourceUser(from);
  c->setUserID(from ? from->ID() : QString());
  c->setBodyRTF(body);
  c->setBody(body);
  c->setSyncTime(when);
  c->setVisible(true);
  return c;
}

inline MemoryUserDefaults *install() {
  QVAppServices::loadBundles();  // the icon bundle the images come from, as at start-up
  static MemoryUserDefaults defaults;
  defaults.removePersistentDomain();
  // Photos come only from a file server the test starts itself.
  defaults.setInteger(SettingsKey::ChatFileServerPort, closedPort());
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  World &w = world();
  {
    QMutexLocker lock(&w.mutex);
    w.baseVersion = QStringLiteral("3.0");
    w.entities.clear();
    w.requests.clear();
    w.me = makeUser(QStringLiteral("U1"), QStringLiteral("reception"), QStringLiteral("Reception Desk"));
  }
  MessagingServices::SetServerBaseVersionSource([] {
    QMutexLocker lock(&world().mutex);
    return world().baseVersion;
  });
  MessagingServices::SetLocalUserSource([] { QMutexLocker lock(&world().mutex); return world().me; },
                                        [] { QMutexLocker lock(&world().mutex); return world().me->ID(); });
  ChatMessage::SetThreadSource([](const QString &id) {
    QMutexLocker lock(&world().mutex);
    return world().entities.value(id);
  });
  ChatMessage::SetSendHook([](const QString &markup, const QString &thread) {
    world().record(QStringLiteral("chat %1|%2").arg(markup, thread));
  });
  MessageWindow::SetSendHook([](const QString &to, const QString &markup, const QString &thread) {
    world().record(QStringLiteral("send %1|%2|%3").arg(to, markup, thread));
  });
  MessageWindow::SetConfirmHook([](const QString &name, const QString &id) {
    world().record(QStringLiteral("confirm %1|%2").arg(name, id));
  });
  MessagingHandler::SetMarkReceivedHook([](const MessagePtr &m) { world().record(QStringLiteral("received ") + m->ID()); });
  MessageHistoryOutlineDataModel::SetPageRequestHook([](const QString &id, const QString &page) {
    world().record(QStringLiteral("page %1|%2").arg(id, page));
  });
  return &defaults;
}

// The test's hooks taken off again, so the real session is used; the
// shared session starts afresh.
inline MemoryUserDefaults *installForTheRealSession() {
  MemoryUserDefaults *defaults = install();
  MessagingServices::SetServerBaseVersionSource(nullptr);
  MessagingServices::SetLocalUserSource(nullptr, nullptr);
  ChatMessage::SetThreadSource(nullptr);
  MessageWindow::SetSendHook(nullptr);
  ChatMessage::SetSendHook(nullptr);
  MessageWindow::SetConfirmHook(nullptr);
  MessagingHandler::SetMarkReceivedHook(nullptr);
  MessageHistoryOutlineDataModel::SetPageRequestHook(nullptr);
  Session::ResetSharedSession();
  return defaults;
}

inline void setBaseVersion(const QString &v) {
  QMutexLocker lock(&world().mutex);
  world().baseVersion = v;
}

// The simulator's demo office; besides its own login, the reception desk
// (U201, short name "reception") logs in with the account "front.desk", as
// most sites log in with an account name the server does not use.
inline QJsonObject demoOffice(const QString &baseVersion) {
  QFile f(qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QJsonObject s = QJsonDocument::fromJson(f.readAll()).object();
  s.insert(QStringLiteral("ServerBaseVersion"), baseVersion);
  s.insert(QStringLiteral("Logins"), QJsonArray{QJsonObject{{"Mode", 2},
                                                            {"User", "front.desk"},
                                                            {"Password", "orvalle-demo"},
                                                            {"Extension", "201"},
                                                            {"UserID", "U201"}}});
  return s;
}

// Runs what was queued for the GUI thread.
inline void drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace MessagingFixture
