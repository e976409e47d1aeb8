/*
 * Draws the pane that describes one call: the other party, its location, the own party, the
 * direction, the state picture and a running duration. UpdateWithConnection() stores the call and
 * redraws the labels from it, while NoCalls() forgets it and writes placeholders. Both go through
 * ClearAllFields(), so nothing of the previous call stays behind. Contacts found by a search
 * arrive later and rewrite just the name and number lines. A one-second timer refreshes the
 * duration, and a language change repeats whichever of the two views is showing.
 */
#include "calls/PhoneWindowMainSubviewViewController.h"

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "calls/CallDurationClock.h"
#include "ui_PhoneWindowMainSubviewViewController.h"
#include "widgets/core/ImageGenerator.h"

namespace {
QString phrase(const char *english) { return Translations::TranslatePhrase(QString::fromLatin1(english)); }

// An empty name, or a picture that cannot be loaded, clears the label instead of leaving the
// previous picture on it.
void setImage(QLabel *label, const QString &name) {
  const QImage img = name.isEmpty() ? QImage() : ImageGenerator::ImageFromFileName(name);
  label->setPixmap(img.isNull() ? QPixmap() : QPixmap::fromImage(img));
}

// The other party and the own party of a call.
ContactPtr otherOf(const ConnectionPtr &c) {
  const ConnectionCallPtr call = c ? c->mCall() : nullptr;
  // Without a direction neither side can be told apart, so callers must expect null even for a
  // call that exists.
  if (!call || call->Direction().isEmpty()) return nullptr;
  return call->Direction() == QLatin1String("I") ? call->CallerContact() : call->CalledContact();
}

// The mirror of otherOf(): on an inbound call ("I") the own party is the called contact, on an
// outbound one ("O") the caller.
ContactPtr ownOf(const ConnectionPtr &c) {
  const ConnectionCallPtr call = c ? c->mCall() : nullptr;
  if (!call || call->Direction().isEmpty()) return nullptr;
  return call->Direction() == QLatin1String("O") ? call->CallerContact() : call->CalledContact();
}
}  // namespace

PhoneWindowMainSubviewViewController::PhoneWindowMainSubviewViewController(QWidget *parent)
    : QWidget(parent), ui_(new Ui::PhoneWindowMainSubviewViewController) {
  ui_->setupUi(this);
  // These three pictures never change, so they are loaded once here; SetPhoneStateImage() later
  // just shows the label that fits.
  setImage(ui_->CallStateImageViewHeld, QStringLiteral("StateHeld32"));
  setImage(ui_->CallStateImageViewRinging, QStringLiteral("StateRinging32"));
  setImage(ui_->CallStateImageViewDialing, QStringLiteral("StateDialing32"));
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
  Timer_ = new QTimer(this);
  Timer_->setInterval(1000);
  connect(Timer_, &QTimer::timeout, this, &PhoneWindowMainSubviewViewController::timerTick);
  // The timer keeps running when no call is shown; each tick then writes an empty duration.
  Timer_->start();
  ClearAllFields();
}

PhoneWindowMainSubviewViewController::~PhoneWindowMainSubviewViewController() {
  // Deregistering comes before ui_ is deleted, because LanguageUpdate() can write to its labels.
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

// Keeps the translated words that the drawing methods reuse, so they must be refreshed before the
// redraw at the end.
void PhoneWindowMainSubviewViewController::LanguageUpdate() {
  Location_ = phrase("Location");
  NoCall_ = phrase("No Call");
  None_ = phrase("None");
  Direction_ = phrase("Direction");
  Caller_ = phrase("Caller");
  Called_ = phrase("Called");
  Inbound_ = phrase("Inbound");
  Outbound_ = phrase("Outbound");
  // What is shown now is said again in the new language.
  if (CurrentConnection_)
    SetAllFieldsFromConnection(CurrentConnection_);
  else if (showingNoCall_)
    NoCalls();
}

void PhoneWindowMainSubviewViewController::UpdateWithConnection(const ConnectionPtr &connection) {
  // With a null connection the call is forgotten but the labels are not cleared; only the duration
  // empties, at the next tick. NoCalls() is what draws the empty view.
  CurrentConnection_.reset();
  if (!connection) return;
  CurrentConnection_ = connection;
  SetAllFieldsFromConnection(connection);
}

void PhoneWindowMainSubviewViewController::NoCalls() {
  CurrentConnection_.reset();
  // Contacts of calls no longer shown are not kept.
  contacts_.clear();
  ClearAllFields();
  // Must follow ClearAllFields(), which resets this flag; otherwise a language change would not
  // redraw the placeholders.
  showingNoCall_ = true;
  ui_->OtherContactNameLbl->setText(QStringLiteral("(%1)").arg(NoCall_));
  ui_->LocationLbl->setText(QStringLiteral("%1:").arg(Location_));
  ui_->LocationActualLbl->setText(QStringLiteral("(%1)").arg(None_));
  ui_->OwnDirectionLbl->setText(QStringLiteral("%1:").arg(Direction_));
  ui_->OwnDirectionLblActual->setText(QStringLiteral("(%1)").arg(None_));
}

// Resets what is drawn, not what is known: CurrentConnection_ and contacts_ survive, so the same
// call can be redrawn with its search results.
void PhoneWindowMainSubviewViewController::ClearAllFields() {
  const QList<QLabel *> labels{ui_->OtherContactNameLbl, ui_->OtherContactNumberLbl, ui_->OwnCallerOrCalledLbl,
                               ui_->OwnNameAndNumberLbl, ui_->OwnDirectionLbl, ui_->OwnDirectionLblActual,
                               ui_->LocationLbl, ui_->LocationActualLbl, ui_->TimerLbl};
  for (QLabel *l : labels)
    l->setText(QString());
  showingNoCall_ = false;
  ui_->ContactInfoImageView->setPixmap(QPixmap());
  ui_->CallStateImageView->setPixmap(QPixmap());
  contactImage_.clear();
  stateImage_.clear();
  for (QLabel *l : {ui_->CallStateImageView, ui_->CallStateImageViewHeld, ui_->CallStateImageViewRinging,
                    ui_->CallStateImageViewDialing})
    l->hide();
}

// Needs a non-null connection that is already in CurrentConnection_, since the name lines and the
// duration are read from that member and not from the parameter.
void PhoneWindowMainSubviewViewController::SetAllFieldsFromConnection(const ConnectionPtr &c) {
  ClearAllFields();
  const QString uid = c->UniqueID();
  // A redraw of the same call, for instance after a state change, finds its entry and keeps the
  // contacts already found.
  if (!contacts_.contains(uid)) {
    // Only the shown call's contacts are kept.
    contacts_.clear();
    contacts_.insert(uid, SourceContacts());
  }
  SetOtherContactTopLabelsWithContact();
  const ContactPtr other = otherOf(c);
  if (other && !other->Location().isEmpty()) {
    ui_->LocationLbl->setText(QStringLiteral("%1:").arg(Location_));
    ui_->LocationActualLbl->setText(other->Location());
  }
  SetOtherContactImage(c);
  const ConnectionCallPtr call = c->mCall();
  if (call && !call->Direction().isEmpty())
    ui_->OwnDirectionLblActual->setText(call->Direction() == QLatin1String("O") ? Outbound_ : Inbound_);
  SetPhoneStateImage(c);
  if (call) {
    ui_->OwnCallerOrCalledLbl->setText(
        QStringLiteral("%1:").arg(call->Direction() == QLatin1String("O") ? Caller_ : Called_));
    if (const ContactPtr own = ownOf(c))
      ui_->OwnNameAndNumberLbl->setText(QStringLiteral("%1 %2").arg(own->ContactStr(), own->DisplayTel()));
  }
  ui_->TimerLbl->setText(GetLabelFromSeconds());
}

// The name is taken from the first source that has one: contacts found by the search, then the
// call's own contact, then the device list. For example, an outbound call to 204 with no found
// contact and no display name shows the name of the device whose short name is 204.
void PhoneWindowMainSubviewViewController::SetOtherContactTopLabelsWithContact() {
  const ConnectionPtr c = CurrentConnection_;
  const ConnectionCallPtr call = c ? c->mCall() : nullptr;
  if (!call) return;
  const ContactPtr party = call->Direction() == QLatin1String("O") ? call->CalledContact() : call->CallerContact();
  const QString number = party ? party->DisplayTel() : QString();
  ui_->OtherContactNumberLbl->setText(number);
  // At dial tone a prompt takes the place of the name, and no name is looked up.
  if (c->State() == ConnectionDialTone) {
    ui_->OtherContactNameLbl->setText(QStringLiteral("%1...").arg(phrase("Please Dial")));
    return;
  }
  QString text = CallActions::NameFromContacts(contacts_.value(c->UniqueID()), CallActions::NameLineStyle{true, false});
  if (text.isEmpty()) {
    const ContactPtr p = call->Direction().toUpper() == QLatin1String("I") ? call->CallerContact() : call->CalledContact();
    if (p) text = p->DisplayName();
  }
  if (text.isEmpty() && !number.isEmpty()) {
    auto s = Session::SharedSession();
    if (s->Devices())
      if (DevicePtr d = s->Devices()->DeviceWithShortname(number)) text = d->Name();
  }
  ui_->OtherContactNameLbl->setText(text);
}

void PhoneWindowMainSubviewViewController::SetOtherContactImage(const ConnectionPtr &c) {
  ContactPtr party = otherOf(c);
  // A call without a direction has no other party, so the connection's own contact decides the
  // picture.
  if (!party) party = c->mContact();
  const ConnectionCallPtr call = c->mCall();
  if (!party || !call) return;
  const QString cls = party->ClassType();
  // CE and CU never get the new mark and CK always does; any other class gets it unless the
  // contact comes from the shared address book.
  const bool newMark = cls != QLatin1String("CE") && cls != QLatin1String("CU") &&
                       (cls == QLatin1String("CK") || party->ContactSource() != ContactSources::SharedAddressBook);
  // A call that is not external shows the device picture whatever the contact's class, so this
  // test comes first.
  contactImage_ = call->External() == 0 ? QStringLiteral("DeviceDE16")
                  : newMark             ? QStringLiteral("ContactNew")
                                        : QStringLiteral("contact16");
  setImage(ui_->ContactInfoImageView, contactImage_);
}

// Relies on ClearAllFields() having hidden all four state labels; called alone, it could leave two
// showing. Held, dialling and ringing have their own labels and return early, while the other
// states load a picture into the shared one.
void PhoneWindowMainSubviewViewController::SetPhoneStateImage(const ConnectionPtr &c) {
  if (!CallActions::WhyUnavailable().isEmpty()) {
    // Not logged in: the state last reported may no longer hold.
    stateImage_.clear();
    return;
  }
  switch (c->State()) {
  case ConnectionHeld:
  case ConnectionHeldForTransfer:
    ui_->CallStateImageViewHeld->show();
    stateImage_ = QStringLiteral("held");
    return;
  case ConnectionDialling:
  case ConnectionDialTone:
  case ConnectionDialBack:
  case ConnectionRingBack:
    ui_->CallStateImageViewDialing->show();
    stateImage_ = QStringLiteral("dialing");
    return;
  case ConnectionRinging:
    ui_->CallStateImageViewRinging->show();
    stateImage_ = QStringLiteral("ringing");
    return;
  case ConnectionConnected:
    stateImage_ = QStringLiteral("Connected32");
    break;
  case ConnectionBusy:
    stateImage_ = QStringLiteral("Busy32");
    break;
  // Any other state leaves stateImage_ empty, so the shared label is shown without a picture.
  default:
    break;
  }
  setImage(ui_->CallStateImageView, stateImage_);
  ui_->CallStateImageView->show();
}

QString PhoneWindowMainSubviewViewController::GetLabelFromSeconds() const {
  const ConnectionPtr c = CurrentConnection_;
  const ConnectionCallPtr call = c ? c->mCall() : nullptr;
  if (!call) return {};
  // Tested before the duration, so while calls cannot be acted on the line says so instead of
  // counting on.
  if (!CallActions::WhyUnavailable().isEmpty()) return phrase("Call state unknown");
  return CallActions::FormatDuration(CallDurationClock::TotalSeconds(c), CallActions::DurationStyle::Pane);
}

// The text is worked out afresh at each tick rather than counted up, so a lost or regained login
// shows here within about a second, without a redraw.
void PhoneWindowMainSubviewViewController::timerTick() { ui_->TimerLbl->setText(GetLabelFromSeconds()); }

// Writes to labels directly, so it has to be called on the GUI thread.
void PhoneWindowMainSubviewViewController::GeneralSearchContactsReturned(const ContactList &contacts,
                                                                         const QString &identifier,
                                                                         const QString &fromSource,
                                                                         const QString &integrationUUID) {
  const ConnectionPtr c = CurrentConnection_;
  // The identifier is the UniqueID of the call searched for, so a late answer for a call no longer
  // shown is dropped. An empty answer leaves earlier contacts in place.
  if (!c || identifier != c->UniqueID() || contacts.isEmpty()) return;
  // Results are stored with the integration they came from, and the name is then chosen again from
  // everything held for this call.
  contacts_[c->UniqueID()].store(integrationUUID, CallActions::WithSource(contacts, fromSource));
  SetOtherContactTopLabelsWithContact();
}

// These accessors read the labels themselves, so they return what is on screen, translated and
// with its punctuation, such as "(No Call)" in English.
QString PhoneWindowMainSubviewViewController::OtherName() const { return ui_->OtherContactNameLbl->text(); }
QString PhoneWindowMainSubviewViewController::OtherNumber() const { return ui_->OtherContactNumberLbl->text(); }
QString PhoneWindowMainSubviewViewController::LocationCaption() const { return ui_->LocationLbl->text(); }
QString PhoneWindowMainSubviewViewController::DirectionValue() const { return ui_->OwnDirectionLblActual->text(); }
QString PhoneWindowMainSubviewViewController::OwnCallerOrCalled() const { return ui_->OwnCallerOrCalledLbl->text(); }
QString PhoneWindowMainSubviewViewController::OwnNameAndNumber() const { return ui_->OwnNameAndNumberLbl->text(); }
QString PhoneWindowMainSubviewViewController::TimerText() const { return ui_->TimerLbl->text(); }
