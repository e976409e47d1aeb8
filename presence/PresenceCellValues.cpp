/*
 * Turns the fields of a device or user into the values shown in the presence list's cells. The
 * overloads taking a column identifier map it to an index and pass the row's fields to the index
 * overloads, where a switch picks the field and sends it through the word, state or availability
 * translation it needs. The caller supplies the translated words, while states and availabilities
 * are translated on each call.
 */
#include "presence/PresenceCellValues.h"

#include <QHash>

#include "QVClientFramework/Availabilities.h"
#include "ZEZeda/GeneralHelpers.h"
#include "Translations/Translations.h"

namespace PresenceCellValues {

Words Words::Translated() {
  Words w;
  w.In = Translations::TranslatePhrase(QStringLiteral("In"));
  w.Out = Translations::TranslatePhrase(QStringLiteral("Out"));
  w.On = Translations::TranslatePhrase(QStringLiteral("On"));
  w.Off = Translations::TranslatePhrase(QStringLiteral("Off"));
  // The phrase translated here is "No Answer", though the text QuickTranslate matches for this
  // word is "no ans".
  w.Noans = Translations::TranslatePhrase(QStringLiteral("No Answer"));
  w.Missed = Translations::TranslatePhrase(QStringLiteral("Missed"));
  return w;
}

QString QuickTranslate(const QString &text, const Words &words) {
  if (text.isEmpty()) return text;
  // The lower-case copy serves the comparison alone; text that matches nothing is returned with
  // its own capitals.
  const QString lower = text.toLower();
  if (lower == QLatin1String("in")) return words.In;
  if (lower == QLatin1String("out")) return words.Out;
  if (lower == QLatin1String("on")) return words.On;
  if (lower == QLatin1String("off")) return words.Off;
  if (lower == QLatin1String("missed")) return words.Missed;
  if (lower == QLatin1String("no ans")) return words.Noans;
  return text;
}

QString DirectionWord(const QString &direction, const Words &words) {
  const QString upper = direction.toUpper();
  // The letter is widened to a word that QuickTranslate knows: "i" becomes "I", then "In", and
  // ends as words.In.
  if (upper == QLatin1String("I")) return QuickTranslate(QStringLiteral("In"), words);
  if (upper == QLatin1String("O")) return QuickTranslate(QStringLiteral("Out"), words);
  return QString(QLatin1String(""));
}

QString StateWord(const QString &state) {
  return state.isEmpty() ? state : Translations::TranslatePhrase(state);
}

namespace {

QString availabilityPhrase(const QString &name) {
  if (name.isEmpty()) return {};
  // The table is small and fixed for the run.
  static const QMap<QString, QVariantMap> table = Availabilities::GetAvailabilities();
  auto it = table.constFind(name);
  // An unknown name and an entry without a phrase both give an empty string, which availability()
  // turns into a null QVariant.
  return it == table.constEnd() ? QString() : it->value(QStringLiteral("Phrase")).toString();
}

QVariant availability(const QString &name) {
  const QString phrase = availabilityPhrase(name);
  return phrase.isEmpty() ? QVariant() : QVariant(Translations::TranslatePhrase(phrase));
}

// A cell with this value still holds a QString, unlike the null QVariant that the default branches
// return.
const QString kEmpty = QStringLiteral("");

}  // namespace

QVariant ValueForDevice(const DeviceFields &d, int c, const Words &w, bool policyAvailability) {
  switch (c) {
  case OutlineCol: return kEmpty;
  case TelephoneCol: return d.ShortName;
  case NameCol: return d.Name;
  case DepartmentCol: return d.Department;
  case StateCol: return StateWord(StringFromDeviceState(d.State));
  case DirectionCol: return DirectionWord(d.DirectionState, w);
  case UserStateCol: return StateWord(d.UserStateStr);
  case AgentStateCol: return StateWord(d.AgentStateStr);
  case VoicemailCol: return QuickTranslate(d.MessageState, w);
  case DndCol: return d.DNDState ? w.On : w.Off;
  case ForwardCol: return QuickTranslate(d.ForwardState, w);
  case DdiCol: return d.DDI;
  case ContactCol: return d.ContactState;
  // The absence text is shown only while the policy allows it; the availability column does not
  // depend on that flag.
  case MessageCol: return policyAvailability ? d.AbsenceText : kEmpty;
  case GroupCol: return d.Group;
  case AvailabilityCol: return availability(d.AvailabilityStr);
  case EmailCol: return d.Email;
  case MobileCol: return d.Mobile;
  case SiteCol: return d.Site;
  default: return {};
  }
}

QVariant ValueForUser(const UserFields &u, int c, const Words &w, bool policyAvailability) {
  switch (c) {
  case OutlineCol: return kEmpty;
  case TelephoneCol: return u.CurrentTel;
  case NameCol: return u.Name;
  case DepartmentCol: return u.Department;
  case StateCol: return StateWord(StringFromDeviceState(u.State));
  case DirectionCol: return DirectionWord(u.DirectionState, w);
  case UserStateCol: return StateWord(u.UserStateStr);
  case AgentStateCol:
  case EmailCol:
  case MobileCol:
  case SiteCol: return kEmpty;
  case MessageCol: return policyAvailability ? u.AbsenceText : kEmpty;
  case AvailabilityCol: return availability(u.AvailabilityStr);
  // Besides the image column, the columns a user row has no field for here end up null: voicemail,
  // DND, forward, DDI, contact and group.
  default: return {};
  }
}

namespace {
// The column's position among the identifiers (-1 for none): names are
// compared exactly, as the list's own identifiers are written.
int columnOf(const QString &c) {
  // Built once, on the first call. A position equals the Column value because identifiers()
  // follows the enum's order: "TELEPHONE" gives 2, while "telephone" gives -1, unlike in
  // PresenceColumns::forIdentifier, which ignores case.
  static const QHash<QString, int> index = [] {
    QHash<QString, int> h;
    const QStringList &ids = PresenceColumns::identifiers();
    for (int i = 0; i < ids.size(); ++i) h.insert(ids.at(i), i);
    return h;
  }();
  return index.value(c, -1);
}
}  // namespace

QVariant ValueForDevice(const Device &d, const QString &c, const Words &w, bool policyAvailability) {
  const int column = columnOf(c);
  // The row's fields are not read at all for an unknown identifier.
  return column < 0 ? QVariant() : ValueForDevice(d.Fields(), column, w, policyAvailability);
}

QVariant ValueForUser(const User &u, const QString &c, const Words &w, bool policyAvailability) {
  const int column = columnOf(c);
  return column < 0 ? QVariant() : ValueForUser(u.Fields(), column, w, policyAvailability);
}

bool IsBold(int userState) { return userState == 0 || userState == 1 || userState == 2; }

}  // namespace PresenceCellValues
