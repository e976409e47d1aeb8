/*
 * Opens the application's windows, one for each Kind, and the contact forms, and keeps weak
 * pointers to them. A public request tells the observer on the caller's thread, then posts the
 * real work to the main queue, where open() makes the window if there is none and shows it. The
 * QPointers clear themselves when a window is destroyed, so the next request builds a fresh one.
 * Factories and other installed functions stand in for single steps of this path.
 */
#include "app/WindowHandler.h"

#include <QApplication>
#include <mutex>

#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "app/AboutWindow.h"
#include "app/AcknowledgmentsWindow.h"
#include "app/TelephonySession.h"
#include "calls/MakeCallWindow.h"
#include "calls/PhoneWindow.h"
#include "contacts/AddressBookContactForm.h"
#include "contacts/AddressBookWindow.h"
#include "contacts/CallHistoryWindow.h"
#include "messaging/ChatThreads.h"
#include "messaging/MessageHistoryWindow.h"
#include "messaging/MessagingHandler.h"
#include "platform/MainQueue.h"
#include "preferences/PreferencesWindow.h"
#include "presence/PresenceWindow.h"

// call_once makes a single handler even when several threads ask first. It is not deleted here, so
// posted functions may capture this. An object can be moved only from the thread it lives in,
// which is why the creating call does it.
WindowHandler *WindowHandler::SharedWindowHandler() {
  static std::once_flag once;
  static WindowHandler *handler = nullptr;
  std::call_once(once, [] {
    handler = new WindowHandler();
    WindowOpener::Install(handler);
    // The registry belongs to the GUI thread, whoever asked for it first.
    if (QCoreApplication *app = QCoreApplication::instance()) handler->moveToThread(app->thread());
  });
  return handler;
}

WindowHandler::WindowHandler() = default;

void WindowHandler::NewMessageWithStartDestination(const QString &destination) {
  request(QStringLiteral("NewMessageWithStartDestination"));
  // sharedHandler() is called inside the posted function, so a handler made at first use is not
  // made on the caller's thread.
  MainQueue::postTo(
      this, [destination] { MessagingHandler::sharedHandler()->NewMessageWithStartDestination(destination); });
}

// A new Kind needs an entry here, in LayoutName(), in field() and in the list of
// resetForTesting(). The switches have no default, so that the compiler can warn of a missing
// case.
WindowController *WindowHandler::CreateController(Kind kind) {
  switch (kind) {
  case Kind::About:
    return new AboutWindow();
  case Kind::Acknowledgments:
    return new AcknowledgmentsWindow();
  case Kind::Preferences:
    return new PreferencesWindow();
  case Kind::Presence:
    return new PresenceWindow();
  case Kind::MakeCall:
    return new MakeCallWindow();
  case Kind::AddressBook:
    return new AddressBookWindow();
  case Kind::MessageHistory:
    return new MessageHistoryWindow();
  case Kind::ChatThreads:
    return new ChatThreads();
  case Kind::CallHistory:
    return new CallHistoryWindow();
  case Kind::Phone:
    return new PhoneWindow();
  }
  return nullptr;
}

QString WindowHandler::LayoutName(Kind kind) {
  switch (kind) {
  case Kind::About: return QStringLiteral("AboutWindow");
  case Kind::Acknowledgments: return QStringLiteral("AcknowledgmentsWindow");
  case Kind::Preferences: return QStringLiteral("PreferencesWindow");
  case Kind::Presence: return QStringLiteral("PresenceWindow");
  case Kind::MakeCall: return QStringLiteral("MakeCallWindow");
  case Kind::AddressBook: return QStringLiteral("AddressBookWindow");
  case Kind::MessageHistory: return QStringLiteral("MessageHistoryWindow");
  case Kind::ChatThreads: return QStringLiteral("ChatThreads");
  case Kind::CallHistory: return QStringLiteral("CallHistoryWindow");
  case Kind::Phone: return QStringLiteral("PhoneWindow");
  }
  return {};
}

// The two exceptions are still shown and raised by open(), but do not take the focus through
// activate().
bool WindowHandler::ActivatesApplication(Kind kind) {
  return kind != Kind::Acknowledgments && kind != Kind::Preferences;
}

bool WindowHandler::HasMenuBar(Kind kind) { return kind != Kind::About && kind != Kind::Acknowledgments; }

void WindowHandler::setFactory(Factory factory) { factory_ = std::move(factory); }
void WindowHandler::setContactFormFactory(FormFactory factory) { formFactory_ = std::move(factory); }
void WindowHandler::setActivator(std::function<void(QWidget *)> activator) { activator_ = std::move(activator); }
void WindowHandler::setMenuBarInstaller(std::function<void(QWidget *)> installer) {
  menuBarInstaller_ = std::move(installer);
}
void WindowHandler::setRequestObserver(std::function<void(const QString &)> observer) {
  observer_ = std::move(observer);
}

// Runs at once and on the caller's thread, even for requests that end up opening nothing.
void WindowHandler::request(const QString &operation) {
  if (observer_) observer_(operation);
}

void WindowHandler::requestOpen(const QString &operation, Kind kind) {
  request(operation);
  MainQueue::post([this, kind] { open(kind); });
}

void WindowHandler::activate(QWidget *window) {
  if (activator_)
    activator_(window);
  else
    window->activateWindow();
}

// Returns a reference so that open() and resetForTesting() can assign to the slot. A value outside
// the enum is undefined behaviour here, whereas CreateController() answers it with nullptr.
QPointer<WindowController> &WindowHandler::field(Kind kind) {
  switch (kind) {
  case Kind::About: return mAboutWindow;
  case Kind::Acknowledgments: return mAcknowledgmentsWindow;
  case Kind::Preferences: return mPreferencesWindow;
  case Kind::Presence: return mPresenceWindow;
  case Kind::MakeCall: return mMakeCallWindow;
  case Kind::AddressBook: return mAddressBookWindow;
  case Kind::MessageHistory: return mMessageHistoryWindow;
  case Kind::ChatThreads: return mChatThreads;
  case Kind::CallHistory: return mCallHistoryWindow;
  case Kind::Phone: return mPhoneWindow;
  }
  Q_UNREACHABLE();
}

// The cast only gets at field(), which is non-const because of the reference it returns; nothing
// is changed.
WindowController *WindowHandler::controller(Kind kind) const {
  return const_cast<WindowHandler *>(this)->field(kind).data();
}

WindowController *WindowHandler::open(Kind kind) {
  QPointer<WindowController> &slot = field(kind);
  // A window that was hidden but not destroyed still fills its slot and is shown again as it was.
  if (!slot) {
    WindowController *made = factory_ ? factory_(kind) : CreateController(kind);
    // The slot stays empty, so the next request tries again.
    if (!made) return nullptr;
    made->setObjectName(LayoutName(kind));
    // Filled before awakeFromNib(), so that code run from there finds this window through
    // controller() and does not build a second one.
    slot = made;
    made->awakeFromNib();
    if (HasMenuBar(kind) && menuBarInstaller_) menuBarInstaller_(made);
  }
  WindowController *c = slot.data();
  c->showWindow();
  c->raise();
  if (ActivatesApplication(kind)) activate(c);
  return c;
}

void WindowHandler::OpenAboutWindow() {
  requestOpen(QStringLiteral("OpenAboutWindow"), Kind::About);
}

void WindowHandler::OpenAcknowledgmentsWindow() {
  requestOpen(QStringLiteral("OpenAcknowledgmentsWindow"), Kind::Acknowledgments);
}

void WindowHandler::OpenPreferencesWindow() {
  requestOpen(QStringLiteral("OpenPreferencesWindow"), Kind::Preferences);
}

void WindowHandler::OpenPresenceWindow() {
  requestOpen(QStringLiteral("OpenPresenceWindow"), Kind::Presence);
}

void WindowHandler::OpenMakeCallWindow() {
  requestOpen(QStringLiteral("OpenMakeCallWindow"), Kind::MakeCall);
}

void WindowHandler::OpenAddressBookWindow(const QString &) {
  requestOpen(QStringLiteral("OpenAddressBookWindow"), Kind::AddressBook);
}

void WindowHandler::SearchAddressBookWindow(const QString &text) {
  request(QStringLiteral("SearchAddressBookWindow"));
  MainQueue::post([this, text] {
    // The search follows open(), which has made the window by then. The cast gives nullptr when a
    // factory supplied another class, and the text is then dropped.
    if (auto *book = qobject_cast<AddressBookWindow *>(open(Kind::AddressBook))) book->SearchAddressBook(text);
  });
}

void WindowHandler::OpenMessageHistoryWindow() {
  request(QStringLiteral("OpenMessageHistoryWindow"));
  const QString base = TelephonySession::shared().serverBaseVersion();
  // An empty version or "0.0" opens nothing, as the choice between the two windows below depends
  // on it. The version is read at the time of the request, not when the posted function runs.
  if (base.isEmpty() || base == QLatin1String("0.0")) return;
  MainQueue::post([this, base] {
    open(GeneralHelpers::SameOrNewer(base, QStringLiteral("3.0")) ? Kind::ChatThreads : Kind::MessageHistory);
  });
}

void WindowHandler::OpenCallHistoryWindow() {
  requestOpen(QStringLiteral("OpenCallHistoryWindow"), Kind::CallHistory);
}

void WindowHandler::OpenPhoneWindow() {
  requestOpen(QStringLiteral("OpenPhoneWindow"), Kind::Phone);
}

// Any other value opens the presence window, so an unknown kind still leads somewhere.
void WindowHandler::OpenCustomWindow(int kind) {
  if (kind == MakeCallWindowKind)
    OpenMakeCallWindow();
  else if (kind == PhoneWindowKind)
    OpenPhoneWindow();
  else
    OpenPresenceWindow();
}

void WindowHandler::OpenQVContact(const ContactPtr &contact, bool newContact) {
  request(QStringLiteral("OpenQVContact"));
  if (!contact) return;
  // The popped flag is tested and set here on the GUI thread, so two quick
  // requests for one contact open it once.
  MainQueue::post([this, contact, newContact] {
    // While the flag is set, a request does nothing at all: it does not even raise the form.
    if (contact->HasPopped()) return;
    // Goes backwards because removeAt() shifts what follows: in {A, null, B}, removing index 1
    // moves B, already visited, to 1. The pass also drops destroyed forms, which the search below
    // relies on when it dereferences each entry unchecked.
    for (int i = mAddressBookContactForms.size() - 1; i >= 0; --i) {
      AddressBookContactForm *form = mAddressBookContactForms[i].data();
      if (!form || form->getDisplayTel().isEmpty()) mAddressBookContactForms.removeAt(i);
    }
    // Only a number with digits identifies a form: contacts without any
    // (names only, SIP addresses) each get their own.
    const QString digits = GeneralHelpers::NumbersOnly(contact->DisplayTel());
    AddressBookContactForm *form = nullptr;
    if (!digits.isEmpty()) {
      for (const QPointer<AddressBookContactForm> &f : std::as_const(mAddressBookContactForms)) {
        // Compared by digits alone, so "12-34" and "(12) 34" match as 1234. The first match is
        // brought up as it stands, without being given the contact.
        if (GeneralHelpers::NumbersOnly(f->getDisplayTel()) == digits) {
          form = f.data();
          break;
        }
      }
    }
    if (!form) {
      form = formFactory_ ? formFactory_(contact, newContact) : new AddressBookContactForm(contact, newContact);
      if (!form) return;
      form->setObjectName(QStringLiteral("AddressBookContactForm"));
      // A closed form goes away; one dropped from the list stays until closed.
      form->setAttribute(Qt::WA_DeleteOnClose);
      mAddressBookContactForms.append(form);
    }
    // Unlike in open(), this runs for a reused form too, not just for a new one.
    form->awakeFromNib();
    form->show();
    form->raise();
    activate(form);
    // Set only once a form is up: when the factory returns none, the contact can still be opened
    // by a later request.
    contact->setHasPopped(true);
  });
}

AddressBookWindow *WindowHandler::AddressBookWindowReference() const {
  return qobject_cast<AddressBookWindow *>(mAddressBookWindow.data());
}

// Skips destroyed forms, which stay in the list as null entries until the next OpenQVContact()
// clears them out.
QList<AddressBookContactForm *> WindowHandler::contactForms() const {
  QList<AddressBookContactForm *> out;
  for (const auto &f : mAddressBookContactForms)
    if (f) out << f.data();
  return out;
}

// Deletes widgets directly, so it belongs on the GUI thread. Requests already posted are not
// cancelled: if they run afterwards, they build the real windows, as the factories are gone.
void WindowHandler::resetForTesting() {
  for (Kind k : {Kind::About, Kind::Acknowledgments, Kind::Preferences, Kind::Presence, Kind::MakeCall,
                 Kind::AddressBook, Kind::MessageHistory, Kind::ChatThreads, Kind::CallHistory, Kind::Phone}) {
    QPointer<WindowController> &slot = field(k);
    delete slot.data();
    slot = nullptr;
  }
  // Deleting a form only nulls its QPointer and leaves the list's length alone, so the loop stays
  // valid. Forms dropped from the list earlier are not reached.
  for (const auto &f : std::as_const(mAddressBookContactForms)) delete f.data();
  mAddressBookContactForms.clear();
  factory_ = nullptr;
  formFactory_ = nullptr;
  activator_ = nullptr;
  menuBarInstaller_ = nullptr;
  observer_ = nullptr;
}
