#include "presence/PresenceCellValues.h"

#include "QVClientFramework/Availabilities.h"
#include "Translations/Translations.h"

namespace PresenceCellValues {

const QStringList &ColumnIdentifiers() {
  static const QStringList ids = {
      QStringLiteral("OutlineColumn"), QStringLiteral("ImageColumn"), QStringLiteral("TELEPHONE"),
      QStringLiteral("NAME"),          QStringLiteral("DEPARTMENT"),  QStringLiteral("STATE"),
      QStringLiteral("DIRECTION"),     QStringLiteral("USERSTATE"),   QStringLiteral("AGENTSTATE"),
      QStringLiteral("VOICEMAIL"),     QStringLiteral("DND"),         QStringLiteral("FORWARD"),
      QStringLiteral("DDI"),           QStringLiteral("CONTACT"),     QStringLiteral("MESSAGE"),
      QStringLiteral("GROUP"),         QStringLiteral("AVAILABILITY"), QStringLiteral("EMAIL"),
      QStringLiteral("MOBILE"),        QStringLiteral("SITE")};
  return ids;
}

Words Words::Translated() {
  Words w;
  w.In = Translations::TranslatePhrase(QStringLiteral("In"));
  w.Out = Translations::TranslatePhrase(QStringLiteral("Out"));
  w.On = Translations::TranslatePhrase(QStringLiteral("On"));
  w.Off = Translations::TranslatePhrase(QStringLiteral("Off"));
  w.Noans = Translations::TranslatePhrase(QStringLiteral("No Answer"));
  w.Missed = Translations::TranslatePhrase(QStringLiteral("Missed"));
  return w;
}

QString QuickTranslate(const QString &text, const Words &words) {
  if (text.isEmpty()) return text;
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
  if (upper == QLatin1String("I")) return QuickTranslate(QStringLiteral("In"), words);
  if (upper == QLatin1String("O")) return QuickTranslate(QStringLiteral("Out"), words);
  return QString(QLatin1String(""));
}

namespace {

QString availabilityPhrase(const QString &name) {
  if (name.isEmpty()) return {};
  // The table is small and fixed for the run.
  static const QMap<QString, QVariantMap> table = Availabilities::GetAvailabilities();
  auto it = table.constFind(name);
  return it == table.constEnd() ? QString() : it->value(QStringLiteral("Phrase")).toString();
}

QVariant availability(const QString &name) {
  const QString phrase = availabilityPhrase(name);
  return phrase.isEmpty() ? QVariant() : QVariant(phrase);
}

const QString kEmpty = QStringLiteral("");

}  // namespace

QVariant ValueForDevice(const Device &d, const QString &c, const Words &w, bool policyAvailability) {
  if (c == QLatin1String("OutlineColumn")) return kEmpty;
  if (c == QLatin1String("TELEPHONE")) return d.ShortName();
  if (c == QLatin1String("NAME")) return d.Name();
  if (c == QLatin1String("DEPARTMENT")) return d.Department();
  if (c == QLatin1String("STATE")) return d.StateStr();
  if (c == QLatin1String("DIRECTION")) return DirectionWord(d.DirectionState(), w);
  if (c == QLatin1String("USERSTATE")) return d.UserStateStr();
  if (c == QLatin1String("AGENTSTATE")) return d.AgentStateStr();
  if (c == QLatin1String("VOICEMAIL")) return QuickTranslate(d.MessageState(), w);
  if (c == QLatin1String("DND")) return d.DNDState() ? w.On : w.Off;
  if (c == QLatin1String("FORWARD")) return QuickTranslate(d.ForwardState(), w);
  if (c == QLatin1String("DDI")) return d.DDI();
  if (c == QLatin1String("CONTACT")) return d.ContactState();
  if (c == QLatin1String("MESSAGE")) return policyAvailability ? d.AbsenceText() : kEmpty;
  if (c == QLatin1String("GROUP")) return d.Group();
  if (c == QLatin1String("AVAILABILITY")) return availability(d.AvailabilityStr());
  if (c == QLatin1String("EMAIL")) return d.Email();
  if (c == QLatin1String("MOBILE")) return d.Mobile();
  if (c == QLatin1String("SITE")) return d.Site();
  return {};
}

QVariant ValueForUser(const User &u, const QString &c, const Words &w, bool policyAvailability) {
  if (c == QLatin1String("OutlineColumn")) return kEmpty;
  if (c == QLatin1String("TELEPHONE")) return u.CurrentTel();
  if (c == QLatin1String("NAME")) return u.Name();
  if (c == QLatin1String("DEPARTMENT")) return u.Department();
  if (c == QLatin1String("STATE")) return u.StateStr();
  if (c == QLatin1String("DIRECTION")) return DirectionWord(u.DirectionState(), w);
  if (c == QLatin1String("USERSTATE")) return u.UserStateStr();
  if (c == QLatin1String("AGENTSTATE") || c == QLatin1String("EMAIL") || c == QLatin1String("MOBILE") ||
      c == QLatin1String("SITE"))
    return kEmpty;
  if (c == QLatin1String("MESSAGE")) return policyAvailability ? u.AbsenceText() : kEmpty;
  if (c == QLatin1String("AVAILABILITY")) return availability(u.AvailabilityStr());
  return {};
}

bool IsBold(int userState) { return userState == 0 || userState == 1 || userState == 2; }

}  // namespace PresenceCellValues
