// Linked into every program of a leak-checked build (and nothing else):
// the leak check runs as the program's own exit handlers end, before the
// shared libraries are unloaded, instead of after them.
//
// Qt Core deletes its per-thread key as it is unloaded. A Qt thread that
// reaches its last clean-up only after that (Qt's D-Bus connection thread,
// stopped by Qt's own global object at exit, on a busy machine) never lets
// go of its thread data; checked after the unloading, that data is
// reported as lost. Checked here, the key still exists: the thread either
// let go of its data or still holds it, and neither is a leak.
#include <sanitizer/lsan_interface.h>

#include <cstdlib>

namespace {

// A handler registered by the program's constructor runs after every
// handler registered later (the global objects made while the program ran)
// and before the libraries' own clean-up.
[[gnu::constructor]] void checkLeaksBeforeLibrariesUnload() {
  std::atexit([] { __lsan_do_leak_check(); });
}

}  // namespace
