#include "QVClientFramework/Availabilities.h"


namespace {

struct Availability {
  const char *name;
  const char *image;
  int state;
  bool userAccessible;
};

// In the order the menus show them (Position is the index). State is the
// number the telephony server reports on a device for it (0 there means
// none); the server numbers its availabilities in this same order.
constexpr Availability kAvailabilities[] = {
    {"Available", "AvailabilityGreen16", 1, true},
    {"In a meeting", "AvailabilityRed16", 2, true},
    {"Lunch", "AvailabilityYellow16", 3, true},
    {"Out of office", "AvailabilityGrey16", 4, true},
    {"Holiday", "AvailabilityGrey16", 5, true},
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

int Availabilities::StateForName(const QString &name) {
  for (const Availability &a : kAvailabilities)
    if (name == QLatin1String(a.name)) return a.state;
  return 0;
}

QMap<QString, QVariantMap> UILayout::PresenceUI() {
  // Every presence column, and whether the telephony server's layout hides
  // it: only a column the server cannot fill is hidden here (and then
  // offered nowhere). The server fills every one of these, so the user
  // chooses which to show.
  struct Column {
    const char *id;
    bool hidden;
  };
  static constexpr Column kColumns[] = {
      {"OUTLINECOLUMN", false}, {"IMAGECOLUMN", false}, {"TELEPHONE", false}, {"NAME", false},
      {"DEPARTMENT", false},    {"STATE", false},       {"DIRECTION", false}, {"USERSTATE", false},
      {"AGENTSTATE", false},     {"VOICEMAIL", false},    {"DND", false},       {"FORWARD", false},
      {"DDI", false},            {"CONTACT", false},     {"MESSAGE", false},   {"GROUP", false},
      {"AVAILABILITY", false},  {"EMAIL", false},        {"MOBILE", false},     {"SITE", false},
  };
  QMap<QString, QVariantMap> out;
  for (const Column &c : kColumns)
    out.insert(QString::fromLatin1(c.id), {{QStringLiteral("Hidden"), c.hidden ? 1 : 0}});
  return out;
}
