#pragma once
// Where chat photos live: plain HTTP on the chat file server's host, port
// 21080, path "/files/<name>". The host is the setting QVChatFileServer, else
// the host of QVMainServer; QVChatFileServerPort moves the port (tests).
#include <QImage>
#include <QString>
#include <QUrl>
#include <functional>

#include "ZEZeda/Model.h"

namespace ChatFileServer {
constexpr int kDefaultPort = 21080;
// Invalid for an empty name, a name with "/" or "\\", "." or "..": a photo
// name is one path segment, percent-encoded.
QUrl PhotoUrl(const QString &fileName);
bool IsAcceptableName(const QString &fileName);

// The avatar of `name` now; when fileName names a photo, the photo is
// fetched off the GUI thread and handed to `done` on the GUI thread
// (nothing when it cannot be had). Fetched photos are cached by the image
// generator.
QImage PhotoOrAvatar(const QString &fileName, const QString &name, std::function<void(const QImage &)> done);
// The same with the caller's own avatar image in place of a new one.
QImage PhotoOr(const QString &fileName, const QImage &avatar, std::function<void(const QImage &)> done);
}  // namespace ChatFileServer

// What the messaging windows ask of the session, replaceable in tests.
namespace MessagingServices {
// Base version of the server; routes threads to chat windows from "3.0".
QString ServerBaseVersion();
bool IsChatServer();
void SetServerBaseVersionSource(std::function<QString()> source);  // nullptr: the session's
// The local user and its id (the session's unless a test set them).
UserPtr LocalUser();
QString LocalUserId();
void SetLocalUserSource(std::function<UserPtr()> user, std::function<QString()> userId);
// A user of the server by id (the session's user list), or none.
UserPtr UserWithId(const QString &id);
// A user is the local one by id or short name, never by display name.
bool IsLocalUser(const UserPtr &user);
// The name a thread shows for its other participant: of `a` and `b`, the
// first that is not the local user; the local user's own name when both are.
QString OtherParticipantName(const UserPtr &a, const UserPtr &b);
// Of `a` and `b`, the first that is not the local user; none when both are.
UserPtr OtherParticipant(const UserPtr &a, const UserPtr &b);
}  // namespace MessagingServices
