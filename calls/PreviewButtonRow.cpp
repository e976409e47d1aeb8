/*
 * Builds the preview's button row from a call, the contacts found for it and the stored settings.
 * The order is fixed: call controls, at most one contact button, the integrations with a hit, then
 * the matching custom buttons. Nothing is kept from one row to the next and no widget is touched,
 * so a caller can build a new row at any time and compare it with the old one.
 */
#include "calls/PreviewButtonRow.h"

#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "telephony/CallEventEngine.h"

namespace PreviewButtonRow {

namespace {
QString phrase(const QString &english) { return Translations::TranslatePhrase(english); }
}  // namespace

QList<PreviewButtonLook> Looks(const ConnectionPtr &connection, bool consultOrPartner, const SourceContacts &contacts,
                               UserDefaults *defaults) {
  using Does = PreviewButtonLook::Does;
  QList<PreviewButtonLook> row;
  // No call gives an empty row; the code below reads the connection without testing it again.
  if (!connection) return row;

  const QList<CallControl> controls = CallActions::ControlsFor(connection, consultOrPartner);
  for (int i = 0; i < controls.size(); ++i) {
    const CallControl control = controls.at(i);
    const QString text = phrase(CallActions::Phrase(control));
    // Consult, Transfer gives a title to Transfer alone; Answer, Transfer gives it to Answer
    // alone, as the second rule needs Consult in front.
    bool titled = i == 0 && control != CallControl::Consult;
    if (control == CallControl::Transfer && i == 1 && controls.first() == CallControl::Consult) titled = true;
    row.append({Does::Control, CallActions::ImageName(control), text, QStringLiteral("callcontrol"),
                titled ? text : QString(), control});
  }

  switch (CallActions::PreviewContactButton(CallActions::OtherParty(connection, contacts), connection)) {
  case CallActions::ContactButton::None:
    break;
  case CallActions::ContactButton::ShowSeveral:
    row.append({Does::ShowSeveral, QStringLiteral("CRM16"), phrase(QStringLiteral("Show Contact")), QStringLiteral("OPEN"),
                {}, {}});
    break;
  case CallActions::ContactButton::Show:
    row.append({Does::ShowContact, QStringLiteral("contact16"), phrase(QStringLiteral("Show Contact")),
                QStringLiteral("OPEN"), {}, {}});
    break;
  case CallActions::ContactButton::New:
    row.append({Does::NewContact, QStringLiteral("ContactNew"), phrase(QStringLiteral("New Contact")),
                QStringLiteral("ADD"), {}, {}});
    break;
  }

  for (const auto &[key, list] : contacts.entries()) {
    // The list's first contact stands for its whole source, so an empty list must be passed over
    // before first() is called.
    if (list.isEmpty()) continue;
    const ContactPtr first = list.first();
    if (first->TYPE().toLower() == QLatin1String("shared address book")) continue;
    // A contact whose ForeignKey leads to no integration gets no button.
    if (!QVIntegrationsHandler::SharedIntegrationsHandler()->GetSingleIntegration(first->ForeignKey())) continue;
    // Without defaults or a stored entry the map is empty: the button still appears, with an empty
    // tooltip.
    const QVariantMap settings = defaults ? defaults->objectForKey(first->INTERNALIntegrationUUID()).toMap() : QVariantMap();
    row.append({Does::Integration, first->ForeignKey(), settings.value(SettingsKey::IntegrationName).toString(), key,
                {}, {}});
  }

  // "All" is every call with a direction.
  const ConnectionCallPtr call = connection->mCall();
  const QString direction = call ? call->Direction() : QString();
  const QVariant events = defaults ? defaults->objectForKey(SettingsKey::CustomEvents) : QVariant();
  for (const QVariant &v : events.toList()) {
    const QVariantMap entry = v.toMap();
    const QVariant ev = entry.value(QStringLiteral("Event"));
    // The list may hold entries for other events; only those whose Event is the string Button
    // pass.
    if (!CallEventEngine::isAString(ev) || ev.toString() != QLatin1String("Button")) continue;
    const QString entryDirection = entry.value(QStringLiteral("Direction")).toString();
    if (entryDirection != direction && !(entryDirection == QLatin1String("All") && !direction.isEmpty())) continue;
    row.append({Does::Custom, QStringLiteral("CustomEvent16"), QStringLiteral("Custom Button"),
                entry.value(QStringLiteral("GUID")).toString(), {}, {}});
  }
  return row;
}

}  // namespace PreviewButtonRow
