// The control commands ("call 01632960123 201", "help", ...) and the
// methods that run them.
#include <QRegularExpression>
#include <QTimer>

#include "PhoneSystem.h"
#include "TelSimServerPrivate.h"

namespace TelSim {

namespace {
// Runs the text commands and offers the same actions as typed methods. command() does its work
// inside onThread(): it logs the line, peels words off the front with takeWord() and passes them
// to the part of the phone system that owns the action. Apart from the help text, its answers
// begin with "ok" or "error ". Typed methods that build such a line turn the answer back into an
// empty string for success or the bare reason; setDeviceState() and sendMessage() call the phone
// system directly.
QString takeWord(QString &rest) {
  rest = rest.trimmed();
  const qsizetype sp = rest.indexOf(QRegularExpression(QStringLiteral("\\s")));
  QString w = sp < 0 ? rest : rest.left(sp);
  rest = sp < 0 ? QString() : rest.mid(sp + 1).trimmed();
  return w;
}

// Converted with fromLatin1(), so the text has to stay within Latin-1. It is kept by hand beside
// the branches of command(), and a new command needs a line here as well.
const char *kHelp =
    "commands:\n"
    "  call <from> <to>            an outside number or an extension calls an extension (or a number)\n"
    "  answer <ext|number>         the extension answers its ringing call / the outside party answers\n"
    "  hangup <ext|number>         the extension or outside party hangs up\n"
    "  hold <ext> | unhold <ext>   holds the connected call / takes back the held one\n"
    "  state <ext> <0-10|name>     the device's state while it has no calls (online, offhook, held, ...)\n"
    "  offline <ext> | online <ext>\n"
    "  dnd <ext> on|off\n"
    "  forward <ext> <dest|off>\n"
    "  avail <ext> <name>          availability (empty name clears)\n"
    "  absence <user|ext> <text>\n"
    "  chat <fromUser> <threadId> <text>\n"
    "  message <fromUser> <recipient> <text>\n"
    "  reply <fromUser> <messageThreadId> <text>   writes into an existing message thread\n"
    "  notice <threadId> <text>    the server's notice in a chat thread (alert MN)\n"
    "  join <user> <threadId> | leave <user> <threadId>   a participant joins / leaves (alerts MC / MD)\n"
    "  baseversion <version>       the server's base version (2.9, 3.0, ...); clients log in again\n"
    "  calls                       lists the live calls\n"
    "  device <ext>                shows a device's fields\n"
    "  contacts clear|update       tells the clients that shown contacts are void / the address book changed\n"
    "  dropall                     drops every client\n"
    "  stop | start                stops / starts the session listeners\n"
    "  refuse <RequestType> [reason]   the next request of that type is answered with an error\n"
    "  late <seconds> [<RequestType>|all]   requests of that type (all: every one but Ping and Login)\n"
    "                              are carried out and answered only after that many seconds\n"
    "  late off [<RequestType>|all]   no longer holds new requests (held ones keep their time)\n"
    "  late now                    carries out and answers every held request at once\n"
    "  log on|off                  (control port) streams the log to this connection\n"
    "  quit | help";
}  // namespace

QString TelSimServer::command(const QString &line0) {
  // Branches such as dropall call methods that enter onThread() again, so it has to cope with
  // being entered from the thread it already runs on.
  return onThread([&]() -> QString {
    const QString line = line0.trimmed();
    if (line.isEmpty()) return QStringLiteral("error empty command");
    // Only the log entry is cut to 300 characters; the command itself works on the full line.
    writeLog(QStringLiteral("ctl ") + line.left(300));
    QString rest = line;
    // Only the command word is lower-cased here, so names, ids and texts in the rest keep their
    // case; branches with fixed keywords lower those themselves.
    const QString cmd = takeWord(rest).toLower();
    // Callees report failure as a reason and success as an empty string. An empty reason with text
    // "m7" gives "ok m7", while the reason "no such user" gives "error no such user" and the text
    // is ignored.
    auto ok = [](const QString &why, const QString &text = {}) {
      return why.isEmpty() ? (text.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + text) : QStringLiteral("error ") + why;
    };
    PhoneSystem &ph = *d->phone;
    auto one = [&](const QString &usage) -> QString {
      const QString w = takeWord(rest);
      if (w.isEmpty()) return {};
      Q_UNUSED(usage);
      return w;
    };
    if (cmd == QLatin1String("help")) return QString::fromLatin1(kHelp);
    if (cmd == QLatin1String("call")) {
      // Variables in one declaration are initialised from left to right, so from gets the first
      // word and to the second. Written as two arguments of one function call, the order would be
      // open.
      const QString from = takeWord(rest), to = takeWord(rest);
      if (from.isEmpty() || to.isEmpty()) return QStringLiteral("error usage: call <from> <to>");
      QString callId;
      bool busy = false;
      QString why;
      // A caller that resolves to a device dials as that device; anything else is taken as an
      // outside number.
      if (!ph.devices().resolveDevice(from).isEmpty()) {
        why = ph.calls().makeCall(from, to, &callId);
        if (why.isEmpty()) {
          // makeCall() has no busy flag to fill, unlike outsideCall(), so the caller's own legs
          // are searched: a leg of this very call in State 14 counts as busy.
          const QList<QVariantMap> legs = ph.calls().legsOf(ph.devices().resolveDevice(from));
          for (const QVariantMap &l : legs)
            if (l.value(QStringLiteral("Call")).toMap().value(QStringLiteral("ID")).toString() == callId &&
                l.value(QStringLiteral("State")).toString() == QLatin1String("14"))
              busy = true;
        }
      } else {
        why = ph.calls().outsideCall(from, to, &callId, &busy);
      }
      if (!why.isEmpty()) return ok(why);
      // Busy is tested before the id because a busy call can have one too. No error, not busy and
      // no id is what remains for a call forwarded outside.
      if (busy) return QStringLiteral("ok busy") + (callId.isEmpty() ? QString() : u' ' + callId);
      return callId.isEmpty() ? QStringLiteral("ok forwarded outside") : QStringLiteral("ok call ") + callId;
    }
    if (cmd == QLatin1String("answer")) {
      const QString p = one({});
      return p.isEmpty() ? QStringLiteral("error usage: answer <ext|number>") : ok(ph.calls().answerParty(p));
    }
    if (cmd == QLatin1String("hangup")) {
      const QString p = one({});
      return p.isEmpty() ? QStringLiteral("error usage: hangup <ext|number>") : ok(ph.calls().hangupParty(p));
    }
    if (cmd == QLatin1String("hold") || cmd == QLatin1String("unhold")) {
      const QString p = one({});
      return p.isEmpty() ? QStringLiteral("error usage: %1 <ext>").arg(cmd) : ok(ph.calls().holdExt(p, cmd == QLatin1String("hold")));
    }
    if (cmd == QLatin1String("state")) {
      const QString ext = takeWord(rest), st = takeWord(rest).toLower();
      // A name's place in the list is its state number: "held" is at index 4 and "offline" at 7.
      // Inserting or reordering names would change what the later ones set.
      static const QStringList names = {QStringLiteral("none"),     QStringLiteral("ringing"), QStringLiteral("alerting"),
                                        QStringLiteral("offhook"),  QStringLiteral("held"),    QStringLiteral("online"),
                                        QStringLiteral("onhook"),   QStringLiteral("offline"), QStringLiteral("notmonitored"),
                                        QStringLiteral("missing"), QStringLiteral("failed")};
      bool num = false;
      int state = st.toInt(&num);
      // A known name counts as a number from here on, so the single test below turns away whatever
      // is neither.
      if (!num && names.contains(st)) {
        state = int(names.indexOf(st));
        num = true;
      }
      if (ext.isEmpty() || !num) return QStringLiteral("error usage: state <ext> <0-10|ringing|...|online|offline|...>");
      return ok(ph.setState(ext, state));
    }
    if (cmd == QLatin1String("offline") || cmd == QLatin1String("online")) {
      const QString p = one({});
      return p.isEmpty() ? QStringLiteral("error usage: %1 <ext>").arg(cmd) : ok(ph.setOffline(p, cmd == QLatin1String("offline")));
    }
    if (cmd == QLatin1String("dnd")) {
      const QString ext = takeWord(rest), on = takeWord(rest).toLower();
      if (ext.isEmpty() || (on != QLatin1String("on") && on != QLatin1String("off")))
        return QStringLiteral("error usage: dnd <ext> on|off");
      return ok(ph.devices().setDND(ext, on == QLatin1String("on")));
    }
    if (cmd == QLatin1String("forward")) {
      const QString ext = takeWord(rest), dest = takeWord(rest);
      if (ext.isEmpty() || dest.isEmpty()) return QStringLiteral("error usage: forward <ext> <dest|off>");
      return ok(ph.devices().setForward(ext, dest));
    }
    if (cmd == QLatin1String("avail")) {
      const QString ext = takeWord(rest);
      if (ext.isEmpty()) return QStringLiteral("error usage: avail <ext> <name>");
      // Everything after the extension is the name, inner blanks included: "avail 201 In a
      // meeting" passes "In a meeting". Nothing left is valid here, so only the extension is
      // required.
      return ok(ph.devices().setAvailability(ext, rest));
    }
    if (cmd == QLatin1String("absence")) {
      const QString who = takeWord(rest);
      if (who.isEmpty()) return QStringLiteral("error usage: absence <user|ext> <text>");
      return ok(ph.devices().setAbsenceText(who, rest));
    }
    if (cmd == QLatin1String("chat")) {
      const QString from = takeWord(rest), thread = takeWord(rest);
      if (from.isEmpty() || thread.isEmpty() || rest.isEmpty()) return QStringLiteral("error usage: chat <fromUser> <threadId> <text>");
      // takeWord() leaves the remainder trimmed but otherwise whole, so the chat text may hold
      // several words and needs no quotes.
      return ok(ph.chats().send(from, thread, rest));
    }
    if (cmd == QLatin1String("message")) {
      const QString from = takeWord(rest), to = takeWord(rest);
      if (from.isEmpty() || to.isEmpty() || rest.isEmpty()) return QStringLiteral("error usage: message <fromUser> <recipient> <text>");
      QString id;
      const QString why = ph.messages().send(from, to, rest, QString(), &id);
      return ok(why, id);
    }
    if (cmd == QLatin1String("notice")) {
      const QString thread = takeWord(rest);
      if (thread.isEmpty() || rest.isEmpty()) return QStringLiteral("error usage: notice <threadId> <text>");
      return ok(ph.chats().postNotice(thread, rest));
    }
    if (cmd == QLatin1String("reply")) {
      const QString from = takeWord(rest), thread = takeWord(rest);
      if (from.isEmpty() || thread.isEmpty() || rest.isEmpty())
        return QStringLiteral("error usage: reply <fromUser> <messageThreadId> <text>");
      QString id;
      const QString why = ph.messages().reply(from, thread, rest, &id);
      return ok(why, id);
    }
    if (cmd == QLatin1String("join") || cmd == QLatin1String("leave")) {
      const QString who = takeWord(rest), thread = takeWord(rest);
      if (who.isEmpty() || thread.isEmpty()) return QStringLiteral("error usage: %1 <user> <threadId>").arg(cmd);
      return ok(ph.chats().setParticipant(who, thread, cmd == QLatin1String("join")));
    }
    if (cmd == QLatin1String("baseversion")) {
      const QString why = ph.scenario().setBaseVersion(takeWord(rest));
      // Clients learn the version at login, so the connected ones are dropped to make them log in
      // again. A refused version leaves them connected.
      if (why.isEmpty()) dropAll();
      return ok(why, ph.scenario().server().baseVersion);
    }
    if (cmd == QLatin1String("calls")) {
      const QStringList calls = ph.calls().describeCalls();
      return calls.isEmpty() ? QStringLiteral("ok no calls") : QStringLiteral("ok\n") + calls.join(u'\n');
    }
    if (cmd == QLatin1String("device")) {
      const QString ext = ph.devices().resolveDevice(takeWord(rest));
      if (ext.isEmpty()) return QStringLiteral("error unknown device");
      return QStringLiteral("ok ") + mapSummary(ph.devices().fields(ext));
    }
    if (cmd == QLatin1String("contacts")) {
      const QString action = takeWord(rest).toLower();
      if (action != QLatin1String("clear") && action != QLatin1String("update"))
        return QStringLiteral("error usage: contacts clear|update");
      d->contactsEvent(action == QLatin1String("clear") ? QStringLiteral("Clear") : QStringLiteral("Update"));
      return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("dropall")) {
      // Counted beforehand, since the list is empty after dropAll().
      const int n = int(d->clients.size());
      dropAll();
      return QStringLiteral("ok dropped %1").arg(n);
    }
    if (cmd == QLatin1String("refuse")) {
      const QString type = takeWord(rest);
      if (type.isEmpty()) return QStringLiteral("error usage: refuse <RequestType> [reason]");
      d->refuseNext.insert(type, rest.isEmpty() ? QStringLiteral("Refused by the simulator") : rest);
      return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("late")) {
      const QString how = takeWord(rest).toLower();
      QString type = takeWord(rest);
      // A missing type and "all" in any case share the key "all", so "late 2" and "late 2 ALL" set
      // the same entry. Other types keep the case they were typed in.
      if (type.isEmpty() || type.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) type = QStringLiteral("all");
      if (how == QLatin1String("now")) {
        // The number is taken before answerHeld() works off the list, and a null client stands for
        // the requests of all clients.
        const int n = int(d->heldRequests.size());
        d->answerHeld(nullptr);
        return QStringLiteral("ok answered %1").arg(n);
      }
      if (how == QLatin1String("off")) {
        // Without a type this clears the delays of single types too, not just the "all" entry;
        // with a type only that entry goes. Requests already held are not touched.
        if (type == QLatin1String("all"))
          d->lateMs.clear();
        else
          d->lateMs.remove(type);
        return QStringLiteral("ok");
      }
      bool num = false;
      const double seconds = how.toDouble(&num);
      // One day as the upper limit keeps the milliseconds within an int: 86400 becomes 86400000.
      // Fractions are allowed, so "late 1.5" stores 1500.
      if (!num || seconds < 0 || seconds > 86400)
        return QStringLiteral("error usage: late <seconds> [<RequestType>|all] | late off [<RequestType>|all] | late now");
      d->lateMs.insert(type, int(seconds * 1000));
      return QStringLiteral("ok");
    }
    if (cmd == QLatin1String("stop")) {
      stop();
      return QStringLiteral("ok stopped");
    }
    if (cmd == QLatin1String("start")) {
      QString why;
      start(&why);
      return ok(why, QStringLiteral("listening"));
    }
    if (cmd == QLatin1String("quit")) {
      // The signal waits for the next turn of the event loop, so this call can return its answer
      // before anyone acts on the quit.
      QTimer::singleShot(0, this, &TelSimServer::quitRequested);
      return QStringLiteral("ok quitting");
    }
    return QStringLiteral("error unknown command %1 (try help)").arg(cmd);
  });
}

QString TelSimServer::call(const QString &from, const QString &to, QString *callId) {
  const QString a = command(QStringLiteral("call %1 %2").arg(from, to));
  // mid(6) cuts off "error ", leaving the bare reason.
  if (!a.startsWith(QLatin1String("ok"))) return a.mid(6);
  // Only "ok call " carries an id here, and its eight characters are cut off. For a busy or
  // outside-forwarded call the method still reports success, but *callId is emptied.
  if (callId) *callId = a.startsWith(QLatin1String("ok call ")) ? a.mid(8) : QString();
  return {};
}

namespace {
// Turns an answer into the methods' convention: "ok ..." becomes an empty string, and "error
// unknown device" becomes "unknown device".
QString why(const QString &answer) { return answer.startsWith(QLatin1String("ok")) ? QString() : answer.mid(6); }
}  // namespace

QString TelSimServer::answer(const QString &party) { return why(command(QStringLiteral("answer ") + party)); }
QString TelSimServer::hangup(const QString &party) { return why(command(QStringLiteral("hangup ") + party)); }
QString TelSimServer::hold(const QString &ext) { return why(command(QStringLiteral("hold ") + ext)); }
QString TelSimServer::unhold(const QString &ext) { return why(command(QStringLiteral("unhold ") + ext)); }
QString TelSimServer::answerLate(double seconds, const QString &requestType) {
  const QString type = requestType.isEmpty() ? QStringLiteral("all") : requestType;
  // Zero or less ends the delay instead of setting one of 0 ms, which "late 0" would do. With no
  // request type given, this clears every delay.
  if (seconds <= 0) return why(command(QStringLiteral("late off ") + type));
  // arg() writes a double with six significant digits, so 0.25 passes unchanged while 12345.678
  // arrives as 12345.7.
  return why(command(QStringLiteral("late %1 %2").arg(seconds).arg(type)));
}
int TelSimServer::answerHeldNow() {
  const QString a = command(QStringLiteral("late now"));
  // The count follows the 12 characters of "ok answered ", so "ok answered 3" gives 3; any other
  // answer counts as none.
  return a.startsWith(QLatin1String("ok answered ")) ? a.mid(12).toInt() : 0;
}
int TelSimServer::heldCount() const {
  return onThread([&] { return int(d->heldRequests.size()); });
}
QString TelSimServer::setDeviceState(const QString &ext, int state) {
  // The fast path for benchmarks: no command text to build and parse.
  return onThread([&] {
    // Logged under the same "ctl" mark as typed commands, so the log still shows the change
    // although command() is bypassed.
    writeLog(QStringLiteral("ctl state %1 %2").arg(ext).arg(state));
    return d->phone->setState(ext, state);
  });
}
QString TelSimServer::setOffline(const QString &ext, bool offline) {
  return why(command((offline ? QStringLiteral("offline ") : QStringLiteral("online ")) + ext));
}
QString TelSimServer::setDND(const QString &ext, bool on) {
  return why(command(QStringLiteral("dnd %1 %2").arg(ext, on ? QStringLiteral("on") : QStringLiteral("off"))));
}
QString TelSimServer::setForward(const QString &ext, const QString &destination) {
  // An empty destination has to be sent as the word "off", because the command rejects a missing
  // second word.
  return why(command(QStringLiteral("forward %1 %2").arg(ext, destination.isEmpty() ? QStringLiteral("off") : destination)));
}
QString TelSimServer::setAvailability(const QString &ext, const QString &name) {
  // ext must be a single word: a blank inside it would end it early and push the remainder into
  // the name.
  return why(command(QStringLiteral("avail %1 %2").arg(ext, name)));
}
QString TelSimServer::setAbsenceText(const QString &who, const QString &text) {
  return why(command(QStringLiteral("absence %1 %2").arg(who, text)));
}
QString TelSimServer::sendChat(const QString &fromUser, const QString &threadId, const QString &text) {
  // All three texts go into one arg() call, so a "%2" typed in the chat text stays as it is;
  // chained calls would replace it.
  return why(command(QStringLiteral("chat %1 %2 %3").arg(fromUser, threadId, text)));
}
QString TelSimServer::sendMessage(const QString &fromUser, const QString &recipient, const QString &text,
                                  const QString &threadId) {
  // Calls the phone system directly because the message command has no place for a thread id. The
  // text therefore also keeps its outer blanks, which command() would trim; the log takes its
  // first 200 characters.
  return onThread([&] {
    writeLog(QStringLiteral("ctl message %1 %2 %3").arg(fromUser, recipient, text.left(200)));
    return d->phone->messages().send(fromUser, recipient, text, threadId);
  });
}

}  // namespace TelSim
