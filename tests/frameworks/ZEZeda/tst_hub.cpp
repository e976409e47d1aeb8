/*
 * Drives the shared BackgroundHandler through its public calls and checks which delegates hear of
 * a post, how often, in what order and on which thread. Small recording delegates are registered
 * with the hub or with a collection, a change is posted, and their counters or lists are compared.
 * The hub outlives each test while the delegates are locals, so a test ends by removing them,
 * emptying the single slots or letting the collections go. The threading tests use semaphores and
 * a shared counter to fix the order of events between threads.
 */
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include "FakeLink.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

namespace {
BackgroundHandler *hub() { return BackgroundHandler::SharedHandler(); }

// Counts its calls and where they ran.
class Recorder : public DevicesMonitorDelegate,
                 public ConnectionsMonitorDelegate,
                 public LanguageDelegate,
                 public IntegrationsDelegate,
                 public ServerMonitorDelegate,
                 public SleepDelegate {
public:
  // Takes the lock because it writes the pointer and the thread list, which atomics don't cover.
  // ConnectionChanged and the other callbacks that only raise an atomic do without it.
  void DeviceChanged(const DevicePtr &device) override {
    QMutexLocker lock(&m);
    ++devices;
    lastDevice = device;
    threads.append(QThread::currentThread());
  }
  void myDeviceChanged() override {
    QMutexLocker lock(&m);
    ++mine;
  }
  void ConnectionChanged(const ConnectionPtr &) override { ++connections; }
  void ConnectionsCleared() override { ++cleared; }
  void LanguageUpdate() override {
    QMutexLocker lock(&m);
    ++language;
    threads.append(QThread::currentThread());
  }
  void IntegrationsChanged() override {
    QMutexLocker lock(&m);
    ++integrations;
    threads.append(QThread::currentThread());
  }
  // Not locked: server states are posted only from the test's own thread here.
  void ServerState(const QString &state) override { states.append(state); }
  void SleepEntering() override { ++sleeps; }

  // Guards lastDevice and threads while callbacks run. The tests read both without it, which holds
  // only because they first wait for the posting thread to end or receive the callback on their
  // own thread.
  QMutex m;
  std::atomic<int> devices{0}, mine{0}, connections{0}, cleared{0}, language{0}, integrations{0}, sleeps{0};
  DevicePtr lastDevice;
  QList<QThread *> threads;
  QStringList states;
};

// Blocks inside its callback until released, to hold a delivery open.
class Blocker : public DevicesMonitorDelegate {
public:
  // The first semaphore tells the test that the delivery is inside the callback, the second keeps
  // it there until the test gives a permit. Both start at 0, so each delivery needs a permit of
  // its own.
  void DeviceChanged(const DevicePtr &) override {
    ++calls;
    entered.release();
    release.acquire();
    // Stamped as the last act of the callback, so a removal stamped later has a higher number. 0
    // means the callback has not ended yet.
    exitedAt = ++clock;
  }
  QSemaphore entered, release;
  std::atomic<int> calls{0};
  std::atomic<int> exitedAt{0};
  // Shared by the callback and the removing thread, as their stamps can be compared only if both
  // come from one counter.
  static std::atomic<int> clock;
};
std::atomic<int> Blocker::clock{0};

// Removes itself from inside its own callback.
class SelfRemover : public DevicesMonitorDelegate {
public:
  // A hub that waits for running deliveries before it removes a delegate would wait for itself
  // here, so it has to tell a removal made from within the callback from one made on another
  // thread.
  void DeviceChanged(const DevicePtr &) override {
    ++calls;
    hub()->RemoveDevicesMonitorDelegate(this);
  }
  std::atomic<int> calls{0};
};

// Names every call it gets, to check that each relay reaches its own kind.
class Everything : public ServerReconnectDelegate,
                   public AppDelegateRelay,
                   public CustomContactsDelegate,
                   public SleepDelegate,
                   public NetworkDelegate,
                   public PolicyDelegate,
                   public ContactsSearchMonitorDelegate,
                   public UsersMonitorDelegate,
                   public MessagesDelegate,
                   public ChatDelegate,
                   public CallHistoryReturnedDelegate {
public:
  // Each callback appends its name, and its arguments where it has telling ones, to one list, so a
  // test can check routing, argument order and call order in a single comparison. The list has no
  // lock, so post to this delegate from the test's thread only.
  void ServerReconnect() override { calls << "ServerReconnect"; }
  void recentCallsUpdate(const QVariantList &l) override { calls << QStringLiteral("recent %1").arg(l.size()); }
  void CustomContactsRequest(const QStringList &s) override { calls << "custom " + s.join(","); }
  void SleepEntering() override { calls << "SleepEntering"; }
  void SleepExiting() override { calls << "SleepExiting"; }
  void NetworkAvailable() override { calls << "NetworkAvailable"; }
  void NetworkUnAvailable() override { calls << "NetworkUnAvailable"; }
  void PolicyUpdated() override { calls << "PolicyUpdated"; }
  void ContactSearchRequest() override { calls << "ContactSearchRequest"; }
  void GeneralSearchContactsReturned(const ContactList &, const QString &id, const QString &src,
                                     const QString &uuid) override {
    calls << "contacts " + id + " " + src + " " + uuid;
  }
  void UserChanged(const UserPtr &u) override { calls << "user " + u->ID(); }
  void MessageReceived(const MessagePtr &) override { calls << "MessageReceived"; }
  void MessagesReturned(const QList<MessagePtr> &, const QString &id) override { calls << "messages " + id; }
  // The flag is written as a number, so true with id D reads "confirmed 1 D".
  void DestinationConfirmed(bool ok, const QString &id) override { calls << QStringLiteral("confirmed %1 %2").arg(ok).arg(id); }
  void MessagesCleared() override { calls << "MessagesCleared"; }
  void ChatReceived(const QString &t) override { calls << "chat " + t; }
  void AlertReceived(const QString &t) override { calls << "alert " + t; }
  void CallHistoryCollectionReturnedWithIdentifier(const QList<CallHistoryObjectPtr> &, const QString &id) override {
    calls << "history " + id;
  }
  void CallHistoryObjectUpdate(const CallHistoryObjectPtr &) override { calls << "CallHistoryObjectUpdate"; }
  void CallHistoryDetail(const CallHistoryObjectPtr &) override { calls << "CallHistoryDetail"; }
  void ClearCallHistory() override { calls << "ClearCallHistory"; }
  void RefreshCallHistory() override { calls << "RefreshCallHistory"; }
  QStringList calls;
};

// Stands in for two separate roles: the log delegate fills lines, the application delegate fills
// items. Keeping them apart shows which slot of the hub a call went through.
class Log : public LogDelegate, public AppDelegateRelay {
public:
  void QVLogToHandler(const QString &type, const QString &text) override { lines.append(type + ":" + text); }
  void AddItemToLog(const QString &source, const QString &text) override { items.append(source + ":" + text); }
  // Gives one element holding the joined items, even when there are none. An empty list from the
  // hub therefore means that no application delegate was asked.
  QVariantList GetLog() override { return {items.join(",")}; }
  QStringList lines, items;
};
}  // namespace

// Qt Test runs these slots in the order of declaration, on one object and on the main thread. That
// thread is the one the tests below call the GUI thread.
class TestHub : public QObject {
  Q_OBJECT
private slots:
  void doubleRegistrationDeliversOnce();
  void removedDelegateGetsNothing();
  void removalWaitsForDeliveryOnAnotherThread();
  void removalFromOwnCallbackDoesNotDeadlock();
  void callbacksComeOnThePostingThread();
  void languageAndIntegrationsComeOnTheGuiThread();
  void localDeviceAlsoGetsMyDeviceChanged();
  void aLoadedListIsOneDelivery();
  void hubAndCollectionRegistrationsDeliverOnce();
  void collectionsOfAnOldSessionStillDeliver();
  void serverStateIsKept();
  void singleSlotsAreReplaced();
  void relaysReachTheirOwnKind();
  void userDefaultsInMemoryUntilSet();
};

// Registration works as a set and not as a count: two additions give one delivery. It is checked
// for two kinds of delegate, devices and sleep.
void TestHub::doubleRegistrationDeliversOnce() {
  Recorder r;
  hub()->AddDevicesMonitorDelegate(&r);
  hub()->AddDevicesMonitorDelegate(&r);
  hub()->AddSleepDelegate(&r);
  hub()->AddSleepDelegate(&r);
  hub()->PostDeviceChanged(Device::New(), false);
  hub()->SleepEntering();
  QCOMPARE(r.devices.load(), 1);
  QCOMPARE(r.sleeps.load(), 1);
  hub()->RemoveDevicesMonitorDelegate(&r);  // one removal undoes both
  hub()->RemoveSleepDelegate(&r);
  hub()->PostDeviceChanged(Device::New(), false);
  hub()->SleepEntering();
  // Still 1 from the first post. If additions were counted, one registration would be left and
  // this would be 2.
  QCOMPARE(r.devices.load(), 1);
  QCOMPARE(r.sleeps.load(), 1);
}

void TestHub::removedDelegateGetsNothing() {
  Recorder a, b;
  hub()->AddConnectionsMonitorDelegate(&a);
  hub()->AddConnectionsMonitorDelegate(&b);
  hub()->RemoveConnectionsMonitorDelegate(&a);
  hub()->RemoveConnectionsMonitorDelegate(&a);  // harmless twice
  Recorder never;
  hub()->RemoveConnectionsMonitorDelegate(&never);  // never registered: harmless
  // The second recorder has to hear both posts, otherwise the zeros of the first would prove
  // nothing.
  hub()->PostConnectionChanged(Connection::New());
  hub()->PostConnectionsCleared();
  QCOMPARE(a.connections.load(), 0);
  QCOMPARE(a.cleared.load(), 0);
  QCOMPARE(b.connections.load(), 1);
  QCOMPARE(b.cleared.load(), 1);
  hub()->RemoveConnectionsMonitorDelegate(&b);
}

// Once a removal returns, the caller may destroy the delegate, so the hub must not return while a
// callback on another thread still uses it. One thread is held inside a delivery, a second one
// tries to remove the delegate, and the stamps show which finished first.
void TestHub::removalWaitsForDeliveryOnAnotherThread() {
  Blocker blocker;
  hub()->AddDevicesMonitorDelegate(&blocker);
  QThread *session = QThread::create([] { hub()->PostDeviceChanged(Device::New(), false); });
  session->start();
  // The removal has to start after the callback was entered, or there would be no running delivery
  // to wait for. The time limit turns a lost delivery into a failure instead of a hang.
  QVERIFY(blocker.entered.tryAcquire(1, 10000));  // the delivery runs on "session"

  // Stays 0 until the removal has returned, so it can be read while the remover is blocked.
  std::atomic<int> removedAt{0};
  QThread *remover = QThread::create([&] {
    hub()->RemoveDevicesMonitorDelegate(&blocker);
    removedAt = ++Blocker::clock;
  });
  remover->start();
  // The remover must still be waiting; give a wrong implementation time to
  // return early before the delivery is released.
  QVERIFY(!remover->wait(200));
  QCOMPARE(removedAt.load(), 0);
  // One permit lets the callback end, and with it the wait inside the removal.
  blocker.release.release();
  QVERIFY(remover->wait(10000));
  QVERIFY(session->wait(10000));
  QVERIFY(blocker.exitedAt.load() > 0);
  // The callback stamps 1 and the remover 2. The reverse order would mean that the delegate could
  // have been destroyed in use.
  QVERIFY2(blocker.exitedAt.load() < removedAt.load(), "Remove returned while the delivery still ran");

  // And nothing after the removal returned.
  blocker.release.release();  // would let a wrong delivery through at once
  // This post runs on the test's own thread, so a callback without a permit would block the whole
  // test instead of raising calls to 2.
  hub()->PostDeviceChanged(Device::New(), false);
  QCOMPARE(blocker.calls.load(), 1);
  // The caller owns what QThread::create returns, and a QThread must have finished before it is
  // deleted, which the waits above ensure.
  delete remover;
  delete session;
}

// The second delegate is registered after the one that removes itself, so it also shows that
// changing the registrations during a delivery skips nobody.
void TestHub::removalFromOwnCallbackDoesNotDeadlock() {
  SelfRemover r;
  Recorder after;
  hub()->AddDevicesMonitorDelegate(&r);
  hub()->AddDevicesMonitorDelegate(&after);
  // Posting from a separate thread keeps a deadlock away from the test, where it appears as a
  // timed-out wait.
  QThread *session = QThread::create([] {
    hub()->PostDeviceChanged(Device::New(), false);
    hub()->PostDeviceChanged(Device::New(), false);
  });
  session->start();
  QVERIFY(session->wait(10000));
  delete session;
  // The first post reaches both delegates. The second finds only the recorder, hence 1 and 2.
  QCOMPARE(r.calls.load(), 1);
  QCOMPARE(after.devices.load(), 2);  // the others still get theirs
  hub()->RemoveDevicesMonitorDelegate(&after);
}

// Device callbacks run directly in the post call, on whatever thread makes it. A delegate that
// touches objects of the GUI thread has to pass the work on itself.
void TestHub::callbacksComeOnThePostingThread() {
  Recorder r;
  hub()->AddDevicesMonitorDelegate(&r);
  QThread *session = QThread::create([] { hub()->PostDeviceChanged(Device::New(), false); });
  session->start();
  QVERIFY(session->wait(10000));
  QCOMPARE(r.threads.size(), 1);
  // Inside a thread, currentThread() is the QThread object that runs it, so the pointers can be
  // compared. That is why the object is deleted only at the end.
  QCOMPARE(r.threads.first(), session);
  QVERIFY(r.threads.first() != QCoreApplication::instance()->thread());
  hub()->RemoveDevicesMonitorDelegate(&r);
  delete session;
}

// Unlike device changes, these two relays are queued to the GUI thread, whichever thread asks for
// them. The delegates are looked up when the queued call runs, not when it is requested.
void TestHub::languageAndIntegrationsComeOnTheGuiThread() {
  Recorder r, removed;
  hub()->AddLanguageDelegate(&r);
  hub()->AddIntegrationsDelegate(&r);
  hub()->AddLanguageDelegate(&removed);
  QThread *worker = QThread::create([] {
    hub()->LanguageUpdate();
    hub()->IntegrationsChanged();
  });
  worker->start();
  // Waiting blocks this thread without handling its events, so both requests are still queued when
  // it returns. The removal below depends on that.
  QVERIFY(worker->wait(10000));
  delete worker;
  // Removed after the request but before it ran on the GUI thread: nothing.
  hub()->RemoveLanguageDelegate(&removed);
  // Runs the event loop until the queued call has arrived; a plain comparison would still see 0.
  QTRY_COMPARE(r.language.load(), 1);
  QTRY_COMPARE(r.integrations.load(), 1);
  for (QThread *t : r.threads) QCOMPARE(t, QCoreApplication::instance()->thread());
  // Checked after the language round has reached the other delegate, so 0 means left out and not
  // merely late.
  QCOMPARE(removed.language.load(), 0);
  hub()->RemoveLanguageDelegate(&r);
  hub()->RemoveIntegrationsDelegate(&r);
}

// The second argument of the post marks the device as the local one. It adds myDeviceChanged to
// the normal DeviceChanged and does not replace it: two posts, one of them local, give 2 and 1.
void TestHub::localDeviceAlsoGetsMyDeviceChanged() {
  Recorder r;
  hub()->AddDevicesMonitorDelegate(&r);
  auto d = Device::New();
  hub()->PostDeviceChanged(d, false);
  QCOMPARE(r.mine.load(), 0);
  hub()->PostDeviceChanged(d, true);
  QCOMPARE(r.devices.load(), 2);
  QCOMPARE(r.mine.load(), 1);
  // Compares the pointers, so the delegate has to receive the very object that was posted.
  QCOMPARE(r.lastDevice, d);
  hub()->RemoveDevicesMonitorDelegate(&r);
}

namespace {
// Takes a loaded list in one call.
class ListRecorder : public DevicesMonitorDelegate, public UsersMonitorDelegate {
public:
  // Overriding the list callback replaces the default that hands devices on one at a time, so this
  // class sees one call for each list.
  void DevicesChanged(const QList<DevicePtr> &devices) override {
    ++deviceLists;
    deviceCount += int(devices.size());
  }
  void myDeviceChanged() override { ++mine; }
  void UsersChanged(const QList<UserPtr> &users) override {
    ++userLists;
    userCount += int(users.size());
  }
  // Plain integers are enough, as the lists are posted from the test's own thread.
  int deviceLists = 0, deviceCount = 0, mine = 0, userLists = 0, userCount = 0;
};
}  // namespace

// Posts the same lists to a delegate that takes single devices and to one that takes whole lists,
// to show that both styles see every device and that the local-device notice comes once for a
// list, not once for each entry.
void TestHub::aLoadedListIsOneDelivery() {
  Recorder each;     // takes devices one by one (the default)
  ListRecorder list;
  hub()->AddDevicesMonitorDelegate(&each);
  hub()->AddDevicesMonitorDelegate(&list);
  hub()->AddUsersMonitorDelegate(&list);
  const QList<DevicePtr> devices{Device::New(), Device::New(), Device::New()};
  hub()->PostDevicesChanged(devices, false);
  QCOMPARE(each.devices.load(), 3);
  // The last device heard of is the last of the list, so the default keeps the list's order.
  QCOMPARE(each.lastDevice, devices.last());
  QCOMPARE(list.deviceLists, 1);
  QCOMPARE(list.deviceCount, 3);
  QCOMPARE(each.mine.load(), 0);
  // With the local device among them: myDeviceChanged once, after the list.
  hub()->PostDevicesChanged(devices, true);
  QCOMPARE(each.mine.load(), 1);
  QCOMPARE(list.mine, 1);
  // An empty list is no delivery.
  hub()->PostDevicesChanged({}, true);
  // Two lists with content were posted, so 2. An empty one handed on would make it 3.
  QCOMPARE(list.deviceLists, 2);
  hub()->PostUsersChanged({User::New(), User::New()});
  QCOMPARE(list.userLists, 1);
  QCOMPARE(list.userCount, 2);
  hub()->RemoveDevicesMonitorDelegate(&each);
  hub()->RemoveDevicesMonitorDelegate(&list);
  hub()->RemoveUsersMonitorDelegate(&list);
}

// A delegate may be registered with the hub and with a collection at once. The hub has to merge
// both ways in, so that one change is one callback.
void TestHub::hubAndCollectionRegistrationsDeliverOnce() {
  auto link = std::make_shared<FakeLink>();
  DeviceCollection devices(link);
  ConnectionCollection connections(link);
  Recorder both, collectionOnly;
  hub()->AddDevicesMonitorDelegate(&both);
  devices.AddDelegate(&both);
  devices.AddDelegate(&collectionOnly);
  hub()->AddConnectionsMonitorDelegate(&both);
  connections.AddDelegate(&both);

  // The collection builds or updates its device from the fields and returns it; delegates hear of
  // it only through the post.
  hub()->PostDeviceChanged(devices.apply({{"ID", "1"}, {"ShortName", "201"}}), true);
  QCOMPARE(both.devices.load(), 1);
  QCOMPARE(both.mine.load(), 1);
  QCOMPARE(collectionOnly.devices.load(), 1);
  // No post is needed here, since clearing the collection itself announces it. The delegate is
  // registered both ways and still hears it once.
  connections.clear();
  QCOMPARE(both.cleared.load(), 1);

  devices.RemoveDelegate(&both);  // still registered with the hub
  // The collection's registration is gone but the hub's remains, so the count goes from 1 to 2.
  hub()->PostDeviceChanged(devices.DeviceWithID("1"), false);
  QCOMPARE(both.devices.load(), 2);
  hub()->RemoveDevicesMonitorDelegate(&both);
  hub()->RemoveConnectionsMonitorDelegate(&both);
  hub()->PostDeviceChanged(devices.DeviceWithID("1"), false);
  QCOMPARE(both.devices.load(), 2);
  // Registered with the collection alone, this one hears all three posts, the last of them after
  // the hub had no registration of the other delegate left.
  QCOMPARE(collectionOnly.devices.load(), 3);
}

// Two collections on different links exist side by side and hold the same delegate, as when a new
// session starts before the old one is gone. One change must still be one callback.
void TestHub::collectionsOfAnOldSessionStillDeliver() {
  // Declared outside the inner block so that it outlives both collections and can show that
  // nothing arrives after them.
  Recorder r;
  auto oldLink = std::make_shared<FakeLink>();
  auto newLink = std::make_shared<FakeLink>();
  {
    DeviceCollection oldDevices(oldLink);
    DeviceCollection newDevices(newLink);
    oldDevices.AddDelegate(&r);  // registered before the reset
    newDevices.AddDelegate(&r);  // and again with the new session
    hub()->PostDeviceChanged(newDevices.apply({{"ID", "1"}}), false);
    QCOMPARE(r.devices.load(), 1);
  }
  // Both collections are gone: nothing reaches their delegates.
  hub()->PostDeviceChanged(Device::New(), false);
  // Destroying a collection ends its registrations without a call to RemoveDelegate, so the count
  // stays at 1.
  QCOMPARE(r.devices.load(), 1);
}

void TestHub::serverStateIsKept() {
  Recorder r;
  hub()->AddServerMonitorDelegate(&r);
  hub()->PostServerState(ServerStates::Connecting);
  hub()->PostServerState(ServerStates::LoginSucceed);
  QCOMPARE(r.states, (QStringList{"CONNECTING", "LOGIN-SUCCEED"}));
  // The hub keeps the last state posted, so code that was not registered at the time can still ask
  // for it.
  QCOMPARE(hub()->CurrentServerState(), ServerStates::LoginSucceed);
  hub()->RemoveServerMonitorDelegate(&r);
}

// The log and application slots hold one delegate each. Setting another replaces the former, and
// null empties the slot, after which log texts are dropped.
void TestHub::singleSlotsAreReplaced() {
  Log first, second;
  hub()->SetLogDelegate(&first);
  hub()->Log(QStringLiteral("USER_LOG"), QStringLiteral("a"));
  hub()->SetLogDelegate(&second);
  hub()->Log(QStringLiteral("USER_LOG"), QStringLiteral("b"));
  QCOMPARE(first.lines, QStringList{"USER_LOG:a"});
  QCOMPARE(second.lines, QStringList{"USER_LOG:b"});
  hub()->SetLogDelegate(nullptr);
  hub()->Log(QStringLiteral("USER_LOG"), QStringLiteral("c"));
  QCOMPARE(second.lines.size(), 1);

  // With the slot empty the hub answers with an empty list. This relies on every test that fills
  // the slot also emptying it.
  QCOMPARE(hub()->GetLog(), QVariantList{});  // no application delegate yet
  hub()->AddQVAppDelegate(&first);
  // Goes to the application delegate and not to the log slot, which is empty by now.
  hub()->AddItemToLog(QStringLiteral("Sound"), QStringLiteral("muted"));
  QCOMPARE(hub()->GetLog(), QVariantList{"Sound:muted"});
  // The hub would otherwise keep a pointer to a local that is about to go.
  hub()->AddQVAppDelegate(nullptr);
}

// One object registers for every relay used here, so a post sent to the wrong kind shows up as a
// wrong or missing name.
void TestHub::relaysReachTheirOwnKind() {
  Everything e;
  hub()->SetServerReconnectDelegate(&e);
  hub()->AddQVAppDelegate(&e);
  hub()->AddCustomContactsDelegate(&e);
  hub()->AddSleepDelegate(&e);
  hub()->AddNetworkDelegate(&e);
  hub()->AddPolicyDelegate(&e);
  hub()->AddContactsSearchMonitorDelegate(&e);
  hub()->AddUsersMonitorDelegate(&e);
  hub()->AddMessageDelegate(&e);
  hub()->AddChatDelegate(&e);
  hub()->AddCallHistoryReturnedDelegate(&e);

  auto user = User::New();
  user->setID(QStringLiteral("U1"));
  auto policy = std::make_shared<Policy>();
  policy->setAvailability(false);
  hub()->ServerReconnect();
  hub()->recentCallsUpdate({QVariantMap{{"Number", "1"}, {"Name", "A"}}});
  hub()->CustomContactsRequest({"201", "202"});
  hub()->SleepEntering();
  hub()->SleepExiting();
  // One call serves both network callbacks, and the flag picks which.
  hub()->PostNetwork(true);
  hub()->PostNetwork(false);
  // The callback carries no policy. The hub stores it, and delegates read it back through
  // UserPolicy(), as the checks below do.
  hub()->PostPolicyUpdated(policy);
  hub()->ContactSearchRequest();
  // Three different texts, so that swapped arguments would change the recorded line.
  hub()->PostGeneralSearchContactsReturned({}, "X", "Shared Address Book", "0");
  hub()->PostUserChanged(user);
  hub()->PostMessageReceived(Message::New());
  hub()->PostMessagesReturned({}, "M");
  hub()->PostDestinationConfirmed(true, "D");
  hub()->PostMessagesCleared();
  hub()->PostChatReceived("T");
  hub()->PostAlertReceived("*");
  hub()->PostCallHistoryReturned({}, "H");
  hub()->PostCallHistoryObjectUpdate(CallHistoryObject::New());
  hub()->PostCallHistoryDetail(CallHistoryObject::New());
  hub()->PostClearCallHistory();
  hub()->PostRefreshCallHistory();
  // The exact comparison fails on a missing, repeated, misrouted or reordered call. A new relay
  // needs its post above and its entry here in the same position.
  QCOMPARE(e.calls, (QStringList{"ServerReconnect", "recent 1", "custom 201,202", "SleepEntering", "SleepExiting",
                                 "NetworkAvailable", "NetworkUnAvailable", "PolicyUpdated", "ContactSearchRequest",
                                 "contacts X Shared Address Book 0", "user U1", "MessageReceived", "messages M",
                                 "confirmed 1 D", "MessagesCleared", "chat T", "alert *", "history H",
                                 "CallHistoryObjectUpdate", "CallHistoryDetail", "ClearCallHistory",
                                 "RefreshCallHistory"}));
  QCOMPARE(hub()->UserPolicy(), policy);
  QVERIFY(!hub()->UserPolicy()->Availability());

  // The two single slots are emptied with null, the other registrations have their own Remove
  // calls. All of them must go before the local object does.
  hub()->SetServerReconnectDelegate(nullptr);
  hub()->AddQVAppDelegate(nullptr);
  hub()->RemoveCustomContactsDelegate(&e);
  hub()->RemoveSleepDelegate(&e);
  hub()->RemoveNetworkDelegate(&e);
  hub()->RemovePolicyDelegate(&e);
  hub()->RemoveContactsSearchMonitorDelegate(&e);
  hub()->RemoveUsersMonitorDelegate(&e);
  hub()->RemoveMessageDelegate(&e);
  hub()->RemoveChatDelegate(&e);
  hub()->RemoveCallHistoryReturnedDelegate(&e);
  e.calls.clear();
  // Samples an emptied single slot and two kinds of removed registration.
  hub()->ServerReconnect();
  hub()->SleepEntering();
  hub()->PostChatReceived("T");
  QVERIFY(e.calls.isEmpty());
}

// Until defaults are set, the hub supplies a store of its own, which keeps its values between
// calls.
void TestHub::userDefaultsInMemoryUntilSet() {
  UserDefaults *memory = hub()->GetUserDefaults();
  QVERIFY(memory);
  memory->setString(SettingsKey::MainServer, QStringLiteral("pbx"));
  QCOMPARE(hub()->GetUserDefaults()->stringForKey(SettingsKey::MainServer), QStringLiteral("pbx"));
  MemoryUserDefaults mine;
  hub()->SetUserDefaults(&mine);
  QCOMPARE(hub()->GetUserDefaults(), &mine);
  // The two stores are separate, so a value written to the first is not visible in the second.
  QVERIFY(!hub()->GetUserDefaults()->hasKey(SettingsKey::MainServer));
  // Null brings back the same built-in store, not a new one. It also makes the hub let go of the
  // local store before that is destroyed.
  hub()->SetUserDefaults(nullptr);
  QCOMPARE(hub()->GetUserDefaults(), memory);
}

// The GUI thread of these tests is simply the main thread with its QCoreApplication, whose event
// loop runs only while a test waits with QTRY_COMPARE.
QTEST_GUILESS_MAIN(TestHub)
#include "tst_hub.moc"
