#pragma once
// Why the session did not do something, as a kind a window can say in the
// user's language, beside the English text the log and older callers read.
// The session fills it; windows (telephony/OutcomeText) turn the kind into
// one whole sentence, with the server's address where it helps and the
// server's own words only where the server wrote them.
#include <QString>

struct SessionReason {
  enum class Kind {
    None,                // nothing went wrong ("" text), or nothing is known
    Other,               // only the text is known: shown as it is
    // No session, or none logged in.
    NotLoggedIn,         // not connected, and no attempt has failed yet
    SessionEnded,        // the session the request belonged to has ended
    // Requests.
    ConnectionLost,      // sent; the connection was lost before the answer
    NoAnswerInTime,      // sent; the server did not answer within the request bound
    Refused,             // the server refused the request; serverText: its Reason, when it gave one
    TooLarge,            // the request exceeds the packet size limit
    NotInTheBook,        // the contact is not in the shared address book
    NoLocalDevice,       // the server has not reported the user's extension
    NoTarget,            // the call the request needs is gone
    // Connecting and staying connected; server: "host:port".
    BadAddress,          // the server setting cannot be used; server: the setting as written
    ConnectionRefused,   // nothing listens at the address
    ConnectionClosed,    // the server closed or reset the connection
    ConnectionTimedOut,  // no connection within the attempt bound
    HostNotFound,        // the host name does not resolve
    NetworkError,        // another network failure (unreachable, proxy, ...)
    TlsFailure,          // the TLS handshake failed or the certificate was refused
    ServerSilent,        // a connected server stopped answering (keep-alive, after waking)
    BadPacket,           // the server sent what could not be read
    NotReading,          // the server does not read what is sent
    LoginRefused,        // the server refused the login; serverText: its Reason, when it gave one
    LoginTimedOut,       // no login answer within the attempt bound
    LoginNoResult,       // the login answer said neither OK nor FAILED
  };

  Kind kind = Kind::None;
  // The server's address where it helps ("127.0.0.1:22040").
  QString server;
  // What the server itself wrote (a refusal's Reason), never translated.
  QString serverText;
  // The whole reason in English, as logged and as RequestOutcome::reason
  // and Session::LastFailure have always given it.
  QString text;
  // What the user may do about it, an English phrase (%1: hintArg), said
  // after the sentence; "" for none.
  QString hint;
  QString hintArg;

  bool isEmpty() const { return kind == Kind::None && text.isEmpty(); }
  bool operator==(const SessionReason &) const = default;

  static SessionReason of(Kind kind, QString text, QString server = {}, QString serverText = {}) {
    return {kind, std::move(server), std::move(serverText), std::move(text), {}, {}};
  }
  // The same with a hint, which the English text carries too.
  SessionReason withHint(const QString &phrase, const QString &arg = {}) const {
    SessionReason r = *this;
    if (phrase.isEmpty()) return r;
    r.hint = phrase;
    r.hintArg = arg;
    // The English text names the account already where the hint does.
    if (arg.isEmpty()) r.text += QStringLiteral(". ") + phrase;
    return r;
  }
  // The kind of one of the RequestReasons phrases (also when more follows
  // it after ": "); Other for any other text, None for "".
  static SessionReason fromText(const QString &text);
  // A request reason of the session's own (NotLoggedIn ... NoTarget) in its
  // RequestReasons words; Other with no text for the other kinds.
  static SessionReason ofKind(Kind kind);
};
