#pragma once
// Images of the presence lists: named images of the icon bundle and the
// composed state images of devices and users, through the application's
// image generator (shared cache).
#include <QImage>
#include <QString>

#include "ZEZeda/Model.h"

namespace PresenceImages {
// The named image ("ForwardAll16", "dnd32", ...; extension optional), or a
// null image.
QImage ImageFromFileName(const QString &name);
// The composed state image of a device or user (shared; callers scale a copy).
QImage ImageForDevice(const DevicePtr &device);
QImage ImageForUser(const UserPtr &user);
// The state image of a device (or a user) whose state is not known: the
// offline one.
QImage ImageForOffline(bool device);
// A copy of the named image at size x size (a transparent one when missing).
QImage Scaled(const QImage &image, int size);
}  // namespace PresenceImages
