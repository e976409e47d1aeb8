/*
 * Turns bytes from loopback sockets into SOAP answers. Each socket's bytes gather in buffers_
 * until a whole HTTP request is there; it is parsed, logged and offered to the script, and
 * answer() deals with what the script leaves. Socket state (buffers_, streams_, stuck_) is used
 * without a lock and belongs to the peer's thread, while settings, log and sessions sit behind
 * mutex_. A client has to log in first, because selects and loads need a session id. SoapPeerHost
 * runs a peer on its own thread and takes it down there again.
 */
#include "SoapPeer.h"

#include "platform/MainQueue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QXmlStreamReader>

namespace SoapPeerTools {

namespace {
// What the socket still holds to send, encrypted or not.
qint64 pendingOut(QTcpSocket *socket) {
  // On TLS, written bytes move from the plain buffer to the encrypted one, so counting just the
  // first would make a full socket look drained.
  const auto *tls = qobject_cast<QSslSocket *>(socket);
  return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}
// Leaves an apostrophe as it is, which element text allows: O'Brien stays O'Brien, A&B becomes
// A&amp;B.
QByteArray escape(const QString &s) { return s.toHtmlEscaped().toUtf8(); }

// Finds the operation and its fields by element depth: with Envelope at 1 and Body at 2, login is
// at 3 and its fields at 4. Broken XML ends the loop early and keeps what was read so far, so an
// empty body gives an empty operation.
SoapRequest parseSoap(SoapRequest r) {
  QXmlStreamReader xml(r.body);
  int depth = 0;
  int opDepth = -1;
  bool inBody = false;
  QString current;
  QString text;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      // name() is the local name, so the client may use whatever namespace prefix it likes.
      if (!inBody && xml.name() == u"Body") {
        inBody = true;
      } else if (inBody && opDepth < 0) {
        opDepth = depth;
        r.operation = xml.name().toString();
      } else if (opDepth > 0 && depth == opDepth + 1) {
        current = xml.name().toString();
        text.clear();
      }
    } else if (token == QXmlStreamReader::Characters) {
      // Appended because the reader may deliver one text in several pieces. Whitespace between
      // fields is dropped, as current is empty there.
      if (!current.isEmpty()) text += xml.text();
    } else if (token == QXmlStreamReader::EndElement) {
      // The depth test keeps the end of a nested element from closing the field. A repeated field
      // name keeps its last text.
      if (opDepth > 0 && depth == opDepth + 1 && !current.isEmpty()) {
        r.fields.insert(current, text);
        current.clear();
      }
      // Lowered after the test above, so that an end tag is seen at the same depth as its start
      // tag.
      --depth;
    }
  }
  return r;
}

// A select's condition as a MySQL server reads it: "<column> LIKE
// '<literal>'", optionally followed by "ESCAPE '<c>'". The literal follows
// MySQL's string rules (a quote doubled or after a backslash stands for
// itself; "\%" and "\_" keep their backslash for LIKE); anything left over
// after it is refused, as an injected clause would be.
struct LikeCondition {
  QString column;
  QString pattern;
  QChar escape = u'\\';  // LIKE's own default
};

// Reads a quoted literal starting at `at` (its opening quote); the index
// after its closing quote, or -1.
qsizetype readMySqlLiteral(const QString &text, qsizetype at, QString *out) {
  if (at >= text.size() || text.at(at) != u'\'') return -1;
  for (qsizetype i = at + 1; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == u'\'') {
      // A doubled quote goes on with the literal, a single one ends it: 'O''Brien' reads as
      // O'Brien.
      if (i + 1 < text.size() && text.at(i + 1) == u'\'') {
        *out += c;
        ++i;
        continue;
      }
      return i + 1;
    }
    if (c == u'\\' && i + 1 < text.size()) {
      const QChar n = text.at(++i);
      // Two rounds of unescaping follow each other, here and in likeMatches. The text \\% (two
      // backslashes) leaves here as \%, which LIKE then takes as a literal percent sign.
      if (n == u'%' || n == u'_') *out += c;  // kept for the LIKE pattern
      *out += n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n == u'0' ? QChar(u'\0') : n;
      continue;
    }
    *out += c;
  }
  // The text ran out before a closing quote.
  return -1;
}

// Accepts just the three column expressions in the pattern, with this exact spacing and case;
// nullopt makes answer() send a fault instead of an empty result.
std::optional<LikeCondition> parseLikeCondition(const QString &condition) {
  static const QRegularExpression head(QStringLiteral("^(concat\\(first_name,' ',last_name\\)|phone|cellphone) LIKE "));
  const QRegularExpressionMatch m = head.match(condition);
  if (!m.hasMatch()) return std::nullopt;
  LikeCondition like;
  like.column = m.captured(1);
  qsizetype at = readMySqlLiteral(condition, m.capturedEnd(), &like.pattern);
  if (at < 0) return std::nullopt;
  const QString rest = condition.mid(at);
  if (rest.isEmpty()) return like;
  if (!rest.startsWith(QStringLiteral(" ESCAPE "))) return std::nullopt;
  QString escape;
  // 8 is the length of " ESCAPE ". A bad literal gives -1, which never equals the size, so the
  // next test catches both that and text left over behind the literal.
  at = readMySqlLiteral(condition, at + 8, &escape);
  if (at != condition.size() || escape.size() != 1) return std::nullopt;
  like.escape = escape.at(0);
  return like;
}

// LIKE as MySQL's default collation applies it: case ignored, "%" any run
// of characters, "_" one character, the escape character before either (or
// itself) making it literal.
bool likeMatches(const QString &value, const LikeCondition &like) {
  QString re = QStringLiteral("\\A");
  for (qsizetype i = 0; i < like.pattern.size(); ++i) {
    const QChar c = like.pattern.at(i);
    // Tested before the wildcards, so an escaped one loses its meaning. An escape character at the
    // very end has nothing to escape and is handled by the branches below.
    if (c == like.escape && i + 1 < like.pattern.size())
      re += QRegularExpression::escape(QString(like.pattern.at(++i)));
    else if (c == u'%')
      re += QStringLiteral(".*");
    else if (c == u'_')
      re += QLatin1Char('.');
    else
      re += QRegularExpression::escape(QString(c));
  }
  // LIKE has to cover the whole value; "$" would also match before a final newline.
  re += QStringLiteral("\\z");
  const QRegularExpression expression(
      re, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  return expression.match(value).hasMatch();
}
}  // namespace

SoapPeer::SoapPeer(QObject *parent) : QObject(parent), users_(defaultUsers()) {}
SoapPeer::~SoapPeer() = default;

// The entries differ where lookups do: "smith" is in two last names, 7946 is a last name as well
// as part of several phone numbers, O'Brien needs quoting in a condition, and helpdesk has null
// names, which userXml leaves out.
QList<SoapUser> SoapPeer::defaultUsers() {
  return {
      {QStringLiteral("1001"), QStringLiteral("jsmith"), QStringLiteral("John"), QStringLiteral("Smith"),
       QStringLiteral("+44 20 7946 0000"), QStringLiteral("07700 900123")},
      {QStringLiteral("1002"), QStringLiteral("amorgan"), QStringLiteral("Anna"), QStringLiteral("Morgan"),
       QStringLiteral("+44 20 7946 0101"), QStringLiteral("07700 900456")},
      {QStringLiteral("1003"), QStringLiteral("bsmithfield"), QStringLiteral("Bodil"), QStringLiteral("Smithfield"),
       QStringLiteral("+44 20 7946 0202"), QStringLiteral("07700 900789")},
      {QStringLiteral("1004"), QStringLiteral("helpdesk"), QString(), QString(), QStringLiteral("+44 20 7946 0303"),
       QString()},
      {QStringLiteral("1005"), QStringLiteral("sobrien"), QStringLiteral("Siobhan"), QStringLiteral("O'Brien"),
       QStringLiteral("+1 555 0199"), QStringLiteral("+1 555 0142")},
      {QStringLiteral("1006"), QStringLiteral("room7946"), QStringLiteral("Room"), QStringLiteral("7946"),
       QStringLiteral("+44 20 7946 0404"), QString()},
      // Rings extension 201 in the simulator's demo ("call 01632960123 201").
      {QStringLiteral("1007"), QStringLiteral("cgreen"), QStringLiteral("Carla"), QStringLiteral("Green"),
       QStringLiteral("01632960123"), QStringLiteral("07700900999")},
  };
}

// Returns false with error_ set on failure. Call it on the peer's thread, since the server is made
// here as a child of the peer.
bool SoapPeer::listen(const QString &certFile, const QString &keyFile, quint16 port) {
  if (!certFile.isEmpty()) {
    QFile c(certFile), k(keyFile);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) {
      error_ = QStringLiteral("cannot read the certificate or key");
      return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(c.readAll(), QSsl::Pem);
    // Only an elliptic-curve key is read; an RSA key comes out null and is refused below.
    // makeTestAuthority makes the matching kind.
    const QSslKey key(k.readAll(), QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
      error_ = QStringLiteral("unusable certificate or key");
      return false;
    }
    auto *ssl = new QSslServer(this);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificateChain(chain);
    conf.setPrivateKey(key);
    // Clients are not required to present a certificate.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    ssl->setSslConfiguration(conf);
    server_ = ssl;
    secure_ = true;
  } else {
    server_ = new QTcpServer(this);
  }
  // Emitted once a socket is in the pending queue, which for QSslServer is after the TLS
  // handshake; newConnection can come before there is anything to take.
  connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket *s = server_->nextPendingConnection()) onConnection(s);
  });
  if (!server_->listen(QHostAddress::LocalHost, port)) {
    error_ = server_->errorString();
    return false;
  }
  // Read back because port 0 lets the system choose.
  port_ = server_->serverPort();
  return true;
}

// The buffers_ entry also makes the socket known to closeConnections(). Both kinds of written
// signal drive pump(), which returns at once for a socket that is not streaming.
void SoapPeer::onConnection(QTcpSocket *socket) {
  buffers_.insert(socket, {});
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
  connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
  if (auto *tls = qobject_cast<QSslSocket *>(socket))
    connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, socket] { pump(socket); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    // All three must forget the pointer: a later socket may get the same address, and a leftover
    // in stuck_ would leave it unanswered.
    buffers_.remove(socket);
    streams_.remove(socket);
    stuck_.remove(socket);
    // Deferred, because the socket is still emitting its own signal.
    socket->deleteLater();
  });
  // Bytes that came in before the signals were connected may not be announced again.
  if (socket->bytesAvailable()) onReadyRead(socket);
}

void SoapPeer::onReadyRead(QTcpSocket *socket) {
  // Behind a request held back (or a closing connection) nothing more is
  // answered: answers go out in the order of the requests.
  if (stuck_.contains(socket)) {
    // Read and dropped, so that the input does not pile up in the socket.
    socket->readAll();
    return;
  }
  QByteArray &buf = buffers_[socket];
  buf += socket->readAll();
  for (;;) {
    const qsizetype headerEnd = buf.indexOf("\r\n\r\n");
    // An incomplete header stays in buf until more bytes arrive.
    if (headerEnd < 0) return;
    const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
    SoapRequest r;
    // value() gives an empty array for a missing part, so a malformed start line ends in the "Not
    // found" fault and not in a bad index.
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    r.method = start.value(0);
    r.path = start.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines.at(i).trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) r.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // A missing or unreadable length counts as 0.
    const qsizetype length = r.headers.value("content-length").toLongLong();
    // The 4 is the blank line's "\r\n\r\n": with the header ending at 200 and a length of 500, 704
    // bytes are needed.
    if (buf.size() < headerEnd + 4 + length) return;
    r.body = buf.mid(headerEnd + 4, length);
    // What remains is the start of the next pipelined request, which the loop takes up.
    buf.remove(0, headerEnd + 4 + length);

    QElapsedTimer clock;
    // The time covers parsing, logging, the script and building the answer, so a script that
    // sleeps counts too; the socket write is outside it.
    clock.start();
    r = parseSoap(r);
    int index = 0;
    Script script;
    {
      // Index and append share one lock, so the index is the request's place in the log. The
      // script is copied to be called unlocked: it may call requests() or loginCount(), which take
      // this same non-recursive mutex.
      QMutexLocker lock(&mutex_);
      index = int(log_.size());
      log_.append(r);
      script = script_;
    }
    // A scripted reply skips answer() altogether, so a login it handles is not counted and opens
    // no session.
    std::optional<ScriptedReply> reply = script ? script(r, index) : std::nullopt;
    if (!reply) reply = answer(r);
    QByteArray out;
    if (reply->action == ScriptedReply::Answer) {
      const QByteArray reason = reply->status == 200 ? QByteArrayLiteral("OK") : QByteArrayLiteral("Error");
      out = "HTTP/1.1 " + QByteArray::number(reply->status) + ' ' + reason +
            "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + QByteArray::number(reply->body.size()) +
            "\r\nConnection: keep-alive\r\n" + reply->headers + "\r\n" + reply->body;
    }
    busy_ += clock.nsecsElapsed();
    if (reply->action == ScriptedReply::Hang) {
      stuck_.insert(socket);  // never answered; the client gives up
      buf.clear();
      return;
    }
    if (reply->action == ScriptedReply::Stream) {
      stuck_.insert(socket);  // nothing is answered behind it
      buf.clear();
      startStream(socket, *reply);
      return;
    }
    if (reply->action == ScriptedReply::Close) {
      stuck_.insert(socket);
      buf.clear();
      // Comes last, as disconnected may be emitted within this call and then removes the entry buf
      // refers to.
      socket->disconnectFromHost();
      return;
    }
    socket->write(out);
  }
}

void SoapPeer::startStream(QTcpSocket *socket, const ScriptedReply &reply) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
  // A declared length may differ from what is sent: stream(1000, Declared, 5000) promises 5000
  // bytes and delivers 1000, leaving the client waiting.
  if (reply.framing == ScriptedReply::Declared)
    head += "Content-Length: " + QByteArray::number(reply.declaredLength >= 0 ? reply.declaredLength : reply.streamBytes) +
            "\r\nConnection: keep-alive\r\n";
  else if (reply.framing == ScriptedReply::Chunked)
    head += "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n";
  else
    head += "Connection: close\r\n";
  socket->write(head + reply.headers + "\r\n");
  // Registered before pump(), which looks it up. The first call is made by hand; later ones come
  // from the written signals.
  streams_.insert(socket, {reply.streamBytes, reply.framing});
  pump(socket);
}

void SoapPeer::pump(QTcpSocket *socket) {
  auto it = streams_.find(socket);
  if (it == streams_.end()) return;
  // A select's answer naming user after user, for as long as it lasts.
  static const QByteArray piece = [] {
    QByteArray p;
    while (p.size() < 64 * 1024) p += "<return>4711</return>";
    return p.left(64 * 1024);
  }();
  // Made as the socket drains: the peer never holds more than this.
  while (it->left > 0 && pendingOut(socket) < 512 * 1024 && socket->state() == QAbstractSocket::ConnectedState) {
    // The last piece may be shorter: 100000 bytes go out as 65536 and 34464, with chunk sizes
    // 10000 and 86a0 in hex.
    const qint64 n = std::min<qint64>(it->left, piece.size());
    if (it->framing == ScriptedReply::Chunked) socket->write(QByteArray::number(n, 16) + "\r\n");
    socket->write(piece.constData(), n);
    if (it->framing == ScriptedReply::Chunked) socket->write("\r\n");
    it->left -= n;
    // Body bytes only; chunk sizes and line ends are left out.
    streamed_ += n;
  }
  if (it->left > 0) return;
  const ScriptedReply::Framing framing = it->framing;
  // Erased before the disconnect below, whose handler also removes from streams_; framing was
  // copied because the iterator ends here.
  streams_.erase(it);
  ++streamsCompleted_;
  if (framing == ScriptedReply::Chunked) socket->write("0\r\n\r\n");
  // Closing is what marks the end of this body; bytes still waiting are sent first.
  if (framing == ScriptedReply::UntilClose) socket->disconnectFromHost();
}

// Inserts inner as it is, so callers escape any text in it.
QByteArray SoapPeer::envelope(const QByteArray &inner) {
  return "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>" + inner +
         "</S:Body></S:Envelope>";
}

// Gives the body alone: a script that uses it sets the HTTP status itself.
QByteArray SoapPeer::fault(const QString &text) {
  return envelope("<S:Fault><faultcode>S:Server</faultcode><faultstring>" + escape(text) +
                  "</faultstring></S:Fault>");
}

// Uses the ns1 prefix without declaring it, so the result has to sit inside the element that
// answer() wraps around it.
QByteArray SoapPeer::userXml(const SoapUser &u) const {
  QByteArray x = "<return>";
  auto field = [&x](const char *name, const QString &value) {
    x += "<ns1:" + QByteArray(name) + '>' + escape(value) + "</ns1:" + QByteArray(name) + '>';
  };
  field("userName", u.userName);
  // Null leaves the element out, while an empty but non-null name gives an empty element.
  if (!u.firstName.isNull()) field("firstName", u.firstName);
  if (!u.lastName.isNull()) field("lastName", u.lastName);
  field("phone", u.phone);
  field("cellphone", u.cellphone);
  field("email", u.userName + QStringLiteral("@example.com"));
  return x + "</return>";
}

// Holds the lock throughout, as loginRefusal() requires, so call it unlocked. The session is
// checked before the operation's name: an unknown operation without a session gets "Session
// expired".
ScriptedReply SoapPeer::answer(const SoapRequest &r) {
  QMutexLocker lock(&mutex_);
  const QByteArray ns = serviceNamespace().toUtf8();
  auto response = [&ns](const QString &op, const QByteArray &inner) {
    ScriptedReply reply;
    reply.body = envelope("<ns1:" + op.toUtf8() + "Response xmlns:ns1=\"" + ns + "\">" + inner + "</ns1:" +
                          op.toUtf8() + "Response>");
    return reply;
  };
  auto failure = [](const QString &text) {
    ScriptedReply reply;
    reply.status = 500;
    reply.body = fault(text);
    return reply;
  };
  // Only the end of the path counts, so a prefix such as /sysaid is accepted.
  if (r.method != "POST" || !r.path.endsWith("/services/SysaidApiService")) return failure(QStringLiteral("Not found"));

  if (r.operation == u"login") {
    if (std::optional<QString> refused = loginRefusal(r)) return failure(*refused);
    // Numbers go on after expireSessions(), so an expired id is not handed out again. A new login
    // leaves earlier sessions valid.
    const QString id = QStringLiteral("SID-%1").arg(nextSession_++);
    sessions_.insert(id);
    return response(r.operation, "<return>" + id.toUtf8() + "</return>");
  }
  if (!sessions_.contains(r.fields.value(QStringLiteral("sessionId")))) return failure(QStringLiteral("Session expired"));
  if (r.operation == u"executeSelectQuery") {
    const auto condition = parseLikeCondition(r.fields.value(QStringLiteral("condition")));
    if (!condition) return failure(QStringLiteral("Bad condition"));
    QByteArray ids;
    for (const SoapUser &u : users_) {
      // A user with null names is compared as a single space.
      const QString value = condition->column == u"phone"       ? u.phone
                            : condition->column == u"cellphone" ? u.cellphone
                                                                : u.firstName + QLatin1Char(' ') + u.lastName;
      if (likeMatches(value, *condition)) ids += "<return>" + escape(u.id) + "</return>";
    }
    // No match is still a success, with no return elements in it.
    return response(r.operation, ids);
  }
  if (r.operation == u"loadByStringId") {
    const QString id = r.fields.value(QStringLiteral("id"));
    for (const SoapUser &u : users_)
      if (u.id == id) return response(r.operation, userXml(u));
    return failure(QStringLiteral("No such user"));
  }
  return failure(QStringLiteral("Unknown operation"));
}

void SoapPeer::setLoginFaultText(const QString &text) {
  QMutexLocker lock(&mutex_);
  loginFaultText_ = text;
}

std::optional<QString> SoapPeer::loginRefusal(const SoapRequest &r) {
  // Called with the lock held. Counts every login; a run of failed ones
  // locks the account, as a strict server does against guessing.
  ++logins_;
  // With a limit of 3, the fourth login is refused even with the right password, and the run stays
  // at 3.
  if (lockAfterFailures_ > 0 && failuresInARow_ >= lockAfterFailures_) {
    ++failedLogins_;
    return QStringLiteral("Account locked");
  }
  if (r.fields.value(QStringLiteral("accountId")) != accountId_ ||
      r.fields.value(QStringLiteral("userName")) != userName_ ||
      r.fields.value(QStringLiteral("password")) != password_) {
    ++failedLogins_;
    ++failuresInARow_;
    return loginFaultText_;
  }
  // Ends the run; the total in failedLogins_ stays.
  failuresInARow_ = 0;
  return std::nullopt;
}

// Keeps the current run of failures, so a lower limit can lock the account at once and 0 or a
// higher one can open it again.
void SoapPeer::setLockAfterFailedLogins(int failures) {
  QMutexLocker lock(&mutex_);
  lockAfterFailures_ = failures;
}

bool SoapPeer::accountLocked() const {
  QMutexLocker lock(&mutex_);
  // The same test as in loginRefusal(); change both together.
  return lockAfterFailures_ > 0 && failuresInARow_ >= lockAfterFailures_;
}

int SoapPeer::loginCount() const {
  QMutexLocker lock(&mutex_);
  return logins_;
}

int SoapPeer::failedLoginCount() const {
  QMutexLocker lock(&mutex_);
  return failedLogins_;
}

// Set under one lock, so no login is compared with a mix of old and new. Open sessions and a lock
// stay as they are.
void SoapPeer::setCredentials(const QString &accountId, const QString &userName, const QString &password) {
  QMutexLocker lock(&mutex_);
  accountId_ = accountId;
  userName_ = userName;
  password_ = password;
}

void SoapPeer::setUsers(const QList<SoapUser> &users) {
  QMutexLocker lock(&mutex_);
  users_ = users;
}

// Applies to requests logged from now on; an empty script brings back the built-in answers.
void SoapPeer::setScript(Script script) {
  QMutexLocker lock(&mutex_);
  script_ = std::move(script);
}

QList<SoapRequest> SoapPeer::requests() const {
  QMutexLocker lock(&mutex_);
  // An array of the caller's own (see LoopbackHttpServer::requests).
  return QList<SoapRequest>(log_.cbegin(), log_.cend());
}

int SoapPeer::requestCount() const {
  QMutexLocker lock(&mutex_);
  return int(log_.size());
}

// Script indexes start at 0 again, as they come from the log's size. Sessions and the run of
// failed logins are kept, so a locked account stays locked.
void SoapPeer::clearRequests() {
  QMutexLocker lock(&mutex_);
  log_.clear();
  busy_ = 0;
  streamed_ = 0;
  streamsCompleted_ = 0;
  logins_ = failedLogins_ = 0;
}

void SoapPeer::closeConnections() {
  MainQueue::callOn(this, [this] {
    // A copy of the keys, since a disconnect may remove entries from buffers_ during the loop.
    const QList<QTcpSocket *> sockets = buffers_.keys();
    for (QTcpSocket *s : sockets) s->disconnectFromHost();
  });
}

void SoapPeer::expireSessions() {
  QMutexLocker lock(&mutex_);
  sessions_.clear();
}

SoapPeerHost::SoapPeerHost(const QString &certFile, const QString &keyFile, quint16 port) {
  thread_.setObjectName(QStringLiteral("soap-peer"));
  thread_.start();
  peer_ = new SoapPeer;
  // Works because the peer has no parent. Listening there afterwards makes the server and its
  // sockets belong to that thread too.
  peer_->moveToThread(&thread_);
  // By reference: the call blocks until it has run.
  MainQueue::callOn(peer_, [this, &certFile, &keyFile, port] {
    // Copied here so that the caller's thread can read the outcome without touching the peer.
    ok_ = peer_->listen(certFile, keyFile, port);
    error_ = peer_->errorString();
    port_ = peer_->port();
  });
}

SoapPeerHost::~SoapPeerHost() {
  // Deleted on its own thread, where its sockets live, and before quit(), while that thread still
  // runs an event loop.
  MainQueue::callOn(peer_, [this] { delete peer_; });
  thread_.quit();
  thread_.wait();
}

// Useful only when ok(): after a failed listen the port is 0.
QString SoapPeerHost::accountURL() const {
  return QStringLiteral("%1://127.0.0.1:%2/sysaid").arg(peer_->secure() ? QStringLiteral("https") : QStringLiteral("http")).arg(port_);
}

}  // namespace SoapPeerTools
