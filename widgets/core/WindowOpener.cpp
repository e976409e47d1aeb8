/*
 * Gives callers a window opener they can use without a null check: the installed one, or a
 * built-in one whose methods do nothing. Install() swaps the pointer atomically, and a null brings
 * the built-in one back.
 */
#include "widgets/core/WindowOpener.h"

#include <atomic>

namespace {

class IgnoringOpener final : public WindowOpener {
public:
  void OpenAboutWindow() override {}
  void OpenAcknowledgmentsWindow() override {}
  void OpenPreferencesWindow() override {}
  void OpenPresenceWindow() override {}
  void OpenMakeCallWindow() override {}
  void OpenAddressBookWindow(const QString &) override {}
  void SearchAddressBookWindow(const QString &) override {}
  void OpenMessageHistoryWindow() override {}
  void OpenCallHistoryWindow() override {}
  void OpenPhoneWindow() override {}
  void OpenCustomWindow(int) override {}
  void OpenQVContact(const ContactPtr &, bool) override {}
  void NewMessageWithStartDestination(const QString &) override {}
};

IgnoringOpener g_ignoring;
std::atomic<WindowOpener *> g_installed{nullptr};

}  // namespace

WindowOpener *WindowOpener::Shared() {
  WindowOpener *installed = g_installed.load(std::memory_order_acquire);
  return installed ? installed : &g_ignoring;
}

// Release pairs with the acquire in Shared(), so a thread that sees the pointer also sees the
// object built before it. Nothing here deletes an opener; the installer keeps ownership.
void WindowOpener::Install(WindowOpener *opener) { g_installed.store(opener, std::memory_order_release); }
