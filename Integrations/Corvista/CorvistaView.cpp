/*
 * Runs the settings form of one instance, from the stored dictionary into the fields and back on
 * save, and the browser sign-in beside it. A sign-in goes from button to listener to browser; the
 * returned code is exchanged on a worker thread, and the resulting authenticator becomes the
 * instance's chain before the GUI thread hears of it. Widgets and members change on the GUI thread
 * only; workers get copies and a QPointer and post their results back. Status texts carry a
 * generation number, so a slow read of the signed-in user can't overwrite a newer message.
 */
#include "CorvistaView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "CorvistaExports.h"
#include "CorvistaIntegration.h"
#include "QVIntegration/Authenticator.h"
#include "QVIntegration/SyncHttp.h"
#include "TokenChains.h"
#include "Translations/Translations.h"
#include "WebAPI.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "ui_CorvistaView.h"

namespace {

QString tr_(const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); }

// A flag counts as on unless it is stored as off: a missing or null value gives true, and text is
// off only for "no", "false" or "0" in any case, so " No " is off. Other types go through
// QVariant's own conversion.
bool storedFlag(const QVariant &v) {
  if (!v.isValid() || v.isNull()) return true;
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    return !(s == u"no" || s == u"false" || s == u"0");
  }
  return v.toBool();
}

// Gives "name, mail" when the record has both, else whichever it has; the internal address wins
// over the personal one. A column that is absent or not a string reads as empty. An empty result
// makes UpdateAuthStatus show the unavailable text.
QString userText(const Record &user) {
  auto text = [&user](const char *column) {
    const QJsonValue v = user.value(QLatin1String(column));
    return v.isString() ? v.toString() : QString();
  };
  const QString name = text("fullname");
  QString mail = text("internalemailaddress");
  if (mail.isEmpty()) mail = text("personalemailaddress");
  if (!name.isEmpty() && !mail.isEmpty()) return QStringLiteral("%1, %2").arg(name, mail);
  return name.isEmpty() ? mail : name;
}
}  // namespace

// A standard mutex and condition variable: the thread checker sees their
// hand-off, unlike Qt's own futex waits.
struct CorvistaView::StatusReads {
  // Set once, by the view's destructor. The worker's request watches it through AbandonScope, and
  // the worker looks at it again before posting a status.
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  std::condition_variable finished;
  // Guarded by mutex. Raised on the GUI thread before the job is posted, so the destructor also
  // waits for a read that is queued but not yet started.
  int running = 0;
};

CorvistaView::CorvistaView(const QString &uuid, bool initial, QWidget *parent)
    : QVIntegrationViewController(uuid, initial, parent), ui_(std::make_unique<Ui::CorvistaView>()),
      redirectPort_(CorvistaSettings::RedirectPort()), statusReads_(std::make_shared<StatusReads>()) {
  ui_->setupUi(this);
}

CorvistaView::~CorvistaView() {
  dropListener();
  // A read still at the organisation ends at once instead of outliving the
  // view (and the services it logs to) for a whole time-out.
  statusReads_->abandoned = true;
  // The flag has to be set before this wait, or the GUI thread would sit here for as long as the
  // request takes. The wait can't deadlock on the worker's result, since that is posted to the
  // main queue without waiting for it to run.
  std::unique_lock lock(statusReads_->mutex);
  statusReads_->finished.wait(lock, [this] { return statusReads_->running == 0; });
}

// While a listener is up its own port is used, not the configured one, because the browser must
// come back to the port that is really open.
QString CorvistaView::redirectURI() const {
  // The listener takes 127.0.0.1 only; "localhost" might reach ::1 first.
  return QStringLiteral("http://127.0.0.1:%1").arg(redirListener ? redirListener->port() : redirectPort_);
}

void CorvistaView::loadView() {
  QVIntegrationViewController::loadView();
  ServerURLLbl = ui_->ServerURLLbl;
  ServerURLBox = ui_->ServerURLBox;
  SearchLbl = ui_->SearchLbl;
  SearchAccountsCheck = ui_->SearchAccountsCheck;
  SearchContactsCheck = ui_->SearchContactsCheck;
  SearchLeadsCheck = ui_->SearchLeadsCheck;
  SearchUsersCheck = ui_->SearchUsersCheck;
  SearchModeLbl = ui_->SearchModeLbl;
  SearchModeSelect = ui_->SearchModeSelect;
  if (RequestAuthButton)
    connect(RequestAuthButton, &QPushButton::clicked, this, [this] { RequestAuthButtonClick(); });

  // Comes before the stored values: it fills the name box with a default that the stored name then
  // replaces, and it sets the Authorized, NotAuthorized and Unavailable texts that
  // UpdateAuthStatus needs.
  LoadLabelsInLanguage();

  const QVariantMap stored = InstanceDictionary();
  if (stored.isEmpty()) {
    // A new instance keeps the form's first texts.
    auth = TokenChains::makeAuthenticator(GUID, QString(), QString());
    return;
  }
  // The instance's searches present the same authenticator: a token
  // rotated by reading the signed-in user is the one they send next.
  auth = TokenChains::forInstance(GUID, stored.value(SettingsKey::IntegrationServiceURI).toString(),
                                  CorvistaIntegration::storedRefreshToken(GUID, stored));
  if (stored.contains(SettingsKey::IntegrationName) && IntegrationNameBox) IntegrationNameBox->setText(stored.value(SettingsKey::IntegrationName).toString());
  if (stored.contains(SettingsKey::IntegrationServiceURI)) ServerURLBox->setText(stored.value(SettingsKey::IntegrationServiceURI).toString());

  // These are the same entity set names SaveButtonClick writes. With no list stored, all four
  // boxes end up unchecked.
  const QStringList entities = stored.value(SettingsKey::IntegrationSearchEntities).toStringList();
  SearchAccountsCheck->setChecked(entities.contains(QStringLiteral("accounts")));
  SearchContactsCheck->setChecked(entities.contains(QStringLiteral("contacts")));
  SearchLeadsCheck->setChecked(entities.contains(QStringLiteral("leads")));
  SearchUsersCheck->setChecked(entities.contains(QStringLiteral("systemusers")));
  if (stored.contains(SettingsKey::IntegrationSearchMode))
    SearchModeSelect->setCurrentIndex(stored.value(SettingsKey::IntegrationSearchMode).toString() == u"live" ? 1 : 0);
  UpdateAuthStatus();
}

void CorvistaView::LoadLabelsInLanguage() {
  Enable = tr_("Enable");
  Disable = tr_("Disable");
  // Needs Enable and Disable translated first, as it puts one of them on the button and
  // EnableButtonClick later compares against that text.
  SetEnabledValue();
  Unavailable = tr_("Unavailable");
  NotAuthorized = tr_("Not authorized");
  Authorized = tr_("Authorized");
  const QString title = Translations::TranslatePhrasePreservedCase(QStringLiteral("Dynamics 365"));
  if (FormTitle) FormTitle->setText(title);
  if (NameLbl) NameLbl->setText(tr_("Name"));
  if (ServerURLLbl) ServerURLLbl->setText(tr_("Organisation address"));
  if (IntegrationNameBox) IntegrationNameBox->setText(QStringLiteral("%1 %2").arg(title, tr_("Integration")));
  // Goes through setStatus, so reloading the labels also discards the result of a user read still
  // under way.
  setStatus(tr_("Authorization status"));
  if (RequestAuthButton) RequestAuthButton->setText(tr_("Request authorization"));
  ui_->SearchLbl->setText(tr_("Search"));
  ui_->SearchModeLbl->setText(tr_("Search mode"));
  ui_->SearchAccountsCheck->setText(tr_("Accounts"));
  ui_->SearchContactsCheck->setText(tr_("Contacts"));
  ui_->SearchLeadsCheck->setText(tr_("Leads"));
  ui_->SearchUsersCheck->setText(tr_("Users"));
}

void CorvistaView::SetEnabledValue() {
  const QVariantMap stored = InstanceDictionary();
  const bool enabled = stored.isEmpty() ? true : storedFlag(stored.value(SettingsKey::IntegrationEnabled));
  if (EnableButton) EnableButton->setText(enabled ? Disable : Enable);
  Enabled = enabled;
  SetFormFields(enabled);
}

// The button's text is the state: it names the action a click performs, so "Disable" showing means
// the instance is on now. The new state stays in the form until SaveButtonClick stores it.
bool CorvistaView::EnableButtonClick(QObject *) {
  const bool turnOff = EnableButton && EnableButton->text() == Disable;
  Enabled = !turnOff;
  if (EnableButton) EnableButton->setText(Enabled ? Disable : Enable);
  SetFormFields(Enabled);
  return true;
}

void CorvistaView::SetFormFields(bool enabled) {
  if (IntegrationNameBox) IntegrationNameBox->setEnabled(enabled);
  if (RequestAuthButton) RequestAuthButton->setEnabled(enabled);
  for (QCheckBox *box : {ui_->SearchAccountsCheck, ui_->SearchContactsCheck, ui_->SearchLeadsCheck,
                         ui_->SearchUsersCheck})
    box->setEnabled(enabled);
}

// Every address ends up with a lower-case https scheme and no trailing slash: "org//" gets the
// scheme in front and loses both slashes, and a typed http scheme is replaced. Slashes matter
// beyond the paths, too: TokenChains::forInstance compares addresses with theirs cut, so a
// sign-in's authenticator should be made with an address in that form.
QString CorvistaView::normaliseServiceURI(const QString &typed) {
  QString s = typed.trimmed();
  if (s.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) s.remove(0, 7);
  if (s.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
    s.replace(0, 8, QStringLiteral("https://"));
  else
    s.prepend(QStringLiteral("https://"));
  // The Web API paths are appended with a "/" of their own.
  while (s.endsWith(QLatin1Char('/')) && s.size() > 8) s.chop(1);
  return s;
}

QString CorvistaView::serviceURIWithScheme() const { return normaliseServiceURI(ServerURLBox->text()); }

void CorvistaView::setStatus(const QString &text) {
  // A newer text wins over a signed-in user still being read.
  ++statusGeneration_;
  applyStatus(text);
}

// Sets the label without advancing the generation. Only the result of a user read should come this
// way directly; other messages go through setStatus so that they cancel older reads.
void CorvistaView::applyStatus(const QString &text) {
  if (AuthStatusLbl) AuthStatusLbl->setText(text);
}

void CorvistaView::UpdateAuthStatus() {
  if (!auth || !auth->authorized()) {
    setStatus(NotAuthorized);
    return;
  }
  if (auth->grantLost()) {
    // Nothing to ask the service: it has said no to this sign-in.
    setStatus(Translations::TranslatePhrase(TokenChains::signInAgainText()));
    return;
  }
  setStatus(QStringLiteral("..."));
  // Must be read after the setStatus above, which advances it. If that call made it 5, the result
  // shows only while it is still 5; any later message makes it 6 and the result is dropped.
  const quint64 generation = statusGeneration_;
  std::shared_ptr<Authenticator> client = auth;
  QPointer<CorvistaView> self(this);
  const QString authorized = Authorized, unavailable = Unavailable;
  std::shared_ptr<StatusReads> reads = statusReads_;
  {
    std::lock_guard lock(reads->mutex);
    ++reads->running;
  }
  // The worker uses only copies. The member texts are captured by value, and self is tested only
  // inside the posted call, on the GUI thread where the view is destroyed.
  GlobalQueue::post([self, client, generation, authorized, unavailable, reads] {
    {
      // The inner block ends the scope and the API object before the count goes down, so neither
      // is still at work when the destructor's wait is over.
      SyncHttp::AbandonScope scope(&reads->abandoned);
      WebAPI api(client);
      const std::optional<Record> user = api.whoAmI();
      const QString text = user ? userText(*user) : QString();
      QString status = text.isEmpty() ? unavailable : QStringLiteral("%1 (%2)").arg(authorized, text);
      if (!user && api.refusedAccess()) status = tr_("Status: The organisation refused access.");
      // Checked last so that it wins over the refused access text: a lost grant needs a new
      // sign-in, and this message says so.
      if (!user && client->grantLost()) status = Translations::TranslatePhrase(TokenChains::signInAgainText());
      if (!reads->abandoned)
        MainQueue::post([self, generation, status] {
          if (self && self->statusGeneration_ == generation) self->applyStatus(status);
        });
    }
    // The count drops for abandoned and failed reads as well; a path that skipped this would leave
    // the destructor waiting for ever.
    std::lock_guard lock(reads->mutex);
    --reads->running;
    reads->finished.notify_all();
  });
}

// Safe to call with no listener. Deletion is deferred because handleCode and redirectResponse,
// which the listener's delegate interface calls, drop it themselves. The pointer is therefore
// cleared by hand, and redirHandler only if it still names this listener.
void CorvistaView::dropListener() {
  if (!redirListener) return;
  redirListener->cancel();
  if (redirHandler == redirListener.data()) redirHandler = nullptr;
  redirListener->deleteLater();
  redirListener = nullptr;
}

void CorvistaView::RequestAuthButtonClick() {
  view();
  if (ServerURLBox->text().trimmed().isEmpty()) {
    SystemLog::shared().write(QStringLiteral("Corvista: server URL is not set"));
    setStatus(tr_("Status: Server URL is not set."));
    return;
  }
  const QString service = serviceURIWithScheme();
  // The button stays usable while the browser is out: a new click replaces
  // the pending sign-in, whose redirect is then told so.
  setStatus(tr_("Status: Requesting authorisation..."));
  // The state of the pending request moves to the replaced list, which the new listener gets so
  // that it can recognise a late redirect. The list keeps the latest 8; a ninth pushes out the
  // oldest.
  if (!authState.isEmpty()) {
    replacedStates_ << authState;
    while (replacedStates_.size() > 8) replacedStates_.removeFirst();
    authState.clear();
  }
  signIn_.reset();

  // An earlier request's listener would hold the port.
  dropListener();
  auto *listener = new RedirectHandler(this, this);
  listener->setDeferBrowserAnswer(true);
  listener->setReplacedStates(replacedStates_);
  redirHandler = listener;
  // On failure no request is pending: the state and the authenticator were cleared above, and
  // redirListener is set only once listening has worked.
  if (!listener->listenOnPort(redirectPort_, false)) {
    redirHandler = nullptr;
    listener->deleteLater();
    if (RequestAuthButton) RequestAuthButton->setEnabled(Enabled);
    setStatus(tr_("Status: Unable to retrieve response."));
    return;
  }
  redirListener = listener;
  // The sign-in runs on an authenticator of its own: the instance's chain
  // (and its searches) change only once it has succeeded.
  signIn_ = TokenChains::makeAuthenticator(GUID, service, QString());
  // Set after redirListener, since redirectURI takes the port from it, and before the request URL
  // is built below.
  signIn_->setRedirectURI(redirectURI());
  // A fresh value per request; handleCode accepts a code only when it comes back with this same
  // state.
  authState = GeneralHelpers::GenerateUUID();
  Workspace::shared().openURL(signIn_->authRequestURLWithState(authState));
}

// Takes the code from the redirect. The browser's socket is fetched before dropListener, which
// clears the pointer it comes from. The state is used up whether or not it matches, so a second
// redirect with the same one is refused.
void CorvistaView::handleCode(const QString &code, const QString &state) {
  // The browser's page waits for what is concluded here.
  QPointer<QTcpSocket> browser = redirListener ? redirListener->outcomeBrowser() : nullptr;
  dropListener();  // one outcome per request
  const QString expected = authState;
  authState.clear();  // a state serves one redirect
  if (state.isEmpty() || expected.isEmpty() || state != expected) {
    signIn_.reset();
    finishRequest(false, browser);
    return;
  }
  // The exchange waits for the token endpoint: off the GUI thread.
  std::shared_ptr<Authenticator> client = signIn_;
  signIn_.reset();
  if (!client) {
    finishRequest(false, browser);
    return;
  }
  const QString instanceId = GUID;
  QPointer<CorvistaView> self(this);
  GlobalQueue::post([self, client, code, instanceId, browser] {
    // A successful exchange alone isn't enough; the client must also report itself authorised
    // before its token is kept or it becomes the chain.
    const bool ok = client->retrieveTokensWithCode(code) && client->authorized();
    const CredentialStore::Written written =
        ok && !instanceId.isEmpty() ? keepToken(CredentialNames::dynamics(instanceId), client->refreshToken(), self)
                                    : CredentialStore::Written{};
    // Done on the worker, before the GUI is told, so searches can already use the new chain by the
    // time the view shows the sign-in. A failed exchange leaves the existing chain as it was.
    if (ok) TokenChains::adopt(instanceId, client);
    MainQueue::post([self, ok, written, client, browser] {
      // Comes before the check on self, so the waiting page gets its answer even if the view was
      // closed during the exchange.
      RedirectHandler::answerBrowser(browser, ok ? RedirectHandler::Verdict::Granted : RedirectHandler::Verdict::Refused);
      if (!self) return;
      // The new authenticator must be in place before finishRequest, whose UpdateAuthStatus reads
      // the user through it. tellTokenWrite comes last so that a storage problem replaces that
      // status.
      if (ok) self->auth = client;
      self->finishRequest(ok);
      if (ok) self->tellTokenWrite(written);
    });
  });
}

void CorvistaView::redirectResponse(const QVariantMap &parameters) {
  // A denial, an error or no redirect in time.
  QPointer<QTcpSocket> browser = redirListener ? redirListener->outcomeBrowser() : nullptr;
  dropListener();
  authState.clear();
  signIn_.reset();
  // An error the service sent back is the service's refusal, not ours.
  const QString error = parameters.value(QStringLiteral("error")).toString();
  // An error such as "access_denied" counts as the service's answer, while "timeout" or no error
  // at all does not.
  const bool byService = !error.isEmpty() && error != u"timeout";
  RedirectHandler::answerBrowser(browser, byService ? RedirectHandler::Verdict::ServiceRefused
                                                    : RedirectHandler::Verdict::Refused);
  finishRequest(false, browser);
}

CredentialStore::Written CorvistaView::keepToken(const QString &name, const QString &token,
                                                QPointer<CorvistaView> view) {
  // The callback hops to the GUI thread before it looks at view, so the view can't be destroyed
  // between the test and the call.
  return CredentialStore::shared().storeWithin(name, token, CredentialStore::saveWaitMs(), [view](bool stored) {
    MainQueue::post([view, stored] {
      if (view) view->TokenWriteEnded(stored);
    });
  });
}

void CorvistaView::tellTokenWrite(const CredentialStore::Written &written) {
  if (written.stored) return;
  if (!written.answered && written.failure == CredentialStore::Failure::NoAnswer)
    setStatus(tr_("Status: The credential store has not confirmed the authorisation yet: it may still keep it."));
  else
    reportUnkeptToken();
}

// The late end of a write that tellTokenWrite reported as unconfirmed; either branch replaces that
// message with the final state.
void CorvistaView::TokenWriteEnded(bool stored) {
  if (stored)
    UpdateAuthStatus();
  else
    reportUnkeptToken();
}

void CorvistaView::reportUnkeptToken() {
  // Signed in, but the next start would not be: say so rather than show
  // the user as authorised.
  SystemLog::shared().write(QStringLiteral("Corvista: the credential store did not take the refresh token"));
  setStatus(tr_("Status: Unable to keep the authorisation in the credential store."));
}

// Common end of a sign-in, good or bad. The button follows Enabled, so an instance switched off in
// the meantime doesn't get it back.
void CorvistaView::finishRequest(bool ok, QPointer<QTcpSocket> browser) {
  RedirectHandler::answerBrowser(browser, ok ? RedirectHandler::Verdict::Granted : RedirectHandler::Verdict::Refused);
  // A new request can start at once.
  if (RequestAuthButton) RequestAuthButton->setEnabled(Enabled);
  if (ok)
    UpdateAuthStatus();
  else
    setStatus(tr_("Status: Request denied."));
}

bool CorvistaView::SaveButtonClick(QObject *) {
  view();
  if (!Defaults || GUID.isEmpty()) return false;
  QVariantMap dictionary;
  dictionary.insert(SettingsKey::IntegrationName, IntegrationNameBox ? IntegrationNameBox->text() : QString());
  dictionary.insert(SettingsKey::IntegrationServiceURI, serviceURIWithScheme());
  dictionary.insert(SettingsKey::IntegrationEnabled, Enabled);
  const QString name = CredentialNames::dynamics(GUID);
  // The token comes from the authenticator, not from the form. Without an authorised one the
  // stored item is removed, so the credential store matches what the view shows.
  if (auth && auth->authorized() && !auth->refreshToken().isEmpty()) {
    tellTokenWrite(keepToken(name, auth->refreshToken(), this));
  } else
    CredentialStore::shared().remove(name);
  QStringList entities;
  if (ui_->SearchAccountsCheck->checkState() == Qt::Checked) entities << QStringLiteral("accounts");
  if (ui_->SearchContactsCheck->checkState() == Qt::Checked) entities << QStringLiteral("contacts");
  if (ui_->SearchLeadsCheck->checkState() == Qt::Checked) entities << QStringLiteral("leads");
  if (ui_->SearchUsersCheck->checkState() == Qt::Checked) entities << QStringLiteral("systemusers");
  dictionary.insert(SettingsKey::IntegrationSearchEntities, entities);
  // Index 1 is live and any other is cache, mirroring the way loadView picks the index.
  dictionary.insert(SettingsKey::IntegrationSearchMode, ui_->SearchModeSelect->currentIndex() == 1 ? QStringLiteral("live")
                                                                         : QStringLiteral("cache"));
  // Replaces the old dictionary whole, a token kept there by older versions
  // included: it now lives in the credential store only.
  Defaults->setObject(GUID, dictionary);
  // Comes after the dictionary is written, so that whoever rereads the settings on this notice
  // finds the new ones.
  BackgroundHandler::SharedHandler()->IntegrationsChanged();
  return true;
}

bool CorvistaView::DeleteButtonClick(QObject *) {
  if (!Defaults || GUID.isEmpty()) return false;
  dropListener();
  Defaults->removeObjectForKey(GUID);
  CredentialStore::shared().remove(CredentialNames::dynamics(GUID));
  // An adopted chain is held strongly by TokenChains, so without this it would outlive the deleted
  // instance and still be found under its id.
  TokenChains::forget(GUID);
  return true;
}

bool CorvistaView::CancelButtonClick(QObject *) { return true; }
