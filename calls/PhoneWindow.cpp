#include "calls/PhoneWindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "calls/CallDurationClock.h"
#include "calls/PhoneWindowMainSubviewViewController.h"
#include "calls/PhoneWindowNumberEntryView.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "telephony/DialOutcome.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "ui_PhoneWindow.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/NSButton_Identifier.h"
#include "widgets/core/QVAppServices.h"
#include "widgets/core/WindowOpener.h"

namespace {
QString phrase(const QString &english) { return Translations::TranslatePhrase(english); }
QIcon iconNamed(const QString &name) {
  const QImage img = ImageGenerator::ImageFromFileName(name);
  return img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
}  // namespace

PhoneWindow::PhoneWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::PhoneWindow) {
  ui_->setupUi(this);
  setWindowTitle(QVAppServices::ApplicationName());
  // A greyed button tells why on hover, also while another window is active.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  ui_->PageLeftBtn->setIcon(iconNamed(QStringLiteral("CallLeft")));
  ui_->PageRightBtn->setIcon(iconNamed(QStringLiteral("CallRight")));
  connect(ui_->PageLeftBtn, &QToolButton::clicked, this, &PhoneWindow::PageLeft);
  connect(ui_->PageRightBtn, &QToolButton::clicked, this, &PhoneWindow::PageRight);
  connect(ui_->HelpButton, &QToolButton::clicked, this, [] { QVAppServices::OpenHelp(QStringLiteral("1080")); });
  ui_->HelpButton->setVisible(QVAppServices::HasHelp());
  ui_->PageLeftBtn->hide();
  ui_->PageRightBtn->hide();

  getInts_ = std::make_unique<IntegrationsFromContact>(this);
  BackgroundHandler::SharedHandler()->AddConnectionsMonitorDelegate(this);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  session_ = Session::SharedSession();

  MainSubView_ = new PhoneWindowMainSubviewViewController(ui_->MainView);
  ui_->MainView->layout()->addWidget(MainSubView_);
  notice_ = new QLabel(this);
  notice_->setObjectName(QStringLiteral("NoticeLbl"));
  notice_->setTextFormat(Qt::PlainText);
  notice_->setWordWrap(true);
  notice_->hide();
  ui_->leftColumn->addWidget(notice_);
  request_ = new WindowRequest(this);
  connect(request_, &WindowRequest::lineChanged, this, &PhoneWindow::showNotice);
  connect(request_, &WindowRequest::overdue, this, [this] { emit changed(); });
  connect(request_, &WindowRequest::settled, this, &PhoneWindow::requestSettled);
  connect(request_, &WindowRequest::doneAnywhere, this, [this](const PendingRequests::Key &key) {
    // The open entry's action was done for its call from another window
    // (the call's preview): nothing is left for it to do.
    if (!NumberEntryShowing_ || entrySending_ || !ActiveConnection_) return;
    if (NumberEntryType_ == EntryMakeCall || NumberEntryType_ == EntryPickup) return;
    if (key == keyFor(entryControl(NumberEntryType_))) {
      CloseNumberEntryView();
      emit changed();
    }
  });
  // The same action for the call from its preview or its entry.
  connect(PendingRequests::shared(), &PendingRequests::changed, this, [this] {
    if (!buttons_.isEmpty()) markAvailability(buttons_);
  });
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &PhoneWindow::sessionStatusChanged);
  awakeFromNib();
}

PhoneWindow::~PhoneWindow() {
  BackgroundHandler::SharedHandler()->RemoveConnectionsMonitorDelegate(this);
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  getInts_->close();
  delete ui_;
}

void PhoneWindow::awakeFromNib() {
  LanguageUpdate();
  if (initialised_) return;
  initialised_ = true;
  SetViewToInitialConnection();
  SetCallControlButtonsAccordingToActiveConnection();
}

void PhoneWindow::LanguageUpdate() {
  ui_->ActionsLbl->setText(phrase(QStringLiteral("Actions")));
  showNotice();
}

QList<ConnectionPtr> PhoneWindow::snapshot() const {
  auto s = Session::SharedSession();
  return s->Connections() ? s->Connections()->GetCopyOfEntities().values() : QList<ConnectionPtr>();
}

void PhoneWindow::startSearch() {
  if (!ActiveConnection_) return;
  const QString number = GetCurrentTelephoneNumberOfContact();
  if (!number.isEmpty()) getInts_->GetIntegrationResults(number, ContactSources::All, ActiveConnection_->UniqueID());
}

void PhoneWindow::makeActive(const ConnectionPtr &c) {
  // The contacts belong to the call they were found for.
  if (!ActiveConnection_ || !c || ActiveConnection_->UniqueID() != c->UniqueID()) contacts_.clear();
  // What was said of another call is not said under this one's name.
  if (c && request_->hasLine() &&
      (request_->lineKey().target != PendingRequests::Key::Target::Call || request_->lineKey().id != CallActions::CallKey(c)))
    request_->clearLine();
  ActiveConnection_ = c;
  shownState_ = c ? c->State() : -1;
}

void PhoneWindow::SetViewToInitialConnection() {
  const QList<ConnectionPtr> all = snapshot();
  if (all.isEmpty()) {
    MainSubView_->NoCalls();
  } else {
    MainSubView_->UpdateWithConnection(all.first());
    makeActive(all.first());
    startSearch();
  }
  SetButtonsAccordingToConnections();
}

// ---------------------------------------------------------------- changes

void PhoneWindow::ConnectionChanged(const ConnectionPtr &connection) {
  CallDurationClock::Reported(connection);
  const int event = connection ? connection->Event() : 0;
  const int state = connection ? connection->State() : 0;
  MainQueue::postTo(this, [this, connection, event, state] { Decide(connection, event, state); });
}

void PhoneWindow::Decide(const ConnectionPtr &c, int event, int state) {
  SetButtonsAccordingToConnections();
  auto done = qScopeGuard([this] { emit changed(); });
  if (!c) return;
  if (ActiveConnection_ && CallActions::CallKey(c) != CallActions::CallKey(ActiveConnection_)) {
    // Another call leaves the shown one alone, but a consult made from it
    // changes which buttons it gets.
    SetCallControlButtonsAccordingToActiveConnection();
    return;
  }
  if (event == ConnectionEventTransferred && state == 16) return;
  if (event == ConnectionEventEnded) {
    ConnectionPtr next;
    for (const ConnectionPtr &o : snapshot()) {
      if (CallActions::CallKey(o) == CallActions::CallKey(c)) continue;
      if (o->State() == 16 || o->Event() == ConnectionEventEnded || o->Event() == ConnectionEventTransferred) continue;
      next = o;
      break;
    }
    if (next) {
      // What was typed for the ended call is not carried out on the next
      // one; an entry whose request went closes with its answer.
      if (!entrySending_) closeCallBoundEntry();
      makeActive(next);
      startSearch();
      MainSubView_->UpdateWithConnection(next);
    } else {
      closeCallBoundEntry();
      MainSubView_->NoCalls();
      ActiveConnection_.reset();
      contacts_.clear();
    }
    SetCallControlButtonsAccordingToActiveConnection();
    return;
  }
  // The shown call told again in the state it was shown in (a new
  // session's object of it, a count that moved on) keeps what is being
  // typed for it; a change of its state ends the entry.
  const bool sameAsShown = ActiveConnection_ && state == shownState_;
  if (!sameAsShown) CloseNumberEntryView();
  if (sameAsShown && NumberEntryShowing_) {
    makeActive(c);
  } else {
    MainSubView_->UpdateWithConnection(c);
    makeActive(c);
    startSearch();
  }
  SetCallControlButtonsAccordingToActiveConnection();
}

void PhoneWindow::ConnectionsCleared() {
  // The session ended, not necessarily the shown call: it stays, its state
  // unknown, until a session has logged in (sessionStatusChanged).
  MainQueue::postTo(this, [this] {
    SetCallControlButtonsAccordingToActiveConnection();
    // Nothing is left to page through.
    SetButtonsAccordingToConnections();
    emit changed();
  });
}

void PhoneWindow::sessionStatusChanged() {
  if (SessionStatus::shared()->loggedIn() && ActiveConnection_ && !CallActions::LiveConnection(ActiveConnection_)) {
    // Logged in without the shown call: it is over.
    ConnectionPtr next;
    for (const ConnectionPtr &o : snapshot())
      if (o->Event() != ConnectionEventEnded) {
        next = o;
        break;
      }
    if (next) {
      closeCallBoundEntry();
      makeActive(next);
      MainSubView_->UpdateWithConnection(next);
      startSearch();
    } else {
      closeCallBoundEntry();
      MainSubView_->NoCalls();
      ActiveConnection_.reset();
      contacts_.clear();
    }
  } else if (ActiveConnection_) {
    // The pane shows the state as known now.
    MainSubView_->UpdateWithConnection(ActiveConnection_);
  }
  SetButtonsAccordingToConnections();
  if (drawnUnavailable_ && !SessionStatus::shared()->loggedIn() && !buttons_.isEmpty()) {
    // Still down (another attempt, another reason): the column stays, so
    // that a button the pointer rests on keeps it and its hover text.
    markAvailability(buttons_);
  } else {
    SetCallControlButtonsAccordingToActiveConnection();
  }
  emit changed();
}

QString PhoneWindow::Notice() const { return notice_->isHidden() ? QString() : notice_->text(); }

void PhoneWindow::showNotice() {
  const QString text = request_->line();
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
}

void PhoneWindow::closeCallBoundEntry() {
  // Deflect, transfer, consult and digits need a call; make call and pickup do not.
  if (!NumberEntryShowing_ || NumberEntryType_ == EntryMakeCall || NumberEntryType_ == EntryPickup) return;
  // What was typed for it cannot go: say so rather than drop it unseen. One
  // that went is told by its answer.
  if (NumberEntryView_ && !NumberEntryView_->Text().isEmpty() && !entrySending_)
    request_->notSent(keyFor(entryControl(NumberEntryType_)), RequestOutcome::notSent(SessionReason::Kind::NoTarget));
  CloseNumberEntryView();
}

void PhoneWindow::SetButtonsAccordingToConnections() {
  const bool several = snapshot().size() >= 2;
  ui_->PageLeftBtn->setVisible(several);
  ui_->PageRightBtn->setVisible(several);
}

bool PhoneWindow::PageButtonsShown() const { return !ui_->PageLeftBtn->isHidden() && !ui_->PageRightBtn->isHidden(); }

void PhoneWindow::PageRight() { page(+1); }

void PhoneWindow::PageLeft() { page(-1); }

// The next call (step +1) or the previous one (-1), round at either end; with
// no call shown, or one no longer there, the first going right, the last
// going left.
void PhoneWindow::page(int step) {
  CloseNumberEntryView();
  const QList<ConnectionPtr> all = snapshot();
  if (all.isEmpty()) return;
  int at = -1;
  for (int i = 0; i < all.size(); ++i)
    if (ActiveConnection_ && CallActions::CallKey(all[i]) == CallActions::CallKey(ActiveConnection_)) at = i;
  const ConnectionPtr chosen = step > 0 ? ((at < 0 || at + 1 >= all.size()) ? all.first() : all[at + 1])
                                        : (at <= 0 ? all.last() : all[at - 1]);
  contacts_.clear();
  makeActive(chosen);
  MainSubView_->UpdateWithConnection(chosen);
  startSearch();
  SetCallControlButtonsAccordingToActiveConnection();
}

// ---------------------------------------------------------------- results

void PhoneWindow::GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                                const QString &fromSource, const QString &integrationUUID) {
  MainQueue::postTo(
      this,
      [this, contacts, identifier, fromSource, integrationUUID] {
        // Only results of the search made for the shown call count.
        if (!ActiveConnection_ || identifier.isEmpty() || identifier != ActiveConnection_->UniqueID()) return;
        contacts_.store(integrationUUID, contacts);
        SetCallControlButtonsAccordingToActiveConnection();
        MainSubView_->GeneralSearchContactsReturned(contacts, identifier, fromSource, integrationUUID);
        emit changed();
      });
}

void PhoneWindow::ContactSearchRequest() {
  MainQueue::postTo(this, [this] { startSearch(); });
}

ContactPtr PhoneWindow::GetOtherContactQV() const { return CallActions::OtherParty(ActiveConnection_, contacts_); }

QString PhoneWindow::GetCurrentTelephoneNumberOfContact() const {
  const ContactPtr other = GetOtherContactQV();
  return other ? CallActions::CleanTelephoneNumber(other->DisplayTel()) : QString();
}

ConnectionPtr PhoneWindow::HeldXferConnection() const {
  for (const ConnectionPtr &c : snapshot())
    if (c->State() == ConnectionHeldForTransfer) return c;
  return nullptr;
}

// ---------------------------------------------------------------- number entry

bool PhoneWindow::IsActionType(int type) {
  switch (type) {
  case EntryDeflect: case EntryMakeCall: case EntryPickup: case EntryTransfer: case EntryConsult: case EntrySendDigits:
    return true;
  default:
    return false;
  }
}

void PhoneWindow::OpenNumberEntryWindow(int type) {
  if (NumberEntryView_) NumberEntryView_->deleteLater();
  NumberEntryView_ = new PhoneWindowNumberEntryView(type, this, ui_->MainView);
  NumberEntryType_ = type;
  NumberEntryShowing_ = true;
  entryCallKey_ = CallActions::CallKey(ActiveConnection_);
  MainSubView_->hide();
  ui_->MainView->layout()->addWidget(NumberEntryView_);
  NumberEntryView_->show();
  SetCallControlButtonsAccordingToActiveConnection();
  NumberEntryView_->TextEntryField()->installEventFilter(this);
  NumberEntryView_->TextEntryField()->setFocus();
}

void PhoneWindow::hideNumberEntry() {
  setEntrySending(false);
  if (NumberEntryView_) NumberEntryView_->hide();
  MainSubView_->show();
  NumberEntryShowing_ = false;
}

void PhoneWindow::setEntrySending(bool sending) {
  entrySending_ = sending;
  if (!sending) entryKey_ = {};
  if (NumberEntryView_) NumberEntryView_->TextEntryField()->setReadOnly(sending);
}

void PhoneWindow::CloseNumberEntryView() {
  const bool wasShowing = NumberEntryShowing_;
  hideNumberEntry();
  if (wasShowing) SetCallControlButtonsAccordingToActiveConnection();
}

QString PhoneWindow::entryPhrase(int type) {
  switch (type) {
  case EntryDeflect: return CallActions::Phrase(CallControl::Deflect);
  case EntryMakeCall: return CallActions::Phrase(CallControl::MakeCall);
  case EntryPickup: return CallActions::Phrase(CallControl::Pickup);
  case EntryTransfer: return CallActions::Phrase(CallControl::Transfer);
  case EntryConsult: return CallActions::Phrase(CallControl::Consult);
  default: return CallActions::Phrase(CallControl::SendDigits);
  }
}

CallControl PhoneWindow::entryControl(int type) {
  switch (type) {
  case EntryDeflect: return CallControl::Deflect;
  case EntryMakeCall: return CallControl::MakeCall;
  case EntryPickup: return CallControl::Pickup;
  case EntryTransfer: return CallControl::Transfer;
  case EntryConsult: return CallControl::Consult;
  default: return CallControl::SendDigits;
  }
}

PendingRequests::Key PhoneWindow::keyFor(CallControl control) const {
  const ConnectionPtr partner =
      control == CallControl::Complete || control == CallControl::Cancel ? HeldXferConnection() : nullptr;
  return CallActions::RequestKey(control, ActiveConnection_, partner);
}

void PhoneWindow::CarryOutEntry(int type) {
  if (!NumberEntryView_) {
    CloseNumberEntryView();
    return;
  }
  const QString text = NumberEntryView_->Text();
  if (text.isEmpty() || !IsActionType(type)) {
    CloseNumberEntryView();
    return;
  }
  const bool callBound = type != EntryMakeCall && type != EntryPickup;
  if (callBound && CallActions::CallKey(ActiveConnection_) != entryCallKey_) {
    // Opened for another call than the one shown now.
    CloseNumberEntryView();
    return;
  }
  const CallControl control = entryControl(type);
  // A dial is known by its number, a pickup by the local device; the others
  // by the shown call.
  const PendingRequests::Key key = type == EntryMakeCall ? PendingRequests::Key::dial(QStringLiteral("phone window"), text)
                                   : type == EntryPickup ? PendingRequests::Key::localDevice(entryPhrase(type))
                                                         : keyFor(control);
  // The one on its way may still be done: the entry stays, nothing goes.
  if (request_->sayIfOnItsWay(key) || entrySending_) return;
  const QString why = CallActions::WhyUnavailable();
  if (!why.isEmpty()) {
    // Nothing can go: the entry stays with what was typed.
    request_->notSent(key, RequestOutcome::notSent(why));
    return;
  }
  auto s = Session::SharedSession();
  switch (type) {
  case EntryMakeCall:
    // As the other entries: it stays with the number until the answer.
    sentEntries_.insert(key, {type, text});
    request_->send(key, [s, text](OutcomeHandler done) { s->MakeCall(text, std::move(done)); });
    setEntrySending(true);
    entryKey_ = key;
    return;
  case EntryPickup: {
    DevicePtr local = s->localDevice();
    DevicePtr target = s->Devices() ? s->Devices()->DeviceWithShortname(text) : nullptr;
    CloseNumberEntryView();
    if (!local || !target) return;
    sentEntries_.insert(key, {type, text});
    request_->send(key, [local, target](OutcomeHandler done) { local->PickupCall(target, std::move(done)); });
    return;
  }
  default:
    break;
  }
  // The current session's object of the shown call.
  ConnectionPtr c;
  if (const RequestOutcome now = CallActions::NotNowOutcome(ActiveConnection_, &c); !now.ok()) {
    request_->notSent(key, now);
    return;
  }
  // The entry stays with what was typed until the answer: done, it closes;
  // not done, it can be sent again.
  const PendingRequests::Key sent = CallActions::RequestKey(control, c);
  sentEntries_.insert(sent, {type, text});
  if (!request_->send(sent, [type, c, text](OutcomeHandler done) { CallActions::SendEntry(type, c, text, std::move(done)); })) {
    sentEntries_.remove(sent);
    return;
  }
  setEntrySending(true);
  entryKey_ = sent;
  SetCallControlButtonsAccordingToActiveConnection();
}

void PhoneWindow::requestSettled(const PendingRequests::Key &key, const RequestOutcome &outcome) {
  const SentEntry entry = sentEntries_.take(key);
  // The entry still open for this request, waiting for its answer.
  const bool entryWaiting = entry.type != EntryNone && NumberEntryShowing_ && entrySending_ && entryKey_ == key &&
                            NumberEntryType_ == entry.type && NumberEntryView_ && NumberEntryView_->Text() == entry.text;
  if (entryWaiting) setEntrySending(false);
  if (outcome.ok()) {
    if (entryWaiting)
      CloseNumberEntryView();
    else
      SetCallControlButtonsAccordingToActiveConnection();
    emit changed();
    return;
  }
  // Its call is no longer the shown one: the entry is not left open for
  // the call shown now.
  if (entryWaiting && (entry.type != EntryMakeCall && entry.type != EntryPickup) &&
      CallActions::CallKey(ActiveConnection_) != key.id)
    hideNumberEntry();
  SetCallControlButtonsAccordingToActiveConnection();
  // A number entry whose request was not done opens again with its text,
  // unless the user has meanwhile begun another, or another call is shown.
  if (entry.type != EntryNone && !NumberEntryShowing_) {
    const bool callBound = entry.type != EntryMakeCall && entry.type != EntryPickup;
    if (!callBound || (ActiveConnection_ && CallActions::CallKey(ActiveConnection_) == key.id)) {
      OpenNumberEntryWindow(entry.type);
      NumberEntryView_->TextEntryField()->setText(entry.text);
    }
  }
  emit changed();
}

void PhoneWindow::showEvent(QShowEvent *event) {
  if (QWindow *handle = windowHandle(); handle && handle != keyWindow_) {
    handle->installEventFilter(this);
    keyWindow_ = handle;
  }
  WindowController::showEvent(event);
}

bool PhoneWindow::eventFilter(QObject *watched, QEvent *event) {
  const bool press = event->type() == QEvent::KeyPress;
  if (watched == keyWindow_ && keyWindow_) {
    if (event->type() == QEvent::FocusOut) pressedHere_.clear();  // a key held meanwhile is released elsewhere
    if (!press && event->type() != QEvent::KeyRelease) return WindowController::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
    if (press) {
      pressedHere_.insert(key);
      return false;
    }
    // A release whose press went to another window, which acted on it and
    // closed, and then the window system gave this one the keys.
    return !pressedHere_.remove(key);
  }
  if (!NumberEntryView_ || watched != NumberEntryView_->TextEntryField() ||
      (!press && event->type() != QEvent::KeyRelease))
    return WindowController::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent *>(event)->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (!enter && key != Qt::Key_Escape) return WindowController::eventFilter(watched, event);
  if (!press) {
    // The press did the work; a release that reaches the window instead
    // (the field went meanwhile) is swallowed there.
    swallowReturn_ = false;
    return true;
  }
  if (key == Qt::Key_Escape) {
    CloseNumberEntryView();
    return true;
  }
  swallowReturn_ = true;
  // A number for an action: the field's own Return carries it out.
  if (!NumberEntryView_->Text().isEmpty() && IsActionType(NumberEntryView_->Type())) return false;
  CloseNumberEntryView();
  return true;
}

void PhoneWindow::keyReleaseEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (swallowReturn_) {
      swallowReturn_ = false;
      return;
    }
    if (NumberEntryShowing_)
      CloseNumberEntryView();
    else
      OpenNumberEntryWindow(EntryNone);
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    CloseNumberEntryView();
    return;
  }
  WindowController::keyReleaseEvent(event);
}

// ---------------------------------------------------------------- buttons

NSButton_Identifier *PhoneWindow::button(const QString &title, const QString &image) {
  auto *b = new NSButton_Identifier(ui_->ButtonsView);
  b->setText(title);
  b->setIcon(iconNamed(image));
  b->setIconSize(QSize(16, 16));
  b->setFlat(true);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding-left: 2px; }"));
  return b;
}

NSButton_Identifier *PhoneWindow::controlButton(CallControl control) {
  const QString text = phrase(CallActions::Phrase(control));
  NSButton_Identifier *b = button(text, CallActions::ImageName(control));
  b->setToolTip(text);
  b->setProperty("plainToolTip", text);
  b->setIdent(QStringLiteral("callcontrol"));
  b->setProperty("callControl", static_cast<int>(control));
  connect(b, &QPushButton::clicked, this, [this, control] { ControlCall(control); });
  return b;
}

bool PhoneWindow::consultShown() const {
  const ConnectionPtr c = ActiveConnection_;
  if (!c) return false;
  if (CallActions::ConsultPending(c, Session::SharedSession()->ConsultCache())) return true;
  // A connected call beside a leg held for transfer is that leg's consult;
  // other calls (a new one ringing) keep their own buttons.
  const ConnectionPtr held = HeldXferConnection();
  return held && held->ID() != c->ID() && c->State() == ConnectionConnected;
}

QList<NSButton_Identifier *> PhoneWindow::SetButtonsForActiveConn() {
  QList<NSButton_Identifier *> out;
  for (CallControl control : CallActions::ControlsFor(ActiveConnection_, consultShown())) out << controlButton(control);
  const ContactPtr other = GetOtherContactQV();
  switch (CallActions::PhoneContactButton(other, ActiveConnection_)) {
  case CallActions::ContactButton::None:
    break;
  case CallActions::ContactButton::ShowSeveral: {
    auto *b = button(phrase(QStringLiteral("Show Contact")), QStringLiteral("CRM16"));
    connect(b, &QPushButton::clicked, this, &PhoneWindow::PopAddressBook);
    out << b;
    break;
  }
  case CallActions::ContactButton::Show: {
    auto *b = button(phrase(QStringLiteral("Show Contact")), QStringLiteral("contact16"));
    connect(b, &QPushButton::clicked, this, &PhoneWindow::AddOrPopQVContact);
    out << b;
    break;
  }
  case CallActions::ContactButton::New: {
    auto *b = button(phrase(QStringLiteral("New Contact")), QStringLiteral("ContactNew"));
    connect(b, &QPushButton::clicked, this, &PhoneWindow::AddOrPopQVContact);
    out << b;
    break;
  }
  }
  UserDefaults *d = BackgroundHandler::SharedHandler()->GetUserDefaults();
  for (const auto &[key, list] : contacts_.entries()) {
    if (list.isEmpty()) continue;
    const ContactPtr first = list.first();
    if (first->TYPE().toLower() == QLatin1String("shared address book")) continue;
    QVIntegration *integration = QVIntegrationsHandler::SharedIntegrationsHandler()->GetSingleIntegration(first->ForeignKey());
    if (!integration) continue;
    const QVariantMap settings = d ? d->objectForKey(first->INTERNALIntegrationUUID()).toMap() : QVariantMap();
    auto *b = button(settings.value(SettingsKey::IntegrationName).toString(), QString());
    const QImage img = integration->GetIntegrationImage();
    if (!img.isNull()) b->setIcon(QIcon(QPixmap::fromImage(img.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
    b->setIdent(key);
    const QString k = key;
    connect(b, &QPushButton::clicked, this, [this, k] { PopContact(k); });
    out << b;
  }
  return out;
}

QList<NSButton_Identifier *> PhoneWindow::SetButtonsForNoConnections() {
  QList<NSButton_Identifier *> out{controlButton(CallControl::MakeCall)};
  if (Session::SharedSession()->ServicesAvailable().contains(QStringLiteral("Directed Call Pickup")))
    out << controlButton(CallControl::Pickup);
  return out;
}

QList<NSButton_Identifier *> PhoneWindow::SetNumberEntryButtons() {
  const int type = NumberEntryType_;
  if (!IsActionType(type)) {
    // Nothing to carry out: the entry closes and the no-call set stands.
    hideNumberEntry();
    return SetButtonsForNoConnections();
  }
  const CallControl control = entryControl(type);
  auto *action = button(phrase(CallActions::Phrase(control)), CallActions::ImageName(control));
  action->setProperty("entryAction", type);
  connect(action, &QPushButton::clicked, this, [this, type] { CarryOutEntry(type); });
  auto *back = button(phrase(QStringLiteral("Back")), QStringLiteral("Back16"));
  connect(back, &QPushButton::clicked, this, &PhoneWindow::CloseNumberEntryView);
  return {action, back};
}

void PhoneWindow::SetCallControlButtonsAccordingToActiveConnection() {
  // The whole column is replaced at once, so it never holds two sets.
  for (NSButton_Identifier *b : buttons_) b->deleteLater();
  for (NSButton_Identifier *b : buttons_) b->hide();
  buttons_.clear();
  QList<NSButton_Identifier *> set;
  if (ActiveConnection_)
    set = SetButtonsForActiveConn();
  else if (NumberEntryShowing_)
    set = SetNumberEntryButtons();
  else
    set = SetButtonsForNoConnections();
  DrawCallControlButtons(set);
}

void PhoneWindow::DrawCallControlButtons(const QList<NSButton_Identifier *> &set) {
  markAvailability(set);
  for (int n = 0; n < set.size(); ++n) {
    set[n]->setGeometry(3, 23 * n, 130, 22);
    set[n]->show();
  }
  buttons_ = set;
}

void PhoneWindow::markAvailability(const QList<NSButton_Identifier *> &set) {
  // Every call control needs a logged-in session; the contact buttons do not.
  const QString why = CallActions::WhyUnavailable();
  drawnUnavailable_ = !why.isEmpty();
  for (NSButton_Identifier *b : set) {
    if (!b->property("callControl").isValid() && !b->property("entryAction").isValid()) continue;
    const QString plain = b->property("plainToolTip").toString();
    if (!why.isEmpty()) {
      b->setEnabled(false);
      b->setToolTip(QStringLiteral("%1: %2").arg(b->text(), why));
      continue;
    }
    const QVariant control = b->property("callControl");
    const CallControl ctl = CallControl(control.toInt());
    if (control.isValid() && ActiveConnection_ && ctl != CallControl::MakeCall && WindowRequest::busy(keyFor(ctl))) {
      // Its request may have been done, from here or the call's preview: not twice.
      b->setEnabled(false);
      b->setToolTip(WindowRequest::onItsWay(CallActions::Phrase(ctl)));
      continue;
    }
    b->setEnabled(true);
    b->setToolTip(plain);
  }
}

void PhoneWindow::ControlCall(CallControl control) {
  const int entry = CallActions::EntryTypeFor(control);
  // The one on its way may still be done: not twice, and no entry opens for it.
  if (ActiveConnection_ && control != CallControl::MakeCall && request_->sayIfOnItsWay(keyFor(control))) return;
  if (entry != EntryNone) {
    OpenNumberEntryWindow(entry);
    return;
  }
  ConnectionPtr c;
  if (const RequestOutcome now = CallActions::NotNowOutcome(ActiveConnection_, &c); !now.ok()) {
    request_->notSent(keyFor(control), now);
    return;
  }
  const ConnectionPtr partner =
      control == CallControl::Complete || control == CallControl::Cancel ? HeldXferConnection() : nullptr;
  request_->send(CallActions::RequestKey(control, c, partner),
                 [control, c, partner](OutcomeHandler done) { CallActions::Run(control, c, partner, std::move(done)); });
  SetCallControlButtonsAccordingToActiveConnection();
}

void PhoneWindow::PopContact(const QString &key) {
  CallActions::PopContacts(contacts_.value(key), key, GetCurrentTelephoneNumberOfContact());
}

void PhoneWindow::AddOrPopQVContact() {
  const ContactPtr c = GetOtherContactQV();
  if (c) WindowOpener::Shared()->OpenQVContact(c, !c->isKnown());
}

void PhoneWindow::PopAddressBook() {
  const ContactPtr c = GetOtherContactQV();
  if (c && !c->INTERNALIntegrationUUID().isEmpty()) PopContact(c->INTERNALIntegrationUUID());
}
