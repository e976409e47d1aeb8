/*
 * Decides, from a connection and the contacts found for it, what a call window offers and shows,
 * and sends what its buttons ask for. The lists in SourceContacts feed both the other party and
 * the name line. EntryTypeFor and Run split the controls between them: Run refuses those that have
 * an entry type, and SendEntry sends the typed text for four of them. ConsultFor picks the two
 * legs of a consult for the request as well as for its key. The session is looked up afresh at
 * each use; apart from one test flag, nothing is kept here between calls.
 */
#include "calls/CallActions.h"

#include <atomic>

#include "Translations/Translations.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/Session.h"
#include "QVIntegration/QVIntegration.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "widgets/core/TranslationsCustom.h"
#include "widgets/core/WindowOpener.h"

// An empty list is stored like any other, so a source that found nothing still takes a place.
// Stores for A, B and A again leave A (new list), then B; OtherParty and NameFromContacts depend
// on that order.
void SourceContacts::store(const QString &source, const ContactList &contacts) {
  for (auto &entry : entries_) {
    if (entry.first == source) {
      entry.second = contacts;
      return;
    }
  }
  entries_.append({source, contacts});
}

// An empty result stands both for a source that has not answered and for one that found nothing.
ContactList SourceContacts::value(const QString &source) const {
  for (const auto &entry : entries_)
    if (entry.first == source) return entry.second;
  return {};
}

namespace CallActions {

namespace {
// Lower-cased before the comparison, so the type matches in any mix of capitals; a null contact
// does not match.
bool isSharedAddressBookType(const ContactPtr &c) {
  return c && c->TYPE().toLower() == QLatin1String("shared address book");
}

// A missing or null field counts against the contact: three empty numbers and one absent key give
// false. The preview then still offers a new contact, since only four present, empty values rule
// it out.
bool allNumbersPresentAndEmpty(const ContactPtr &c) {
  for (const char *key : {"TelephoneNumberOne", "TelephoneNumberTwo", "TelephoneNumberThree", "DisplayTel"}) {
    const QVariant v = c->value(QString::fromLatin1(key));
    if (!v.isValid() || v.isNull() || !v.toString().isEmpty()) return false;
  }
  return true;
}

// Looser than the test above: it looks only at the text the accessors return and does not ask
// whether a field is present.
bool allNumbersEmpty(const ContactPtr &c) {
  return c->TelephoneNumberOne().isEmpty() && c->TelephoneNumberTwo().isEmpty() &&
         c->TelephoneNumberThree().isEmpty() && c->DisplayTel().isEmpty();
}
}  // namespace

// RequestKey builds its keys from these strings too, so no two controls may share one. There is no
// default label, which lets a compiler that checks enum switches point out a control added without
// a phrase.
QString Phrase(CallControl control) {
  switch (control) {
  case CallControl::Answer: return QStringLiteral("Answer");
  case CallControl::Deflect: return QStringLiteral("Deflect");
  case CallControl::Unhold: return QStringLiteral("Unhold");
  case CallControl::MakeCall: return QStringLiteral("Make Call");
  case CallControl::HangUp: return QStringLiteral("HangUp");
  case CallControl::Hold: return QStringLiteral("Hold");
  case CallControl::Consult: return QStringLiteral("Consult");
  case CallControl::Transfer: return QStringLiteral("Transfer");
  case CallControl::SendDigits: return QStringLiteral("Send Digits");
  case CallControl::Pickup: return QStringLiteral("Pickup");
  case CallControl::Complete: return QStringLiteral("Complete");
  case CallControl::Cancel: return QStringLiteral("Cancel");
  }
  return {};
}

// The names cannot be derived from the phrases: "Make Call" goes with "Makecall16", and "HangUp"
// with "Hangup16".
QString ImageName(CallControl control) {
  switch (control) {
  case CallControl::Answer: return QStringLiteral("Answer16");
  case CallControl::Deflect: return QStringLiteral("Deflect16");
  case CallControl::Unhold: return QStringLiteral("Unhold16");
  case CallControl::MakeCall: return QStringLiteral("Makecall16");
  case CallControl::HangUp: return QStringLiteral("Hangup16");
  case CallControl::Hold: return QStringLiteral("Hold16");
  case CallControl::Consult: return QStringLiteral("Consult16");
  case CallControl::Transfer: return QStringLiteral("Transfer16");
  case CallControl::SendDigits: return QStringLiteral("SendDigits16");
  case CallControl::Pickup: return QStringLiteral("Pickup16");
  case CallControl::Complete: return QStringLiteral("Complete16");
  case CallControl::Cancel: return QStringLiteral("Cancel16");
  }
  return {};
}

// The default covers the controls Run sends directly: answer, unhold, hang up, hold, complete and
// cancel. A control moved from one group to the other has to change in both functions.
int EntryTypeFor(CallControl control) {
  switch (control) {
  case CallControl::Deflect: return EntryDeflect;
  case CallControl::MakeCall: return EntryMakeCall;
  case CallControl::Pickup: return EntryPickup;
  case CallControl::Transfer: return EntryTransfer;
  case CallControl::Consult: return EntryConsult;
  case CallControl::SendDigits: return EntrySendDigits;
  default: return EntryNone;
  }
}

// The state is tested as well as the cache, so a cache entry alone does not make a call pending. A
// plain held call is not pending here, although ConsultFor accepts that state for the held leg.
bool ConsultPending(const ConnectionPtr &connection, const QVariantMap &consultCache) {
  if (!connection) return false;
  const int state = connection->State();
  if (state != ConnectionConnected && state != ConnectionHeldForTransfer) return false;
  return !consultCache.value(connection->ID()).toString().isEmpty();
}

QList<CallControl> ControlsFor(const ConnectionPtr &connection, bool consultOrPartner) {
  if (!connection) return {};
  // Returns before the capabilities are read, so complete and cancel appear whatever the
  // connection says it can do.
  if (consultOrPartner) return {CallControl::Complete, CallControl::Cancel};
  QList<CallControl> out;
  if (connection->CanAnswer()) out << CallControl::Answer;
  if (connection->CanDeflect()) out << CallControl::Deflect;
  if (connection->CanUnhold()) out << CallControl::Unhold;
  if (connection->CanMakeSecondCall()) out << CallControl::MakeCall;
  if (connection->CanHangup()) out << CallControl::HangUp;
  if (connection->CanHold()) out << CallControl::Hold;
  // One capability yields two buttons, because a call can be passed on after a consult or straight
  // away.
  if (connection->CanTransfer()) out << CallControl::Consult << CallControl::Transfer;
  if (connection->CanSendDTMF()) out << CallControl::SendDigits;
  return out;
}

// Only the exact values "O" and "I" select a contact; with any other direction the result is null,
// even though there is a call record.
ContactPtr BaseOtherParty(const ConnectionPtr &connection) {
  if (!connection) return nullptr;
  const ConnectionCallPtr call = connection->mCall();
  if (!call) return nullptr;
  const QString direction = call->Direction();
  if (direction == QLatin1String("O")) return call->CalledContact();
  if (direction == QLatin1String("I")) return call->CallerContact();
  return nullptr;
}

// Sources are visited in stored order, and the first single shared-address-book match ends the
// search, dropping any marks set so far. With A returning three contacts and B one shared entry,
// the result is B's entry without A's mark.
ContactPtr OtherParty(const ConnectionPtr &connection, const SourceContacts &contacts) {
  if (!connection || !connection->mCall()) return nullptr;
  const ContactPtr base = BaseOtherParty(connection);
  // With no known party a blank contact is used, so that the marks for several matches have
  // something to sit on.
  ContactPtr result = base ? base->copy() : Contact::New();
  for (const auto &[source, list] : contacts.entries()) {
    if (list.size() == 1 && isSharedAddressBookType(list.first())) {
      ContactPtr found = list.first()->copy();
      found->setClassType(QStringLiteral("CU"));
      return found;
    }
    // The loop goes on after marking, since a later source may still hold the single shared entry.
    // If two sources each return several contacts, the later one's name is kept.
    if (list.size() >= 2) {
      result->setMultiValue(true);
      result->setINTERNALIntegrationUUID(source);
    }
  }
  return result;
}

// Other characters stay, a leading plus among them: "+49 (30) 12-34/5" becomes "+493012345".
QString CleanTelephoneNumber(const QString &number) {
  QString out = number;
  for (QChar c : {u'(', u')', u' ', u'-', u'/'}) out.remove(c);
  return out;
}

ContactButton PreviewContactButton(const ContactPtr &other, const ConnectionPtr &connection) {
  // The connection's contact is used only when there is no other party at all; an unknown other
  // party is still judged itself.
  ContactPtr c = other ? other : (connection ? connection->mContact() : nullptr);
  // Several matches outrank being known, so a known contact that is also marked gets ShowSeveral.
  if (c && (c->isKnown() || c->MultiValue())) return c->MultiValue() ? ContactButton::ShowSeveral : ContactButton::Show;
  if (c && allNumbersPresentAndEmpty(c)) return ContactButton::None;
  // Also reached when neither contact exists, so a call without any contact can still be used to
  // create one.
  return ContactButton::New;
}

ContactButton PhoneContactButton(const ContactPtr &other, const ConnectionPtr &connection) {
  if (!other) return ContactButton::None;
  ContactPtr c = other;
  // Unlike in the preview, an other party that exists can be replaced here. Without a contact on
  // the connection it stays, and its own numbers decide.
  if (c->ClassType().isEmpty() && !c->MultiValue() && connection && connection->mContact()) c = connection->mContact();
  if (c->isKnown() || c->MultiValue()) return c->MultiValue() ? ContactButton::ShowSeveral : ContactButton::Show;
  if (allNumbersEmpty(c)) return ContactButton::None;
  return ContactButton::New;
}

bool OpensAsNewContact(const ContactPtr &c) {
  if (!c) return true;
  // TYPE counts only when the class is empty, so a contact of class "CK" and type "CU" is judged
  // as "CK" and opens as new.
  const QString kind = c->ClassType().isEmpty() ? c->TYPE() : c->ClassType();
  if (kind == QLatin1String("CE") || kind == QLatin1String("CU")) return false;
  // The class must be set for this exception: a shared-address-book entry without one, whose type
  // is neither "CE" nor "CU", opens as new.
  if (!c->ClassType().isEmpty() && kind != QLatin1String("CK") &&
      c->ContactSource() == ContactSources::SharedAddressBook)
    return false;
  return true;
}

ContactList WithSource(const ContactList &contacts, const QString &source) {
  if (source.isEmpty()) return contacts;
  ContactList out;
  out.reserve(contacts.size());
  for (const ContactPtr &c : contacts) {
    // Null entries and contacts that name a source pass through unchanged, so the list keeps its
    // length and order. The length matters, because one match and several are treated differently
    // later.
    if (!c || !c->ContactSource().isEmpty()) {
      out.append(c);
      continue;
    }
    ContactPtr stamped = c->copy();
    stamped->setContactSource(source);
    out.append(stamped);
  }
  return out;
}

// Two sources with one match each might give "Ann [Sales] / Bob [Support]". Sources with an empty
// list add neither text nor separator.
QString NameFromContacts(const SourceContacts &contacts, const NameLineStyle &style) {
  QString text;
  auto separate = [&text] {
    if (!text.isEmpty()) text += QStringLiteral(" / ");
  };
  for (const auto &[source, list] : contacts.entries()) {
    if (list.isEmpty()) continue;
    if (list.size() == 1) {
      const ContactPtr c = list.first();
      separate();
      if (c->ContactStr().isEmpty()) continue;
      text += c->ContactStr();
      QString from = c->ContactSource();
      // The foreign key fills in only for a single match; entries of a longer list without a
      // source get no brackets.
      if (from.isEmpty() && style.singleShowsForeignKeyAsSource) from = c->ForeignKey();
      if (!from.isEmpty()) {
        const QString shown = from == ContactSources::SharedAddressBook ? TranslationsCustom::TranslatePhrase(from) : from;
        text += QStringLiteral(" [%1]").arg(shown);
      }
      continue;
    }
    for (const ContactPtr &c : list) {
      separate();
      text += style.severalUseContactStr ? c->ContactStr() : c->DisplayName();
      if (!c->ContactSource().isEmpty()) text += QStringLiteral(" [%1]").arg(c->ContactSource());
    }
  }
  return text;
}

// Tests run in the order ringing, answer, outbound, and both an empty setting and "NoAction" count
// as not chosen. Outbound calls are matched without looking at the state, so the action is
// returned for as long as the direction stays "O".
QString ShowContactAction(const ConnectionPtr &connection, const QString &ringing, const QString &answer,
                          const QString &outbound) {
  if (!connection) return {};
  const ConnectionCallPtr call = connection->mCall();
  if (!call || call->Direction().isEmpty()) return {};
  auto chosen = [](const QString &a) { return !a.isEmpty() && a != QLatin1String("NoAction"); };
  const QString direction = call->Direction();
  const int state = connection->State();
  if (chosen(ringing) && direction == QLatin1String("I") && (state == ConnectionRinging || state == ConnectionRingBack))
    return ringing;
  if (chosen(answer) && state == ConnectionConnected && direction == QLatin1String("I")) return answer;
  if (chosen(outbound) && direction == QLatin1String("O")) return outbound;
  return {};
}

// 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds: "1h 2m 5s". At exactly 3600 the
// preview shows "1h 0m 0s" and the pane "60m 0s"; at exactly 60 they show "1m 0s" and "60s".
QString FormatDuration(int d, DurationStyle style, const QStringList &givenUnits) {
  QStringList units = givenUnits.isEmpty() ? Translations::HMS() : givenUnits;
  // All three units are indexed below, so a shorter list is replaced as a whole, not filled up.
  if (units.size() < 3) units = {QStringLiteral("h"), QStringLiteral("m"), QStringLiteral("s")};
  const int hourFrom = style == DurationStyle::Preview ? 3600 : 3601;
  const int minuteFrom = style == DurationStyle::Preview ? 60 : 61;
  // Numbers in the language's locale; right to left a no-break space joins
  // each to its unit, so that the two read as one.
  const QLocale locale = Translations::Locale();
  const QString join = Translations::RTLState() ? QString(QChar(0x00A0)) : QString();
  auto amount = [&](int n, const QString &unit) { return locale.toString(n) + join + unit; };
  if (d >= hourFrom) {
    const int hours = d / 3600;
    const int minutes = (d - 3600 * hours) / 60;
    return QStringLiteral("%1 %2 %3").arg(amount(hours, units[0]), amount(minutes, units[1]), amount(d % 60, units[2]));
  }
  if (d < minuteFrom) return amount(d, units[2]);
  return QStringLiteral("%1 %2").arg(amount(d / 60, units[1]), amount(d % 60, units[2]));
}

// Either leg leads to the same pair. If the cache maps 7 to 9 and 9 to 7 and call 7 is held,
// asking for 7 gives held 7, consult 9; asking for the connected 9 gives the same.
ConsultPair ConsultFor(const ConnectionPtr &connection, const QVariantMap &consultCache, const ConnectionPtr &partner) {
  ConsultPair pair;
  if (!connection) return pair;
  const QString cached = consultCache.value(connection->ID()).toString();
  if (!cached.isEmpty()) {
    // The cache maps both legs to each other; the held one is the leg that
    // is held for transfer (or held).
    const bool thisHeld = connection->State() == ConnectionHeldForTransfer || connection->State() == ConnectionHeld;
    pair.heldId = thisHeld ? connection->ID() : cached;
    pair.consultId = thisHeld ? cached : connection->ID();
    pair.fromCache = true;
    return pair;
  }
  // A partner with the call's own ID is ignored, as one call cannot be both legs. Otherwise the
  // partner is taken as the held leg without a look at its state.
  if (partner && partner->ID() != connection->ID()) {
    pair.heldId = partner->ID();
    pair.consultId = connection->ID();
  }
  return pair;
}

// True means that the control is of the direct kind, not that a request went out: with a null
// connection or no session nothing is sent and done is not called.
bool Run(CallControl control, const ConnectionPtr &c, const ConnectionPtr &partner, OutcomeHandler done) {
  switch (control) {
  case CallControl::Answer: if (c) c->Answer(std::move(done)); return true;
  case CallControl::HangUp: if (c) c->HangUp(std::move(done)); return true;
  case CallControl::Hold: if (c) c->Hold(std::move(done)); return true;
  case CallControl::Unhold: if (c) c->Unhold(std::move(done)); return true;
  case CallControl::Complete:
  case CallControl::Cancel: {
    const auto s = Session::SharedSession();
    if (!s) return true;
    const ConsultPair pair = ConsultFor(c, s->ConsultCache(), partner);
    // Both IDs are needed for the request, so an incomplete pair is reported to done as having no
    // target.
    if (!pair.isValid()) {
      RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoTarget);
      return true;
    }
    // One request per click.
    if (control == CallControl::Complete)
      s->CompleteConsultTransfer(pair.consultId, pair.heldId, std::move(done));
    else
      s->TransferCancel(pair.consultId, pair.heldId, std::move(done));
    return true;
  }
  default:
    return false;
  }
}

QString CallKey(const ConnectionPtr &c) { return PendingRequests::callKey(c); }

// Without a session the cache counts as empty, and only the partner can supply a pair. Complete
// and cancel without a valid pair fall back to the key of the call itself.
PendingRequests::Key RequestKey(CallControl control, const ConnectionPtr &c, const ConnectionPtr &partner) {
  if (control == CallControl::Complete || control == CallControl::Cancel) {
    const auto s = Session::SharedSession();
    const ConsultPair pair = ConsultFor(c, s ? s->ConsultCache() : QVariantMap(), partner);
    if (pair.isValid()) {
      // The pair holds plain IDs while keys prefer the UniqueID, so the held leg is looked up to
      // get its proper key. Its ID serves when the session does not list it.
      const ConnectionPtr held = s && s->Connections() ? s->Connections()->ConnectionWithID(pair.heldId) : nullptr;
      return PendingRequests::Key::call(held ? CallKey(held) : pair.heldId, Phrase(control));
    }
  }
  return PendingRequests::Key::call(CallKey(c), Phrase(control));
}

// The lookup goes by key, not by pointer, so an object kept from an earlier session can still find
// its successor.
ConnectionPtr LiveConnection(const ConnectionPtr &c) {
  const QString key = CallKey(c);
  if (key.isEmpty()) return nullptr;
  const auto s = Session::SharedSession();
  return s && s->Connections() ? s->Connections()->ConnectionWithUniqueID(key) : nullptr;
}

// The connection is used without a null check, so callers need a live one first, as NotNow
// provides. Make call and pickup also have entry types but are not sent here: they return false
// and done is not called.
bool SendEntry(int type, const ConnectionPtr &c, const QString &text, OutcomeHandler done) {
  switch (type) {
  case EntryDeflect: c->Deflect(text, std::move(done)); return true;
  case EntryTransfer: c->Transfer(text, std::move(done)); return true;
  case EntryConsult: c->Consult(text, std::move(done)); return true;
  case EntrySendDigits: c->SendDigits(text, std::move(done)); return true;
  default: return false;
  }
}

QString NotNow(const QString &action, const ConnectionPtr &shown, ConnectionPtr *live) {
  const RequestOutcome now = NotNowOutcome(shown, live);
  return now.ok() ? QString() : OutcomeText::notDone(action, now);
}

// The caller's pointer is cleared first, so a failure cannot leave it holding a connection from an
// earlier check. It must point to a variable, as it is written on every path.
RequestOutcome NotNowOutcome(const ConnectionPtr &shown, ConnectionPtr *live) {
  *live = nullptr;
  // Asked before the lookup, so that a logged-out session is given as the reason and not a missing
  // call.
  const QString why = WhyUnavailable();
  if (!why.isEmpty()) return RequestOutcome::notSent(why);
  // After a new session the object shown first belongs to the old one.
  *live = LiveConnection(shown);
  if (!*live) return RequestOutcome::notSent(SessionReason::Kind::NoTarget);
  // Done here says that a request may be sent, not that one has been.
  return RequestOutcome::done(nullptr);
}

namespace {
// Atomic because the flag may be set on one thread while another asks for the status.
std::atomic<bool> statusIgnored{false};
}

void SetSessionStatusIgnoredForTesting(bool ignored) { statusIgnored = ignored; }

QString WhyUnavailable() {
  if (statusIgnored) return {};
  SessionStatus *status = SessionStatus::shared();
  if (status->loggedIn()) return {};
  const QString why = status->reason();
  // Callers read an empty text as available, so a status without a reason of its own gets the
  // general one.
  return why.isEmpty() ? OutcomeText::translated(RequestReasons::NotLoggedIn) : why;
}

// A single contact is shown by the integration its foreign key names, and nothing happens if there
// is none. The key is used only in that case, the number only for several contacts.
void PopContacts(const ContactList &list, const QString &key, const QString &number) {
  if (list.isEmpty()) return;
  if (list.size() == 1) {
    const ContactPtr c = list.first();
    if (QVIntegration *integration = QVIntegrationsHandler::SharedIntegrationsHandler()->GetSingleIntegration(c->ForeignKey()))
      integration->PopContact(c, key);
    return;
  }
  WindowOpener::Shared()->SearchAddressBookWindow(number);
}

}  // namespace CallActions
