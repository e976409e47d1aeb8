// A chat thread of 10,000 messages: how long the thread window takes to
// open with its last page painted, how long one scroll step takes to
// paint, and what the bubble heights cost per message. The yardstick is a
// QListWidget holding one item per message with its size hint set, the
// plain way to show such a list.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QListWidget>
#include <QScrollBar>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "bench/BenchSmoke.h"
#include "ZEZeda/BackgroundHandler.h"
#include "messaging/ChatBubbleList.h"
#include "messaging/ChatFileServer.h"
#include "messaging/ChatListCells.h"
#include "messaging/ChatMessage.h"
#include "platform/UserDefaults.h"
#include "ui_ChatMessage.h"

namespace {
// Times a message list at three depths: the bubble list alone, the full window around it, and a
// plain list widget. One synthetic thread serves all of them, handed to the windows through a
// static source that main installs before the first window is made. Each scenario collects its
// samples in a vector, and the medians are printed together at the end. Every sample that involves
// a widget ends in a forced repaint, so painting is part of the figure. Window construction is
// timed for opening but left out of the scroll and height figures.
const int kMessages = BenchSmoke::size(10000, 300);

// Takes the vector by value, so sorting leaves the caller's samples in the order they were taken.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this is the upper of the two middle values: 200 scroll steps give index 100,
  // the 101st smallest.
  return v.empty() ? 0 : v[v.size() / 2];
}

QList<ChatPtr> makeThread() {
  QList<UserPtr> users;
  // Twelve senders take turns, so user U0, who is also the local user in main, sends messages 0,
  // 12, 24 and so on.
  for (int i = 0; i < 12; ++i) {
    UserPtr u = User::New();
    u->setID(QStringLiteral("U%1").arg(i));
    u->setShortName(QStringLiteral("user%1").arg(i));
    u->setName(QStringLiteral("Colleague Number%1").arg(i));
    users << u;
  }
  QList<ChatPtr> items;
  const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
  for (int i = 0; i < kMessages; ++i) {
    ChatPtr c = Chat::New();
    c->setID(QStringLiteral("CH%1").arg(i));
    c->setThreadChatID(QStringLiteral("T"));
    c->setClassType(QStringLiteral("MM"));
    c->setSourceUser(users.at(i % users.size()));
    c->setUserID(users.at(i % users.size())->ID());
    QString body = QStringLiteral("Message %1 about the #BD1#delivery#BD0# schedule").arg(i);
    // The extra text varies the bubble heights. A multiple of 7 gets a line break, and a multiple
    // of 13 gets 180 characters without a space to wrap at. Message 91 gets both, the long run
    // following the second line.
    if (i % 7 == 0) body += QStringLiteral("\nand a second line with more detail for the team");
    if (i % 13 == 0) body += QString(180, QLatin1Char('x'));
    c->setBodyRTF(body);
    // Four minutes apart and ascending, so the last item is the newest. With 10,000 messages the
    // thread spans just under 28 days and ends about two days before now.
    c->setSyncTime(start.addSecs(i * 240));
    items << c;
  }
  return items;
}

void paintNow(QWidget *w) {
  // repaint() paints before it returns, where update() would only queue the work; the event pass
  // then handles whatever was posted meanwhile.
  w->repaint();
  QCoreApplication::processEvents();
}
}  // namespace

int main(int argc, char **argv) {
  // Must come before QApplication is constructed, which is when the platform plugin is chosen. A
  // value already set in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MemoryUserDefaults defaults;
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  UserPtr me = User::New();
  me->setID(QStringLiteral("U0"));
  me->setShortName(QStringLiteral("user0"));
  MessagingServices::SetLocalUserSource([me] { return me; }, [] { return QStringLiteral("U0"); });
  MessagingServices::SetServerBaseVersionSource([] { return QStringLiteral("3.0"); });
  const QList<ChatPtr> thread = makeThread();
  QVariantMap entity;
  entity.insert(QStringLiteral("Type"), QVariant::fromValue(thread.last()));
  entity.insert(QStringLiteral("Thread"), QVariant::fromValue(thread));
  // The lambda holds its own copy of the map and ignores the requested ID, so every window opens
  // on the same thread.
  ChatMessage::SetThreadSource([entity](const QString &) { return entity; });

  std::printf("bench_chat: %d messages, %d cores\n", kMessages, QThread::idealThreadCount());
  {
    // The bubbles alone, without a window.
    QElapsedTimer t;
    t.start();
    ChatBubbleList bubbles;
    bubbles.sync(thread, QStringLiteral("U0"));
    // Read before the event loop runs, so this covers construction and sync() alone; the second
    // figure also includes the backfilling steps driven by the loop.
    const double first = double(t.nsecsElapsed()) / 1e6;
    while (bubbles.backfilling()) QCoreApplication::processEvents();
    std::printf("bubbles without a window: last page %.1f ms, all %d %.1f ms\n", first, bubbles.model()->rowCount(),
                double(t.nsecsElapsed()) / 1e6);
  }

  // Opening: construction, the newest bubbles built, the window shown with
  // its last page painted (older bubbles follow in steps afterwards).
  std::vector<double> open;
  for (int run = 0; run < BenchSmoke::size(5, 1); ++run) {
    QElapsedTimer t;
    t.start();
    auto *w = new ChatMessage(QStringLiteral("T"));
    w->resize(480, 640);
    w->show();
    while (w->bubbles()->bubbleCount() < kMessages) QCoreApplication::processEvents();
    QListView *list = w->form()->listView;
    list->scrollToBottom();
    paintNow(list->viewport());
    open.push_back(double(t.nsecsElapsed()) / 1e6);
    // Checked after the sample is stored, so the check adds nothing to the time.
    if (list->verticalScrollBar()->value() != list->verticalScrollBar()->maximum())
      std::printf("warning: the last page is not in view\n");
    delete w;
  }

  // Scrolling: one wheel step (three rows' worth of pixels) up, painted.
  auto *w = new ChatMessage(QStringLiteral("T"));
  w->resize(480, 640);
  // Unlike the opening runs, the wait below also lasts until backfilling has ended, so that
  // leftover work does not land in the scroll samples.
  w->show();
  while (w->bubbles()->bubbleCount() < kMessages || w->bubbles()->backfilling()) QCoreApplication::processEvents();
  QListView *list = w->form()->listView;
  list->scrollToBottom();
  paintNow(list->viewport());
  std::vector<double> steps;
  QScrollBar *bar = list->verticalScrollBar();
  for (int i = 0; i < BenchSmoke::size(200, 5); ++i) {
    QElapsedTimer t;
    t.start();
    // Each step moves 201 pixels up from the bottom, and the scroll bar clamps at its minimum
    // should the top be reached.
    bar->setValue(bar->value() - 3 * 67);
    paintNow(list->viewport());
    steps.push_back(double(t.nsecsElapsed()) / 1e6);
  }

  // The heights' layout cost: every row measured once, as a relayout after
  // a resize does.
  ChatListModel *model = w->bubbles()->model();
  std::vector<double> layout;
  for (int run = 0; run < BenchSmoke::size(5, 1); ++run) {
    QElapsedTimer t;
    t.start();
    qint64 sum = 0;
    for (int r = 0; r < model->rowCount(); ++r) sum += model->heightFor(model->rowAt(r));
    // Nanoseconds to microseconds, then divided by the row count: 20 ms over 10,000 rows is 2 us
    // per message.
    layout.push_back(double(t.nsecsElapsed()) / 1e3 / model->rowCount());
    if (sum <= 0) std::printf("warning: no heights\n");
  }
  std::vector<double> relayout;
  for (int run = 0; run < BenchSmoke::size(5, 1); ++run) {
    // The window starts at 480, so run 0 goes to 520, run 1 back to 480, and each run really
    // changes the width. The resize call itself stays outside the timer.
    w->resize(run % 2 ? 480 : 520, 640);
    QElapsedTimer t;
    t.start();
    list->doItemsLayout();
    paintNow(list->viewport());
    relayout.push_back(double(t.nsecsElapsed()) / 1e3 / model->rowCount());
  }
  // Gone before the yardstick starts, so its events cannot be handled inside the yardstick's
  // timings.
  delete w;

  // The yardstick: a QListWidget, one item per message with its size hint.
  std::vector<double> yard;
  for (int run = 0; run < BenchSmoke::size(5, 1); ++run) {
    QElapsedTimer t;
    t.start();
    QListWidget lw;
    lw.resize(480, 640);
    for (const ChatPtr &c : thread) {
      // Passing the list as parent appends the item and gives the list ownership, so nothing here
      // deletes it.
      auto *it = new QListWidgetItem(c->SourceUser()->Name() + QStringLiteral("\n") + c->BodyRTF(), &lw);
      it->setSizeHint(QSize(460, ChatCells::BubbleHeight(c->BodyRTF())));
    }
    lw.show();
    lw.scrollToBottom();
    paintNow(lw.viewport());
    yard.push_back(double(t.nsecsElapsed()) / 1e6);
  }

  std::printf("open with last page painted: median %.1f ms (QListWidget %.1f ms)\n", median(open), median(yard));
  std::printf("scroll step painted: median %.2f ms, worst %.2f ms\n", median(steps), *std::max_element(steps.begin(), steps.end()));
  std::printf("bubble height per message: %.3f us; relayout after a resize per message: %.3f us\n", median(layout),
              median(relayout));
  std::printf("BENCH chat_open_10000_ms | %.1f | 50 | QListWidget %.1f\n", median(open), median(yard));
  std::printf("BENCH chat_scroll_step_ms | %.2f | 16.7 | -\n", median(steps));
  std::printf("BENCH chat_height_per_message_us | %.3f | - | -\n", median(layout));
  std::printf("BENCH chat_relayout_per_message_us | %.3f | - | -\n", median(relayout));
  // The targets are only printed; a slow figure does not change the exit code.
  return 0;
}
