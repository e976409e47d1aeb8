#include "messaging/ChatMessage.h"

#include <QKeyEvent>
#include <QListView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "messaging/ChatFileServer.h"
#include "messaging/ChatListAccessible.h"
#include "messaging/MessageMarkup.h"
#include "messaging/TypingStyle.h"
#include "platform/MainQueue.h"
#include "widgets/StayAtEnd.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/QVAppServices.h"
#include "telephony/RequestFailure.h"
#include "ui_ChatMessage.h"

namespace {
QMutex sourceMutex;
std::function<QVariantMap(const QString &)> threadSource;
std::function<void(const QString &, const QString &)> sendHook;

ChatPtr chatIn(const QVariantMap &entity, const QString &key) { return entity.value(key).value<ChatPtr>(); }

QIcon iconOf(const QImage &image) { return QIcon(QPixmap::fromImage(image)); }
}  // namespace

void ChatMessage::SetThreadSource(std::function<QVariantMap(const QString &)> source) {
  QMutexLocker lock(&sourceMutex);
  threadSource = std::move(source);
}

void ChatMessage::SetSendHook(std::function<void(const QString &, const QString &)> hook) {
  QMutexLocker lock(&sourceMutex);
  sendHook = std::move(hook);
}

QVariantMap ChatMessage::ThreadEntity(const QString &threadId) {
  std::function<QVariantMap(const QString &)> source;
  {
    QMutexLocker lock(&sourceMutex);
    source = threadSource;
  }
  if (source) return source(threadId);
  return Session::SharedSession()->Chats()->Entities().value(threadId);
}

ChatMessage::ChatMessage(const QString &threadId, QWidget *parent)
    : WindowController(parent), ui_(new Ui::ChatMessage), threadId_(threadId) {
  ui_->setupUi(this);
  ChatListAccessible::Install();
  auto *delegate = new ChatListDelegate(this);
  ui_->listView->setModel(bubbles_.model());
  ui_->listView->setItemDelegate(delegate);
  ui_->listView->setSpacing(0);
  ui_->listView->setSelectionMode(QAbstractItemView::NoSelection);
  ui_->listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  ui_->listView->setResizeMode(QListView::Adjust);
  ui_->listView->setDragEnabled(false);
  ui_->listView->setAcceptDrops(false);
  // Bubbles take the list's width. The vertical scroll bar narrows the
  // viewport without resizing the view, so the rows are laid out again
  // then; they never need a horizontal bar.
  ui_->listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui_->listView->viewport()->installEventFilter(this);
  // A line under the list (why a line was not sent) makes it shorter: the
  // newest bubble stays whole in view.
  StayAtEnd::install(ui_->listView);
  // Older rows of a long thread arrive above: the view keeps what it shows.
  connect(&bubbles_, &ChatBubbleList::olderRowsAboutToBeAdded, this, [this] {
    QScrollBar *bar = ui_->listView->verticalScrollBar();
    atBottom_ = bar->value() >= bar->maximum();
    anchor_ = ui_->listView->indexAt(QPoint(4, 4));
  });
  connect(&bubbles_, &ChatBubbleList::olderRowsAdded, this, [this] {
    if (atBottom_)
      ui_->listView->scrollToBottom();
    else if (anchor_.isValid())
      ui_->listView->scrollTo(anchor_, QAbstractItemView::PositionAtTop);
  });
  ui_->participantsView->setModel(&participantsModel_);
  ui_->participantsView->setItemDelegate(new ChatListDelegate(this));
  ui_->participantsView->setSelectionMode(QAbstractItemView::SingleSelection);
  ui_->titleLabel->setAttribute(Qt::WA_MacShowFocusRect, false);
  ui_->textMsg->installEventFilter(this);
  bubbles_.setWindowWidth(width());

  connect(ui_->sendBtn, &QToolButton::clicked, this, &ChatMessage::sendButton);
  connect(ui_->titleLabel, &QLineEdit::editingFinished, this, &ChatMessage::titleUpdated);
  connect(ui_->participantsBtn, &QToolButton::clicked, this, &ChatMessage::participantsButton);
  connect(ui_->messagesBtn, &QToolButton::clicked, this, &ChatMessage::messagesButton);
  auto toggles = [this] {
    TypingStyle::Apply(ui_->textMsg, ui_->boldButton->isChecked(), ui_->italicButton->isChecked(),
                       ui_->underlineButton->isChecked());
    ui_->textMsg->setFocus();
  };
  connect(ui_->boldButton, &QToolButton::toggled, this, toggles);
  connect(ui_->italicButton, &QToolButton::toggled, this, toggles);
  connect(ui_->underlineButton, &QToolButton::toggled, this, toggles);
  TypingStyle::Follow(ui_->textMsg, ui_->boldButton, ui_->italicButton, ui_->underlineButton);

  notice_ = new SendNotice(ui_->sendStatusLabel, &ChatMessage::CanSend, this);
  // Back after a time down: the thread as the server holds it now.
  connect(notice_, &SendNotice::sessionBack, this,
          [this] { Session::SharedSession()->Chats()->GetChatThread(threadId_); });

  BackgroundHandler::SharedHandler()->AddChatDelegate(this);
  Session::SharedSession()->Chats()->GetChatThread(threadId_);
  readThread();
  // Who is in the thread as far as it is known when the window opens.
  readParticipants();
  awakeFromNib();
  postParticipantsLabel();
  reloadParticipants();
  // What the user types first goes to the entry, not to the title above it.
  ui_->textMsg->setFocus();
}

ChatMessage::~ChatMessage() {
  BackgroundHandler::SharedHandler()->RemoveChatDelegate(this);
  delete ui_;
}

void ChatMessage::readThread() {
  const QVariantMap e = ThreadEntity(threadId_);
  lastAlert_ = chatIn(e, QStringLiteral("Alert"));
  if (!lastAlert_) {
    const QList<ChatPtr> alerts = e.value(QStringLiteral("Alerts")).value<QList<ChatPtr>>();
    if (!alerts.isEmpty()) lastAlert_ = alerts.last();
  }
  chatKey_ = chatIn(e, QStringLiteral("Type"));
  if (!chatKey_) chatKey_ = lastAlert_;
  privateChat_ = !(chatKey_ && chatKey_->GroupChat());
}

void ChatMessage::applyChatKey() {
  const UserPtr me = MessagingServices::LocalUser();
  const QString myName = me ? me->ShortName() : QString();
  if (chatKey_) {
    const UserPtr creator = chatKey_->SourceUser();
    const QString creatorName = creator ? creator->Name() : QString();
    if (privateChat_) {
      // A private thread is named after the other participant, also when
      // the local user wrote its latest item.
      ui_->titleLabel->setText(MessagingServices::OtherParticipantName(chatKey_->OtherUser(), creator));
    } else {
      const QString title = chatKey_->Title().isEmpty() ? MessageMarkup::PlainFromMarkup(chatKey_->BodyRTF())
                                                        : chatKey_->Title();
      ui_->titleLabel->setText(title);
    }
    lastTitle_ = ui_->titleLabel->text();
    ui_->createdLabel->setText(QStringLiteral("Created by: %1").arg(creatorName));
    // A private thread's image is its other participant's, as its title is;
    // whoever wrote last (the local user, after a first message) does not
    // change it.
    QString photo = chatKey_->ThreadPhoto();
    QString avatarName = creatorName;
    if (privateChat_) {
      UserPtr other = MessagingServices::OtherParticipant(chatKey_->OtherUser(), creator);
      if (!other)
        other = MessagingServices::UserWithId(ThreadEntity(threadId_).value(QStringLiteral("OtherUserID")).toString());
      avatarName = ui_->titleLabel->text();
      if (photo.isEmpty() && other) photo = other->Photo();
    }
    QPointer<ChatMessage> self(this);
    const QImage image = ChatFileServer::PhotoOrAvatar(photo, avatarName, [self](const QImage &i) {
      if (self) self->ui_->threadImgBtn->setIcon(iconOf(i));
    });
    ui_->threadImgBtn->setIcon(iconOf(image));
  } else {
    // A thread just opened with a colleague has no items yet: it is named
    // after the colleague it was opened with.
    const UserPtr other =
        MessagingServices::UserWithId(ThreadEntity(threadId_).value(QStringLiteral("OtherUserID")).toString());
    const QString title = other && !other->Name().isEmpty() ? other->Name() : myName;
    ui_->createdLabel->setText(QStringLiteral("Created by: %1").arg(myName));
    ui_->titleLabel->setText(title);
    lastTitle_ = title;
    QPointer<ChatMessage> self(this);
    const QImage image = ChatFileServer::PhotoOrAvatar(other ? other->Photo() : QString(), title, [self](const QImage &i) {
      if (self && !self->chatKey_) self->ui_->threadImgBtn->setIcon(iconOf(i));
    });
    ui_->threadImgBtn->setIcon(iconOf(image));
  }
  setWindowTitle(ui_->titleLabel->text());
  ui_->participantsBtn->setVisible(!privateChat_);
  ui_->messagesBtn->setVisible(!privateChat_);
  ui_->participantsLabel->setVisible(!privateChat_);
  ui_->createdLabel->setVisible(!privateChat_);
  ui_->titleLabel->setReadOnly(privateChat_);
}

void ChatMessage::awakeFromNib() {
  if (!setUp_) {
    setUp_ = true;
    ui_->messagesBtn->setIcon(iconOf(ImageGenerator::ImageFromFileName(QStringLiteral("Messages32"))));
    ui_->participantsBtn->setIcon(iconOf(ImageGenerator::ImageFromFileName(QStringLiteral("Participants32"))));
    ui_->sendBtn->setIcon(iconOf(ImageGenerator::ImageFromFileName(QStringLiteral("Chat-SendMessage"))));
    TypingStyle::SetToggleImages(ui_->boldButton, ui_->italicButton, ui_->underlineButton);
    // Without the bundle's images the buttons say what they do.
    if (ui_->sendBtn->icon().isNull()) ui_->sendBtn->setText(QStringLiteral("Send"));
    if (ui_->messagesBtn->icon().isNull()) ui_->messagesBtn->setText(QStringLiteral("Messages"));
    if (ui_->participantsBtn->icon().isNull()) ui_->participantsBtn->setText(QStringLiteral("Participants"));
  }
  applyChatKey();
  reloadChats();
}

void ChatMessage::ChatReceived(const QString &threadId) {
  if (threadId != threadId_) return;
  QPointer<ChatMessage> self(this);
  MainQueue::post([self] {
    if (!self) return;
    // A thread that was not known when the window opened gets its kind now.
    if (!self->chatKey_) {
      self->readThread();
      if (self->chatKey_) self->applyChatKey();
    }
    // The thread's answer lists who is in it.
    if (self->readParticipants()) {
      self->postParticipantsLabel();
      self->reloadParticipants();
    }
    self->rebuild();
  });
}

void ChatMessage::AlertReceived(const QString &threadId) {
  QPointer<ChatMessage> self(this);
  if (threadId == threadId_) {
    const ChatPtr a = ThreadEntity(threadId_).value(QStringLiteral("Alert")).value<ChatPtr>();
    const QString kind = a ? a->ClassType() : QString();
    if (kind == QLatin1String("MA")) {
      {
        QMutexLocker lock(&mutex_);
        admin_ = a->SourceUser();
      }
      const QString text = MessageMarkup::PlainFromMarkup(a->BodyRTF().isEmpty() ? a->Body() : a->BodyRTF());
      MainQueue::post([self, text] {
        if (!self) return;
        // A rename typed here already shows in the field; the window's
        // title and the title a next rename is compared with follow it too.
        if (self->ui_->titleLabel->text() != text) self->ui_->titleLabel->setText(text);
        self->lastTitle_ = text;
        self->setWindowTitle(text);
      });
      // The change shows in the thread as its own bubble.
      reloadChats();
    } else if (kind == QLatin1String("MC") || kind == QLatin1String("MD")) {
      // The thread's participants as the server listed them, which the
      // collection keeps with joins and leaves; without such a list the
      // alerts alone tell who is in.
      if (!readParticipants()) {
        const UserPtr u = a->SourceUser();
        QMutexLocker lock(&mutex_);
        users_.removeIf([&u](const UserPtr &x) { return x == u || (x && u && x->ID() == u->ID() && !u->ID().isEmpty()); });
        if (u && kind == QLatin1String("MC")) users_.append(u);
      }
      postParticipantsLabel();
    } else if (kind == QLatin1String("MM") || kind == QLatin1String("MN")) {
      reloadChats();
    }
  }
  reloadParticipants();
}

bool ChatMessage::readParticipants() {
  const QVariantMap e = ThreadEntity(threadId_);
  if (!e.contains(QStringLiteral("Participants"))) return false;
  const QList<UserPtr> users = e.value(QStringLiteral("Participants")).value<QList<UserPtr>>();
  QMutexLocker lock(&mutex_);
  users_ = users;
  return true;
}

void ChatMessage::postParticipantsLabel() {
  QPointer<ChatMessage> self(this);
  MainQueue::post([self] {
    if (!self) return;
    int n = 0;
    {
      QMutexLocker lock(&self->mutex_);
      n = int(self->users_.size());
    }
    self->updateParticipantsLabel(n);
  });
}

void ChatMessage::updateParticipantsLabel(int users) {
  ui_->participantsLabel->setText(
      QStringLiteral("%1 Participant%2").arg(users).arg(users < 2 ? QString() : QStringLiteral("s")));
}

int ChatMessage::participantCount() const {
  QMutexLocker lock(&mutex_);
  return (admin_ ? 1 : 0) + (users_.isEmpty() ? 0 : 1);
}

void ChatMessage::reloadParticipants() {
  QPointer<ChatMessage> self(this);
  MainQueue::post([self] {
    if (!self) return;
    UserPtr admin;
    QList<UserPtr> users;
    {
      QMutexLocker lock(&self->mutex_);
      admin = self->admin_;
      users = self->users_;
    }
    QList<ChatRow> rows;
    ChatRow h;
    h.kind = ChatRow::HeaderCell;
    h.title = QStringLiteral("Administrators");
    rows.append(h);
    auto userRow = [self](const UserPtr &u) {
      ChatRow r;
      r.kind = ChatRow::UserCell;
      r.title = u->Name();
      r.photoKey = u->Photo();
      QPointer<ChatMessage> s2 = self;
      const QString key = u->Photo();
      r.photo = ChatFileServer::PhotoOrAvatar(u->Photo(), u->Name(), [s2, key](const QImage &i) {
        if (s2) s2->participantsModel_.setPhoto(key, i);
      });
      return r;
    };
    if (admin) rows.append(userRow(admin));
    h.title = QStringLiteral("Standard");
    rows.append(h);
    for (const UserPtr &u : std::as_const(users)) {
      if (admin && u->ShortName() == admin->ShortName()) continue;
      rows.append(userRow(u));
    }
    self->participantsModel_.setRows(rows);
  });
}

void ChatMessage::reloadChats() {
  QPointer<ChatMessage> self(this);
  {
    if (rebuildQueued_ && MainQueue::isMainThread()) return;
    if (MainQueue::isMainThread()) rebuildQueued_ = true;
  }
  MainQueue::post([self] {
    if (!self) return;
    self->rebuildQueued_ = false;
    self->rebuild();
  });
}

void ChatMessage::rebuild() {
  const QList<ChatPtr> items = ThreadEntity(threadId_).value(QStringLiteral("Thread")).value<QList<ChatPtr>>();
  if (bubbles_.sync(items, MessagingServices::LocalUserId()) > 0) ui_->listView->scrollToBottom();
  checkUnconfirmedCopy();
}

void ChatMessage::sendButton() {
  const QString markup = MessageMarkup::MarkupFromAttributedString(*ui_->textMsg->document());
  if (markup.isEmpty()) return;
  // Nothing can reach the server: the line stays in the entry, not shown as sent.
  if (!CanSend()) {
    notice_->notSentNow();
    return;
  }
  notice_->clear();
  ChatCollection *chats = Session::SharedSession()->Chats();
  // The echo carries an id of its own; the server's copy takes its place.
  // It goes in before the request, so the copy always finds it.
  ChatPtr echo = Chat::New();
  echo->setID(QStringLiteral("local-") + QVAppServices::GetUUID());
  echo->setVisible(true);
  echo->setBodyRTF(markup);
  echo->setBody(MessageMarkup::PlainFromMarkup(markup));
  echo->setUserID(MessagingServices::LocalUserId());
  echo->setSourceUser(MessagingServices::LocalUser());
  echo->setClassType(QStringLiteral("MM"));
  echo->setThreadChatID(threadId_);
  echo->setSyncTime(QDateTime::currentDateTimeUtc());
  chats->AppendLocalEcho(threadId_, echo);
  QPointer<ChatMessage> self(this);
  const QString echoId = echo->ID();
  SendToThread(markup, threadId_, [self, echoId, markup](const RequestOutcome &outcome) {
    MainQueue::post([self, echoId, markup, outcome] {
      if (self) self->sendAnswered(echoId, markup, outcome);
    });
  });
  ui_->textMsg->clear();
  ui_->boldButton->setChecked(false);
  ui_->italicButton->setChecked(false);
  ui_->underlineButton->setChecked(false);
  rebuild();
}

void ChatMessage::SendToThread(const QString &markup, const QString &threadId, OutcomeHandler done) {
  std::function<void(const QString &, const QString &)> hook;
  {
    QMutexLocker lock(&sourceMutex);
    hook = sendHook;
  }
  if (hook) {
    hook(markup, threadId);
    if (done) done(RequestOutcome::done(nullptr));
    return;
  }
  if (ChatCollection *chats = Session::SharedSession()->Chats())
    chats->SendMessageToThread(markup, threadId, std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NotLoggedIn);
}

void ChatMessage::sendAnswered(const QString &echoId, const QString &markup, const RequestOutcome &outcome) {
  if (!outcome.settled()) {
    // It may have been sent: the line stays as sent, and is not put back
    // to be sent twice; its answer settles it.
    overdueEchoes_.insert(echoId);
    notice_->overdue();
    return;
  }
  const bool wasOverdue = overdueEchoes_.remove(echoId);
  if (outcome.ok()) {
    if (wasOverdue && overdueEchoes_.isEmpty()) notice_->confirmed();
    return;
  }
  sendFailed(echoId, markup, outcome);
}

void ChatMessage::sendFailed(const QString &echoId, const QString &markup, const RequestOutcome &outcome) {
  if (ChatCollection *chats = Session::SharedSession()->Chats()) chats->RemoveLocalEcho(threadId_, echoId);
  rebuild();
  SendNotice::PutBack(ui_->textMsg, markup);
  notice_->failed(outcome);
  // Sent, but unanswered: if the server's copy of it comes after all (its
  // connection went after it took it), the line is not to go again.
  if (outcome.status == RequestOutcome::Status::NoAnswer) unconfirmed_ = {markup, ownCopies(markup)};
}

int ChatMessage::ownCopies(const QString &markup) const {
  int n = 0;
  const QString me = MessagingServices::LocalUserId();
  for (const ChatPtr &c : ThreadEntity(threadId_).value(QStringLiteral("Thread")).value<QList<ChatPtr>>())
    if (c && c->UserID() == me && !c->ID().startsWith(QLatin1String("local-")) && c->BodyRTF() == markup) ++n;
  return n;
}

void ChatMessage::checkUnconfirmedCopy() {
  if (unconfirmed_.markup.isEmpty() || ownCopies(unconfirmed_.markup) <= unconfirmed_.copies) return;
  // Its copy came: the warning goes, and so does the text put back, unless
  // the user has changed it since.
  const QString markup = std::exchange(unconfirmed_, {}).markup;
  if (MessageMarkup::MarkupFromAttributedString(*ui_->textMsg->document()) == markup) ui_->textMsg->clear();
  notice_->confirmed();
}

QString ChatMessage::sendNotice() const { return notice_->text(); }

void ChatMessage::OutsideLineAnswered(const QString &key, const QString &markup, const RequestOutcome &outcome) {
  sendAnswered(key, markup, outcome);
}

void ChatMessage::OutsideLineNotSent() { notice_->notSentNow(); }

bool ChatMessage::CanSend() {
  {
    QMutexLocker lock(&sourceMutex);
    if (sendHook) return true;
  }
  const auto session = Session::SharedSession();
  return session->isLoggedIn() && session->Chats();
}

void ChatMessage::AppendToEntry(const QString &text) {
  QTextCursor c(ui_->textMsg->document());
  c.movePosition(QTextCursor::End);
  if (!ui_->textMsg->document()->isEmpty()) c.insertText(QStringLiteral(" "));
  c.insertText(text);
  ui_->textMsg->setTextCursor(c);
  ui_->textMsg->setFocus();
}

void ChatMessage::titleUpdated() {
  if (privateChat_ || titleOnItsWay_) return;
  const QString text = ui_->titleLabel->text();
  if (text == lastTitle_) return;
  // The label keeps the new title and is not edited again until the server
  // has answered for it, so it goes once; an alert says it is late, and the
  // answer takes that down, telling a title that was not changed.
  titleOnItsWay_ = true;
  ui_->titleLabel->setEnabled(false);
  const OutcomeHandler tell = RequestFailure::TellIfNotDone(
      Translations::TranslatePhrase(QStringLiteral("The chat title was not changed")), QStringLiteral("Change title"),
      threadId_,
      Translations::TranslatePhrase(QStringLiteral("The chat title is not confirmed: it may have been changed")));
  const OutcomeHandler field = RequestFailure::OnMain(this, [this](const RequestOutcome &outcome) {
    if (!outcome.settled()) return;
    titleOnItsWay_ = false;
    ui_->titleLabel->setEnabled(true);
  });
  Session::SharedSession()->Chats()->SendTitleToThread(text, threadId_, [tell, field](const RequestOutcome &outcome) {
    tell(outcome);
    field(outcome);
  });
}

void ChatMessage::participantsButton() {
  QPointer<ChatMessage> self(this);
  MainQueue::post([self] {
    if (self) self->ui_->participantsBox->setCurrentIndex(1);
  });
}

void ChatMessage::messagesButton() {
  QPointer<ChatMessage> self(this);
  MainQueue::post([self] {
    if (self) self->ui_->participantsBox->setCurrentIndex(0);
  });
}

void ChatMessage::resizeEvent(QResizeEvent *event) {
  WindowController::resizeEvent(event);
  if (bubbles_.windowWidth() == width()) return;
  bubbles_.setWindowWidth(width());
  // Row heights follow the width.
  ui_->listView->doItemsLayout();
}

bool ChatMessage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == ui_->listView->viewport() && event->type() == QEvent::Resize) {
    const auto *resize = static_cast<QResizeEvent *>(event);
    if (resize->size().width() != resize->oldSize().width()) {
      QPointer<QListView> list(ui_->listView);
      QMetaObject::invokeMethod(
          this, [list] { if (list) list->doItemsLayout(); }, Qt::QueuedConnection);
    }
  }
  if (watched == ui_->textMsg && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
      sendButton();
      return true;
    }
  }
  return WindowController::eventFilter(watched, event);
}
