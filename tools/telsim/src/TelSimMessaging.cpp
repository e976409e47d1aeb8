// The simulator's messaging extras: participants joining and leaving a chat
// thread (alerts "MC" and "MD"), the server's notices ("MN"), messages
// marked received, a colleague's reply in an existing message thread, and
// the chat file server.
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "PhoneSystem.h"
#include "telsim/ChatFiles.h"

namespace TelSim {

// Returns an empty string on success, else the reason, as the other PhoneSystem methods here do. A
// joining user is added before the "MC" item is built and announced; a leaving one is removed only
// after "MD" went to the sink, which is handed the thread with its participants.
QString PhoneSystem::setParticipant(const QString &user0, const QString &threadId, bool join) {
  const QString userId = devices_.resolveUser(user0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(user0);
  auto it = chats_.find(threadId);
  if (it == chats_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  // One comparison catches both pointless requests: joining while already in (true == true) and
  // leaving while not in (false == false).
  if (join == it->participants.contains(userId))
    return join ? QStringLiteral("%1 is already in thread %2").arg(userId, threadId)
                : QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  if (join) it->participants.append(userId);
  const QVariantMap item = chatItem(*it, userId, join ? QStringLiteral("MC") : QStringLiteral("MD"),
                                    devices_.userFields(userId).value(QStringLiteral("Name")).toString());
  it->items.append(item);
  // The one who leaves still hears of it.
  if (sinks.chat) sinks.chat(*it, item, true);
  if (!join) it->participants.removeAll(userId);
  return {};
}

// The user id is compared as it stands, without resolveUser. Threads the user takes no part in are
// skipped, so a message there counts as unknown. Marking the same message twice succeeds and
// leaves a single entry in ReceivedBy.
QString PhoneSystem::markMessageReceived(const QString &userId, const QString &messageId) {
  for (MessageThread &t : messages_) {
    if (!t.participants.contains(userId)) continue;
    for (QVariantMap &m : t.messages) {
      if (m.value(QStringLiteral("ID")).toString() != messageId) continue;
      QStringList by = m.value(QStringLiteral("ReceivedBy")).toStringList();
      if (!by.contains(userId)) by.append(userId);
      m.insert(QStringLiteral("ReceivedBy"), by);
      return {};
    }
  }
  return QStringLiteral("Unknown message %1").arg(messageId);
}

// A notice has no author, hence the empty user id given to chatItem. Text made of blanks alone is
// refused before anything is stored.
QString PhoneSystem::postNotice(const QString &threadId, const QString &body) {
  auto it = chats_.find(threadId);
  if (it == chats_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty notice");
  const QVariantMap item = chatItem(*it, QString(), QStringLiteral("MN"), body);
  it->items.append(item);
  if (sinks.chat) sinks.chat(*it, item, true);
  return {};
}

// Adds a message to a thread that already exists; it never creates one. All checks come before
// newId and the append, so a refused reply leaves the thread untouched. messageId may be null and
// is written only on success.
QString PhoneSystem::replyInMessageThread(const QString &user0, const QString &threadId, const QString &body,
                                          QString *messageId) {
  const QString userId = devices_.resolveUser(user0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(user0);
  auto it = messages_.find(threadId.trimmed());
  if (it == messages_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty message");
  // The limit counts UTF-16 units, not bytes: a body of exactly 65536 passes, one of 65537 is
  // refused.
  if (body.size() > 64 * 1024) return QStringLiteral("Message too long");
  QStringList to;
  // Destination names everybody but the sender: if A replies in a thread of A, B and C, it reads
  // "B; C" in their short names.
  for (const QString &p : std::as_const(it->participants))
    if (p != userId) to << devices_.userFields(p).value(QStringLiteral("ShortName")).toString();
  const QVariantMap u = devices_.userFields(userId);
  // Taken once, so that CreatedDate and SentDate are identical.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QVariantMap m{{QStringLiteral("ID"), newId("M")},
                      {QStringLiteral("ThreadMessageID"), it->id},
                      {QStringLiteral("Body"), body},
                      {QStringLiteral("CreatedDate"), now},
                      {QStringLiteral("SentDate"), now},
                      {QStringLiteral("UserCreatedName"), u.value(QStringLiteral("Name"))},
                      {QStringLiteral("UserCreatedShortname"), u.value(QStringLiteral("ShortName"))},
                      {QStringLiteral("Destination"), to.join(QStringLiteral("; "))}};
  it->messages.append(m);
  if (messageId) *messageId = m.value(QStringLiteral("ID")).toString();
  if (sinks.message) sinks.message(m, it->participants);
  return {};
}

QString PhoneSystem::setBaseVersion(const QString &version) {
  static const QRegularExpression form(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){0,3}$"));
  if (!form.match(version).hasMatch()) return QStringLiteral("Not a version: %1").arg(version);
  serverBaseVersion = version;
  serverVersion = version + QStringLiteral(".0");
  return {};
}

// ------------------------------------------------------------ file server

ChatFileServer::ChatFileServer(const QString &folder, QObject *parent) : QObject(parent), folder_(folder) {}

// The QTcpServer is made and connected on the first call only, so a retry after a failed listen
// doesn't hook up serve twice. It binds to the loopback address, out of reach of other machines.
// With port 0 the system picks a free port, which port() then reports.
bool ChatFileServer::listen(quint16 port, QString *error) {
  if (!server_) {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server_->nextPendingConnection()) serve(s);
    });
  }
  if (server_->listen(QHostAddress::LocalHost, port)) {
    addLog(QStringLiteral("listen files 127.0.0.1:%1 %2").arg(server_->serverPort()).arg(folder_.path()));
    return true;
  }
  if (error) *error = QStringLiteral("file server on port %1: %2").arg(port).arg(server_->errorString());
  return false;
}

quint16 ChatFileServer::port() const { return server_ ? server_->serverPort() : 0; }

// Keeps the newest MaxLogLines lines, dropping from the front. The sink gets each line regardless
// of that trimming.
void ChatFileServer::addLog(const QString &line) {
  log_.append(line);
  while (log_.size() > MaxLogLines) log_.removeFirst();
  if (logSink) logSink(line);
}

// The name is cut to 256 characters before escaping, so the result can be longer than that. "a
// b.png" becomes "a%20b.png", and an empty name shows as a pair of quotes to keep the log's
// columns readable.
QString ChatFileServer::nameForLog(const QString &name) {
  if (name.isEmpty()) return QStringLiteral("\"\"");
  // Printable ASCII stays as it is; "%", blanks, control characters and
  // the rest are escaped, so that a name can neither forge a line nor hide.
  return QString::fromLatin1(QUrl::toPercentEncoding(name.left(256), "!$&'()*+,;=:@[]<>{}|^`\"#"));
}

// Serves one request per connection. The "answered" property is the shared state: readyRead sets
// it once a request is taken up, and the timer leaves such a socket alone.
void ChatFileServer::serve(QTcpSocket *s) {
  // Refused before the count goes up and before the signals are connected, so this socket must be
  // deleted here and must not lower open_.
  if (open_ >= MaxConnections) {
    s->abort();
    s->deleteLater();
    return;
  }
  ++open_;
  // Counting down on destruction, not on disconnection, lowers the count exactly once however the
  // socket ends.
  connect(s, &QObject::destroyed, this, [this] { --open_; });
  connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
  // A connection that sends no request head in time is closed.
  QTimer::singleShot(IdleTimeoutMs, s, [s] {
    if (!s->property("answered").toBool()) {
      s->abort();
      s->deleteLater();
    }
  });
  connect(s, &QTcpSocket::readyRead, s, [this, s] {
    if (s->property("answered").toBool()) return;
    // peek leaves the bytes in the socket, so a head that arrives in pieces is seen from its start
    // at each readyRead. At 8192 bytes waiting ends, even without the blank line.
    QByteArray head = s->peek(8192);
    if (!head.contains("\r\n\r\n") && head.size() < 8192) return;
    s->setProperty("answered", true);
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray method = words.value(0), target = words.value(1);
    QString name;
    int status = 404;
    QByteArray body;
    if (method != "GET" && method != "HEAD") {
      status = 405;
    } else if (target.startsWith("/files/")) {
      // Skips the seven characters of "/files/" and cuts the query: "/files/a%20b.png?x=1" gives
      // "a b.png". Decoding comes before the checks below, so an encoded slash is tested as a real
      // one.
      name = QUrl::fromPercentEncoding(target.mid(7).split('?').value(0));
      const bool oneSegment = !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
                              !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
      QFile f(folder_.filePath(name));
      // oneSegment has to be tested first: a name that fails it is never opened and gets the same
      // 404 as a file that isn't there.
      if (oneSegment && f.open(QIODevice::ReadOnly)) {
        body = f.readAll();
        status = 200;
      }
    }
    // One arg() call: a "%" in the name is never read as a place holder.
    addLog(QStringLiteral("files %1 %2 %3 bytes=%4")
               .arg(nameForLog(QString::fromLatin1(method.left(16))), nameForLog(name), QString::number(status),
                    QString::number(body.size())));
    QByteArray type = name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? "image/png" : "application/octet-stream";
    const QByteArray reason = status == 200 ? " OK" : status == 405 ? " Method Not Allowed" : " Not Found";
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + reason + "\r\nContent-Type: " + type +
                        (status == 405 ? "\r\nAllow: GET, HEAD" : "") + "\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    // HEAD gets the headers of the matching GET, including the real Content-Length, but no body.
    // That is why the file is read for both.
    if (method != "HEAD") answer += body;
    s->write(answer);
    // Closes only after the pending bytes are written; abort() here would lose the answer.
    s->disconnectFromHost();
  });
}

}  // namespace TelSim
