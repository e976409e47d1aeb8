/*
 * Turns a request's outcome, a typed SessionReason or a bare reason text into one sentence in the
 * user's language. plainReason() prefers the typed reason, then the text, then a stock phrase
 * chosen by status. A typed reason gets its phrase from key(), with places for the server's
 * address and words; a reason without such a phrase goes through byText(). translated() first
 * tries to find the typed reason behind a bare text, so both ways end in sentence(), which adds
 * the hint.
 */
#include "telephony/OutcomeText.h"

#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"
#include "telephony/SessionStatus.h"

namespace OutcomeText {

namespace {

using Kind = SessionReason::Kind;

// The phrase-table key of a kind; %1 the server's address, %2 its words.
// Empty for kinds that are said by their text alone.
QString key(Kind kind, bool withServerText) {
  switch (kind) {
  case Kind::None:
  case Kind::Other: return {};
  case Kind::NotLoggedIn: return RequestReasons::NotLoggedIn;
  case Kind::SessionEnded: return RequestReasons::SessionEnded;
  case Kind::ConnectionLost: return RequestReasons::ConnectionLost;
  case Kind::NoAnswerInTime: return RequestReasons::NoAnswerInTime;
  case Kind::Refused:
    // The server's words say it: they are the whole reason, as before.
    return withServerText ? QStringLiteral("%2") : RequestReasons::Refused;
  case Kind::TooLarge: return RequestReasons::TooLarge;
  case Kind::NotInTheBook: return RequestReasons::NotInTheBook;
  case Kind::NoLocalDevice: return RequestReasons::NoLocalDevice;
  case Kind::NoTarget: return RequestReasons::NoTarget;
  case Kind::BadAddress: return QStringLiteral("Cannot connect to the telephony server \"%1\": the address is not valid");
  case Kind::ConnectionRefused: return QStringLiteral("Not connected to the telephony server: %1 refused the connection");
  case Kind::ConnectionClosed: return QStringLiteral("Not connected to the telephony server: %1 closed the connection");
  case Kind::ConnectionTimedOut: return QStringLiteral("Not connected to the telephony server: %1 did not take the connection in time");
  case Kind::HostNotFound: return QStringLiteral("Not connected to the telephony server: %1 was not found");
  case Kind::NetworkError: return QStringLiteral("Not connected to the telephony server: the network does not reach %1");
  case Kind::TlsFailure: return QStringLiteral("Not connected to the telephony server: the secure connection (TLS) to %1 failed");
  case Kind::ServerSilent: return QStringLiteral("Not connected to the telephony server: %1 stopped answering");
  case Kind::BadPacket: return QStringLiteral("Not connected to the telephony server: %1 sent a message that could not be read");
  case Kind::NotReading: return QStringLiteral("Not connected to the telephony server: %1 does not take what is sent");
  case Kind::LoginRefused:
    return withServerText ? QStringLiteral("Not connected to the telephony server: %1 refused the login: %2")
                          : QStringLiteral("Not connected to the telephony server: %1 refused the login");
  case Kind::LoginTimedOut: return QStringLiteral("Not connected to the telephony server: %1 did not answer the login in time");
  case Kind::LoginNoResult: return QStringLiteral("Not connected to the telephony server: %1 did not answer the login properly");
  }
  // An empty key makes sentenceWithoutHint() fall back on the reason's own text.
  return {};
}

// The old way: a phrase, or a phrase and what follows ": ".
QString byText(const QString &reason) {
  if (reason.isEmpty()) return {};
  // The whole text is looked up first because a phrase may hold ": " itself; cutting first would
  // translate only its front.
  if (const auto whole = Translations::Lookup(reason)) return *whole;
  // For "Refused: line busy" the colon is at 7: "Refused" is translated and ": line busy" is put
  // back untouched. With no ": ", or one at the very start, there is no front part to cut off and
  // the text is passed on whole.
  const qsizetype colon = reason.indexOf(QLatin1String(": "));
  if (colon <= 0) return Translations::TranslatePhrase(reason);
  return Translations::TranslatePhrase(reason.left(colon)) + reason.mid(colon);
}

}  // namespace

QString sentenceWithoutHint(const SessionReason &why);

QString sentence(const SessionReason &why) {
  QString text = sentenceWithoutHint(why);
  // A hint is a next step for a stated reason, so without a reason it is dropped.
  if (why.hint.isEmpty() || text.isEmpty()) return text;
  QString hint = Translations::TranslatePhrase(why.hint);
  if (!why.hintArg.isEmpty()) hint = hint.arg(why.hintArg);
  return text + QStringLiteral(". ") + hint;
}

QString sentenceWithoutHint(const SessionReason &why) {
  // A refusal with the server text "Line busy" gets the key "%2", which is not looked up, and
  // comes out as "Line busy". Without server text the general phrase for a refusal is translated
  // instead.
  const QString k = key(why.kind, !why.serverText.isEmpty());
  // The English text already carries the hint.
  if (k.isEmpty()) {
    // With the text "No answer. Check the cable" and the hint "Check the cable", the tail is cut
    // and "No answer" is left. sentence() then adds the translated hint, which would otherwise be
    // said twice.
    const QString tail = QStringLiteral(". ") + why.hint;
    return byText(!why.hint.isEmpty() && why.text.endsWith(tail) ? why.text.chopped(tail.size()) : why.text);
  }
  // Placeholders replaced one by one: an address or the server's words
  // may themselves hold "%1".
  QString text = k == QLatin1String("%2") ? k : Translations::TranslatePhrase(k);
  const qsizetype server = text.indexOf(QLatin1String("%1"));
  const qsizetype words = text.indexOf(QLatin1String("%2"));
  if (words >= 0) text.replace(words, 2, why.serverText);
  if (server >= 0) text.replace(server, 2, why.server);
  return text;
}

QString translated(const QString &reason) {
  if (reason.isEmpty()) return {};
  // The session's own text of why it is down: said by its kind.
  const std::shared_ptr<Session> session = Session::SharedSession();
  // A bare text has lost its kind, address and hint; the session's reason with the same text
  // brings them back. The current reason is compared before the last failure, and a text that
  // matches neither goes through fromText().
  const SessionReason now = session->WhyNotLoggedInReason();
  if (!now.isEmpty() && now.text == reason) return sentence(now);
  const SessionReason last = session->LastFailureReason();
  if (!last.isEmpty() && last.text == reason) return sentence(last);
  return sentence(SessionReason::fromText(reason));
}

namespace {
QString plainReason(const RequestOutcome &outcome) {
  if (outcome.why.kind != Kind::None && outcome.why.kind != Kind::Other) return sentence(outcome.why);
  if (!outcome.reason().isEmpty()) return translated(outcome.reason());
  // With neither a kind nor a text, a refusal is told as one and any other status as not being
  // logged in.
  return Translations::TranslatePhrase(outcome.status == RequestOutcome::Status::Refused
                                           ? QStringLiteral("The telephony server refused the request")
                                           : RequestReasons::NotLoggedIn);
}
}  // namespace

QString reason(const RequestOutcome &outcome) {
  if (outcome.ok()) return {};
  const QString text = plainReason(outcome);
  // Never connected because the settings are incomplete: the next step is
  // said too, as the tray's tooltip says it.
  if (MainQueue::isMainThread() && text == Translations::TranslatePhrase(RequestReasons::NotLoggedIn)) {
    // SessionStatus is read on the GUI thread only; a caller on another thread gets the plain
    // reason. The last test keeps the same words from standing on both sides of the colon.
    const SessionStatus *status = SessionStatus::shared();
    if (status->settingsIncomplete() && !status->reason().isEmpty() && status->reason() != text)
      return QStringLiteral("%1: %2").arg(text, status->reason());
  }
  return text;
}

QString notDone(const QString &action, const RequestOutcome &outcome) {
  // Late is not "not done": the server may still do it, or has.
  if (!outcome.settled())
    return Translations::TranslatePhrase(QStringLiteral("%1 not confirmed: it may have been done"))
        .arg(Translations::TranslatePhrase(action));
  // Both values go into one arg() call, so a "%1" in the server's words is not filled again. In
  // English, "Hold" with the reason "Line busy" gives "Hold not done: Line busy".
  return Translations::TranslatePhrase(QStringLiteral("%1 not done: %2"))
      .arg(Translations::TranslatePhrase(action), reason(outcome));
}

}  // namespace OutcomeText
