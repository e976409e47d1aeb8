/*
 * Runs one chat thread's window: the destinations field, the transcript and the entry. Return in
 * the entry turns its styled text into markup, sends it once per destination name and shows a
 * single echo, which later answers confirm, annotate or take back into the entry. Incoming
 * messages are filtered by id and by the echoes still pending, then posted to the main queue,
 * where they are inserted into the transcript. Ending an edit of the destinations has each name
 * checked, and the answers redraw the field. Posted tasks hold the window through a QPointer, so
 * one that runs after the window is gone does nothing.
 */
#include "messaging/MessageWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QStyle>
#include <QTextBlock>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <tuple>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "messaging/ChatFileServer.h"
#include "messaging/MessageMarkup.h"
#include "messaging/MessagingHandler.h"
#include "messaging/TypingStyle.h"
#include "platform/MainQueue.h"
#include "platform/SystemAccount.h"
#include "platform/UserDefaults.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "widgets/core/QVAppServices.h"
#include "ui_MessageWindow.h"

namespace {
// Guards both hooks. Send and DestinationTextChanged copy a hook under the lock and call it after
// release, because QMutex is not recursive and a hook that called CanSend would otherwise block
// itself.
QMutex hookMutex;
std::function<void(const QString &, const QString &, const QString &)> sendHook;
std::function<void(const QString &, const QString &)> confirmHook;
}  // namespace

// ------------------------------------------------------------ field

DestinationField::DestinationField(QWidget *parent) : QTextEdit(parent) {
  // No wrapping, no scroll bars and a fixed height together make a multi-line text edit behave as
  // a single line.
  setLineWrapMode(QTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  setFixedHeight(sizeHint().height());
}

QSize DestinationField::sizeHint() const {
  // One line of text, the document margin above and below, and 4 more: a font height of 16 and a
  // margin of 4 give 16 + 8 + 4 = 28.
  return {200, fontMetrics().height() + 2 * int(document()->documentMargin()) + 4};
}

void DestinationField::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Recorded before the signal goes out: DestinationTextChanged moves the focus to the entry,
    // and the focusOutEvent this causes must find the text already reported, or it would be
    // reported twice.
    lastFinished_ = text();
    emit editingFinished();
    return;
  }
  // What is typed now is plain until the server has answered for it.
  if (!event->text().isEmpty()) setCurrentCharFormat(QTextCharFormat());
  QTextEdit::keyPressEvent(event);
}

void DestinationField::focusOutEvent(QFocusEvent *event) {
  QTextEdit::focusOutEvent(event);
  // Text set by code does not touch lastFinished_, so it counts as changed here. That is how a
  // start destination given to the constructor gets its first check.
  if (text() != lastFinished_) {
    lastFinished_ = text();
    emit editingFinished();
  }
}

// simplified() turns each run of white space, line breaks included, into one space: "Ann;\n  Bob"
// is inserted as "Ann; Bob".
void DestinationField::insertFromMimeData(const QMimeData *source) {
  // One line of plain text.
  insertPlainText(source->text().simplified());
}

// ------------------------------------------------------------ window

void MessageWindow::SetSendHook(std::function<void(const QString &, const QString &, const QString &)> hook) {
  // An empty function takes the hook away again, and sends go back to the session's chat
  // collection.
  QMutexLocker lock(&hookMutex);
  sendHook = std::move(hook);
}

void MessageWindow::SetConfirmHook(std::function<void(const QString &, const QString &)> hook) {
  QMutexLocker lock(&hookMutex);
  confirmHook = std::move(hook);
}

MessageWindow::MessageWindow(const QString &threadId, const QString &shortName, QWidget *parent)
    : WindowController(parent), ui_(new Ui::MessageWindow), startDestination_(shortName) {
  ui_->setupUi(this);
  // Closing must not delete the window by itself; closeEvent decides that by whether the messaging
  // handler had it in its list.
  setAttribute(Qt::WA_DeleteOnClose, false);
  ui_->AllMessagesTextView->setReadOnly(true);
  // The filter lets eventFilter see Return before the text edit turns it into a line break.
  ui_->MessageEntryField->installEventFilter(this);
  ui_->MessageEntryField->setAcceptRichText(true);

  // Loading.
  TypingStyle::SetToggleImages(ui_->boldButton, ui_->italicButton, ui_->underlineButton);
  // Registration covers later switches of language; the direct call to LanguageUpdate fills To_
  // and ChatStr_, which the next lines already use.
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
  ui_->TextFieldView->setPlaceholderText(To_);
  if (!startDestination_.isEmpty()) {
    ui_->TextFieldView->setPlainText(startDestination_);
    setWindowTitle(QStringLiteral("%1 %2").arg(ChatStr_, startDestination_));
    // The focus goes to the destinations first and to the entry 20 ms later. Leaving the field
    // makes it emit editingFinished, which has the start destination checked; by then the event
    // loop is running and the connection below exists.
    ui_->TextFieldView->setFocus();
    QPointer<MessageWindow> self(this);
    QTimer::singleShot(20, this, [self] {
      if (self) self->ui_->MessageEntryField->setFocus();
    });
  } else {
    ui_->MessageEntryField->setFocus();
  }
  NSWindow_AccessoryView::moveButtonToTitleBar(this, ui_->HelpButton);

  connect(ui_->HelpButton, &QToolButton::clicked, this, [] { QVAppServices::OpenHelp(QStringLiteral("1087")); });
  connect(ui_->TextFieldView, &DestinationField::editingFinished, this, &MessageWindow::DestinationTextChanged);
  connect(ui_->boldButton, &QToolButton::toggled, this, [this](bool on) {
    boldSelected_ = on;
    styleSelected();
  });
  connect(ui_->italicButton, &QToolButton::toggled, this, [this](bool on) {
    italicSelected_ = on;
    styleSelected();
  });
  connect(ui_->underlineButton, &QToolButton::toggled, this, [this](bool on) {
    underlineSelected_ = on;
    styleSelected();
  });
  // The callback only stores the flags and does not go through styleSelected, so a style reported
  // from the entry is not applied back to it.
  TypingStyle::Follow(ui_->MessageEntryField, ui_->boldButton, ui_->italicButton, ui_->underlineButton,
                      [this](bool bold, bool italic, bool underline) {
                        boldSelected_ = bold;
                        italicSelected_ = italic;
                        underlineSelected_ = underline;
                      });

  threadId_ = threadId.isEmpty() ? QVAppServices::GetUUID().toLower() : threadId;
  // Only a thread id handed in has contents to ask for; an id made here is new.
  askForContents_ = !threadId.isEmpty();

  notice_ = new SendNotice(ui_->SendStatusLabel, &MessageWindow::CanSend, this);
}

void MessageWindow::RequestThreadContents() {
  if (!askForContents_) return;
  // Cleared before the request, so a second call does nothing.
  askForContents_ = false;
  {
    QMutexLocker lock(&idsMutex_);
    previousIdentifier_ = threadId_;
  }
  Session::SharedSession()->Chats()->GetListOfMessagesInThread(threadId_, threadId_);
}

MessageWindow::~MessageWindow() {
  // Out of the handler's list first: its session-thread callbacks walk that
  // list under its lock, so none is inside this window once this returns.
  MessagingHandler::sharedHandler()->RemoveWindow(this);
  // Both registrations end before ui_ is deleted, since LanguageUpdate reaches the transcript
  // through it.
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  // Closing the window moves the focus out of the destination field while
  // the base class is destroyed: that must not reach this window's slots.
  disconnect(ui_->TextFieldView, nullptr, this, nullptr);
  delete ui_;
}

void MessageWindow::awakeFromNib() {}

void MessageWindow::LanguageUpdate() {
  ChatStr_ = Translations::TranslatePhrase(QStringLiteral("Chat"));
  To_ = Translations::TranslatePhrase(QStringLiteral("To"));
  Me_ = Translations::TranslatePhrase(QStringLiteral("Me"));
  rewriteHeaders();
}

namespace {
// A header block holds the message it heads, so that a switch of language
// says its date and sender anew.
constexpr int kHeadedMessage = QTextFormat::UserProperty + 1;

// The transcript's lines start where the window's language starts; a line
// keeps the direction of its own text ("Will do." ends with its full stop).
QTextBlockFormat lineFormat(Qt::LayoutDirection window) {
  QTextBlockFormat f;
  // visualAlignment turns "leading" into left or right for the window's direction, and
  // AlignAbsolute stops Qt from mirroring it again for a block whose own text runs the other way.
  // In a right-to-left window an English line thus stands at the right edge but still reads left
  // to right.
  f.setAlignment(QStyle::visualAlignment(window, Qt::AlignLeading) | Qt::AlignAbsolute);
  return f;
}
}  // namespace

void MessageWindow::rewriteHeaders() {
  QTextDocument *doc = ui_->AllMessagesTextView->document();
  const QTextBlockFormat line = lineFormat(layoutDirection());
  QTextCursor c(doc);
  // One edit block makes all the changes a single step for the document.
  c.beginEditBlock();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    c.setPosition(b.position());
    // Merged, not set: setting the format would drop the kHeadedMessage property that the next
    // line reads.
    c.mergeBlockFormat(line);
    // A block without the property yields a null pointer; such blocks are message text or blank
    // lines and only get the alignment.
    const MessagePtr m = b.blockFormat().property(kHeadedMessage).value<MessagePtr>();
    if (!m) continue;
    const QString head = HeaderText(m, Me_, LocalLoginName());
    // HeaderText ends in "\r\n", which is not part of the block's text; the two spaces before it
    // are.
    const QString text = head.left(head.size() - 2);
    if (b.text() == text) continue;
    // The new text goes in after the old before the old goes: a cursor at
    // the start of the block (an echo's) stays at its start.
    const int from = b.position(), length = b.length() - 1;
    // The first fragment's format carries the header's bold grey over to the new text.
    const QTextCharFormat bold = b.begin() != b.end() ? b.begin().fragment().charFormat() : b.charFormat();
    c.setPosition(from + length);
    c.insertText(text, bold);
    c.setPosition(from);
    c.setPosition(from + length, QTextCursor::KeepAnchor);
    c.removeSelectedText();
  }
  c.endEditBlock();
}

void MessageWindow::changeEvent(QEvent *event) {
  WindowController::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) rewriteHeaders();
}

QString MessageWindow::GetPreviousThreadIdentifier() const {
  QMutexLocker lock(&idsMutex_);
  return previousIdentifier_;
}

// True when the id was seen before. Test and insert happen under one lock, so of two threads
// bringing the same message only one gets false and shows it.
bool MessageWindow::checkAndRecord(const QString &id) {
  QMutexLocker lock(&idsMutex_);
  if (messageIds_.contains(id)) return true;
  messageIds_.insert(id);
  return false;
}

void MessageWindow::ThreadMessagesReturned(const QList<MessagePtr> &messages) {
  QPointer<MessageWindow> self(this);
  // Walks from the last message to the first because each is inserted at the top: for A, B, C the
  // posts are C, B, A, and the transcript reads A, B, C. This relies on the queue keeping the
  // order of posting.
  for (qsizetype i = messages.size() - 1; i >= 0; --i) {
    const MessagePtr m = messages.at(i);
    if (!m || checkAndRecord(m->ID())) continue;
    MainQueue::post([self, m] {
      if (self) self->AddMessageToTextField(m, true);
    });
  }
  // A window opened on a thread (from a notification or the history) is
  // ready for the reply.
  const QString reply = ReplyDestination(messages, LocalLoginName());
  if (reply.isEmpty()) return;
  MainQueue::post([self, reply] {
    // Tested when the task runs, not when it is posted, so a destination typed in the meantime is
    // kept.
    if (!self || !self->ui_->TextFieldView->text().isEmpty()) return;
    self->ui_->TextFieldView->setPlainText(reply);
    // setPlainText does not emit editingFinished, so the names are sent for checking by a direct
    // call.
    self->DestinationTextChanged();
  });
}

QString MessageWindow::ReplyDestination(const QList<MessagePtr> &messages, const QString &localLogin) {
  // The last usable message decides. If Ann wrote and then the local user wrote to Bob, the result
  // is "Bob"; if that last message has no destination, the loop goes on back and gives Ann's short
  // name.
  for (qsizetype i = messages.size() - 1; i >= 0; --i) {
    const MessagePtr &m = messages.at(i);
    if (!m) continue;
    if (!IsLocalAuthor(m, localLogin)) {
      if (!m->UserCreatedShortname().isEmpty()) return m->UserCreatedShortname();
    } else if (!m->Destination().isEmpty()) {
      return m->Destination();
    }
  }
  return {};
}

void MessageWindow::UpdateWithMessage(const MessagePtr &message) {
  if (!message) return;
  // An empty id is never shown: it would match every other empty id.
  if (message->ID().isEmpty() || message->ID() == lastMsgId_ || checkAndRecord(message->ID())) return;
  lastMsgId_ = message->ID();
  // The server's copies of what this window sent (one per destination) are
  // already shown as its echo.
  if (IsLocalAuthor(message, LocalLoginName())) {
    // Copies are matched by markup, against the oldest echo with the same text. A message sent to
    // three names starts at 3; each copy lowers the count and is swallowed, and the third removes
    // the entry. A local message that matches none, such as one written on another device, is
    // shown as usual.
    for (qsizetype i = 0; i < pendingEchoes_.size(); ++i) {
      if (pendingEchoes_.at(i).first != message->Body()) continue;
      if (--pendingEchoes_[i].second <= 0) pendingEchoes_.removeAt(i);
      return;
    }
  }
  QPointer<MessageWindow> self(this);
  MainQueue::post([self, message] {
    if (!self) return;
    self->AddMessageToTextField(message, false);
    // Only a minimized window is brought up; one that is open is left where it is.
    if (self->isMinimized()) {
      self->showNormal();
      self->raise();
      self->activateWindow();
    }
  });
}

QString MessageWindow::LocalLoginName() {
  UserDefaults *d = BackgroundHandler::SharedHandler()->GetUserDefaults();
  if (d && d->integerForKey(SettingsKey::LogIn) == 2) return d->stringForKey(SettingsKey::MainUsername);
  return SystemAccount::LoginName();
}

bool MessageWindow::IsLocalAuthor(const MessagePtr &m, const QString &localLogin) {
  if (!m) return false;
  const QString name = m->UserCreatedName(), shortName = m->UserCreatedShortname();
  // Exact and case-sensitive, unlike the comparisons below: it is the name addEcho gives its own
  // messages.
  if (name == QLatin1String("Me")) return true;
  auto same = [](const QString &a, const QString &b) {
    // Empty names match nothing; otherwise a message without a short name would match a user
    // without one.
    return !a.isEmpty() && !b.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
  };
  // The server names the local user as it knows it, which need not be the
  // name the user logged in with.
  if (const UserPtr me = MessagingServices::LocalUser()) {
    if (same(shortName, me->ShortName()) || same(name, me->ShortName())) return true;
    // The display name counts only when there is no short name to decide, since two people may
    // share a display name.
    if (shortName.isEmpty() && same(name, me->Name())) return true;
  }
  return same(name, localLogin) || same(shortName, localLogin);
}

// Gives, for example, "<date> - 14:05 - Ann  \r\n"; without a valid date it starts at " - Ann".
// The message must not be null. Callers cut the last two characters, so the ending has to stay
// exactly "\r\n".
QString MessageWindow::HeaderText(const MessagePtr &m, const QString &me, const QString &localLogin) {
  QString date;
  if (m->CreatedDate().isValid()) {
    const QDateTime local = m->CreatedDate().toLocalTime();
    date = QStringLiteral("%1 - %2").arg(Translations::Locale().toString(local.date(), QLocale::ShortFormat),
                                         local.time().toString(QStringLiteral("HH:mm")));
  }
  QString sender = m->UserCreatedName();
  if (IsLocalAuthor(m, localLogin)) sender = me;
  return QStringLiteral("%1 - %2  \r\n").arg(date, sender);
}

void MessageWindow::AddMessageToTextField(const MessagePtr &m, bool toBeginning) {
  if (!m) return;
  QTextDocument *doc = ui_->AllMessagesTextView->document();
  QTextCursor c(doc);
  c.movePosition(toBeginning ? QTextCursor::Start : QTextCursor::End);
  QTextCharFormat header;
  header.setFontWeight(QFont::Bold);
  header.setForeground(QColor(128, 128, 128));
  const QString head = HeaderText(m, Me_, LocalLoginName());
  const QTextBlockFormat line = lineFormat(layoutDirection());
  QTextBlockFormat headed = line;
  headed.setProperty(kHeadedMessage, QVariant::fromValue(m));
  c.beginEditBlock();
  // Put before what is there, the header has a block of its own (which
  // stands for the blank line after the message).
  const bool before = toBeginning && !doc->isEmpty();
  // Inserting a block at the start pushes the old first header down and leaves an empty block
  // above it, to which the cursor steps back. That block's format is then replaced as a whole, so
  // it cannot keep the old header's message.
  if (before) {
    c.insertBlock();
    c.movePosition(QTextCursor::PreviousBlock);
  }
  const int from = c.position();
  c.setBlockFormat(headed);
  c.insertText(head.left(head.size() - 2), header);
  // The format is given explicitly because a plain insertBlock would copy the header's, and
  // rewriteHeaders would then overwrite the message text as if it were a header.
  c.insertBlock(line);
  // Without this the message text would go on in the header's bold grey.
  c.setCharFormat(QTextCharFormat());
  // The server's markup shown escaped, so its text adds no elements.
  c.insertHtml(MessageMarkup::HtmlFromMarkup(m->Body()));
  c.insertBlock();
  // At the end, two blocks follow the text: a blank line and the empty block where the next header
  // goes. At the top, the old header already has its own block, so one is enough. Either way one
  // blank line separates two messages.
  if (!before) c.insertBlock();
  // The blocks the markup made start at the language's edge too.
  for (QTextBlock b = doc->findBlock(from).next(); b.isValid() && b.position() <= c.position(); b = b.next()) {
    QTextCursor at(b);
    at.mergeBlockFormat(line);
  }
  c.endEditBlock();
  // Scrolls down for messages put at the top as well, so a loaded thread opens at its newest
  // message.
  QScrollBar *bar = ui_->AllMessagesTextView->verticalScrollBar();
  bar->setValue(bar->maximum());
}

// setChecked emits toggled for each button that changes, which leads to styleSelected; a caller
// that does not want this blocks the buttons' signals, as TextEntered does.
void MessageWindow::setStyleToggles(bool bold, bool italic, bool underline) {
  ui_->boldButton->setChecked(bold);
  ui_->italicButton->setChecked(italic);
  ui_->underlineButton->setChecked(underline);
}

void MessageWindow::styleSelected() {
  TypingStyle::Apply(ui_->MessageEntryField, boldSelected_, italicSelected_, underlineSelected_);
}

void MessageWindow::TextEntered() {
  {
    // With signals on, resetting the buttons would call TypingStyle::Apply on the entry before its
    // markup is read below.
    const QSignalBlocker b1(ui_->boldButton), b2(ui_->italicButton), b3(ui_->underlineButton);
    boldSelected_ = italicSelected_ = underlineSelected_ = false;
    setStyleToggles(false, false, false);
  }
  const QString markup = MessageMarkup::MarkupFromAttributedString(*ui_->MessageEntryField->document());
  if (markup.isEmpty()) return;
  const QString to = ui_->TextFieldView->text();
  QStringList pieces = DestinationSet::SendPieces(to);
  if (pieces.isEmpty()) return;
  // Nothing can reach the server: the message stays in the entry, not shown as sent.
  if (!CanSend()) {
    notice_->notSentNow();
    return;
  }
  notice_->clear();
  QStringList refused, names;
  for (const QString &name : std::as_const(pieces)) {
    // A name the server refused is not sent to.
    if (destinations_.isRefused(name))
      refused.append(name);
    else
      names.append(name);
  }
  // markup is what gets sent, body is what the echo shows; the note about refused names goes into
  // body alone. When all names are refused, the echo with its note still appears and nothing is
  // sent.
  QString body = markup;
  if (!refused.isEmpty())
    body += QStringLiteral("\n(%1 %2)").arg(Translations::TranslatePhrase(QStringLiteral("Not sent to:")),
                                            refused.join(QStringLiteral(", ")));
  // Cleared before sending, so that markup put back after a failure is not wiped out.
  ui_->MessageEntryField->clear();
  sendTo(names, markup, body);
  TypingStyle::Apply(ui_->MessageEntryField, false, false, false);
}

void MessageWindow::sendTo(const QStringList &names, const QString &markup, const QString &body) {
  // Answers find their echo by this number, not by a pointer, because a QHash may move its entries
  // when others are added or removed.
  const int number = ++nextEcho_;
  SentEcho &e = sentEchoes_[number];
  std::tie(e.start, e.end) = addEcho(markup, int(names.size()), body);
  e.markup = markup;
  // The full count is set before the first Send, so an early answer cannot bring it to zero while
  // names are still to be sent to.
  e.waiting = e.sent = int(names.size());
  // With no names no answer would ever come to remove the record.
  if (names.isEmpty()) sentEchoes_.remove(number);
  QPointer<MessageWindow> self(this);
  for (const QString &name : names)
    Send(name, markup, threadId_, [self, number, name](const RequestOutcome &outcome) {
      // The outcome is passed on through the main queue, since sendAnswered works on widgets.
      MainQueue::post([self, number, name, outcome] {
        if (self) self->sendAnswered(number, name, outcome);
      });
    });
}

void MessageWindow::sendAnswered(int number, const QString &name, const RequestOutcome &outcome) {
  auto it = sentEchoes_.find(number);
  if (it == sentEchoes_.end()) return;
  SentEcho &e = *it;
  if (!outcome.settled()) {
    // It may have been sent: the echo stays and nothing is put back to be
    // sent twice; the final answer for this name comes later.
    e.wasOverdue = true;
    notice_->overdue();
    return;
  }
  if (!outcome.ok()) {
    e.failed.append(name);
    e.lastFailure = outcome;
  }
  // Only settled outcomes are counted, and the result is judged once the last name has answered.
  // With three names and two failures, the pending copies drop from 3 to 1 and the echo stays, as
  // 2 < 3; with three failures the echo is taken out again.
  if (--e.waiting > 0) return;
  // Copied first, because erasing the entry ends the life of what e refers to.
  const SentEcho done = *it;
  sentEchoes_.erase(it);
  if (done.failed.isEmpty()) {
    if (done.wasOverdue) notice_->confirmed();
    return;
  }
  // No server copy comes for a name that was not sent to.
  for (qsizetype i = 0; i < pendingEchoes_.size(); ++i) {
    if (pendingEchoes_.at(i).first != done.markup) continue;
    pendingEchoes_[i].second -= int(done.failed.size());
    if (pendingEchoes_.at(i).second <= 0) pendingEchoes_.removeAt(i);
    break;
  }
  if (done.failed.size() < done.sent) {
    // Some took it: the echo stays, and the window says who did not.
    notice_->failed(done.lastFailure, done.failed);
    return;
  }
  QTextCursor echo(ui_->AllMessagesTextView->document());
  // The two cursors have moved with edits made since, so they still enclose the echo after older
  // messages went in above it or new ones below.
  echo.setPosition(done.start.position());
  echo.setPosition(done.end.position(), QTextCursor::KeepAnchor);
  echo.removeSelectedText();
  // The markup goes back, not the body, so the note about refused names does not end up in the
  // entry.
  SendNotice::PutBack(ui_->MessageEntryField, done.markup);
  notice_->failed(done.lastFailure);
}

QString MessageWindow::sendNotice() const { return notice_->text(); }

void MessageWindow::OutsideLineAnswered(const QString &key, const QString &markup, const RequestOutcome &outcome) {
  if (!outcome.settled()) {
    // It may have been sent: nothing is put back to be sent twice.
    overdueOutsideLines_.insert(key);
    notice_->overdue();
    return;
  }
  const bool wasOverdue = overdueOutsideLines_.remove(key);
  if (outcome.ok()) {
    // The notice about late answers is shared by all messages, so it turns to confirmed only when
    // no outside message is overdue and no echo still waits for an answer.
    if (wasOverdue && overdueOutsideLines_.isEmpty() && sentEchoes_.isEmpty()) notice_->confirmed();
    return;
  }
  SendNotice::PutBack(ui_->MessageEntryField, markup);
  notice_->failed(outcome);
}

void MessageWindow::OutsideLineNotSent() { notice_->notSentNow(); }

void MessageWindow::Send(const QString &to, const QString &markup, const QString &thread, OutcomeHandler done) {
  std::function<void(const QString &, const QString &, const QString &)> hook;
  {
    QMutexLocker lock(&hookMutex);
    hook = sendHook;
  }
  if (hook) {
    hook(to, markup, thread);
    // A hook gives no result of its own, so the message counts as taken at once.
    if (done) done(RequestOutcome::done(nullptr));
  } else if (ChatCollection *chats = Session::SharedSession()->Chats()) {
    chats->SendMessageToRecipient(to, markup, thread, std::move(done));
  } else {
    // The handler is passed on here too, with the reason, so that a caller counting answers is not
    // left waiting.
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NotLoggedIn);
  }
}

bool MessageWindow::CanSend() {
  {
    QMutexLocker lock(&hookMutex);
    if (sendHook) return true;
  }
  const auto session = Session::SharedSession();
  return session->isLoggedIn() && session->Chats();
}

void MessageWindow::SendReply(const QString &to, const QString &markup) {
  if (to.isEmpty() || markup.isEmpty()) return;
  // Goes straight to sendTo, without the refused-name test or CanSend; with no session the failure
  // comes back as an outcome, and the text lands in the entry.
  sendTo({to}, markup, markup);
}

void MessageWindow::AppendToEntry(const QString &text) {
  QTextCursor c(ui_->MessageEntryField->document());
  c.movePosition(QTextCursor::End);
  // "Hi" in the entry and "there" appended give "Hi there"; an empty entry gets no leading space.
  if (!ui_->MessageEntryField->document()->isEmpty()) c.insertText(QStringLiteral(" "));
  c.insertText(text);
  ui_->MessageEntryField->setTextCursor(c);
  ui_->MessageEntryField->setFocus();
}

// The echo stands for the server's copies (one per name sent to), which
// are then not shown again.
std::pair<QTextCursor, QTextCursor> MessageWindow::addEcho(const QString &markup, int copies, const QString &body) {
  if (copies > 0) {
    // At most 50 entries are kept and the oldest goes first, so echoes whose copies never come do
    // not pile up.
    if (pendingEchoes_.size() >= 50) pendingEchoes_.removeFirst();
    // The markup is stored, not the body: server copies do not carry the note about refused names.
    pendingEchoes_.append({markup, copies});
  }
  MessagePtr echo = Message::New();
  echo->setUserCreatedName(QStringLiteral("Me"));
  echo->setBody(body);
  echo->setCreatedDate(QDateTime::currentDateTimeUtc());
  QTextDocument *doc = ui_->AllMessagesTextView->document();
  QTextCursor start(doc);
  start.movePosition(QTextCursor::End);
  // Read before the insertion, because a cursor standing at the end is carried along with the text
  // inserted there.
  const int from = start.position();
  AddMessageToTextField(echo, false);
  // The start follows what goes in above; the end stays before what comes after.
  start.setPosition(from);
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  end.setKeepPositionOnInsert(true);
  return {start, end};
}

void MessageWindow::DestinationTextChanged() {
  const QString text = ui_->TextFieldView->text();
  setWindowTitle(QStringLiteral("%1 %2").arg(ChatStr_, text));
  std::function<void(const QString &, const QString &)> hook;
  {
    QMutexLocker lock(&hookMutex);
    hook = confirmHook;
  }
  // Each name is checked under an id from GetUUID, and DestinationConfirmed later receives such an
  // id with the answer.
  destinations_.reset(text, [] { return QVAppServices::GetUUID(); },
                      [&hook](const QString &name, const QString &id) {
                        if (hook)
                          hook(name, id);
                        else
                          Session::SharedSession()->Chats()->ConfirmMessagingDestination(name, id);
                      });
  if (text.isEmpty()) return;
  ui_->MessageEntryField->setFocus();
}

void MessageWindow::DestinationConfirmed(bool ok, const QString &identifier) {
  // When answer returns false nothing is redrawn.
  if (!destinations_.answer(ok, identifier)) return;
  QPointer<MessageWindow> self(this);
  MainQueue::post([self] {
    if (self) self->ReDrawDestinationsOnMainThread();
  });
}

void MessageWindow::ReDrawDestinationsOnMainThread() {
  const QString text = ui_->TextFieldView->text();
  if (text.isEmpty()) return;
  const QList<DestinationSet::Piece> pieces = destinations_.redraw(text);
  QTextDocument *doc = ui_->TextFieldView->document();
  // Keeps the field's own signals quiet while its text is taken out and written anew.
  const QSignalBlocker block(ui_->TextFieldView);
  doc->clear();
  QTextCursor c(doc);
  QString plain;
  for (const DestinationSet::Piece &p : pieces) plain += p.name + QStringLiteral("; ");
  // Drops the separator after the last name. Ann and Bob give "Ann; Bob; " with 10 characters, so
  // keep is 8; written runs 3, 5, 8, and the final separator is cut to nothing.
  const qsizetype keep = plain.size() >= 3 ? plain.size() - 2 : plain.size();
  qsizetype written = 0;
  for (const DestinationSet::Piece &p : pieces) {
    QTextCharFormat f;
    f.setFontUnderline(p.confirmed);
    f.setFontStrikeOut(!p.confirmed);
    const QString name = p.name.left(std::max<qsizetype>(0, keep - written));
    c.insertText(name, f);
    written += name.size();
    const QString sep = QStringLiteral("; ").left(std::max<qsizetype>(0, keep - written));
    // The plain format keeps the underline or strike-through of a name from running into the
    // separator.
    c.insertText(sep, QTextCharFormat());
    written += sep.size();
  }
}

void MessageWindow::closeEvent(QCloseEvent *event) {
  // A window of the messaging handler's list goes with its close; one the
  // chat window handler keeps comes back at the next request.
  if (MessagingHandler::sharedHandler()->RemoveWindow(this)) deleteLater();
  event->accept();
}

bool MessageWindow::eventFilter(QObject *watched, QEvent *event) {
  if (watched == ui_->MessageEntryField && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    // Shift+Return is let through and makes a line break. Plain Return is swallowed even when
    // TextEntered sends nothing, so it never adds an empty line.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
      TextEntered();
      return true;
    }
  }
  return WindowController::eventFilter(watched, event);
}
