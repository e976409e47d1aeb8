/*
 * Finds the login name of the real user id in the password database, then tries USER and LOGNAME,
 * and returns a null string when none has a name.
 */
#include "platform/SystemAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace SystemAccount {

QString LoginName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // Only a starting size: ERANGE doubles it, up to 1 MiB.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd *found = nullptr;
  // The reentrant form: the session asks from its own thread.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found && found->pw_name && *found->pw_name) return QString::fromLocal8Bit(found->pw_name);
  for (const char *name : {"USER", "LOGNAME"}) {
    const QString v = qEnvironmentVariable(name);
    if (!v.isEmpty()) return v;
  }
  return {};
}

}  // namespace SystemAccount
