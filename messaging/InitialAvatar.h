#pragma once
// Coloured initials image for people and threads without a photo. The same
// name always gives the same colour, from one run to the next.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QString>

class InitialAvatar {
public:
  static constexpr int kSize = 64;
  // 64 x 64; an empty name gives a plain square of colour 0.
  static QImage createImage(const QString &name);
  static QColor GetUserNameColor(const QString &name);
  static int ColorIndex(const QString &name);
  static QList<QColor> ColorTable();
  // The one or two letters drawn for a name.
  static QString Initials(const QString &name);
  static double widthOfString(const QString &text, const QFont &font);
  static QFont AvatarFont();
};
