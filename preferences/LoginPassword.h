#pragma once
// The telephony login password. It lives in the credential store; a value
// left in the settings store by an earlier version (QVMainPassword) is moved
// there on first read, and the settings key is removed only once the
// credential store has taken it.
#include <QString>

class UserDefaults;

namespace LoginPassword {
// The password ("" when none). Moves a legacy value first.
QString Read(UserDefaults *defaults);
// Stores the password (an empty one replaces the entry with an empty one).
bool Store(const QString &password);
// Moves QVMainPassword into the credential store; true when nothing was left
// to move or the move succeeded.
bool MigrateFromDefaults(UserDefaults *defaults);
}  // namespace LoginPassword
