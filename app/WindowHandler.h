#pragma once
// The one place that makes and shows the application's main windows. One
// controller per kind, made on first use and kept for the life of the
// process (closing a window keeps it, so it reopens with its state), and the
// contact forms it opened, reused for the same telephone number.
//
// Every operation may be called from any thread: the work is queued on the
// GUI thread, where all controllers and the form list live.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "ZEZeda/Model.h"
#include "widgets/core/WindowOpener.h"

class WindowController;
class AddressBookWindow;
class AddressBookContactForm;

class WindowHandler : public QObject, public WindowOpener {
  Q_OBJECT
public:
  enum class Kind {
    About,
    Acknowledgments,
    Preferences,
    Presence,
    MakeCall,
    AddressBook,
    MessageHistory,
    ChatThreads,
    CallHistory,
    Phone,
  };
  Q_ENUM(Kind)

  static WindowHandler *SharedWindowHandler();

  void OpenAboutWindow() override;
  void OpenAcknowledgmentsWindow() override;
  void OpenPreferencesWindow() override;
  void OpenPresenceWindow() override;
  void OpenMakeCallWindow() override;
  void OpenAddressBookWindow(const QString &unused = {}) override;
  void NewMessageWithStartDestination(const QString &destination) override;
  // Opens the address book and searches it for text.
  void SearchAddressBookWindow(const QString &text) override;
  // The chat thread list on servers of base version 3.0 or later, the
  // message history on older ones, nothing while no server version is known.
  void OpenMessageHistoryWindow() override;
  void OpenCallHistoryWindow() override;
  void OpenPhoneWindow() override;
  // 33 the make-call window, 32 the phone window, any other the presence window.
  void OpenCustomWindow(int kind) override;
  // Shows the contact's form: the open form with the same telephone digits,
  // or a new one. A contact already shown for its call opens nothing.
  void OpenQVContact(const ContactPtr &contact, bool newContact) override;

  // The address book controller, or nullptr before it was first opened.
  AddressBookWindow *AddressBookWindowReference() const;

  // Which kinds bring the application to the front.
  static bool ActivatesApplication(Kind kind);
  // Which kinds carry the application's menu bar.
  static bool HasMenuBar(Kind kind);
  static QString LayoutName(Kind kind);

  // --- Seams (GUI thread)
  using Factory = std::function<WindowController *(Kind)>;
  using FormFactory = std::function<AddressBookContactForm *(const ContactPtr &, bool)>;
  // Makes a controller of each kind; the default makes the real classes.
  void setFactory(Factory factory);
  void setContactFormFactory(FormFactory factory);
  static WindowController *CreateController(Kind kind);
  // Brings the application to the front with the window (default: the
  // window is activated).
  void setActivator(std::function<void(QWidget *)> activator);
  // Called once for each new controller of a kind that carries the menu bar.
  void setMenuBarInstaller(std::function<void(QWidget *)> installer);
  // Told synchronously of every request, by operation name (tests).
  void setRequestObserver(std::function<void(const QString &)> observer);

  WindowController *controller(Kind kind) const;
  QList<AddressBookContactForm *> contactForms() const;
  // Deletes every controller and form (tests).
  void resetForTesting();

private:
  WindowHandler();
  void request(const QString &operation);
  // Tells of the request and opens the window of the kind on the GUI thread.
  void requestOpen(const QString &operation, Kind kind);
  // GUI thread.
  WindowController *open(Kind kind);
  void activate(QWidget *window);
  QPointer<WindowController> &field(Kind kind);

  // One controller per kind; empty until first use.
  QPointer<WindowController> mAboutWindow;
  QPointer<WindowController> mAcknowledgmentsWindow;
  QPointer<WindowController> mPreferencesWindow;
  QPointer<WindowController> mPresenceWindow;
  QPointer<WindowController> mMakeCallWindow;
  QPointer<WindowController> mAddressBookWindow;
  QPointer<WindowController> mMessageHistoryWindow;
  QPointer<WindowController> mChatThreads;
  QPointer<WindowController> mCallHistoryWindow;
  QPointer<WindowController> mPhoneWindow;
  QList<QPointer<AddressBookContactForm>> mAddressBookContactForms;

  Factory factory_;
  FormFactory formFactory_;
  std::function<void(QWidget *)> activator_;
  std::function<void(QWidget *)> menuBarInstaller_;
  std::function<void(const QString &)> observer_;
};
