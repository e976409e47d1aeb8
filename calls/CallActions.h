#pragma once
// The rules the preview windows and the phone window share: which call
// controls a call allows, who the other party is, which contact button it
// gets, what the shown name reads, when a show-contact action runs and how
// a duration is written. No widgets, so the rules test without a display.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "ZEZeda/Model.h"
#include "ZEZeda/RequestOutcome.h"
#include "telephony/PendingRequests.h"

// A call operation offered by a button. The enum, not the button's text,
// tells a click what to do.
enum class CallControl { Answer, Deflect, Unhold, MakeCall, HangUp, Hold, Consult, Transfer, SendDigits, Pickup, Complete, Cancel };

// Entry types of the number entry and the digit-entry window.
enum EntryType { EntryNone = 0, EntryDeflect = 1, EntryMakeCall = 2, EntryPickup = 3, EntryTransfer = 7, EntryConsult = 8, EntrySendDigits = 9 };

// The contacts each source found for one call, in the order the sources
// first answered; a later answer of a source replaces its list in place.
class SourceContacts {
public:
  void store(const QString &source, const ContactList &contacts);
  void clear() { entries_.clear(); }
  bool isEmpty() const { return entries_.isEmpty(); }
  ContactList value(const QString &source) const;
  const QList<QPair<QString, ContactList>> &entries() const { return entries_; }

private:
  QList<QPair<QString, ContactList>> entries_;
};

namespace CallActions {

// The English phrase (translation key) and image name of a control.
QString Phrase(CallControl control);
QString ImageName(CallControl control);
// The entry type a control opens (EntryNone for the direct ones).
int EntryTypeFor(CallControl control);

// Whether the call is one side of a pending consult: the session's consult
// cache names its ID (it maps the held leg and the consult leg to each
// other) and it is connected or held for transfer.
bool ConsultPending(const ConnectionPtr &connection, const QVariantMap &consultCache);

// The controls the connection's capabilities allow, in button order:
// answer, deflect, unhold, make call, hang up, hold, consult, transfer, send
// digits. With a consult pending (or a transfer partner) only complete and
// cancel.
QList<CallControl> ControlsFor(const ConnectionPtr &connection, bool consultOrPartner);

// The party at the other end: the called contact of an outbound call, the
// caller of an inbound one, nothing without a call record.
ContactPtr BaseOtherParty(const ConnectionPtr &connection);

// The other party as the windows treat it, worked out as a value of its
// own: a single shared-address-book result (marked "CU"), else a copy of the
// call's party, marked as matched several times (with that source) when a
// source returned two or more contacts. Contacts of the session and of the
// results are never changed. Nothing without a call record.
ContactPtr OtherParty(const ConnectionPtr &connection, const SourceContacts &contacts);

// The number searched for the other party: its DisplayTel without "(", ")",
// " ", "-" and "/".
QString CleanTelephoneNumber(const QString &number);

// The contact button the other party gets.
enum class ContactButton { None, Show, ShowSeveral, New };
// Preview rule: judged on the other party, else the connection's contact;
// shown when known or matched several times; none when its four numbers
// are all present and empty; else a new-contact button.
ContactButton PreviewContactButton(const ContactPtr &other, const ConnectionPtr &connection);
// Phone window rule: none without an other party; a party without class
// and without several matches is replaced by the connection's contact; no
// button when all four numbers are empty.
ContactButton PhoneContactButton(const ContactPtr &other, const ConnectionPtr &connection);
// Whether opening the other party makes a new entry (preview rule: not for
// "CE"/"CU" entries or for classed shared-address-book entries but "CK").
bool OpensAsNewContact(const ContactPtr &contact);

// The name line. Single results show ContactStr with their source in
// brackets ("Shared Address Book" translated); a result without a source
// shows the integration's name. Several results of one source list each
// (the preview with DisplayName, the pane with ContactStr), untranslated.
// Without any result: the call's own display name of the other party, and
// for the pane then the name of the extension with that number.
struct NameLineStyle {
  bool severalUseContactStr = false;
  bool singleShowsForeignKeyAsSource = true;
};
// The contacts of one search result, each carrying the source that found it
// (the shared address book, or an integration instance's own name) unless
// it names one itself. The result's own objects are left unchanged.
ContactList WithSource(const ContactList &contacts, const QString &source);
QString NameFromContacts(const SourceContacts &contacts, const NameLineStyle &style);

// The show-contact action the settings choose for the call in its current
// state ("" for none): ringing for an inbound call that rings (12) or rings
// back (11), answer for an inbound connected call, outbound for any
// outbound call.
QString ShowContactAction(const ConnectionPtr &connection, const QString &ringing, const QString &answer,
                          const QString &outbound);

// Durations. Both windows write "1h 2m 5s" with the units of
// Translations::HMS; they differ at the unit boundaries: the preview moves
// to minutes at 60 s and to hours at 3600 s, the phone window's pane at
// 61 s and 3601 s.
enum class DurationStyle { Preview, Pane };
QString FormatDuration(int seconds, DurationStyle style, const QStringList &units = {});

// The consult this call belongs to, for complete and cancel: the held leg
// and the consult leg, by ID. From the consult cache when it names the call;
// else from a transfer partner (a leg held for transfer). Empty when there
// is none.
struct ConsultPair {
  QString heldId;
  QString consultId;
  bool fromCache = false;
  bool isValid() const { return !heldId.isEmpty() && !consultId.isEmpty(); }
};
ConsultPair ConsultFor(const ConnectionPtr &connection, const QVariantMap &consultCache, const ConnectionPtr &partner);

// Sends the request of a control that needs no number (answer, hang up,
// hold, unhold; complete and cancel once, to the consult of the call or its
// transfer partner). False when the control needs a number entered first.
// done hears the request's outcome (on the session's thread).
bool Run(CallControl control, const ConnectionPtr &connection, const ConnectionPtr &partner,
         OutcomeHandler done = {});

// Windows hold a call by its UniqueID (its ID when the server gives none):
// the ID of a leg may repeat after the server restarts, and a new session
// reports the same call as a new object.
QString CallKey(const ConnectionPtr &connection);
// The key a control's request for the call is on its way under, the same in
// every window of the call: the call and the control's phrase; a consult's
// complete and cancel under its held leg, which both legs' windows share.
PendingRequests::Key RequestKey(CallControl control, const ConnectionPtr &connection,
                                const ConnectionPtr &partner = nullptr);
// The current session's object of the same call; nothing when that session
// does not hold it (yet, or any more).
ConnectionPtr LiveConnection(const ConnectionPtr &connection);

// Sends the text of a number entry (deflect, transfer, consult, digits) to
// the call. False for other types.
bool SendEntry(int type, const ConnectionPtr &connection, const QString &text, OutcomeHandler done);

// Why a call control cannot be used now (translated), "" when it can: the
// session is not logged in, so the call's state is not known either.
QString WhyUnavailable();
// Before a window sends for the call it shows: "" with *live set to the
// current session's object of the call, or what the window says instead
// (action, a phrase-table key, not done, and why: the session is not
// logged in, or does not hold the call any more).
QString NotNow(const QString &action, const ConnectionPtr &shown, ConnectionPtr *live);
// The same as the outcome a window shows: Done with *live set, or NotSent
// with why.
RequestOutcome NotNowOutcome(const ConnectionPtr &shown, ConnectionPtr *live);

// For tests standing in for a logged-in session: SessionStatus follows the session.
void SetSessionStatusIgnoredForTesting(bool ignored);

// Shows the contacts one source found for a call: a single one in its
// integration, several through the address book's search for the number.
void PopContacts(const ContactList &found, const QString &key, const QString &number);

}  // namespace CallActions
