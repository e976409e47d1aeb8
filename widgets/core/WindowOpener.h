#pragma once
// What every window may ask of the window registry: open another window,
// show a contact's form, search the address book, start a message. The
// registry lives in the application shell, above the windows; it installs
// itself here at start-up. Until then (and in tests that install nothing)
// every request is ignored.
//
// Every operation may be called from any thread.
#include <QString>

#include "ZEZeda/Model.h"

class WindowOpener {
public:
  // Window-kind numbers of OpenCustomWindow (and of the settings
  // dockOpenWindow and menuOpenWindow).
  static constexpr int PhoneWindowKind = 32;
  static constexpr int MakeCallWindowKind = 33;
  static constexpr int PresenceWindowKind = 16;

  virtual ~WindowOpener() = default;

  virtual void OpenAboutWindow() = 0;
  virtual void OpenAcknowledgmentsWindow() = 0;
  virtual void OpenPreferencesWindow() = 0;
  virtual void OpenPresenceWindow() = 0;
  virtual void OpenMakeCallWindow() = 0;
  virtual void OpenAddressBookWindow(const QString &unused = {}) = 0;
  // Opens the address book and searches it for text.
  virtual void SearchAddressBookWindow(const QString &text) = 0;
  // The chat thread list on servers of base version 3.0 or later, the
  // message history on older ones.
  virtual void OpenMessageHistoryWindow() = 0;
  virtual void OpenCallHistoryWindow() = 0;
  virtual void OpenPhoneWindow() = 0;
  // 33 the make-call window, 32 the phone window, any other the presence window.
  virtual void OpenCustomWindow(int kind) = 0;
  // Shows the contact's form: the open form with the same telephone digits,
  // or a new one.
  virtual void OpenQVContact(const ContactPtr &contact, bool newContact) = 0;
  // A new message window addressed to the destination (older servers).
  virtual void NewMessageWithStartDestination(const QString &destination) = 0;

  // The installed registry, or one that ignores every request.
  static WindowOpener *Shared();
  // nullptr restores the one that ignores every request.
  static void Install(WindowOpener *opener);
};
