#pragma once
// The icon of a presence row's state image.
#include <QIcon>
#include <QPixmap>

namespace PresenceStateIcon {

// Drawn in its own size (what every cell of the list asks for) it is the
// pixmap itself, without the look-up in the pixmap cache that a plain pixmap
// icon makes for every paint; any other size or mode is the plain icon's.
QIcon FromPixmap(const QPixmap &pixmap);

}  // namespace PresenceStateIcon
