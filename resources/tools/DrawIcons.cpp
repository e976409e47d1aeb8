// Draws the windows' icons into resources/<folder>/icons/, run by hand
// through resources/draw-icons when an icon changes; the PNGs are what the
// build uses.
//   orvalle_draw_icons RESOURCES [FOLDER...]   (every folder when none is named)
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "resources/tools/IconCanvas.h"

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s RESOURCES [FOLDER...]\n", argv[0]);
    return 2;
  }
  struct Set {
    const char *folder;
    void (*draw)(const QString &dir);
  };
  const Set sets[] = {
      {"calls", IconCanvas::drawCallsIcons},           {"contacts", IconCanvas::drawContactsIcons},
      {"messaging", IconCanvas::drawMessagingIcons},   {"preferences", IconCanvas::drawPreferencesIcons},
      {"presence", IconCanvas::drawPresenceIcons},
  };
  const QString root = QString::fromLocal8Bit(argv[1]);
  QStringList wanted;
  for (int i = 2; i < argc; ++i) wanted << QString::fromLocal8Bit(argv[i]);
  int drawn = 0;
  for (const Set &set : sets) {
    const QString folder = QString::fromLatin1(set.folder);
    if (!wanted.isEmpty() && !wanted.contains(folder)) continue;
    const QString dir = root + QLatin1Char('/') + folder + QStringLiteral("/icons");
    if (!QDir().mkpath(dir)) {
      std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
      return 1;
    }
    set.draw(dir);
    ++drawn;
  }
  if (drawn != (wanted.isEmpty() ? int(std::size(sets)) : int(wanted.size()))) {
    std::fprintf(stderr, "no icon set for one of: %s\n", qPrintable(wanted.join(QLatin1Char(' '))));
    return 2;
  }
  return 0;
}
