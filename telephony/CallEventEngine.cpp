/*
 * Decides which configured call events a connection's new report sets off, and turns them into
 * actions. Match() compares the report with what it remembers of that connection and returns the
 * entries that fire, each with the connection its values are to be read from. ActionForEvent()
 * expands such an entry's template into an action, and Perform() carries it out. The memory is
 * guarded by mutex_, while the template functions work from their arguments alone. Reports of a
 * connection must reach Match() in the order they happen, because each is judged against the one
 * before.
 */
#include "telephony/CallEventEngine.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include "Translations/Translations.h"
#include "ZEZeda/GeneralHelpers.h"
#include "platform/HttpClient.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"

namespace {
// With a 65th connection the one entered first is forgotten, however recently it was reported.
constexpr int kMaxRemembered = 64;

// A template cut into its literal text and its tokens.
struct Segment {
  bool token = false;
  QString text;  // the literal text, or the token's path
};

// Reads character by character, with inside telling whether a token is open. "tel:%TEL%x" gives
// the text "tel:", the token "TEL" and the text "x". A doubled sign is no escape for a percent
// sign: "a%%b%c" gives the text "a", the token "b" and the text "c".
QList<Segment> segmentsOf(const QString &parameters) {
  QList<Segment> out;
  QString literal;
  QString path;
  bool inside = false;
  for (QChar ch : parameters) {
    if (!inside) {
      if (ch == QLatin1Char('%')) {
        inside = true;
        path.clear();
      } else {
        literal += ch;
      }
      continue;
    }
    if (ch != QLatin1Char('%')) {
      path += ch;
    } else if (path.isEmpty()) {
      // "%%": the token opens anew here.
    } else {
      // The text before the token goes out first to keep the order. Empty text is left out, so two
      // adjoining tokens follow each other directly.
      if (!literal.isEmpty()) out << Segment{false, literal};
      literal.clear();
      out << Segment{true, path};
      path.clear();
      inside = false;
    }
  }
  // A token still open at the end is dropped with its path.
  if (!literal.isEmpty()) out << Segment{false, literal};
  return out;
}

QString literalText(const QList<Segment> &segments) {
  QString s;
  for (const auto &seg : segments)
    if (!seg.token) s += seg.text;
  return s;
}

// Encodes reserved characters too, so a value cannot add parts to the URL it is put into: "a&b"
// becomes "a%26b".
QString urlComponent(const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// An empty string counts as present; a missing key or a value of another type does not.
bool isPresentText(const QVariantMap &map, const QString &key) {
  return map.contains(key) && CallEventEngine::isAString(map.value(key));
}

const ConnectionCall *callOf(const ConnectionPtr &c) { return c ? c->mCall().get() : nullptr; }
}  // namespace

// The comparison is exact, including upper and lower case. The result is compared with connection
// states in Match(), so these numbers and the states must stay in step.
int CallEventEngine::GetConnectionStateFromEventString(const QString &event) {
  if (event == QLatin1String("Ringing")) return Ringing;
  if (event == QLatin1String("Connected")) return Connected;
  // "Complete" is what the event editor stores for an empty choice.
  if (event == QLatin1String("Completed") || event == QLatin1String("Complete")) return Completed;
  if (event == QLatin1String("Missed")) return Missed;
  return NoEvent;
}

bool CallEventEngine::isAString(const QVariant &value) {
  return value.isValid() && !value.isNull() && value.typeId() == QMetaType::QString;
}

QList<CallEventEngine::Firing> CallEventEngine::Match(const QVariantList &events, const ConnectionPtr &connection) {
  QList<Firing> fire;
  if (!connection) return fire;
  QMutexLocker lock(&mutex_);
  const QString key = connection->UniqueID();
  auto it = memory_.find(key);
  if (it == memory_.end()) {
    it = memory_.insert(key, Memory{});
    // order_ lists the keys of memory_ in the order they were entered. The two must change
    // together, or the limit would drop the wrong entries.
    order_ << key;
    while (order_.size() > kMaxRemembered) memory_.remove(order_.takeFirst());
  }
  Memory &m = *it;
  // A key handed out again whose old leg's end never came (its session
  // closed): what is remembered of the old call does not hold the new one's
  // events back.
  if (m.previous && IsAnotherLeg(*m.previous, m.answered, *connection)) m = Memory{};

  // Holds the call for as long as the plain pointer below is used.
  ConnectionCallPtr callPtr = connection->mCall();
  const ConnectionCall *call = callPtr.get();
  const ConnectionCall *previousCall = callOf(m.previous);

  int state = connection->State();
  // Every ended leg ends its call, whatever state the server reports it in
  // (a leg whose other side went may end disconnected), and a leg whose
  // other side went has ended its conversation.
  if (connection->Event() == ConnectionEventEnded || state == ConnectionDisconnected) state = Completed;
  // This has to follow the mapping to Completed above. An ended leg marked "1" as missed becomes
  // Missed, so it sets off the Missed events and not the Completed ones.
  if (state == Completed) {
    // The leg's own earlier report, or this one, tells whether the call was missed.
    const bool missed = (previousCall && previousCall->Missed() == QLatin1String("1")) ||
                        (call && call->Missed() == QLatin1String("1"));
    if (missed) state = Missed;
  }
  // An empty ID counts as none, so a report without an ID is not taken for a new call below.
  std::optional<QString> callId;
  if (call && !call->ID().isEmpty()) callId = call->ID();

  for (const QVariant &item : events) {
    const QVariantMap entry = item.toMap();
    const QVariant eventValue = entry.value(QStringLiteral("Event"));
    if (!isAString(eventValue)) continue;
    const QString event = eventValue.toString();
    const int number = GetConnectionStateFromEventString(event);
    // Ringing events also answer to the dial-back and ring-back states; other events need their
    // exact state.
    if (!(number == state || (number == Ringing && (state == ConnectionDialBack || state == ConnectionRingBack))))
      continue;
    // "Button" translates to NoEvent, so the test above would let it through for a connection
    // whose state has that number.
    if (event == QLatin1String("Button")) continue;

    if (!isPresentText(entry, QStringLiteral("Direction"))) continue;
    const QString direction = entry.value(QStringLiteral("Direction")).toString();
    // Without call data only "All" passes, as there is no direction to compare.
    if (direction != QLatin1String("All") && !(call && call->Direction() == direction)) continue;

    if (!isPresentText(entry, QStringLiteral("Calls"))) continue;
    const QString calls = entry.value(QStringLiteral("Calls")).toString();
    bool callsPass = false;
    // When the report carries no call data, "External" goes by the previous report's call and
    // "Internal" passes. Any other word matches nothing.
    if (calls == QLatin1String("All"))
      callsPass = true;
    else if (calls == QLatin1String("External"))
      callsPass = call ? call->External() == 1 : (previousCall && previousCall->External() == 1);
    else if (calls == QLatin1String("Internal"))
      callsPass = call ? call->External() == 0 : true;
    if (!callsPass) continue;

    if (callId && callId != m.lastCallId) m.lastState = NoEvent;  // a new call
    // Holds back repeats: two Connected reports in a row fire once. As a firing stores the state
    // at once, a second Connected entry in the same list is held back too, so the order of the
    // list counts.
    if (number == m.lastState) continue;

    const bool callEnded = number == Completed || number == Missed;
    // For an ended call the entry gets the copy from the report before, so its template reads the
    // values as they stood before the end. If this is the first report, the current connection
    // serves instead.
    fire << Firing{entry, callEnded && m.previous ? m.previous : connection};
    m.lastCallId = callId;
    m.lastState = state;
  }
  // Stored even when nothing fired, so a state is compared with the last report and not with the
  // last firing.
  m.lastState = state;
  // A copy, so that the next report is compared with the values of this one.
  m.previous = connection->copy();
  // Read afresh because state may have been changed to Completed or Missed above. Once set,
  // answered stays true until the memory is reset or removed.
  const int own = connection->State();
  if (own == ConnectionConnected || own == ConnectionConferenced || own == ConnectionHeld ||
      own == ConnectionHeldForTransfer)
    m.answered = true;
  // Only the ended event clears the memory; a disconnected state alone does not. If a disconnected
  // report comes first, it fires Completed and leaves that as lastState, and the ended report
  // after it is recognised as a repeat. m refers into memory_ and must not be used after the
  // removal.
  if (connection->Event() == ConnectionEventEnded) {
    memory_.remove(key);
    order_.removeAll(key);
  }
  return fire;
}

int CallEventEngine::RememberedConnections() const {
  QMutexLocker lock(&mutex_);
  return memory_.size();
}

QString CallEventEngine::ReplaceCommonParameters(const QString &parameters, const ConnectionPtr &connection) {
  if (parameters.isEmpty()) return parameters;
  QString out;
  for (const auto &seg : segmentsOf(parameters))
    out += seg.token ? StringFromPacketPath(connection, seg.text) : seg.text;
  if (out.contains(QLatin1String("://"))) out.replace(QLatin1Char(' '), QLatin1String("%20"));
  return out;
}

// "tel:%TEL%" can become a URL, while "%TEL%" alone cannot. This way a value that comes with the
// call never decides which kind of URL is opened.
std::optional<QUrl> CallEventEngine::URLFromTemplate(const QString &parameters, const ConnectionPtr &connection) {
  const QList<Segment> segments = segmentsOf(parameters);
  // The scheme must stand in the template's own text before the first token.
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
  const QString head = segments.isEmpty() || segments.first().token ? QString() : segments.first().text;
  const auto match = scheme.match(head);
  if (!match.hasMatch()) return std::nullopt;
  QString out;
  for (const auto &seg : segments) {
    // Values are encoded in full. The template's own text is already written as a URL, so only its
    // spaces are replaced; encoding it too would destroy its separators.
    if (seg.token)
      out += urlComponent(StringFromPacketPath(connection, seg.text));
    else
      out += QString(seg.text).replace(QLatin1Char(' '), QLatin1String("%20"));
  }
  QUrl url(out, QUrl::TolerantMode);
  const QString expected = match.captured(0).chopped(1);
  // Makes sure that the parser found the scheme the template names. Case is ignored because QUrl
  // turns the scheme into lower case.
  if (!url.isValid() || url.isRelative() || url.scheme().compare(expected, Qt::CaseInsensitive) != 0)
    return std::nullopt;
  return url;
}

QStringList CallEventEngine::ArgumentsFromTemplate(const QString &parameters, const ConnectionPtr &connection) {
  const QList<Segment> segments = segmentsOf(parameters);
  // Only the template's own text is examined, so a value that happens to contain "://" does not
  // change how the arguments are split.
  if (literalText(segments).contains(QLatin1String("://"))) {
    // A URL-like parameter stays one argument, as a URL.
    QString out;
    for (const auto &seg : segments)
      out += seg.token ? urlComponent(StringFromPacketPath(connection, seg.text))
                       : QString(seg.text).replace(QLatin1Char(' '), QLatin1String("%20"));
    return {out};
  }
  // Starts with one empty argument so that last() is valid from the beginning. An empty template
  // therefore gives one empty argument, and two spaces in a row give an empty one between them.
  QStringList args{QString()};
  for (const auto &seg : segments) {
    // Values are not split at their spaces: "-n %DISPLAYNAME%" with the value "A B" gives the two
    // arguments "-n" and "A B".
    if (seg.token) {
      args.last() += StringFromPacketPath(connection, seg.text);
      continue;
    }
    for (QChar ch : seg.text) {
      if (ch == QLatin1Char(' '))
        args << QString();
      else
        args.last() += ch;
    }
  }
  return args;
}

// Turns a path into the names that DecodeCustomEventString() follows, in upper case. CONTACT is a
// short form for the other side: in a call with direction "O", "CONTACT\TEL" becomes CALL,
// CALLEDCONTACT, TEL, and with "I" the middle name is CALLERCONTACT. With another direction the
// middle name is left out and TEL finds nothing on the call. A path that cannot be followed gives
// an empty string.
QString CallEventEngine::StringFromPacketPath(const ConnectionPtr &connection, const QString &path) {
  if (!connection) return {};
  QStringList names;
  const QStringList parts = path.split(QLatin1Char('\\'));
  for (int i = 0; i < parts.size(); ++i) {
    const QString name = parts.at(i).toUpper();
    if (name == QLatin1String("CONTACT")) {
      if (i == 0) names << QStringLiteral("CALL");
      const ConnectionCall *call = callOf(connection);
      const QString direction = call ? call->Direction().toUpper() : QString();
      if (direction == QLatin1String("O"))
        names << QStringLiteral("CALLEDCONTACT");
      else if (direction == QLatin1String("I"))
        names << QStringLiteral("CALLERCONTACT");
      continue;
    }
    names << name;
  }
  return DecodeCustomEventString(names, connection.get()).value_or(QString());
}

// Follows the names one at a time: CALL and the two contact names step to another object and call
// this function with the rest, while the other names yield a value. A null object, or names that
// run out before a value, give nullopt.
std::optional<QString> CallEventEngine::DecodeCustomEventString(const QStringList &names, const Entity *object) {
  if (!object || names.isEmpty()) return std::nullopt;
  const QString first = names.first();
  const QStringList rest = names.mid(1);
  auto property = [object](const char *name) -> std::optional<QString> {
    const QVariant v = object->value(QString::fromLatin1(name));
    if (!v.isValid() || v.isNull()) return std::nullopt;
    return v.toString();
  };
  const auto *contact = dynamic_cast<const Contact *>(object);
  const auto *connection = dynamic_cast<const Connection *>(object);
  const auto *call = dynamic_cast<const ConnectionCall *>(object);

  if (first == QLatin1String("CALL")) {
    if (!connection) return std::nullopt;
    // The local pointer keeps the call in place while the recursion works on it.
    ConnectionCallPtr c = connection->mCall();
    return DecodeCustomEventString(rest, c.get());
  }
  if (first == QLatin1String("CALLERCONTACT") || first == QLatin1String("CALLEDCONTACT")) {
    if (!call) return std::nullopt;
    ContactPtr c = first == QLatin1String("CALLERCONTACT") ? call->CallerContact() : call->CalledContact();
    return DecodeCustomEventString(rest, c.get());
  }
  if (first == QLatin1String("ID")) return property("ID");
  // TEL passes the number through NumbersOnly, while DISPLAYTEL gives it as it stands. Only a
  // contact or a connection has a TEL.
  if (first == QLatin1String("TEL")) {
    if (contact) return GeneralHelpers::NumbersOnly(contact->DisplayTel());
    if (connection) return GeneralHelpers::NumbersOnly(connection->ContactTel());
    return std::nullopt;
  }
  if (first == QLatin1String("DISPLAYTEL")) return contact ? contact->DisplayTel() : property("DisplayTel");
  if (first == QLatin1String("DISPLAYNAME")) return contact ? contact->DisplayName() : property("DisplayName");
  if (first == QLatin1String("DURATIONTOTAL")) return property("DurationTotal");
  if (first == QLatin1String("CONTACTTEL")) return property("ContactTel");
  if (first == QLatin1String("DIRECTION")) return property("Direction");
  return std::nullopt;
}

// Whatever cannot be turned into an action comes back as the default-constructed one. The
// program's name selects the kind: three names are reserved, and others are taken as programs to
// launch.
CallEventAction CallEventEngine::ActionForEvent(const QVariantMap &entry, const ConnectionPtr &connection) {
  CallEventAction action;
  const bool hasProgram = isPresentText(entry, QStringLiteral("ProgramToRun"));
  const bool hasParameters = isPresentText(entry, QStringLiteral("Parameters"));
  if (!hasProgram && !hasParameters) return action;
  const QString program = entry.value(QStringLiteral("ProgramToRun")).toString();
  const QString parameters = entry.value(QStringLiteral("Parameters")).toString();
  // Serves as the text to show and as the test for empty parameters. URLs and arguments are built
  // from the template again, because there each value must be encoded or kept whole by itself.
  const QString text = hasParameters ? ReplaceCommonParameters(parameters, connection) : QString();

  if (program.isEmpty()) {
    if (text.isEmpty()) return action;
    if (auto url = URLFromTemplate(parameters, connection)) {
      action.kind = CallEventAction::Kind::OpenURL;
      action.url = *url;
    }
    return action;
  }
  if (!text.isEmpty()) {
    const QString key = program.toLower();
    if (key == QLatin1String("message box")) {
      action.kind = CallEventAction::Kind::MessageBox;
      action.text = text;
    } else if (key == QLatin1String("notification")) {
      action.kind = CallEventAction::Kind::Notification;
      action.text = text;
    } else if (key == QLatin1String("silentwebrequest")) {
      auto url = URLFromTemplate(parameters, connection);
      // Only web addresses are requested silently; with another scheme the action keeps its
      // default kind.
      if (url && (url->scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
                  url->scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)) {
        action.kind = CallEventAction::Kind::SilentWebRequest;
        action.url = *url;
      }
    } else {
      action.kind = CallEventAction::Kind::LaunchProgram;
      action.program = program;
      action.arguments = ArgumentsFromTemplate(parameters, connection);
    }
    return action;
  }
  // Reached when the parameters are missing or expand to nothing. Here the program's name is
  // percent-decoded, so "My%20App" becomes "My App"; with parameters it is used as written.
  action.kind = CallEventAction::Kind::LaunchProgram;
  action.program = QUrl::fromPercentEncoding(program.toUtf8());
  return action;
}

void CallEventEngine::Perform(const CallEventAction &action,
                              const std::function<void(const QString &, const QString &)> &showMessageBox) {
  using Kind = CallEventAction::Kind;
  switch (action.kind) {
  case Kind::None:
    return;
  case Kind::OpenURL:
    Workspace::shared().openURL(action.url);
    return;
  case Kind::MessageBox:
    if (showMessageBox) showMessageBox(Translations::TranslatePhrase(QStringLiteral("Events")), action.text);
    return;
  case Kind::Notification: {
    UserNotification n;
    n.title = Translations::TranslatePhrase(QStringLiteral("Events"));
    n.informativeText = action.text;
    // A random number makes it unlikely that two event notifications share an identifier. The
    // bound is exclusive, so the highest number is 4294967294.
    n.identifier =
        QStringLiteral("QVEvent|%1").arg(QRandomGenerator::global()->bounded(quint32(4294967295u)));
    if (NotificationCenter *center = NotificationCenter::shared()) center->deliverNotification(n);
    return;
  }
  case Kind::SilentWebRequest:
    // The reply is not used here, so the request's outcome has no effect on the event.
    HttpClient::shared().get(action.url);
    return;
  case Kind::LaunchProgram: {
    Workspace &ws = Workspace::shared();
    // An empty path means that no such application was found, and then nothing is launched.
    const QString path = ws.fullPathForApplication(action.program);
    if (!path.isEmpty()) ws.launchApplication(path, action.arguments);
    return;
  }
  }
}
