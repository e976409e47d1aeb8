// End to end against the simulator's demo office, logged in at 201: a
// colleague's chat message raises a notification; the typed reply reaches
// the simulator and the thread window; the thread list, participants and
// the chat file server; with base version 2.9 the message window and the
// message history.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include "MessagingFixture.h"
#include "messaging/ChatHandler.h"
#include "messaging/ChatThreads.h"
#include "messaging/MessageHistoryWindow.h"
#include "telsim/ChatFiles.h"
#include "telsim/TelSimServer.h"
#include "ui_ChatMessage.h"
#include "ui_MessageWindow.h"

namespace {
constexpr int kWait = 15000;

// What the telephony bridge does with a chat notification: a typed reply
// goes to the thread's send, a click opens the thread.
class ReplyDelegate : public NotificationCenterDelegate {
public:
  void didActivateNotification(const UserNotification &n, const QString &reply) override {
    const QString thread = n.identifier.section(QLatin1Char('|'), 1);
    if (!reply.isEmpty() && !thread.isEmpty())
      Session::SharedSession()->Chats()->SendMessageToThread(reply, thread);
    else
      ChatWindowHandler::sharedHandler()->ChatPop(thread.isEmpty() ? n.identifier : thread);
  }
};

QJsonObject demo(const QString &baseVersion) {
  QFile f(qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QJsonObject s = QJsonDocument::fromJson(f.readAll()).object();
  s.insert(QStringLiteral("ServerBaseVersion"), baseVersion);
  return s;
}

int bubblesWith(ChatMessage *w, const QString &text) {
  int n = 0;
  for (const ChatRow &r : w->bubbles()->model()->rows())
    if (r.kind == ChatRow::ChatBubbleCell && r.html().contains(text)) ++n;
  return n;
}
}  // namespace

class TestMessagingTelsim : public QObject {
  Q_OBJECT
  std::unique_ptr<TelSim::TelSimThread> sim;
  FakeNotificationCenter *center = nullptr;
  ReplyDelegate reply;
  MemoryUserDefaults *defaults = nullptr;

  void start(const QString &baseVersion) {
    sim = std::make_unique<TelSim::TelSimThread>(demo(baseVersion));
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    defaults->setInteger(QStringLiteral("QVLogIn"), 2);
    defaults->setString(QStringLiteral("QVMainUsername"), QStringLiteral("reception"));
    defaults->setString(QStringLiteral("QVMainServer"), QStringLiteral("127.0.0.1:%1").arg((*sim)->port()));
    Session::SharedSession()->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim)->port()), "reception",
                                                     "orvalle-demo", "201", false, 2);
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->isLoggedIn() &&
                                 Session::ServerBaseVersion() == baseVersion,
                             kWait);
  }
  // Waits with the GUI thread's event loop running, so that what the
  // session queued for the windows runs meanwhile.
  bool logged(const QString &pattern) {
    const QRegularExpression re(pattern);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kWait) {
      for (const QString &line : (*sim)->log())
        if (re.match(line).hasMatch()) return true;
      QTest::qWait(20);
    }
    return false;
  }

private slots:
  void init() {
    defaults = MessagingFixture::install();
    // The real session this time.
    MessagingServices::SetServerBaseVersionSource(nullptr);
    MessagingServices::SetLocalUserSource(nullptr, nullptr);
    ChatMessage::SetThreadSource(nullptr);
    MessageWindow::SetSendHook(nullptr);
    MessageWindow::SetConfirmHook(nullptr);
    MessagingHandler::SetMarkReceivedHook(nullptr);
    MessageHistoryOutlineDataModel::SetPageRequestHook(nullptr);
    Session::ResetSharedSession();
    center = new FakeNotificationCenter(this);
    center->setDelegate(&reply);
    NotificationCenter::setShared(center);
    ChatHandler::sharedHandler();
    MessagingHandler::sharedHandler();
  }
  void cleanup() {
    // Whatever the session still queued for the windows runs first.
    Session::SharedSession()->DisconnectSession();
    QTest::qWait(200);
    ChatWindowHandler::sharedHandler()->resetForTesting();
    MessagingHandler::sharedHandler()->resetForTesting();
    Session::SharedSession()->DisconnectSession();
    Session::ResetSharedSession();
    sim.reset();
    NotificationCenter::setShared(nullptr);
    delete center;
    center = nullptr;
  }

  void colleagueMessageAndReply() {
    start("3.0");
    QCOMPARE((*sim)->command("chat mokafor T100 Are you <there>?"), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(center->delivered().size(), 1, kWait);
    const UserNotification n = center->delivered().first();
    QCOMPARE(n.identifier, QStringLiteral("CHAT|T100"));
    QCOMPARE(n.informativeText, QStringLiteral("Maya Okafor: Are you <there>?"));
    center->click(0, QStringLiteral("On my way"));
    QVERIFY(logged("req \\S+ SendChat .*Body=\"On my way\""));
    QVERIFY(logged("evt ChatEvent T100 .*from=U201 kind=MM"));
    // Our own message of another device opens the thread rather than notifying.
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T100");
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T100"));
    QVERIFY(w);
    QTRY_COMPARE_WITH_TIMEOUT(bubblesWith(w, "On my way"), 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(bubblesWith(w, "Are you &lt;there&gt;?"), 1, kWait);
    QCOMPARE(w->form()->titleLabel->text(), QStringLiteral("Maya Okafor"));
    QCOMPARE(center->delivered().size(), 1);

    // Sent from the window: the echo shows at once and gives way to the server's copy.
    w->form()->textMsg->setPlainText(QStringLiteral("See you at 2"));
    w->sendButton();
    QCOMPARE(bubblesWith(w, "See you at 2"), 1);
    QVERIFY(logged("req \\S+ SendChat .*Body=\"See you at 2\""));
    QTRY_VERIFY_WITH_TIMEOUT([&] {
      for (const ChatRow &r : w->bubbles()->model()->rows())
        if (r.html().contains("See you at 2") && !r.chatId.startsWith("local-")) return true;
      return false;
    }(), kWait);
    QCOMPARE(bubblesWith(w, "See you at 2"), 1);
  }

  void threadListAndParticipants() {
    TelSim::ChatFileServer files(qEnvironmentVariable("ORVALLE_SOURCE_DIR") + "/tools/telsim/scenarios/files");
    QVERIFY(files.listen(0));
    defaults->setInteger(QStringLiteral("QVChatFileServerPort"), files.port());
    start("3.0");
    ChatThreads list;
    list.showWindow();
    QTRY_VERIFY_WITH_TIMEOUT(list.model()->rowCount() >= 4, kWait);
    QStringList titles;
    for (const ChatRow &r : list.model()->rows()) titles << r.title;
    // Newest first under their day; private threads under the colleague's name.
    QCOMPARE(titles.first(), QStringLiteral("Today"));
    QVERIFY2(titles.contains("Aisha Khan") && titles.contains("Maya Okafor") && titles.contains("Office move"),
             qPrintable(titles.join(", ")));
    QVERIFY(!titles.contains("Priya Raman"));  // not a thread of 201
    QVERIFY(titles.indexOf("Aisha Khan") < titles.indexOf("Maya Okafor"));
    // A day's disclosure hides its threads and shows them again.
    list.disclose(0);
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), titles.size() - 3, kWait);
    QVERIFY(!list.model()->rowAt(0).disclosed);
    list.disclose(0);
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), int(titles.size()), kWait);
    // A double click on a header opens nothing; on a thread row its window.
    list.openRow(0);
    QCOMPARE(ChatWindowHandler::sharedHandler()->windowCount(), 0);
    list.openRow(int(titles.indexOf("Aisha Khan")));
    QVERIFY(ChatWindowHandler::sharedHandler()->windowFor("T102"));
    ChatWindowHandler::sharedHandler()->resetForTesting();
    // The group thread's photo comes from the chat file server.
    QTRY_VERIFY_WITH_TIMEOUT(files.log().join('\n').contains("files GET office-move.png 200"), kWait);

    // A writer's photo is fetched once for all of their bubbles.
    (*sim)->command("chat mokafor T100 one more");
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T100");
    auto *priv = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T100"));
    QTRY_VERIFY_WITH_TIMEOUT(priv->bubbles()->bubbleCount() >= 4, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(files.log().filter("files GET maya.png 200").size() == 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT([&] {
      for (const ChatRow &r : priv->bubbles()->model()->rows())
        if (r.photoKey == "maya.png" && r.photo.pixelColor(32, 26) != QColor(250, 220, 190)) return false;
      return true;
    }(), kWait);
    QTest::qWait(100);
    QCOMPARE(files.log().filter("files GET maya.png").size(), 1);
    ChatWindowHandler::sharedHandler()->resetForTesting();
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T101");
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T101"));
    QVERIFY(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPrivateChat(), kWait);
    QCOMPARE((*sim)->command("join bcarter T101"), QStringLiteral("ok"));
    QVERIFY(logged("evt AlertEvent T101 .*kind=MC"));
    QTRY_COMPARE_WITH_TIMEOUT(w->form()->participantsLabel->text(), QStringLiteral("1 Participant"), kWait);
    // The title of a group thread: an unchanged one is not sent.
    w->titleUpdated();
    w->form()->titleLabel->setText(QStringLiteral("Office move (Thursday)"));
    w->titleUpdated();
    QVERIFY(logged("req \\S+ SendChatTitle .*Title=\"Office move \\(Thursday\\)\""));
    QVERIFY(logged("evt AlertEvent T101 .*kind=MA"));
    QCOMPARE((*sim)->log().filter("SendChatTitle").size(), 1);
    QCOMPARE((*sim)->command("leave bcarter T101"), QStringLiteral("ok"));
    QVERIFY(logged("evt AlertEvent T101 .*kind=MD"));
    QCOMPARE((*sim)->command("join nobody T101").left(5), QStringLiteral("error"));

    // Send Message in presence asks for the thread with a colleague; its window opens.
    QVERIFY(!ChatWindowHandler::sharedHandler()->windowFor("T102"));
    Session::SharedSession()->Chats()->NewOrExistingThread(QStringLiteral("U212"));
    QVERIFY(logged("req \\S+ NewOrExistingThread .*UserID=U212"));
    QTRY_VERIFY_WITH_TIMEOUT(ChatWindowHandler::sharedHandler()->windowFor("T102"), kWait);
    // A thread merely fetched opens nothing.
    Session::SharedSession()->Chats()->GetChatThread(QStringLiteral("T100"));
    QVERIFY(logged("req \\S+ GetChatThread .*ThreadID=T100"));
    QTest::qWait(100);
    QVERIFY(!ChatWindowHandler::sharedHandler()->windowFor("T100"));

    // The server switched to base version 2.9: threads open as message windows.
    QCOMPARE((*sim)->command("baseversion 2.9x").left(5), QStringLiteral("error"));
    QCOMPARE((*sim)->command("baseversion 2.9"), QStringLiteral("ok 2.9"));
    QTRY_COMPARE_WITH_TIMEOUT(Session::ServerBaseVersion(), QStringLiteral("2.9"), kWait);
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T100");
    QVERIFY(qobject_cast<MessageWindow *>(ChatWindowHandler::sharedHandler()->windowFor("T100")));
  }

  void messagesOnOlderServers() {
    start("2.9");
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithStartDestination(QStringLiteral("emma"));
    MessageWindow *w = h->windows().first();
    w->DestinationTextChanged();
    QVERIFY(logged("req \\S+ ConfirmDestination .*Destination=emma"));
    QTRY_VERIFY_WITH_TIMEOUT(w->GetDestinationConfirmedForName("emma"), kWait);
    w->form()->MessageEntryField->setPlainText(QStringLiteral("Supplier called"));
    w->TextEntered();
    QVERIFY(logged("req \\S+ SendMessage .*Recipient=emma"));
    // The server's copy of our own message takes the echo's place: shown once.
    QVERIFY(logged("evt MessageEvent .*from=reception"));
    QVERIFY2(logged("req \\S+ SetMessageReceived"), qPrintable((*sim)->log().join('\n')));
    QCOMPARE(w->form()->AllMessagesTextView->toPlainText().count("Supplier called"), 1);

    // A colleague's message in a new thread is announced and marked received.
    const QString answer = (*sim)->command("message emma 201 Please call back");
    QVERIFY2(answer.startsWith("ok"), qPrintable(answer));
    QTRY_VERIFY_WITH_TIMEOUT(!center->delivered().isEmpty(), kWait);
    QCOMPARE(center->delivered().last().title, QStringLiteral("emma"));
    QCOMPARE(center->delivered().last().informativeText, QStringLiteral("Please call back"));
    QVERIFY(logged("req \\S+ SetMessageReceived .*ID=" + answer.mid(3)));
    // A click opens the thread in a message window with its transcript.
    center->click(int(center->delivered().size()) - 1);
    const QString thread = center->delivered().last().identifier;
    QTRY_VERIFY_WITH_TIMEOUT(ChatWindowHandler::sharedHandler()->windowFor(thread), kWait);
    auto *mw = qobject_cast<MessageWindow *>(ChatWindowHandler::sharedHandler()->windowFor(thread));
    QVERIFY(mw);
    QTRY_VERIFY_WITH_TIMEOUT(mw->form()->AllMessagesTextView->toPlainText().contains("Please call back"), kWait);

    MessageHistoryWindow history;
    history.showWindow();
    MessageHistoryOutlineDataModel *m = history.DataSource();
    QVERIFY(logged("req \\S+ GetMessageHistory .*Page=1"));
    QTRY_VERIFY_WITH_TIMEOUT(m->rowCount() >= 1, kWait);
    QCOMPARE(m->data(m->index(0, MessageHistoryOutlineDataModel::FromColumn), Qt::DisplayRole).toString(),
             QStringLiteral("Today"));
    QTRY_VERIFY_WITH_TIMEOUT(m->rowCount(m->index(0, 0)) >= 2, kWait);
  }
};

QTEST_MAIN(TestMessagingTelsim)
#include "tst_messaging_telsim.moc"
