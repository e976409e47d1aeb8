/*
 * Builds the address of a chat photo, shares one running fetch among the callers who want it, and
 * answers who the local user is. PhotoOr returns an image at once: the cached photo, or the avatar
 * while a request runs on GlobalQueue and its callbacks come back through MainQueue. One mutex
 * guards the waiting callbacks; a second guards the replaceable sources, which fall back to
 * Session when unset.
 */
#include "messaging/ChatFileServer.h"

#include <QHash>
#include <QMutex>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "widgets/core/ImageGenerator.h"
#include "messaging/InitialAvatar.h"

namespace ChatFileServer {

// Two dots are refused anywhere in the name, so "a..b.png" fails as well; so are control
// characters such as a newline.
bool IsAcceptableName(const QString &fileName) {
  if (fileName.trimmed().isEmpty()) return false;
  if (fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))) return false;
  if (fileName == QLatin1String(".") || fileName.contains(QLatin1String(".."))) return false;
  for (QChar c : fileName)
    if (c.unicode() < 0x20) return false;
  return true;
}

namespace {
// Strips the port: "[::1]:5060" gives "::1" and "host:5060" gives "host". Several colons without
// brackets are taken for a bare IPv6 address and left whole; an unclosed bracket gives an empty
// host.
QString hostOf(const QString &server) {
  QString s = server.trimmed();
  if (s.startsWith(QLatin1Char('['))) {
    const qsizetype close = s.indexOf(QLatin1Char(']'));
    return close > 0 ? s.mid(1, close - 1) : QString();
  }
  if (s.count(QLatin1Char(':')) == 1) s = s.section(QLatin1Char(':'), 0, 0);
  return s;
}
}  // namespace

QUrl PhotoUrl(const QString &fileName) {
  if (!IsAcceptableName(fileName)) return {};
  UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults();
  QString host = defaults ? defaults->stringForKey(SettingsKey::ChatFileServer).trimmed() : QString();
  if (host.isEmpty() && defaults) host = hostOf(defaults->stringForKey(SettingsKey::MainServer));
  if (host.isEmpty()) return {};
  int port = defaults ? defaults->integerForKey(SettingsKey::ChatFileServerPort) : 0;
  if (port <= 0 || port > 65535) port = kDefaultPort;
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(host);
  url.setPort(port);
  // A percent sign in the name is encoded too, so "50%.png" travels as "50%25.png"; StrictMode
  // takes the path as already encoded.
  url.setPath(QStringLiteral("/files/") + QString::fromLatin1(QUrl::toPercentEncoding(fileName)), QUrl::StrictMode);
  return url.isValid() ? url : QUrl();
}

namespace {
// Photos being fetched, with everyone waiting for each: one request per
// photo however many rows show it.
QMutex pendingMutex;
QHash<QString, QList<std::function<void(const QImage &)>>> pending;
}  // namespace

QImage PhotoOrAvatar(const QString &fileName, const QString &name, std::function<void(const QImage &)> done) {
  return PhotoOr(fileName, InitialAvatar::createImage(name), std::move(done));
}

// When the photo is already cached it is the return value and done is never called; otherwise done
// waits for the fetch.
QImage PhotoOr(const QString &fileName, const QImage &avatar, std::function<void(const QImage &)> done) {
  const QUrl url = PhotoUrl(fileName);
  if (url.isValid()) {
    const QString text = url.toString(QUrl::FullyEncoded);
    const QImage cached = ImageGenerator::Shared()->CachedFromUrl(url);
    if (!cached.isNull()) return cached;
    bool first = false;
    {
      // Looking up and inserting under one lock lets just one caller become first and post the
      // fetch.
      QMutexLocker lock(&pendingMutex);
      auto it = pending.find(text);
      first = it == pending.end();
      if (first) it = pending.insert(text, {});
      if (done) it->append(std::move(done));
    }
    if (first) {
      GlobalQueue::post([url, text] {
        const QImage image = ImageGenerator::ImageFromUrl(url);
        QList<std::function<void(const QImage &)>> waiting;
        {
          QMutexLocker lock(&pendingMutex);
          // Taken before the image is tested, so a failed fetch also clears its entry and a later
          // call tries again.
          waiting = pending.take(text);
        }
        if (image.isNull()) return;
        MainQueue::post([image, waiting] {
          for (const auto &f : waiting) f(image);
        });
      });
    }
  }
  return avatar;
}

}  // namespace ChatFileServer

namespace MessagingServices {
namespace {
QMutex sourceMutex;
std::function<QString()> versionSource;
std::function<UserPtr()> userSource;
std::function<QString()> userIdSource;
}  // namespace

UserPtr LocalUser() {
  // The source is copied under the lock and called after its release, so a source that comes back
  // into these functions does not deadlock.
  std::function<UserPtr()> source;
  {
    QMutexLocker lock(&sourceMutex);
    source = userSource;
  }
  return source ? source() : Session::SharedSession()->localUser();
}

QString LocalUserId() {
  std::function<QString()> source;
  {
    QMutexLocker lock(&sourceMutex);
    source = userIdSource;
  }
  return source ? source() : Session::SharedSession()->UserID();
}

void SetLocalUserSource(std::function<UserPtr()> user, std::function<QString()> userId) {
  QMutexLocker lock(&sourceMutex);
  userSource = std::move(user);
  userIdSource = std::move(userId);
}

UserPtr UserWithId(const QString &id) {
  if (id.isEmpty()) return {};
  return Session::SharedSession()->Users()->UserWithID(id);
}

// An id that differs does not settle it: the same object, or a short name equal apart from case,
// still counts. Empty ids and short names match nobody, or two unnamed users would pass for one.
bool IsLocalUser(const UserPtr &user) {
  if (!user) return false;
  const QString id = LocalUserId();
  if (!id.isEmpty() && user->ID() == id) return true;
  const UserPtr me = LocalUser();
  if (!me) return false;
  if (me == user) return true;
  return !me->ShortName().isEmpty() && user->ShortName().compare(me->ShortName(), Qt::CaseInsensitive) == 0;
}

// A remote user without a name is passed over: with a unnamed and b the local user "Bo", the
// result is "Bo".
QString OtherParticipantName(const UserPtr &a, const UserPtr &b) {
  if (a && !IsLocalUser(a) && !a->Name().isEmpty()) return a->Name();
  if (b && !IsLocalUser(b) && !b->Name().isEmpty()) return b->Name();
  if (a && !a->Name().isEmpty()) return a->Name();
  return b ? b->Name() : QString();
}

UserPtr OtherParticipant(const UserPtr &a, const UserPtr &b) {
  if (a && !IsLocalUser(a)) return a;
  if (b && !IsLocalUser(b)) return b;
  return {};
}

QString ServerBaseVersion() {
  std::function<QString()> source;
  {
    QMutexLocker lock(&sourceMutex);
    source = versionSource;
  }
  return source ? source() : Session::ServerBaseVersion();
}

bool IsChatServer() { return GeneralHelpers::SameOrNewer(ServerBaseVersion(), QStringLiteral("3.0")); }

void SetServerBaseVersionSource(std::function<QString()> source) {
  QMutexLocker lock(&sourceMutex);
  versionSource = std::move(source);
}
}  // namespace MessagingServices
