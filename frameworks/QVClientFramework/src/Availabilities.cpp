#include "QVClientFramework/Availabilities.h"

#include <QStringList>

namespace {

struct Availability {
  const char *name;
  const char *image;
  int state;
  bool userAccessible;
};

// In the order the menus show them; Position is the index.
constexpr Availability kAvailabilities[] = {
    {"Available", "AvailabilityGreen16", 0, true},
    {"Away", "AvailabilityYellow16", 1, true},
    {"Busy", "AvailabilityRed16", 2, true},
    {"In a Meeting", "AvailabilityRed16", 3, true},
    {"Out of Office", "AvailabilityGrey16", 4, true},
    {"Lunch", "AvailabilityYellow16", 5, true},
    {"Holiday", "AvailabilityGrey16", 6, true},
};

}  // namespace

QMap<QString, QVariantMap> Availabilities::GetAvailabilities() {
  QMap<QString, QVariantMap> out;
  int position = 0;
  for (const Availability &a : kAvailabilities) {
    const QString name = QString::fromUtf8(a.name);
    out.insert(name, {{QStringLiteral("Phrase"), name},
                      {QStringLiteral("Image"), QString::fromUtf8(a.image)},
                      {QStringLiteral("Position"), position++},
                      {QStringLiteral("MinVersion"), QString()},
                      {QStringLiteral("UserAccessible"),
                       a.userAccessible ? QStringLiteral("YES") : QStringLiteral("NO")},
                      {QStringLiteral("State"), a.state}});
  }
  return out;
}

QString Availabilities::NameForState(int availability) {
  for (const Availability &a : kAvailabilities)
    if (a.state == availability) return QString::fromUtf8(a.name);
  return {};
}

QMap<QString, QVariantMap> UILayout::PresenceUI() {
  static const QStringList columns = {
      QStringLiteral("OUTLINECOLUMN"), QStringLiteral("IMAGECOLUMN"), QStringLiteral("TELEPHONE"),
      QStringLiteral("NAME"),          QStringLiteral("DEPARTMENT"),  QStringLiteral("STATE"),
      QStringLiteral("DIRECTION"),     QStringLiteral("USERSTATE"),   QStringLiteral("AGENTSTATE"),
      QStringLiteral("VOICEMAIL"),     QStringLiteral("DND"),         QStringLiteral("FORWARD"),
      QStringLiteral("DDI"),           QStringLiteral("CONTACT"),     QStringLiteral("MESSAGE"),
      QStringLiteral("GROUP"),         QStringLiteral("AVAILABILITY"), QStringLiteral("EMAIL"),
      QStringLiteral("MOBILE"),        QStringLiteral("SITE")};
  QMap<QString, QVariantMap> out;
  for (const QString &c : columns) out.insert(c, {{QStringLiteral("Hidden"), 0}});
  return out;
}
