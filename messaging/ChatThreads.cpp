#include "messaging/ChatThreads.h"

#include <utility>

#include <QKeyEvent>
#include <QPointer>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "messaging/ChatFileServer.h"
#include "messaging/ChatListAccessible.h"
#include "messaging/ChatMessage.h"
#include "messaging/ChatRowHover.h"
#include "messaging/ChatThreadList.h"
#include "messaging/ChatWindowHandler.h"
#include "Translations/Translations.h"
#include "platform/MainQueue.h"
#include "telephony/SessionStatus.h"
#include "widgets/core/ImageGenerator.h"
#include "ui_ChatThreads.h"

namespace {
QMap<QString, QVariantMap> entities() { return Session::SharedSession()->Chats()->Entities(); }
}  // namespace

ChatThreads::ChatThreads(QWidget *parent) : WindowController(parent), ui_(new Ui::ChatThreads) {
  ui_->setupUi(this);
  ChatListAccessible::Install();
  auto *delegate = new ChatListDelegate(this);
  ui_->listView->setModel(&model_);
  ui_->listView->setItemDelegate(delegate);
  ui_->listView->setSpacing(1);  // 2 points between rows
  ui_->listView->setSelectionMode(QAbstractItemView::SingleSelection);
  ui_->listView->setMouseTracking(true);
  // Rows may be dragged out (a day header, or a row whose flag is set).
  model_.setDragsAllowed(true);
  ui_->listView->setDragEnabled(true);
  ui_->listView->setDragDropMode(QAbstractItemView::DragOnly);
  ui_->listView->setDefaultDropAction(Qt::CopyAction);
  ui_->listView->viewport()->setAttribute(Qt::WA_Hover);
  auto *hover = new ChatRowHover(ui_->listView, [this](const QModelIndex &i) {
    return i.isValid() && model_.rowAt(i.row()).kind == ChatRow::ThreadCell ? 1 : 0;  // the reply button
  });
  delegate->slide = [hover = QPointer<ChatRowHover>(hover)](const QModelIndex &i) { return hover ? hover->progress(i) : 0.0; };
  hover_ = hover;
  connect(ui_->listView, &QListView::doubleClicked, this, [this](const QModelIndex &i) { openRow(i.row()); });
  // Return opens the selected thread, as a double click does.
  ui_->listView->installEventFilter(this);
  connect(delegate, &ChatListDelegate::replyClicked, this, [](const QString &threadId) {
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId(threadId);
  });
  connect(delegate, &ChatListDelegate::discloseClicked, this, &ChatThreads::disclose);
  // A list left open overnight: yesterday's "Today" header reads "Yesterday".
  connect(&dates_, &LocalDateWatch::dateChanged, this, [this](const QDate &today) {
    model_.retitleDays([&today](const QDate &day) { return ChatThreadList::DayTitle(day, today); });
  });
  setPageArrows();
  connect(ui_->pageNext, &QToolButton::clicked, this, &ChatThreads::PageNext);
  connect(ui_->pagePrev, &QToolButton::clicked, this, &ChatThreads::PagePrev);
  connect(ui_->pageNumber, &QLineEdit::textEdited, this, &ChatThreads::controlTextDidChange);
  BackgroundHandler::SharedHandler()->AddChatDelegate(this);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  // A session that logs in anew (a reconnect, or the new session a Save of
  // the preferences starts) holds no threads until they are asked for.
  loggedIn_ = SessionStatus::shared()->loggedIn();
  connect(SessionStatus::shared(), &SessionStatus::changed, this, [this] {
    const bool was = std::exchange(loggedIn_, SessionStatus::shared()->loggedIn());
    if (loggedIn_ && !was)
      Session::SharedSession()->Chats()->GetLastChats(ChatThreadList::PageText(ui_->pageNumber->text()).toInt());
  });
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Chats")));
  buildRows({});
  Session::SharedSession()->Chats()->GetLastChats(1);
}

ChatThreads::~ChatThreads() {
  BackgroundHandler::SharedHandler()->RemoveChatDelegate(this);
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  // The hover filter asks this window's model about rows; it goes before
  // the model does, so the list's own tear-down cannot reach it.
  delete std::exchange(hover_, nullptr);
  delete ui_;
}

void ChatThreads::awakeFromNib() {}

void ChatThreads::LanguageUpdate() {
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Chats")));
  // The day headers, the threads' times and the empty list's line are
  // made in the language when the rows are built; only changed rows move.
  // The threads are those shown: the session's collection may be a new
  // one that has not been given them yet.
  buildRows(shown_);
}

void ChatThreads::setPageArrows() {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const auto arrow = [](const char *name) {
    return QIcon(QPixmap::fromImage(ImageGenerator::ImageFromFileName(QLatin1String(name))));
  };
  ui_->pagePrev->setIcon(arrow(rtl ? "PageRight" : "PageLeft"));
  ui_->pageNext->setIcon(arrow(rtl ? "PageLeft" : "PageRight"));
}

void ChatThreads::changeEvent(QEvent *event) {
  WindowController::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) setPageArrows();
}

void ChatThreads::AlertReceived(const QString &threadId) {
  if (threadId == QLatin1String("*")) listChatThreads();
}

void ChatThreads::ChatReceived(const QString &threadId) {
  if (threadId == QLatin1String("*")) Session::SharedSession()->Chats()->GetLastChats(1);
}

void ChatThreads::listChatThreads() {
  const QList<ChatPtr> sorted = ChatThreadList::SortedThreads(entities());
  QPointer<ChatThreads> self(this);
  MainQueue::post([self, sorted] {
    if (self) self->buildRows(sorted);
  });
}

void ChatThreads::buildRows(const QList<ChatPtr> &sorted) {
  QPointer<ChatThreads> self(this);
  const QList<ChatRow> rows = ChatThreadList::Rows(sorted, ui_->pageNumber->text().toInt(), [self](const ChatPtr &t) {
    const QString key = t->ThreadPhoto();
    return ChatFileServer::PhotoOrAvatar(key, t->Title(), [self, key](const QImage &image) {
      if (self) self->model_.setPhoto(key, image);
    });
  }, dates_.today());
  // The selection belongs to a thread, not to a row number: rows re-sort
  // as threads get newer.
  shown_ = sorted;
  const QModelIndex current = ui_->listView->currentIndex();
  const QString selected = current.isValid() && ui_->listView->selectionModel()->isSelected(current)
                               ? model_.rowAt(current.row()).threadId
                               : QString();
  model_.setRows(rows);
  if (!current.isValid()) return;
  int at = -1;
  if (!selected.isEmpty())
    for (int i = 0; i < model_.rowCount() && at < 0; ++i)
      if (model_.rowAt(i).kind == ChatRow::ThreadCell && model_.rowAt(i).threadId == selected) at = i;
  QItemSelectionModel *selection = ui_->listView->selectionModel();
  if (at >= 0)
    selection->setCurrentIndex(model_.index(at), QItemSelectionModel::ClearAndSelect);
  else
    selection->clear();
}

bool ChatThreads::eventFilter(QObject *watched, QEvent *event) {
  if (watched == ui_->listView && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent *>(event)->key();
    const QModelIndex current = ui_->listView->currentIndex();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid() &&
        ui_->listView->selectionModel()->isSelected(current)) {
      openRow(current.row());
      return true;
    }
  }
  return WindowController::eventFilter(watched, event);
}

void ChatThreads::PageNext() {
  ui_->pageNumber->setText(QString::number(ui_->pageNumber->text().toInt() + 1));
  controlTextDidChange();
}

void ChatThreads::PagePrev() {
  const int v = ui_->pageNumber->text().toInt();
  ui_->pageNumber->setText(v >= 2 ? QString::number(v - 1) : QStringLiteral("1"));
  controlTextDidChange();
}

void ChatThreads::controlTextDidChange() {
  const QString page = ChatThreadList::PageText(ui_->pageNumber->text());
  if (ui_->pageNumber->text() != page) ui_->pageNumber->setText(page);
  Session::SharedSession()->Chats()->GetLastChats(page.toInt());
  // The page's rows are built when the server's answer is in.
}

void ChatThreads::openRow(int row) {
  if (row < 0 || row >= model_.rowCount()) return;
  const ChatRow &r = model_.rowAt(row);
  if (r.kind == ChatRow::ThreadCell) ChatWindowHandler::sharedHandler()->NewChatWithThreadId(r.threadId);
}

void ChatThreads::disclose(int row) {
  if (row < 0 || row >= model_.rowCount()) return;
  const ChatRow h = model_.rowAt(row);
  const bool show = !h.disclosed;
  const QDate day = h.syncTime.toLocalTime().date();
  for (const QVariantMap &e : entities()) {
    for (const QString &key : {QStringLiteral("Alert"), QStringLiteral("Type")}) {
      const ChatPtr c = e.value(key).value<ChatPtr>();
      if (c && c->SyncTime().toLocalTime().date() == day) c->setVisible(show);
    }
  }
  listChatThreads();
}
