#include "calls/AltPreviewWindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTextLayout>

#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "calls/CallDurationClock.h"
#include "calls/CallEventRunner.h"
#include "calls/DigitEntryWindow.h"
#include "calls/PreviewButtonRow.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "ui_AltPreviewWindow.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/IsolatedText.h"
#include "widgets/NSButton_Identifier.h"
#include "widgets/core/WindowOpener.h"

namespace {
QString phrase(const QString &english) { return Translations::TranslatePhrase(english); }
const char *kControlProperty = "callControl";

// The text broken into at most `lines` lines of `width`; only what the last
// one cannot hold is cut.
QString inLines(const QString &text, const QFont &font, int width, int lines) {
  const QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  layout.beginLayout();
  QStringList out;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (i == lines - 1) {
      out << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
      break;
    }
    out << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return out.join(QLatin1Char('\n'));
}
}  // namespace

void EventContactResult::GenericEvent(const ContactList &contacts, const QString &) { GenericEvent(contacts); }

void EventContactResult::GenericEvent(const ContactList &contacts) {
  // One answer opens one form, whichever form of the callback brings it.
  if (done_.exchange(true)) return;
  const ContactPtr c = contacts.isEmpty() ? _baseContact : contacts.first();
  if (c) WindowOpener::Shared()->OpenQVContact(c, false);
}

AltPreviewWindow::AltPreviewWindow(const ConnectionPtr &mainConnection, const ConnectionPtr &xferConnection,
                                   QWidget *parent)
    : WindowController(parent),
      ui_(new Ui::AltPreviewWindow),
      MainConnection_(mainConnection),
      XFerConnection_(xferConnection) {
  // Above every other window, without taking the keyboard from the user's work.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The preview handler stacks previews inside the screen's area itself,
  // and the user may drag one anywhere.
  ScreenFit::uninstall(this);
  // Never the active window, yet its icon-only buttons and the elided
  // caller line are identified by hovering.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setAttribute(Qt::WA_TranslucentBackground);
  ui_->setupUi(this);
  setWindowOpacity(0.98);
  getIntegrations_ = std::make_unique<IntegrationsFromContact>(this);
  Timer_ = new QTimer(this);
  Timer_->setInterval(1000);
  connect(Timer_, &QTimer::timeout, this, [this] { ui_->TimerFormLabel->setText(GetLabelFromSeconds()); });
  connect(ui_->CloseBtn, &QToolButton::clicked, this, &AltPreviewWindow::CloseBtnClick);
  request_ = new WindowRequest(this);
  connect(request_, &WindowRequest::lineChanged, this, &AltPreviewWindow::showNotice);
  // The same action for the call from its phone window, or its entry.
  connect(PendingRequests::shared(), &PendingRequests::changed, this, [this](const PendingRequests::Key &key) {
    if (key.target == PendingRequests::Key::Target::Call) markControls();
  });

  ui_->TransferFormLabel->hide();
  ui_->TransferArrowLabel->hide();
  ui_->NoticeFormLabel->hide();
  for (QWidget *w : ui_->MainView->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
    formFrames_.insert(w, w->geometry());
  placeForm();
  // The state shown and the controls offered follow the session's.
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &AltPreviewWindow::SetUpFormFromMainConnection);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  SetUpFormFromMainConnection();
}

AltPreviewWindow::~AltPreviewWindow() {
  closePreview();
  if (eventResult_) {
    if (auto s = eventSession_.lock(); s && s->Contacts()) s->Contacts()->forgetDelegate(eventResult_.get());
  }
  if (Window_) Window_->close();
  delete ui_;
}

UserDefaults *AltPreviewWindow::defaults() const { return BackgroundHandler::SharedHandler()->GetUserDefaults(); }

void AltPreviewWindow::Update(const ConnectionPtr &connection) {
  if (!connection) return;
  MainConnection_ = connection;
  if (request_->hasLine() && connection->State() != shownState_) clearNotice();
  SetUpFormFromMainConnection();
}

void AltPreviewWindow::UpdateControls() {
  if (!MainConnection_) return;
  XFerConnection_.reset();
  Update(MainConnection_);
}

void AltPreviewWindow::showWindow() {
  if (closed_ || dismissed_) return;
  show();
  raise();
}

void AltPreviewWindow::placeAt(const QPoint &topLeft) {
  placing_ = true;
  move(topLeft);
  placing_ = false;
}

void AltPreviewWindow::closePreview() {
  if (closed_) return;
  closed_ = true;
  Timer_->stop();
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  if (getIntegrations_) getIntegrations_->close();
  hide();
}

void AltPreviewWindow::callEnded() {
  if (DigitEntryWindow *w = Window_.data()) {
    Window_.clear();
    w->CallGone();
  }
}

QString AltPreviewWindow::Notice() const { return request_->line(); }

void AltPreviewWindow::showNotice() {
  const QString text = request_->line();
  QLabel *label = ui_->NoticeFormLabel;
  if (text.isEmpty()) {
    label->hide();
    label->clear();
    SetCallerFormLabel();
    emit formUpdated();
    return;
  }
  shownState_ = MainConnection_ ? MainConnection_->State() : -1;
  label->setToolTip(text);
  // Read whole in every language: as many lines as the room below the
  // number holds.
  const int lines = std::max(1, label->height() / label->fontMetrics().lineSpacing());
  label->setText(inLines(text, label->font(), label->width(), lines));
  // It takes the transfer line's place while it is shown.
  ui_->TransferFormLabel->hide();
  ui_->TransferArrowLabel->hide();
  label->show();
  emit formUpdated();
}

void AltPreviewWindow::clearNotice() { request_->clearLine(); }

void AltPreviewWindow::CloseBtnClick() {
  dismissed_ = true;
  hide();
}

void AltPreviewWindow::placeForm() {
  const QRect area = ui_->MainView->rect();
  for (auto it = formFrames_.cbegin(); it != formFrames_.cend(); ++it)
    it.key()->setGeometry(QStyle::visualRect(layoutDirection(), area, it.value()));
  // The lines start at the leading edge and the duration ends at the
  // trailing one, whatever the direction of the text they show: right to
  // left, a name in Latin letters or a number (which a label would align
  // by its own direction, left to right) still sits on the right.
  const auto edge = [this](Qt::Alignment side) {
    return QStyle::visualAlignment(layoutDirection(), side | Qt::AlignVCenter) | Qt::AlignAbsolute;
  };
  for (QLabel *line : {ui_->MainFormTitleLabel, ui_->CallerFormLabel, ui_->CallerNumberFormLabel, ui_->TransferFormLabel})
    line->setAlignment(edge(Qt::AlignLeading));
  // A notice of one line sits right under the number.
  ui_->NoticeFormLabel->setAlignment((edge(Qt::AlignLeading) & ~Qt::AlignVCenter) | Qt::AlignTop);
  ui_->TimerFormLabel->setAlignment(edge(Qt::AlignTrailing));
}

void AltPreviewWindow::changeEvent(QEvent *event) {
  WindowController::changeEvent(event);
  if (event->type() != QEvent::LayoutDirectionChange) return;
  placeForm();
  SetupFormButtons();
}

void AltPreviewWindow::LanguageUpdate() {
  if (request_->hasLine()) showNotice();
  SetCallerFormLabel();
  if (!MainConnection_ || closed_) return;
  ui_->MainFormTitleLabel->setText(StateLine());
  SetupFormButtons();
}

// ---------------------------------------------------------------- form

void AltPreviewWindow::SetUpFormFromMainConnection() {
  const ConnectionPtr c = MainConnection_;
  if (!c || closed_) return;
  const ConnectionCallPtr call = c->mCall();
  XferWindow_ = c->State() == ConnectionHeldForTransfer || (call && call->Reason() == QLatin1String("TRANSFER"));
  startSearch();
  if (!TimerTicking_ && call) {
    Timer_->start();
    TimerTicking_ = true;
  }
  ui_->TimerFormLabel->setText(GetLabelFromSeconds());
  ui_->MainFormTitleLabel->setText(StateLine());
  SetCallerFormLabel();
  if (call) ui_->CallerNumberFormLabel->setText(NumberLine());
  SetupFormButtons();
  emit formUpdated();
}

void AltPreviewWindow::startSearch() {
  const ConnectionPtr c = MainConnection_;
  if (!c || !getIntegrations_) return;
  const QString number = GetCurrentTelephoneNumberOfContact();
  if (number.isEmpty()) return;
  if (searchId_ != c->UniqueID()) searchFailures_.clear();
  searchId_ = c->UniqueID();
  getIntegrations_->GetIntegrationResults(number, ContactSources::All, searchId_);
}

QString AltPreviewWindow::StateLine() const {
  if (!MainConnection_) return {};
  if (!CallActions::WhyUnavailable().isEmpty()) return phrase(QStringLiteral("Call state unknown"));
  return Translations::TranslatePhrase(StringFromConnectionState(MainConnection_->State()));
}

QString AltPreviewWindow::NumberLine() const {
  const ContactPtr party = CallActions::BaseOtherParty(MainConnection_);
  if (party) return party->DisplayTel();
  const ConnectionCallPtr call = MainConnection_ ? MainConnection_->mCall() : nullptr;
  if (call) {
    const ContactPtr c = call->Direction() == QLatin1String("O") ? call->CalledContact() : call->CallerContact();
    return c ? c->DisplayTel() : QString();
  }
  return {};
}

QString AltPreviewWindow::CallerLine() const { return (callerName() + failureNotes(true)).trimmed(); }

QString AltPreviewWindow::callerName() const {
  const ConnectionPtr c = MainConnection_;
  if (!c) return {};
  if (c->State() == ConnectionDialTone) return QStringLiteral("%1...").arg(phrase(QStringLiteral("Please Dial")));
  QString text = CallActions::NameFromContacts(contacts_, CallActions::NameLineStyle{false, true});
  const ConnectionCallPtr call = c->mCall();
  if (text.isEmpty() && call) {
    const ContactPtr party = call->Direction() == QLatin1String("I") ? call->CallerContact() : call->CalledContact();
    if (party) text = party->DisplayName();
  }
  return text;
}

QString AltPreviewWindow::failureNotes(bool withReasons, const QFontMetrics *metrics, int sourceWidth) const {
  const ConnectionPtr c = MainConnection_;
  if (!c || c->State() == ConnectionDialTone) return {};
  // "Nobody found" and "could not look" are different things to whoever
  // answers the call.
  if (!CallActions::NameFromContacts(contacts_, CallActions::NameLineStyle{false, true}).isEmpty()) return {};
  QString notes;
  for (const auto &[source, reason] : std::as_const(searchFailures_))
    notes += QStringLiteral(" (%1: %2)").arg(metrics ? metrics->elidedText(source, Qt::ElideRight, sourceWidth) : source,
                                             withReasons ? phrase(QStringLiteral("Could not search: %1")).arg(phrase(reason))
                                                                 : phrase(QStringLiteral("Could not search")));
  return notes;
}

QString AltPreviewWindow::TransferLine() const {
  const ConnectionCallPtr call = MainConnection_ ? MainConnection_->mCall() : nullptr;
  if (!call) return {};
  const ContactPtr party = call->Direction() == QLatin1String("I") ? call->CalledContact() : call->CallerContact();
  if (!party) return {};
  return QStringLiteral("%1 - %2").arg(party->DisplayTel(), party->DisplayName());
}

bool AltPreviewWindow::TransferLineShown() const { return !ui_->TransferFormLabel->isHidden(); }

void AltPreviewWindow::SetCallerFormLabel() {
  // Names from several sources can be longer than the preview is wide: cut
  // with an ellipsis, the whole line in the tooltip.
  const QString caller = CallerLine();
  QLabel *label = ui_->CallerFormLabel;
  label->setToolTip(caller);
  const QFontMetrics metrics = label->fontMetrics();
  const int width = label->width();
  QString shown = caller;
  if (metrics.horizontalAdvance(caller) > width) {
    // A reason cut in the middle says nothing: each instance that could
    // not look says just that, whole, and the name before it is cut.
    const QString notes = failureNotes(false);
    const int room = width - metrics.horizontalAdvance(notes) - 1;
    const int least = 3 * metrics.horizontalAdvance(QChar(0x2026));
    if (notes.isEmpty()) {
      shown = metrics.elidedText(caller, Qt::ElideRight, width);
    } else if (room > least) {
      shown = (metrics.elidedText(callerName(), Qt::ElideRight, room) + notes).trimmed();
    } else {
      // Not even that fits: the instances' names are cut, never the kind.
      const int fixed = metrics.horizontalAdvance(failureNotes(false, &metrics, 0).trimmed());
      const int each = (width - fixed - 1) / int(std::max<qsizetype>(1, searchFailures_.size()));
      shown = each > least ? failureNotes(false, &metrics, each).trimmed() : metrics.elidedText(caller, Qt::ElideRight, width);
    }
  }
  // Right to left the line reads from the right, whatever its first letter.
  label->setText(IsolatedText::Line(shown));
  if (XferWindow_ && !request_->hasLine() && MainConnection_ && MainConnection_->State() != ConnectionDialTone) {
    ui_->TransferFormLabel->setText(TransferLine());
    ui_->TransferFormLabel->show();
    ui_->TransferArrowLabel->show();
  }
}

QString AltPreviewWindow::DurationText() const { return ui_->TimerFormLabel->text(); }

QString AltPreviewWindow::GetLabelFromSeconds() const {
  const ConnectionPtr c = MainConnection_;
  if (!c || c->State() == ConnectionDialTone || c->State() == ConnectionDisconnected) return {};
  const ConnectionCallPtr call = c->mCall();
  if (!call) return {};
  // No running time for a call whose state is not known.
  if (!CallActions::WhyUnavailable().isEmpty()) return {};
  return CallActions::FormatDuration(CallDurationClock::ConnectedSeconds(c), CallActions::DurationStyle::Preview);
}

ContactPtr AltPreviewWindow::GetOtherContactQV() const { return CallActions::OtherParty(MainConnection_, contacts_); }

QString AltPreviewWindow::GetCurrentTelephoneNumberOfContact() const {
  const ContactPtr other = GetOtherContactQV();
  return other ? CallActions::CleanTelephoneNumber(other->DisplayTel()) : QString();
}

// ---------------------------------------------------------------- results

void AltPreviewWindow::GeneralSearchContactsReturned(const ContactList &found, const QString &identifier,
                                                     const QString &fromSource, const QString &integrationUUID) {
  const ContactList contacts = CallActions::WithSource(found, fromSource);
  // Results of other windows' searches reach every bridge; only this
  // preview's own search counts.
  MainQueue::postTo(
      this,
      [this, contacts, identifier, integrationUUID] {
        if (closed_ || identifier.isEmpty() || identifier != searchId_) return;
        takeResults(contacts, integrationUUID);
      });
}

void AltPreviewWindow::GeneralSearchNotMade(const QString &identifier, const QString &, const QString &) {
  // The party is still who was found before the session went.
  MainQueue::postTo(
      this,
      [this, identifier] {
        if (closed_ || identifier.isEmpty() || identifier != searchId_) return;
        emit searchEnded(false);
      });
}

void AltPreviewWindow::GeneralSearchFailed(const ContactList &found, const QString &identifier,
                                           const QString &fromSource, const QString &integrationUUID,
                                           const QString &reason) {
  const ContactList contacts = CallActions::WithSource(found, fromSource);
  MainQueue::postTo(
      this,
      [this, contacts, identifier, fromSource, integrationUUID, reason] {
        if (closed_ || identifier.isEmpty() || identifier != searchId_) return;
        searchFailures_.insert(integrationUUID, {fromSource, reason});
        takeResults(contacts, integrationUUID, false);
      });
}

void AltPreviewWindow::takeResults(const ContactList &contacts, const QString &integrationUUID, bool complete) {
  if (complete) searchFailures_.remove(integrationUUID);
  contacts_.store(integrationUUID, contacts);
  SetupFormButtons();
  SetCallerFormLabel();
  if (MainConnection_ && MainConnection_->mCall()) ui_->CallerNumberFormLabel->setText(NumberLine());
  HandleEvents(integrationUUID);
  emit contactsArrived();
  emit searchEnded(true);
  emit formUpdated();
}

void AltPreviewWindow::ContactSearchRequest() {
  MainQueue::postTo(this, [this] { startSearch(); });
}

void AltPreviewWindow::HandleEvents(const QString &integrationUUID) {
  UserDefaults *d = defaults();
  if (!d) return;
  auto text = [d](const QString &key) {
    const QVariant v = d->objectForKey(key);
    return CallEventEngine::isAString(v) ? v.toString() : QString();
  };
  const QString action = CallActions::ShowContactAction(MainConnection_, text(SettingsKey::OnRingingEvent),
                                                        text(SettingsKey::OnAnswerEvent), text(SettingsKey::OnOutboundEvent));
  if (!action.isEmpty()) DoEvent(action, integrationUUID);
}

void AltPreviewWindow::DoEvent(const QString &action, const QString &integrationUUID) {
  // Each show-contact action runs once per call.
  if (actionsRun_.contains(action)) return;
  if (action == QLatin1String("ShowContactLocal")) {
    const ContactPtr party = CallActions::BaseOtherParty(MainConnection_);
    if (!party) return;
    auto s = Session::SharedSession();
    if (!s->Contacts()) return;
    actionsRun_.insert(action);
    if (eventResult_) {
      if (auto old = eventSession_.lock(); old && old->Contacts()) old->Contacts()->forgetDelegate(eventResult_.get());
    }
    eventResult_ = std::make_unique<EventContactResult>(party->copy());
    eventSession_ = s;
    s->Contacts()->SearchInQVBySearchDictionary({{QStringLiteral("Who"), party->DisplayTel()}}, QStringLiteral("EVENT"),
                                                eventResult_.get());
    return;
  }
  if (action.contains(QLatin1String("ShowContact_"))) {
    const QStringList pieces = action.split(QLatin1Char('_'));
    if (pieces.size() >= 2 && pieces.at(1) == integrationUUID) {
      actionsRun_.insert(action);
      PopContact(integrationUUID);
    }
  }
}

void AltPreviewWindow::PopContact(const QString &key) {
  CallActions::PopContacts(contacts_.value(key), key, GetCurrentTelephoneNumberOfContact());
}

// ---------------------------------------------------------------- buttons

NSButton_Identifier *AltPreviewWindow::MakeButton(const PreviewButtonLook &look) {
  using Does = PreviewButtonLook::Does;
  auto *b = new NSButton_Identifier(ui_->CustomButtonsView);
  QImage img;
  if (look.does == Does::Integration) {
    if (QVIntegration *integration = QVIntegrationsHandler::SharedIntegrationsHandler()->GetSingleIntegration(look.image))
      img = integration->GetIntegrationImage();
  } else {
    img = ImageGenerator::ImageFromFileName(look.image);
  }
  if (!img.isNull()) b->setIcon(QIcon(QPixmap::fromImage(img.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
  b->setIconSize(QSize(16, 16));
  b->setToolTip(look.toolTip);
  b->setText(look.title);
  b->setIdent(look.ident);
  b->setFlat(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(look.does == Does::Integration ? QStringLiteral("QPushButton { border: none; padding: 0px; }")
                                                  : QStringLiteral("QPushButton { border: none; padding: 0px; text-align: left; }"));
  switch (look.does) {
  case Does::Control: {
    const CallControl control = look.control;
    b->setProperty(kControlProperty, static_cast<int>(control));
    connect(b, &QPushButton::clicked, this, [this, control] { ControlCall(control); });
    break;
  }
  case Does::ShowSeveral:
    connect(b, &QPushButton::clicked, this, &AltPreviewWindow::PopAddressBook);
    break;
  case Does::ShowContact:
  case Does::NewContact:
    connect(b, &QPushButton::clicked, this, &AltPreviewWindow::AddOrPopQVContact);
    break;
  case Does::Integration: {
    const QString key = look.ident;
    connect(b, &QPushButton::clicked, this, [this, key] { PopContact(key); });
    break;
  }
  case Does::Custom: {
    const QString guid = look.ident;
    connect(b, &QPushButton::clicked, this, [this, guid] { CustomButtonClick(guid); });
    break;
  }
  }
  return b;
}

QList<CallControl> AltPreviewWindow::CallControls() const {
  return CallActions::ControlsFor(MainConnection_, ConsultOrPartner());
}

bool AltPreviewWindow::ConsultOrPartner() const {
  // While the session is not logged in, or does not hold the call (yet),
  // its cache says nothing of it: the controls stay those last known.
  if (!CallActions::WhyUnavailable().isEmpty() || !CallActions::LiveConnection(MainConnection_)) return consultKnown_;
  const QVariantMap cache = Session::SharedSession()->ConsultCache();
  consultKnown_ = CallActions::ConsultPending(MainConnection_, cache) || XFerConnection_;
  return consultKnown_;
}

void AltPreviewWindow::SetupFormButtons() {
  const QList<PreviewButtonLook> looks =
      MainConnection_ ? PreviewButtonRow::Looks(MainConnection_, ConsultOrPartner(), contacts_, defaults())
                      : QList<PreviewButtonLook>();
  // A button that looks and acts as before stays the same object: the one
  // under the pointer keeps its hover and a press in progress.
  QList<NSButton_Identifier *> row;
  for (int i = 0; i < looks.size(); ++i) {
    if (i < looks_.size() && looks_.at(i) == looks.at(i)) {
      row.append(buttons_.at(i));
      buttons_[i] = nullptr;
    } else {
      row.append(MakeButton(looks.at(i)));
    }
  }
  qDeleteAll(buttons_);
  buttons_ = row;
  looks_ = looks;

  markControls();

  // One row from x = 3, no gaps: 20 points plus 8 per title character, or
  // what the title needs when that is more (longer words in other
  // languages) and a little room after it, so that a long title
  // ("Annehmen") does not run into the next icon; mirrored right to left.
  constexpr int kAfterTitle = 6;
  const QRect strip = ui_->CustomButtonsView->rect();
  int x = 3;
  for (NSButton_Identifier *b : buttons_) {
    int width = 20 + 8 * static_cast<int>(b->text().size());
    if (!b->text().isEmpty() && b->sizeHint().width() > width) width = b->sizeHint().width() + kAfterTitle;
    b->setGeometry(QStyle::visualRect(layoutDirection(), strip, QRect(x, 3, width, 17)));
    b->show();
    x += width;
  }
}

void AltPreviewWindow::markControls() {
  // Call controls need a logged-in session; the others (contact,
  // integrations, custom buttons) do not.
  const QString why = CallActions::WhyUnavailable();
  for (int i = 0; i < buttons_.size() && i < looks_.size(); ++i) {
    const PreviewButtonLook &look = looks_.at(i);
    if (look.does != PreviewButtonLook::Does::Control) continue;
    NSButton_Identifier *b = buttons_.at(i);
    if (!why.isEmpty()) {
      b->setEnabled(false);
      b->setToolTip(QStringLiteral("%1: %2").arg(look.toolTip, why));
    } else if (look.control != CallControl::MakeCall && WindowRequest::busy(keyFor(look.control))) {
      // It may have been done already: not twice, from any window of the call.
      b->setEnabled(false);
      b->setToolTip(WindowRequest::onItsWay(CallActions::Phrase(look.control)));
    } else {
      b->setEnabled(true);
      b->setToolTip(look.toolTip);
    }
  }
}

PendingRequests::Key AltPreviewWindow::keyFor(CallControl control) const {
  return CallActions::RequestKey(control, MainConnection_, XFerConnection_);
}

QList<NSButton_Identifier *> AltPreviewWindow::Buttons() const { return buttons_; }

void AltPreviewWindow::ControlCall(CallControl control) {
  if (!MainConnection_) return;
  const int entry = CallActions::EntryTypeFor(control);
  // The one on its way may still be done: nothing opens to do it twice.
  if (entry != EntryMakeCall && request_->sayIfOnItsWay(keyFor(control))) return;
  if (entry != EntryNone) {
    // The entry binds to the call itself and sends once it is confirmed.
    OpenNumberEntryWindow(entry);
    return;
  }
  ConnectionPtr c;
  if (const RequestOutcome now = CallActions::NotNowOutcome(MainConnection_, &c); !now.ok()) {
    request_->notSent(keyFor(control), now);
    return;
  }
  ConnectionPtr partner = XFerConnection_;
  if (partner && (control == CallControl::Complete || control == CallControl::Cancel))
    // The partner handed in is a copy; operate on the live leg.
    if (ConnectionPtr live = CallActions::LiveConnection(partner)) partner = live;
  request_->send(CallActions::RequestKey(control, c, partner),
                 [control, c, partner](OutcomeHandler done) { CallActions::Run(control, c, partner, std::move(done)); });
}

void AltPreviewWindow::OpenNumberEntryWindow(int type) {
  if (type == EntryNone) return;
  if (type == EntryMakeCall) {
    WindowOpener::Shared()->OpenMakeCallWindow();
    return;
  }
  if (Window_) Window_->close();
  Window_ = new DigitEntryWindow(MainConnection_, type);
  Window_->showWindow();
}

void AltPreviewWindow::AddOrPopQVContact() {
  const ContactPtr c = GetOtherContactQV();
  if (!c) return;
  c->setHasPopped(false);
  WindowOpener::Shared()->OpenQVContact(c, CallActions::OpensAsNewContact(c));
}

void AltPreviewWindow::PopAddressBook() {
  const ContactPtr c = GetOtherContactQV();
  if (c) PopContact(c->INTERNALIntegrationUUID());
}

void AltPreviewWindow::CustomButtonClick(const QString &guid) {
  if (guid.isEmpty()) return;
  UserDefaults *d = defaults();
  if (!d) return;
  for (const QVariant &v : d->objectForKey(SettingsKey::CustomEvents).toList()) {
    const QVariantMap entry = v.toMap();
    if (entry.value(QStringLiteral("GUID")).toString() == guid) {
      FireEvent(entry);
      return;
    }
  }
}

void AltPreviewWindow::FireEvent(const QVariantMap &entry) {
  CallEventRunner::Perform(CallEventRunner::ActionFor(entry, MainConnection_));
}

// ---------------------------------------------------------------- window

void AltPreviewWindow::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  WindowController::mousePressEvent(event);
}

void AltPreviewWindow::mouseMoveEvent(QMouseEvent *event) {
  if (event->buttons() & Qt::LeftButton) {
    // The user moves the preview: the stacking leaves it where it is put.
    WindowManualPosition_ = true;
    move(event->globalPosition().toPoint() - dragOffset_);
  }
  WindowController::mouseMoveEvent(event);
}

void AltPreviewWindow::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 3.0, 3.0);
  p.fillPath(path, QColor::fromRgbF(0.91f, 0.91f, 0.91f));
  p.setPen(QPen(Qt::darkGray, 0.5));
  p.drawPath(path);
  p.setPen(QPen(Qt::lightGray, 0.5));
  p.drawRect(ui_->CustomButtonsView->geometry());
}
