#pragma once
// The operating-system account the program runs as.
#include <QString>

namespace SystemAccount {
// The account's login name from the account database, as `id -un` prints
// it, whatever USER or LOGNAME say (a service or a cron job may set neither,
// or inherit another's). USER, then LOGNAME, only when the database has no
// entry for the account; "" when none of them names it.
QString LoginName();
}  // namespace SystemAccount
