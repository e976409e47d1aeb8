#pragma once
// The telephony login password. It lives in the credential store; a value
// left in the settings store by an earlier version (QVMainPassword) is moved
// there on first read, and the settings key is removed only once the
// credential store has taken it.
#include <QString>
#include <functional>

class UserDefaults;

namespace LoginPassword {
// The password ("" when none). Moves a legacy value first.
QString Read(UserDefaults *defaults);
// What the credential store said of the password.
struct Reading {
  bool pending = false;  // it has not answered (a keyring locked or slow)
  QString password;      // "" when none is kept
  QString failed;        // why the store cannot give it (none there, an error); "" when it can
  bool missing = false;  // the store answered that it keeps none
  bool noService = false;  // no keyring runs on this desktop: failed says so
  bool thisRunOnly = false;  // the password typed in this run, kept by no keyring
};
// As Read, with what the store said; waits at most the start-up bound.
Reading ReadNow(UserDefaults *defaults);
// As Read, but a store that has not answered within the start-up bound is
// pending, not empty: answered is called once when it answers (another
// thread), with what it said (failed tells why not, as for a dismissed
// unlock prompt).
Reading ReadOrAwait(UserDefaults *defaults, std::function<void(const Reading &)> answered);
// Stores the password (an empty one replaces the entry with an empty one);
// *why tells why not, in the user's words.
struct Storing {
  bool stored = false;
  bool noService = false;  // no keyring runs on this desktop
  bool dismissed = false;  // the user dismissed the keyring's prompt
  // Not answered in time: the write goes on, and may still keep the
  // password; late hears how it ended.
  bool pending = false;
  // An earlier write has not ended yet: this one was not asked, so that the
  // keyring cannot end up with the older password of the two.
  bool earlierPending = false;
  QString why;
};
// late (when given) is called once, on the GUI thread, when a write that
// was pending ends: stored tells whether the keyring now keeps the password.
Storing Store(const QString &password, std::function<void(bool stored)> late = {});
// Whether a write has not ended yet.
bool WritePending();
// Tests: how long Store waits before the write counts as pending (120 s
// unless set; 0 restores that).
void SetWriteWaitMs(int ms);
// With no keyring on the desktop, the password typed is used until the
// process ends: held in memory only, never written anywhere, and given by
// the reads above instead of asking a store that is not there. A password
// the keyring takes later replaces it.
void KeepForThisRun(const QString &password);
void ForgetThisRun();
// Moves QVMainPassword into the credential store; true when nothing was left
// to move or the move succeeded.
bool MigrateFromDefaults(UserDefaults *defaults);
}  // namespace LoginPassword
