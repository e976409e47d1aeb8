/*
 * Turns a search text into users by talking SOAP to the account's server. SearchGeneric obtains a
 * session identifier, sends three selects, merges the identifiers they return and loads those
 * users. Each request goes through exchangeAll, which applies the https check and the deadline,
 * and interpret, which sorts each reply into an Outcome. The methods share sessionId_, deadline_
 * and failure_: the deadline is set for one search and lifted at its end, and the first failure
 * reason is the one kept. A search can return users and still have a failure reason, when part of
 * it went unanswered.
 */
#include "SysaidSession.h"

#include <QSet>
#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "QVIntegration/SyncHttp.h"
#include "XmlNode.h"
#include "XmlParser.h"
#include "ZEZeda/BackgroundHandler.h"

namespace Helvane {

const QString SysaidSession::ServiceNamespace = QStringLiteral("http://api.ilient.com/");

namespace {
const QString kSoapEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

// The SOAP reply's element name test: by local name, and the envelope
// parts also by their namespace.
bool isSoap(xmlNodePtr node, const char *local) {
  // An element without a namespace is accepted too, but one in a foreign namespace is not, even if
  // its local name fits.
  return node && Xml::localName(node) == QLatin1String(local) &&
         (!node->ns || QString::fromUtf8(reinterpret_cast<const char *>(node->ns->href)) == kSoapEnvelopeNs);
}

// The first "return" below node, matched without regard to case; a match
// among an element's own children ends the scan of that element.
void findByName(const QString &name, xmlNodePtr node, xmlNodePtr &found) {
  // Leaves found untouched when nothing matches, so the caller has to start it at null. A null
  // node is an empty search.
  for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (Xml::localName(c).compare(name, Qt::CaseInsensitive) == 0) {
      found = c;
      return;
    }
    if (c->children) findByName(name, c, found);
  }
}
}  // namespace

void logFailure(const QString &text) { BackgroundHandler::SharedHandler()->AddItemToLog(QStringLiteral("SysAid"), text); }

SysaidSession::SysaidSession(const QString &accountURL, const QString &accountId, const QString &userName,
                             const QString &password, SoapTransport *transport)
    : accountURL_(accountURL.endsWith(QLatin1Char('/')) ? accountURL.chopped(1) : accountURL),
      accountId_(accountId), userName_(userName), password_(password), transport_(transport) {
  // transport_ is the pointer used everywhere; ownTransport_ is filled only when the caller passed
  // none. A borrowed transport must outlive the session.
  if (!transport_) {
    ownTransport_ = std::make_unique<NetworkSoapTransport>();
    transport_ = ownTransport_.get();
  }
}

SysaidSession::~SysaidSession() = default;

QUrl SysaidSession::endpoint() const { return QUrl(accountURL_ + QStringLiteral("/services/SysaidApiService")); }

// Checks the complete endpoint, not the bare account address. QUrl holds the scheme in lower case,
// so an address typed with "HTTPS" passes as well.
bool SysaidSession::endpointIsSecure() const {
  const QUrl url = endpoint();
  return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

QByteArray SysaidSession::envelope(const QByteArray &operation) {
  return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
                           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>") +
         operation + QByteArrayLiteral("</soap:Body></soap:Envelope>");
}

QByteArray SysaidSession::loginBody() const {
  SA_Login record;
  record.setAccountId(accountId_);
  record.setUserName(userName_);
  record.setPassword(password_);
  return envelope(XmlParser().toXml(record, record.Tag(), ServiceNamespace).toUtf8());
}

namespace {
// executeSelectQuery / loadByStringId: sessionId, the query object, then
// the condition or the identifier; one body per last text. The element is
// built once and only its last text changes between the bodies.
QList<QByteArray> queryOperations(const QString &operation, const QString &sessionId, const QString &lastName,
                                  const QStringList &lastTexts) {
  // One result per text, in the order given; no texts give no bodies.
  QList<QByteArray> out;
  if (lastTexts.isEmpty()) return out;
  auto doc = XmlDocument::create();
  xmlNodePtr op = Xml::newElement(doc->doc(), operation);
  xmlDocSetRootElement(doc->doc(), op);
  Xml::declareDefaultNamespace(op, SysaidSession::ServiceNamespace);
  // The empty default namespace undoes the one declared on op, which the child would otherwise
  // inherit. The last element gets the same treatment below.
  Xml::declareDefaultNamespace(Xml::appendTextChild(op, QStringLiteral("sessionId"), sessionId), QString());
  SA_User query;
  xmlNodePtr object = XmlParser().toElement(doc->doc(), query, QStringLiteral("apiSysObj"), QString());
  // The value of xsi:type is a prefixed name inside an attribute, so q1 must be declared on this
  // element for a reader to resolve it. The xsi prefix itself is declared by envelope(), around
  // the operation.
  Xml::declareNamespace(object, QStringLiteral("q1"), SysaidSession::ServiceNamespace);
  Xml::setAttribute(object, QStringLiteral("xsi:type"), QStringLiteral("q1:") + query.Tag());
  xmlAddChild(op, object);
  xmlNodePtr last = Xml::appendTextChild(op, lastName, lastTexts.first());
  Xml::declareDefaultNamespace(last, QString());
  for (qsizetype i = 0; i < lastTexts.size(); ++i) {
    // The first text was already set when the element was made. For three conditions the element
    // is thus built once and rewritten twice, and each dump must be taken before the next rewrite.
    if (i > 0) Xml::setText(last, lastTexts.at(i));
    out.append(Xml::dump(doc->doc(), op));
  }
  return out;
}
}  // namespace

QList<QByteArray> SysaidSession::selectBodies(const QString &sessionId, const QStringList &conditions) {
  QList<QByteArray> out =
      queryOperations(QStringLiteral("executeSelectQuery"), sessionId, QStringLiteral("condition"), conditions);
  for (QByteArray &b : out) b = envelope(b);
  return out;
}

QList<QByteArray> SysaidSession::loadBodies(const QString &sessionId, const QStringList &userIds) {
  QList<QByteArray> out = queryOperations(QStringLiteral("loadByStringId"), sessionId, QStringLiteral("id"), userIds);
  for (QByteArray &b : out) b = envelope(b);
  return out;
}

QByteArray SysaidSession::selectBody(const QString &sessionId, const QString &condition) {
  return selectBodies(sessionId, {condition}).value(0);
}

QByteArray SysaidSession::loadBody(const QString &sessionId, const QString &userId) {
  return loadBodies(sessionId, {userId}).value(0);
}

// Gives only the inside of the literal; the caller supplies the surrounding quotes. O'Neil\x
// becomes O''Neil\\x.
QString SysaidSession::escapeLiteral(const QString &text) {
  QString out = text;
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  out.replace(QLatin1Char('\''), QStringLiteral("''"));
  return out;
}

// Puts the escape character before each character that LIKE would treat specially, itself
// included: 50%_! becomes 50!%!_!!.
QString SysaidSession::escapeLikePattern(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == kLikeEscape || c == u'%' || c == u'_') out += kLikeEscape;
    out += c;
  }
  return out;
}

// The pattern escape runs first and the literal escape over its result, because the server undoes
// them in the reverse order: it reads the literal, then the pattern. For 5%' the pattern is 5!%',
// the literal text 5!%'', and the condition ends in LIKE '%5!%''%' ESCAPE '!'.
QStringList SysaidSession::conditions(const QString &text) {
  // The term matches as typed: its "%" and "_" are no wildcards. The escape
  // character is named, so no dialect's default (MySQL's backslash) applies.
  const QString pattern = QStringLiteral("'%") + escapeLiteral(escapeLikePattern(text)) + QStringLiteral("%' ESCAPE '") +
                          kLikeEscape + QLatin1Char('\'');
  // First and last name are joined by a blank, so "n L" finds Ann Lee across the two columns. The
  // order of the three also sets the order of the users found.
  return {QStringLiteral("concat(first_name,' ',last_name) LIKE ") + pattern, QStringLiteral("phone LIKE ") + pattern,
          QStringLiteral("cellphone LIKE ") + pattern};
}

SysaidSession::Answer SysaidSession::exchange(const QByteArray &body, const QString &operation,
                                              const QString &expectedResponse) {
  std::vector<Answer> answers = exchangeAll({body}, operation, expectedResponse);
  return answers.empty() ? Answer() : std::move(answers.front());
}

// Returns one answer for each body at the same index, also when nothing was sent. Unsent requests
// keep the default Answer, whose outcome is NoReply, so callers need no separate case for them.
std::vector<SysaidSession::Answer> SysaidSession::exchangeAll(const QList<QByteArray> &bodies, const QString &operation,
                                                              const QString &expectedResponse) {
  std::vector<Answer> answers;
  if (bodies.isEmpty()) return answers;
  if (!endpointIsSecure()) {
    logFailure(QStringLiteral("%1 not sent: the account address %2 is not an https address")
                   .arg(operation, endpoint().toDisplayString(QUrl::RemoveUserInfo)));
    answers.resize(size_t(bodies.size()));
    return answers;
  }
  if (SyncHttp::currentThreadAbandoned()) {
    answers.resize(size_t(bodies.size()));  // the search was dropped: nothing more of it is sent
    return answers;
  }
  // Checked before sending, so a login that used up the time is not followed by selects, nor slow
  // selects by loads.
  if (deadline_.hasExpired()) {
    logFailure(QStringLiteral("%1 not sent: the search's %2 s were up").arg(operation).arg(searchDeadlineMs_ / 1000.0));
    answers.resize(size_t(bodies.size()));
    return answers;
  }
  requests_ += int(bodies.size());
  int timeoutMs = timeoutMs_;
  // Each batch gets the smaller of its own timeout and the time left: with 15000 ms allowed and
  // 4200 left it gets 4200. The lower bound of 1 covers a deadline passing since the check above.
  // A Forever deadline must be kept out, as its remaining time is -1 and would be clamped to 1 ms.
  // timeoutMs_ has to be at least 1 for the bounds to be in order.
  if (!deadline_.isForever()) timeoutMs = int(std::clamp<qint64>(deadline_.remainingTime(), 1, timeoutMs_));
  const QList<SoapTransport::Reply> replies = transport_->postAll(endpoint(), bodies, timeoutMs, deadline_);
  for (qsizetype i = 0; i < bodies.size(); ++i) {
    // value(i) yields a default Reply if the transport returned fewer than were asked for, which
    // keeps the answers in step with the bodies.
    answers.push_back(interpret(replies.value(i), operation, expectedResponse));
  }
  return answers;
}

SysaidSession::Answer SysaidSession::interpret(const SoapTransport::Reply &reply, const QString &operation,
                                               const QString &expectedResponse) {
  Answer a;
  // Recorded before any check, since login() looks at the status of failed answers too.
  a.status = reply.status;
  if (!reply.received) {
    logFailure(QStringLiteral("%1 failed: %2").arg(operation, reply.error));
    // Without this flag the outcome stays NoReply, so a reply cut off for its size is told apart
    // from a server that never answered.
    if (reply.tooLarge) a.outcome = Outcome::TooLarge;
    return a;
  }
  // The body is parsed whatever the HTTP status is: SOAP 1.1 sends its faults with status 500, and
  // their text would be lost if the status decided.
  a.doc = XmlDocument::parse(reply.body);
  if (!a.doc) {
    logFailure(QStringLiteral("%1 failed: the reply (HTTP %2) is not a SOAP message").arg(operation).arg(reply.status));
    a.outcome = Outcome::Unexpected;
    return a;
  }
  xmlNodePtr root = a.doc->root();
  xmlNodePtr bodyNode = nullptr;
  if (isSoap(root, "Envelope"))
    for (xmlNodePtr c : Xml::childElements(root))
      if (isSoap(c, "Body")) {
        bodyNode = c;
        break;
      }
  xmlNodePtr response = Xml::firstChildElement(bodyNode);
  if (!response) {
    logFailure(QStringLiteral("%1 failed: the reply holds no SOAP body").arg(operation));
    a.outcome = Outcome::Unexpected;
    return a;
  }
  if (isSoap(response, "Fault")) {
    const QString why = Xml::content(Xml::firstChildElement(response, QStringLiteral("faultstring"))).trimmed();
    logFailure(QStringLiteral("%1 failed: the server answered a fault: %2").arg(operation, why));
    a.outcome = Outcome::Fault;
    a.fault = why;
    return a;
  }
  // Compares the local name alone, so the prefix the server picks for its namespace does not
  // matter.
  if (Xml::localName(response) != expectedResponse) {
    logFailure(QStringLiteral("%1 failed: unexpected element %2 in the reply").arg(operation, Xml::qualifiedName(response)));
    a.outcome = Outcome::Unexpected;
    return a;
  }
  a.outcome = Outcome::Ok;
  // response points into the tree owned by a.doc and is valid only as long as that document.
  // Moving the Answer is fine, because the move hands over the document's pointer and leaves the
  // tree in place.
  a.response = response;
  return a;
}

QString SysaidSession::reasonOf(const Answer &a) const {
  switch (a.outcome) {
  case Outcome::Ok: return {};
  case Outcome::TooLarge: return QStringLiteral("the answer was too large");
  case Outcome::Unexpected: return QStringLiteral("the answer could not be read");
  case Outcome::Fault: return QStringLiteral("the server answered an error");
  case Outcome::NoReply: break;
  }
  // Only NoReply gets here. The wording depends on deadline_ as it stands now, so the reason has
  // to be taken before the search ends and sets it back to Forever; afterwards a timeout would
  // read as an unreachable server.
  return deadline_.hasExpired() ? QStringLiteral("the server did not answer in time")
                                : QStringLiteral("the server could not be reached");
}

std::optional<QString> SysaidSession::login() {
  // Both flags describe the latest attempt only. At most one of them is set below, and neither is
  // when no reply came and the status is not 401 or 403, so a broken connection does not count
  // against the credentials.
  loginRefused_ = false;
  loginFaulted_ = false;
  Answer a = exchange(loginBody(), QStringLiteral("login"), QStringLiteral("loginResponse"));
  if (a.outcome != Outcome::Ok) {
    // The fault's words are the server's, in its language: they tell
    // nothing reliable. What counts is that the server answered no.
    if (a.status == 401 || a.status == 403) {
      loginRefused_ = true;
      setFailure(QStringLiteral("the login was refused"));
    } else {
      loginFaulted_ = a.outcome == Outcome::Fault || a.outcome == Outcome::Unexpected || a.outcome == Outcome::TooLarge;
      // A fault gets a general phrase of its own; other outcomes use reasonOf. setFailure keeps an
      // earlier reason if there is one.
      setFailure(a.outcome == Outcome::Fault ? QStringLiteral("the login failed") : reasonOf(a));
    }
    return std::nullopt;
  }
  xmlNodePtr ret = nullptr;
  // Searched at any depth and in any case, unlike readIds and readUser, which look only at the
  // response's direct children.
  findByName(QStringLiteral("return"), a.response, ret);
  const QString id = Xml::content(ret).trimmed();
  // A well-formed response with no identifier, or a blank one, counts as a faulted login; an empty
  // sessionId_ means "not logged in" to SearchGeneric.
  if (!ret || id.isEmpty()) {
    logFailure(QStringLiteral("login failed: the reply names no session"));
    loginFaulted_ = true;
    setFailure(QStringLiteral("the answer could not be read"));
    return std::nullopt;
  }
  return id;
}

std::optional<QString> SysaidSession::obtainLogin(const QString &expired) {
  return loginProvider_ ? loginProvider_(expired) : login();
}

// An empty list means the server answered and matched nobody; nullopt means there was no usable
// answer. Blank identifiers are dropped.
std::optional<QStringList> SysaidSession::readIds(const Answer &a) {
  if (a.outcome != Outcome::Ok) return std::nullopt;
  QStringList ids;
  for (xmlNodePtr c : Xml::childElements(a.response)) {
    if (Xml::localName(c) != u"return") {
      logFailure(QStringLiteral("executeSelectQuery: unexpected element %1 in the reply skipped").arg(Xml::qualifiedName(c)));
      continue;
    }
    const QString id = Xml::content(c).trimmed();
    if (!id.isEmpty()) ids.append(id);
  }
  return ids;
}

std::optional<SA_User> SysaidSession::readUser(const Answer &a) {
  if (a.outcome != Outcome::Ok) return std::nullopt;
  xmlNodePtr ret = Xml::firstChildElement(a.response, QStringLiteral("return"));
  if (!ret) {
    logFailure(QStringLiteral("loadByStringId: the reply holds no user"));
    return std::nullopt;
  }
  return SA_User(XmlParser().fromElement(ret, SA_User()));
}

// Called outside a search, this and loadUser run under a Forever deadline, so timeoutMs_ alone
// bounds them.
std::optional<QStringList> SysaidSession::selectIds(const QString &sessionId, const QString &condition) {
  return readIds(exchange(selectBody(sessionId, condition), QStringLiteral("executeSelectQuery"),
                          QStringLiteral("executeSelectQueryResponse")));
}

std::optional<SA_User> SysaidSession::loadUser(const QString &sessionId, const QString &userId) {
  return readUser(exchange(loadBody(sessionId, userId), QStringLiteral("loadByStringId"),
                           QStringLiteral("loadByStringIdResponse")));
}

// Returns nullopt when the login fails or a reply is too large. Otherwise it returns the users it
// could read, perhaps none, and failure() tells whether some requests went unanswered or failed.
std::optional<QList<SA_User>> SysaidSession::SearchGeneric(const QString &text) {
  // The caller's deadline (the host's, counted from the asking) when nearer.
  deadline_ = QDeadlineTimer(searchDeadlineMs_);
  if (const QDeadlineTimer own = SyncHttp::currentDeadline(); !own.isForever() && own < deadline_) deadline_ = own;
  // Whatever way the search ends, later exchanges of the session are not
  // bound by its deadline.
  struct DeadlineEnd {
    QDeadlineTimer &d;
    ~DeadlineEnd() { d = QDeadlineTimer(QDeadlineTimer::Forever); }
  } deadlineEnd{deadline_};
  // setFailure ignores later reasons, so one left from the previous search would hide those of
  // this one.
  failure_.clear();
  bool freshLogin = false;
  if (sessionId_.isEmpty()) {
    const std::optional<QString> id = obtainLogin(QString());
    if (!id) {
      // Takes effect only if nothing more exact was set on the way, as login() does; a provider
      // may fail without setting any reason.
      setFailure(QStringLiteral("the login failed"));
      return std::nullopt;
    }
    sessionId_ = *id;
    freshLogin = true;
  }
  // The three selects, then the loads, each batch side by side.
  auto selects = [this, &text] {
    // Reads sessionId_ at the time of the call, so the second run after a new login sends the new
    // identifier.
    return exchangeAll(selectBodies(sessionId_, conditions(text)), QStringLiteral("executeSelectQuery"), QStringLiteral("executeSelectQueryResponse"));
  };
  std::vector<Answer> answers = selects();
  // One fault among the three is enough to suspect the kept login. With a login made in this very
  // search a fault must have another cause, so it is not retried, and a search renews its login at
  // most once.
  const bool refused = std::any_of(answers.begin(), answers.end(), [](const Answer &a) { return a.outcome == Outcome::Fault; });
  if (refused && !freshLogin) {
    // A kept login the server has let expire: log in once more.
    const std::optional<QString> id = obtainLogin(sessionId_);
    if (!id) {
      // The old identifier is dropped so that the next search starts with a login instead of
      // trying it again.
      sessionId_.clear();
      setFailure(QStringLiteral("the login failed"));
      return std::nullopt;
    }
    sessionId_ = *id;
    // All three selects are sent again and replace the earlier answers, including those that had
    // succeeded.
    answers = selects();
  }
  // A select that got no list leaves the search short of its users.
  for (const Answer &a : answers) setFailure(reasonOf(a));
  const auto tooLarge = [](const std::vector<Answer> &list) {
    return std::any_of(list.begin(), list.end(), [](const Answer &a) { return a.outcome == Outcome::TooLarge; });
  };
  // A reply cut off at the bound is no answer: the search failed, it did
  // not find nobody.
  if (tooLarge(answers)) {
    // If an earlier select already set a reason, such as an unreachable server, that one stays,
    // but the search still ends with nullopt.
    setFailure(QStringLiteral("the answer was too large"));
    return std::nullopt;
  }
  QStringList ids;
  QSet<QString> seen;
  qsizetype named = 0;
  for (const Answer &a : answers)
    for (const QString &id : readIds(a).value_or(QStringList()))
      if (!seen.contains(id)) {
        // named counts every distinct identifier while ids stops at MaxUsersLoaded. Selects giving
        // 7, 9 then 9 then 12 yield ids 7, 9, 12; with 60 distinct ones, named is 60 and ids holds
        // the first 50.
        seen.insert(id);
        ++named;
        if (ids.size() < MaxUsersLoaded) ids.append(id);
      }
  // The selects' documents and the set go before the loads begin.
  std::vector<Answer>().swap(answers);
  seen = {};
#ifdef __GLIBC__
  // Hundreds of thousands of ids took their megabytes from the heap, which
  // would keep them for the process's life: given back now.
  if (named >= kTrimAfterNamed) malloc_trim(0);
#endif
  if (named > ids.size())
    logFailure(QStringLiteral("The selects named %1 users; only the first %2 were loaded").arg(named).arg(ids.size()));

  // With no ids this sends nothing and returns an empty list, so a search without matches ends
  // with an empty result, not nullopt.
  const std::vector<Answer> loaded =
      exchangeAll(loadBodies(sessionId_, ids), QStringLiteral("loadByStringId"), QStringLiteral("loadByStringIdResponse"));
  if (tooLarge(loaded)) {
    setFailure(QStringLiteral("the answer was too large"));
    return std::nullopt;
  }
  for (const Answer &a : loaded) setFailure(reasonOf(a));
  // Loads that never got sent count here too, since exchangeAll gives them the same NoReply
  // outcome.
  const qsizetype unanswered = std::count_if(loaded.begin(), loaded.end(), [](const Answer &a) {
    return a.outcome == Outcome::NoReply;
  });
  if (deadline_.hasExpired() && unanswered > 0)
    logFailure(QStringLiteral("The search's %1 s were up: %2 of %3 users were not loaded")
                   .arg(searchDeadlineMs_ / 1000.0)
                   .arg(unanswered)
                   .arg(ids.size()));
  QList<SA_User> users;
  QSet<QString> names;
  for (const Answer &a : loaded) {
    std::optional<SA_User> user = readUser(a);
    // A user whose load failed is left out and the rest are kept; the loop over reasonOf above has
    // already noted why.
    if (!user) continue;
    // Two identifiers of one user name are one person to the caller.
    const QString name = user->userName();
    // Users without a name are never merged, as an empty name does not identify anyone. Among
    // equal names the first loaded wins, which keeps the order of the selects.
    if (!name.isEmpty() && names.contains(name)) continue;
    names.insert(name);
    users.append(*user);
  }
  return users;
}

}  // namespace Helvane
