#pragma once
// Stands in for the session in call-window tests: puts connections into the
// shared session's collection and reports them as the session does, and
// captures the contact searches the windows start so a test can answer them.
#include <QCoreApplication>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <memory>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "calls/CallActions.h"
#include "platform/UserDefaults.h"
#include "telephony/IntegrationsFromContact.h"
#include "widgets/core/QVAppServices.h"
#include "widgets/core/WindowOpener.h"

namespace CallsFixture {

// The connections these tests report stand for those of a logged-in
// session (the windows judge the call controls on the session's state);
// tests of the session going down pass false.
inline MemoryUserDefaults *freshStart(bool standInForLoggedIn = true) {
  CallActions::SetSessionStatusIgnoredForTesting(standInForLoggedIn);
  static MemoryUserDefaults defaults;
  defaults.removePersistentDomain();
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  Session::ResetSharedSession();
  // A new session has none of the old one's requests on their way.
  PendingRequests::shared()->endAll();
  QVAppServices::loadBundles();
  return &defaults;
}

inline std::shared_ptr<Session> session() { return Session::SharedSession(); }

inline QVariantMap contact(const QString &number, const QString &name = {}) {
  QVariantMap c{{QStringLiteral("DisplayTel"), number}, {QStringLiteral("TelephoneNumberOne"), number}};
  if (!name.isEmpty()) c.insert(QStringLiteral("ContactStr"), name);
  return c;
}

// Capabilities by state, as the telephone system gives them.
inline QVariantMap capabilities(int state) {
  QVariantMap m;
  auto on = [&m](const char *k) { m.insert(QString::fromLatin1(k), QStringLiteral("1")); };
  if (state == 12) on("CanAnswer"), on("CanDeflect"), on("CanHangup");
  if (state == 2) on("CanHold"), on("CanHangup"), on("CanTransfer"), on("CanSendDTMF");
  if (state == 7 || state == 8) on("CanUnhold"), on("CanHangup"), on("CanTransfer");
  return m;
}

// A leg of the local extension "201" with another party.
inline QVariantMap leg(const QString &id, int state, int event, const QString &direction, const QString &other,
                       const QString &otherName = {}) {
  QVariantMap call{{QStringLiteral("ID"), QStringLiteral("K") + id},
                   {QStringLiteral("Direction"), direction},
                   {QStringLiteral("External"), QStringLiteral("1")}};
  const QVariantMap own = contact(QStringLiteral("201"), QStringLiteral("Reception"));
  const QVariantMap them = contact(other, otherName);
  call.insert(QStringLiteral("CallerContact"), direction == QLatin1String("I") ? them : own);
  call.insert(QStringLiteral("CalledContact"), direction == QLatin1String("I") ? own : them);
  QVariantMap fields{{QStringLiteral("ID"), id},
                     {QStringLiteral("UniqueID"), QStringLiteral("U") + id},
                     {QStringLiteral("Device"), QStringLiteral("201")},
                     {QStringLiteral("State"), QString::number(state)},
                     {QStringLiteral("Event"), QString::number(event)},
                     {QStringLiteral("Call"), call}};
  const QVariantMap caps = capabilities(state);
  for (auto it = caps.begin(); it != caps.end(); ++it) fields.insert(it.key(), it.value());
  return fields;
}

// Applies the leg to the collection (an ended leg leaves it) and reports it.
inline ConnectionPtr report(const QVariantMap &fields) {
  const ConnectionPtr c = session()->Connections()->apply(nullptr, fields);
  BackgroundHandler::SharedHandler()->PostConnectionChanged(c);
  return c;
}

// The call operations a simulator's log shows, in order ("Answer",
// "Transfer Number=202", ...). Log is the simulator's (TelSimServer::log()).
inline QStringList callRequests(const QStringList &log) {
  static const QRegularExpression req(QStringLiteral("^req c\\d+ (\\w+) rid=\\S+(.*)$"));
  static const QSet<QString> ops{"Answer", "Hold", "Unhold", "HangUp", "Deflect", "Transfer", "Consult",
                                 "SendDigits", "CompleteConsult", "CancelConsult", "MakeCall", "Pickup"};
  static const QRegularExpression number(QStringLiteral("(Number|Digits|Target)=(\\S+)"));
  QStringList out;
  for (const QString &line : log) {
    const auto m = req.match(line);
    if (!m.hasMatch() || !ops.contains(m.captured(1))) continue;
    QString what = m.captured(1);
    if (const auto n = number.match(m.captured(2)); n.hasMatch()) what += QStringLiteral(" ") + n.captured(0);
    out << what;
  }
  return out;
}

inline void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The searches started through contact-search bridges.
struct Searches {
  struct Search {
    QString text, source, id;
    ContactsReturnedDelegate *delegate;
  };
  QMutex mutex;
  QList<Search> list;
  void install() {
    IntegrationsFromContact::SetSearchStarterForTesting(
        [this](const QString &t, const QString &s, const QString &id, ContactsReturnedDelegate *d) {
          QMutexLocker lock(&mutex);
          list << Search{t, s, id, d};
        });
  }
  static void uninstall() { IntegrationsFromContact::SetSearchStarterForTesting({}); }
  Search last() {
    QMutexLocker lock(&mutex);
    return list.isEmpty() ? Search{} : list.last();
  }
  int count() {
    QMutexLocker lock(&mutex);
    return int(list.size());
  }
};

// A shared-address-book entry as the session returns it.
inline ContactPtr sharedEntry(const QString &name, const QString &number) {
  ContactPtr c = Contact::New();
  c->setContactStr(name);
  c->setDisplayTel(number);
  c->setTYPE(QStringLiteral("Shared Address Book"));
  c->setINTERNALIntegrationUUID(QStringLiteral("00000000-0000-0000-0000-000000000000"));
  c->setisKnown(true);
  return c;
}

// Records what the windows ask of the window registry.
class RecordingOpener : public WindowOpener {
public:
  struct Opened {
    QString what;
    ContactPtr contact;
    bool newContact = false;
  };
  QList<Opened> opened() {
    QMutexLocker lock(&mutex_);
    return opened_;
  }
  void OpenAboutWindow() override { note("About"); }
  void OpenAcknowledgmentsWindow() override { note("Acknowledgments"); }
  void OpenPreferencesWindow() override { note("Preferences"); }
  void OpenPresenceWindow() override { note("Presence"); }
  void OpenMakeCallWindow() override { note("MakeCall"); }
  void OpenAddressBookWindow(const QString &) override { note("AddressBook"); }
  void SearchAddressBookWindow(const QString &text) override { note("SearchAddressBook " + text); }
  void OpenMessageHistoryWindow() override { note("MessageHistory"); }
  void OpenCallHistoryWindow() override { note("CallHistory"); }
  void OpenPhoneWindow() override { note("Phone"); }
  void OpenCustomWindow(int kind) override { note(QStringLiteral("Custom %1").arg(kind)); }
  void OpenQVContact(const ContactPtr &contact, bool newContact) override {
    QMutexLocker lock(&mutex_);
    opened_ << Opened{QStringLiteral("Contact"), contact, newContact};
  }
  void NewMessageWithStartDestination(const QString &d) override { note("NewMessage " + d); }

private:
  void note(const QString &what) {
    QMutexLocker lock(&mutex_);
    opened_ << Opened{what, nullptr, false};
  }
  QMutex mutex_;
  QList<Opened> opened_;
};

}  // namespace CallsFixture
