/*
 * Carries SIGTERM and SIGINT out of the signal handler into the event loop, where ordinary code
 * may run. The handler writes the signal number as one byte to a socket pair; a notifier on the
 * other end reads it and calls the callback.
 */
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::function<void(int)> g_onSignal;

void handler(int signal) {
  const unsigned char byte = static_cast<unsigned char>(signal);
  // Nothing else is safe here; a full pipe just drops the repeat.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

bool TerminationSignals::Install(std::function<void(int)> onSignal) {
  g_onSignal = std::move(onSignal);
  // A later call only swaps the callback; the pair and its notifier stay.
  if (g_pipe[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return false;
  auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    unsigned char byte = 0;
    // The socket is non-blocking, so the read fails once it is empty and the loop ends.
    while (::read(g_pipe[0], &byte, 1) == 1) {
      if (g_onSignal) g_onSignal(int(byte));
    }
  });
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}
