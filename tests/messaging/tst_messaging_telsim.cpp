// End to end against the simulator's demo office, logged in at 201: a
// colleague's chat message raises a notification; the typed reply reaches
// the simulator and the thread window; the thread list, participants and
// the chat file server; with base version 2.9 the message window and the
// message history.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTextBrowser>
#include <QSemaphore>
#include <QTextBlock>
#include <QTextEdit>
#include <QAccessible>
#include <QListView>
#include <QMimeData>
#include <QTreeView>
#include <QVariantAnimation>
#include <QtTest>

#include "MessagingFixture.h"
#include "ZEZeda/SettingsKeys.h"
#include "messaging/ChatHandler.h"
#include "messaging/ChatRowHover.h"
#include "messaging/ChatThreads.h"
#include "messaging/InitialAvatar.h"
#include "messaging/MessageHistoryWindow.h"
#include "telsim/ChatFiles.h"
#include "telsim/TelSimServer.h"
#include "ui_ChatMessage.h"
#include "ui_ChatThreads.h"
#include "ui_MessageHistoryWindow.h"
#include "ui_MessageWindow.h"
#include "tests/platform/fakes/FakeNotificationCenter.h"
#include "tests/common/LocalNoon.h"

// Its records are made minutes before now: "Today" at any hour of the run.
static const bool atNoon = LocalNoon::pin();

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

// Holds the first message window's showing until the session has handed
// out the answer for `thread`: the answer is in before the window is up.
class AnswerBeforeShow : public QObject, public MessagesDelegate {
public:
  QString thread;
  QSemaphore answered;
  bool held = false;
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show && !held && qobject_cast<MessageWindow *>(watched)) {
      held = true;
      answered.tryAcquire(1, kWait);
    }
    return false;
  }
  void MessagesReturned(const QList<MessagePtr> &, const QString &identifier) override {
    if (identifier == thread) answered.release();
  }
};

int countOf(const QString &text, const QString &what) { return int(text.count(what)); }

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

  void start(const QString &baseVersion, const QString &account = QStringLiteral("reception")) {
    sim = std::make_unique<TelSim::TelSimThread>(MessagingFixture::demoOffice(baseVersion));
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    defaults->setInteger(SettingsKey::LogIn, 2);
    defaults->setString(SettingsKey::MainUsername, account);
    defaults->setString(SettingsKey::MainServer, QStringLiteral("127.0.0.1:%1").arg((*sim)->port()));
    Session::SharedSession()->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim)->port()), account,
                                                     "orvalle-demo", "201", false, 2);
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->isLoggedIn() &&
                                 Session::ServerBaseVersion() == baseVersion,
                             kWait);
  }
  // Waits with the GUI thread's event loop running, so that what the
  // session queued for the windows runs meanwhile.
  bool logged(const QString &pattern, int times = 1) {
    const QRegularExpression re(pattern);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kWait) {
      int n = 0;
      for (const QString &line : (*sim)->log())
        if (re.match(line).hasMatch()) ++n;
      if (n >= times) return true;
      QTest::qWait(20);
    }
    return false;
  }
  // A message window opened from the presence list's Send Message, its
  // destinations confirmed by the server.
  MessageWindow *newMessageTo(const QString &destinations) {
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithStartDestination(destinations);
    MessageWindow *w = h->windows().last();
    w->DestinationTextChanged();
    return w;
  }
  // Types into the entry as the user does: Shift+Return breaks the line,
  // Return sends.
  static void type(QWidget *entry, const QStringList &lines) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(entry, Qt::Key_Return, Qt::ShiftModifier);
      QTest::keyClicks(entry, lines.at(i));
    }
    QTest::keyClick(entry, Qt::Key_Return);
  }
  // Send Message in presence with Jonas Weber: the new, empty thread and
  // its window once it opened (none when it did not).
  ChatMessage *newChatWithJonas(QString *thread) {
    Session::SharedSession()->Chats()->NewOrExistingThread(QStringLiteral("U205"));
    if (!logged("ans \\S+ ChatThread .*count=0")) return nullptr;
    const QRegularExpression answer(QStringLiteral("ans \\S+ ChatThread .*thread=(\\S+) count=0"));
    for (const QString &line : (*sim)->log())
      if (const auto m = answer.match(line); m.hasMatch()) *thread = m.captured(1);
    QElapsedTimer t;
    t.start();
    while (!ChatWindowHandler::sharedHandler()->windowFor(*thread) && t.elapsed() < kWait) QTest::qWait(20);
    return qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(*thread));
  }
  QString transcript(MessageWindow *w) { return w->form()->AllMessagesTextView->toPlainText(); }

private slots:
  void init() {
    defaults = MessagingFixture::installForTheRealSession();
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

  // A group thread, as a receptionist meets it: a colleague's message
  // raises a notification with the thread's photo. A participant joining
  // opens the thread's window; a message while that window is in view
  // brings it forward instead of notifying, and once it is closed the next
  // message notifies again.
  void groupThreadMessageNotifies() {
    TelSim::ChatFileServer files(qEnvironmentVariable("ORVALLE_SOURCE_DIR") + "/tools/telsim/scenarios/files");
    QVERIFY(files.listen(0));
    defaults->setInteger(SettingsKey::ChatFileServerPort, files.port());
    start("3.0");
    QCOMPARE((*sim)->command("chat olivia T101 The movers are here early"), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(center->delivered().size(), 1, kWait);
    UserNotification n = center->delivered().last();
    QCOMPARE(n.identifier, QStringLiteral("CHAT|T101"));
    QCOMPARE(n.informativeText, QStringLiteral("Olivia Grant: The movers are here early"));
    QVERIFY(!n.contentImage.isNull());
    QVERIFY(files.log().join('\n').contains("files GET office-move.png 200"));

    QCOMPARE((*sim)->command("join bcarter T101"), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(ChatWindowHandler::sharedHandler()->windowFor("T101") &&
                                 ChatWindowHandler::sharedHandler()->windowFor("T101")->isVisible(),
                             kWait);
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T101"));
    QVERIFY(w);
    QCOMPARE((*sim)->command("chat bcarter T101 Hello all"), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(bubblesWith(w, "Hello all"), 1, kWait);
    QVERIFY(w->isVisible());
    QCOMPARE(center->delivered().size(), 1);

    w->close();
    QCOMPARE((*sim)->command("chat cnovak T101 Keys are back at the desk"), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(center->delivered().size(), 2, kWait);
    n = center->delivered().last();
    QCOMPARE(n.identifier, QStringLiteral("CHAT|T101"));
    QCOMPARE(n.informativeText, QStringLiteral("Leo Marsh: Keys are back at the desk"));
    QVERIFY(!w->isVisible());
  }

  void threadListAndParticipants() {
    TelSim::ChatFileServer files(qEnvironmentVariable("ORVALLE_SOURCE_DIR") + "/tools/telsim/scenarios/files");
    QVERIFY(files.listen(0));
    defaults->setInteger(SettingsKey::ChatFileServerPort, files.port());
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

    // A writer's photo is fetched once for all of their bubbles. Two things
    // are checked apart, so that a failure says which: the wait (the photo
    // reaches every bubble of hers, however slow the machine), then the
    // count (one request, also after a later bubble of hers came in).
    (*sim)->command("chat mokafor T100 one more");
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T100");
    auto *priv = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T100"));
    QTRY_VERIFY_WITH_TIMEOUT(priv->bubbles()->bubbleCount() >= 4, kWait);
    const auto photoEverywhere = [&] {
      int rows = 0;
      for (const ChatRow &r : priv->bubbles()->model()->rows()) {
        if (r.photoKey != "maya.png") continue;
        ++rows;
        if (r.photo.pixelColor(32, 26) != QColor(250, 220, 190)) return false;
      }
      return rows > 0;
    };
    const auto fetches = [&files] { return files.log().filter("files GET maya.png"); };
    QElapsedTimer photoWait;
    photoWait.start();
    constexpr int kPhotoWait = 60000;  // beyond the photo request's own time-out of 15 s
    while (!photoEverywhere() && photoWait.elapsed() < kPhotoWait) QTest::qWait(20);
    QVERIFY2(photoEverywhere(), qPrintable(QStringLiteral("the wait: maya.png reached not every bubble in %1 ms; "
                                                          "the file server saw: %2")
                                               .arg(photoWait.elapsed())
                                               .arg(fetches().join(QStringLiteral(" | ")))));
    QCOMPARE((*sim)->command("chat mokafor T100 and one after"), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(bubblesWith(priv, "and one after") == 1 && photoEverywhere(), kWait);
    QVERIFY2(fetches().size() == 1,
             qPrintable(QStringLiteral("the count: maya.png was asked for %1 times (photo there after %2 ms): %3")
                            .arg(fetches().size())
                            .arg(photoWait.elapsed())
                            .arg(fetches().join(QStringLiteral(" | ")))));
    ChatWindowHandler::sharedHandler()->resetForTesting();
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T101");
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T101"));
    QVERIFY(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPrivateChat(), kWait);
    // The thread's four participants from the start; joins and leaves count.
    QTRY_COMPARE_WITH_TIMEOUT(w->form()->participantsLabel->text(), QStringLiteral("4 Participants"), kWait);
    QCOMPARE((*sim)->command("join bcarter T101"), QStringLiteral("ok"));
    QVERIFY(logged("evt AlertEvent T101 .*kind=MC"));
    QTRY_COMPARE_WITH_TIMEOUT(w->form()->participantsLabel->text(), QStringLiteral("5 Participants"), kWait);
    // The title of a group thread: an unchanged one is not sent.
    w->titleUpdated();
    w->form()->titleLabel->setText(QStringLiteral("Office move (Thursday)"));
    w->titleUpdated();
    QVERIFY(logged("req \\S+ SendChatTitle .*Title=\"Office move \\(Thursday\\)\""));
    QVERIFY(logged("evt AlertEvent T101 .*kind=MA"));
    QCOMPARE((*sim)->log().filter("SendChatTitle").size(), 1);
    QCOMPARE((*sim)->command("leave bcarter T101"), QStringLiteral("ok"));
    QVERIFY(logged("evt AlertEvent T101 .*kind=MD"));
    QTRY_COMPARE_WITH_TIMEOUT(w->form()->participantsLabel->text(), QStringLiteral("4 Participants"), kWait);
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

  // A thread opened from the history shows its transcript, however fast
  // the server answers.
  void threadFromHistoryShowsTranscript() {
    start("2.9", "front.desk");
    AnswerBeforeShow gate;
    gate.thread = QStringLiteral("MT200");
    BackgroundHandler::SharedHandler()->AddMessageDelegate(&gate);
    qApp->installEventFilter(&gate);
    MessageHistoryWindow history;
    history.showWindow();
    MessageHistoryOutlineDataModel *m = history.DataSource();
    QTRY_VERIFY_WITH_TIMEOUT(m->rowCount() >= 1 && m->rowCount(m->index(0, 0)) >= 1, kWait);
    QModelIndex row;
    for (int d = 0; d < m->rowCount() && !row.isValid(); ++d)
      for (int i = 0; i < m->rowCount(m->index(d, 0)); ++i) {
        const QModelIndex at = m->index(i, MessageHistoryOutlineDataModel::FromColumn, m->index(d, 0));
        if (m->messageAt(at) && m->messageAt(at)->ThreadMessageID() == QLatin1String("MT200")) row = at;
      }
    QVERIFY(row.isValid());
    QTreeView *view = history.form()->OutlineView;
    view->scrollTo(row);
    const QPoint at = view->visualRect(row).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    qApp->removeEventFilter(&gate);
    BackgroundHandler::SharedHandler()->RemoveMessageDelegate(&gate);
    QVERIFY2(gate.held, qPrintable(QString::number(MessagingHandler::sharedHandler()->windows().size()) + " " + QString::number(view->visualRect(row).y())));
    QCOMPARE(MessagingHandler::sharedHandler()->windows().size(), 1);
    MessageWindow *w = MessagingHandler::sharedHandler()->windows().first();
    QCOMPARE(w->MessagingThreadId(), QStringLiteral("MT200"));
    QTRY_VERIFY_WITH_TIMEOUT(transcript(w).contains("Please forward the supplier calls to me today."), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(transcript(w).contains("Will do."), kWait);
  }

  // What the user sends shows once: the echo, and none of the server's
  // copies (one per destination), whatever name the user logged in with.
  void ownMessageShownOnce_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("destinations");
    QTest::addColumn<int>("copies");
    QTest::newRow("login is the short name, one name") << "reception" << "emma" << 1;
    QTest::newRow("other login, one name") << "front.desk" << "emma" << 1;
    QTest::newRow("other login, three names") << "front.desk" << "emma; aisha; bcarter" << 3;
  }
  void ownMessageShownOnce() {
    QFETCH(QString, account);
    QFETCH(QString, destinations);
    QFETCH(int, copies);
    start("2.9", account);
    MessageWindow *w = newMessageTo(destinations);
    for (const QString &name : destinations.split(QStringLiteral("; ")))
      QTRY_VERIFY_WITH_TIMEOUT(w->GetDestinationConfirmedForName(name), kWait);
    type(w->form()->MessageEntryField, {"Supplier called"});
    QVERIFY(logged("req \\S+ SendMessage .*Body=\"Supplier called\"", copies));
    QVERIFY(logged("evt MessageEvent \\S+ \\S+ from=reception .*body=\"Supplier called\"", copies));
    QVERIFY(logged("req \\S+ SetMessageReceived", copies));
    // A colleague's answer behind the copies: once it shows, the copies were handled.
    const QString answer = (*sim)->command("reply emma " + w->MessagingThreadId() + " Noted, thanks");
    QVERIFY2(answer.startsWith("ok"), qPrintable(answer));
    QTRY_VERIFY_WITH_TIMEOUT(transcript(w).contains("Noted, thanks"), kWait);
    QCOMPARE(countOf(transcript(w), "Supplier called"), 1);
    QCOMPARE(countOf(transcript(w), " - Me  "), 1);
    QVERIFY(center->delivered().isEmpty());

    // In a thread's transcript the local user's messages read "Me".
    MessagingHandler::sharedHandler()->NewMessageWithThreadId(QStringLiteral("MT200"), QStringLiteral("emma"));
    MessageWindow *thread = MessagingHandler::sharedHandler()->windows().last();
    QTRY_VERIFY_WITH_TIMEOUT(transcript(thread).contains("Will do."), kWait);
    const QString text = transcript(thread);
    QVERIFY2(text.contains(QRegularExpression(" - Me  \\s*Will do\\.")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression(" - Emma Dubois  \\s*Please forward")), qPrintable(text));
  }

  // Send Message in the presence list names a user by display name.
  void sendToDisplayName() {
    start("2.9", "front.desk");
    MessageWindow *w = newMessageTo(QStringLiteral("Emma Dubois"));
    QVERIFY(logged("req \\S+ ConfirmDestination .*Destination=\"Emma Dubois\""));
    QTRY_VERIFY_WITH_TIMEOUT(w->GetDestinationConfirmedForName("Emma Dubois"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(w->form()->TextFieldView->document()->begin().begin().fragment().charFormat().fontUnderline(),
                             kWait);
    type(w->form()->MessageEntryField, {"Are you free at 4?"});
    QVERIFY(logged("req \\S+ SendMessage .*Recipient=\"Emma Dubois\""));
    QVERIFY(logged("ans \\S+ Result .*OK"));
    QVERIFY(logged("evt MessageEvent \\S+ \\S+ from=reception to=\"Emma Dubois\" body=\"Are you free at 4\\?\""));
    QVERIFY(!transcript(w).contains("Not sent to"));
  }

  // A line break typed with Shift+Return reaches the server as one and
  // shows as one, in a chat thread and in a message thread.
  void lineBreaksReachTheServer_data() {
    QTest::addColumn<QString>("baseVersion");
    QTest::newRow("chat window, 3.0") << "3.0";
    QTest::newRow("message window, 2.9") << "2.9";
  }
  void lineBreaksReachTheServer() {
    QFETCH(QString, baseVersion);
    start(baseVersion, "front.desk");
    if (baseVersion == QLatin1String("3.0")) {
      ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T100");
      auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T100"));
      QVERIFY(w);
      type(w->form()->textMsg, {"line one", "line two"});
      QVERIFY(logged("req \\S+ SendChat .*Body=\"line one\\\\nline two\""));
      // The server's copy takes the echo's place, on two lines.
      QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (const ChatRow &r : w->bubbles()->model()->rows())
          if (r.kind == ChatRow::ChatBubbleCell && !r.chatId.startsWith("local-") &&
              r.html().contains("line one<br>line two") && r.bodyLines == 2)
            return true;
        return false;
      }(), kWait);
      // The thread list shows the latest message on its one line.
      ChatThreads list;
      list.showWindow();
      QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (const ChatRow &r : list.model()->rows())
          if (r.threadId == QLatin1String("T100")) return r.subtitle == QLatin1String("line one line two");
        return false;
      }(), kWait);
    } else {
      MessageWindow *w = newMessageTo(QStringLiteral("emma"));
      QTRY_VERIFY_WITH_TIMEOUT(w->GetDestinationConfirmedForName("emma"), kWait);
      type(w->form()->MessageEntryField, {"line one", "line two"});
      QVERIFY(logged("req \\S+ SendMessage .*Body=\"line one\\\\nline two\""));
      QVERIFY2(transcript(w).contains("line one\nline two"), qPrintable(transcript(w)));
      // The thread's contents, as the server keeps them, on two lines too.
      const QString thread = w->MessagingThreadId();
      w->close();
      MessagingHandler::sharedHandler()->NewMessageWithThreadId(thread, QString());
      MessageWindow *again = MessagingHandler::sharedHandler()->windows().last();
      QTRY_VERIFY2_WITH_TIMEOUT(transcript(again).contains("line one\nline two"), qPrintable(transcript(again).toUtf8().toHex(' ')), kWait);
    }
  }

  // A message window opened from a notification gets its thread's live
  // messages and destination confirmations: the reply is not announced
  // back to its writer, and a colleague's next message goes into it.
  void windowFromNotificationGetsLiveMessages() {
    start("2.9", "front.desk");
    const QString id = (*sim)->command("message emma 201 Please call back");
    QVERIFY2(id.startsWith("ok"), qPrintable(id));
    QTRY_COMPARE_WITH_TIMEOUT(center->delivered().size(), 1, kWait);
    const QString thread = center->delivered().first().identifier;
    center->click(0);
    QTRY_VERIFY_WITH_TIMEOUT(ChatWindowHandler::sharedHandler()->windowFor(thread), kWait);
    auto *w = qobject_cast<MessageWindow *>(ChatWindowHandler::sharedHandler()->windowFor(thread));
    QVERIFY(w);
    QTRY_VERIFY_WITH_TIMEOUT(transcript(w).contains("Please call back"), kWait);
    // Ready to answer the colleague, who is confirmed by the server.
    QTRY_COMPARE_WITH_TIMEOUT(w->form()->TextFieldView->text(), QStringLiteral("emma"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(w->GetDestinationConfirmedForName("emma"), kWait);
    type(w->form()->MessageEntryField, {"Calling you now"});
    QVERIFY(logged("req \\S+ SendMessage .*Recipient=emma .*ThreadID=" + thread));
    QVERIFY(logged("evt MessageEvent " + thread + " \\S+ from=reception .*body=\"Calling you now\""));
    QCOMPARE((*sim)->command("reply nobody " + thread + " x").left(5), QStringLiteral("error"));
    QCOMPARE((*sim)->command("reply olivia " + thread + " x").left(5), QStringLiteral("error"));
    QVERIFY((*sim)->command("reply emma " + thread + " Thanks").startsWith("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(transcript(w).contains("Thanks"), kWait);
    QCOMPARE(countOf(transcript(w), "Calling you now"), 1);
    QCOMPARE(center->delivered().size(), 1);
    // The history and the notification lead to the same window.
    MessagingHandler::sharedHandler()->NewMessageWithThreadId(thread, QStringLiteral("emma"));
    QCOMPARE(MessagingHandler::sharedHandler()->windows().size(), 1);
  }

  // A chat opened with Send Message is named after the colleague before
  // anything was written in it.
  void newChatTitledWithColleague() {
    start("3.0", "front.desk");
    QVERIFY(!ChatWindowHandler::sharedHandler()->windowCount());
    QString thread;
    ChatMessage *w = newChatWithJonas(&thread);
    QVERIFY2(w, qPrintable(thread));
    QCOMPARE(ChatWindowHandler::sharedHandler()->windowCount(), 1);
    QCOMPARE(w->form()->titleLabel->text(), QStringLiteral("Jonas Weber"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Jonas Weber"));
    QVERIFY(w->isPrivateChat());
  }

  // A new private chat shows its colleague's image, also once the local
  // user's first message is the thread's latest item.
  void newChatImageFollowsColleague() {
    start("3.0", "front.desk");
    QString thread;
    ChatMessage *w = newChatWithJonas(&thread);
    QVERIFY2(w, qPrintable(thread));
    const auto shown = [w] { return w->form()->threadImgBtn->icon().pixmap(48, 48).toImage(); };
    const auto avatarOf = [](const QString &name) {
      return QIcon(QPixmap::fromImage(InitialAvatar::createImage(name))).pixmap(48, 48).toImage();
    };
    const QImage colleague = avatarOf(QStringLiteral("Jonas Weber"));
    QVERIFY(colleague != avatarOf(Session::SharedSession()->localUser()->Name()));
    QCOMPARE(shown(), colleague);
    w->show();
    type(w->form()->textMsg, {QStringLiteral("Hello Jonas")});
    QVERIFY(logged(QStringLiteral("evt ChatEvent %1 .*kind=MM").arg(thread)));
    // The server's copy makes the thread known; its image stays the colleague's.
    // (The window takes the thread's kind and its bubbles in one step.)
    QTRY_VERIFY_WITH_TIMEOUT([&] {
      for (const ChatRow &r : w->bubbles()->model()->rows())
        if (r.html().contains("Hello Jonas") && !r.chatId.startsWith("local-")) return true;
      return false;
    }(), kWait);
    QCOMPARE(w->form()->titleLabel->text(), QStringLiteral("Jonas Weber"));
    QCOMPARE(shown(), colleague);
  }

  // The server's notices and a change of administrator show in the thread.
  void noticesAndAdministratorChangesShow() {
    start("3.0", "front.desk");
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T101");
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T101"));
    QVERIFY(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isPrivateChat(), kWait);
    QCOMPARE((*sim)->command("notice T101 Fire drill at three"), QStringLiteral("ok"));
    QCOMPARE((*sim)->command("notice T999 nothing").left(5), QStringLiteral("error"));
    w->form()->titleLabel->setText(QStringLiteral("Office move (Friday)"));
    w->titleUpdated();
    QVERIFY(logged("evt AlertEvent T101 .*kind=MA"));
    auto bubble = [&](const QString &text) {
      for (const ChatRow &r : w->bubbles()->model()->rows())
        if (r.kind == ChatRow::ChatBubbleCell && r.html().contains(text)) return r;
      return ChatRow();
    };
    QTRY_COMPARE_WITH_TIMEOUT(bubble("Fire drill at three").fill, QColor(255, 182, 193), kWait);
    QVERIFY(!bubble("Fire drill at three").titled);
    QTRY_COMPARE_WITH_TIMEOUT(bubble("Office move (Friday)").fill, QColor(255, 255, 224), kWait);
    QCOMPARE(w->form()->titleLabel->text(), QStringLiteral("Office move (Friday)"));
    // The window's title follows the rename, and so does what a next rename
    // is compared with: the old name typed back is sent again.
    QTRY_COMPARE_WITH_TIMEOUT(w->windowTitle(), QStringLiteral("Office move (Friday)"), kWait);
    QCOMPARE(w->lastTitle(), QStringLiteral("Office move (Friday)"));
    w->form()->titleLabel->setText(QStringLiteral("Office move"));
    w->titleUpdated();
    QVERIFY(logged("req \\S+ SendChatTitle ", 2));
    QTRY_COMPARE_WITH_TIMEOUT(w->windowTitle(), QStringLiteral("Office move"), kWait);
  }

  // A refresh re-sorts the threads: the selection stays on the thread the
  // user chose, and Return opens that thread, not the one now in its row.
  void selectionStaysOnItsThread() {
    start("3.0");
    ChatThreads list;
    list.resize(420, 500);
    list.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    ChatListModel *m = list.model();
    auto rowOf = [m](const QString &title) {
      for (int i = 0; i < m->rowCount(); ++i)
        if (m->rowAt(i).kind == ChatRow::ThreadCell && m->rowAt(i).title == title) return i;
      return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("Maya Okafor") > 0 && rowOf("Office move") > rowOf("Maya Okafor"), kWait);
    QListView *view = list.form()->listView;
    view->setFocus();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(m->index(rowOf("Maya Okafor"))).center());
    QCOMPARE(view->currentIndex().data(Qt::UserRole).toString(), QStringLiteral("T100"));
    // A colleague writes in the group thread; the user asks for the page again.
    QCOMPARE((*sim)->command("chat olivia T101 The boxes are in the hall"), QStringLiteral("ok"));
    QVERIFY(logged("evt ChatEvent T101 .*kind=MM"));
    QLineEdit *page = list.form()->pageNumber;
    page->setFocus();
    QTest::keyClick(page, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(page, "1");
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("Office move") >= 0 && rowOf("Office move") < rowOf("Aisha Khan"), kWait);
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data(Qt::UserRole).toString(), QStringLiteral("T100"));
    QCOMPARE(view->currentIndex().data(Qt::UserRole).toString(), QStringLiteral("T100"));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    QVERIFY(ChatWindowHandler::sharedHandler()->windowFor("T100"));
    QVERIFY(!ChatWindowHandler::sharedHandler()->windowFor("T101"));
    QVERIFY(!ChatWindowHandler::sharedHandler()->windowFor("T102"));
  }

  // A thread opened from the Chats list with a double click takes the
  // typing at once: the first line typed goes to its entry, and its Return
  // sends it to the thread; nothing reaches the thread's title.
  void threadFromTheListTakesTheTyping_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("thread");
    QTest::newRow("private thread") << "Aisha Khan" << "T102";
    QTest::newRow("group thread") << "Office move" << "T101";
  }
  void threadFromTheListTakesTheTyping() {
    QFETCH(QString, title);
    QFETCH(QString, thread);
    start("3.0");
    ChatThreads list;
    list.resize(420, 500);
    list.showWindow();
    QVERIFY(QTest::qWaitForWindowActive(&list));
    ChatListModel *m = list.model();
    auto rowOf = [m, &title] {
      for (int i = 0; i < m->rowCount(); ++i)
        if (m->rowAt(i).kind == ChatRow::ThreadCell && m->rowAt(i).title == title) return i;
      return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rowOf() > 0, kWait);
    QListView *view = list.form()->listView;
    const QPoint at = view->visualRect(m->index(rowOf())).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QTRY_VERIFY_WITH_TIMEOUT(ChatWindowHandler::sharedHandler()->windowFor(thread), kWait);
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(thread));
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    const QString titleBefore = w->form()->titleLabel->text();
    QWidget *typing = QApplication::focusWidget();
    QVERIFY2(typing == w->form()->textMsg,
             qPrintable(QStringLiteral("the focus is on %1").arg(typing ? typing->objectName() : QStringLiteral("nothing"))));
    type(typing, {QStringLiteral("Lunch at one?")});
    QVERIFY(logged(QStringLiteral("req \\S+ SendChat .*ThreadID=%1.*Body=\"Lunch at one\\?\"|"
                                  "req \\S+ SendChat .*Body=\"Lunch at one\\?\".*ThreadID=%1")
                       .arg(thread)));
    QTRY_COMPARE_WITH_TIMEOUT(w->form()->textMsg->toPlainText(), QString(), kWait);
    QCOMPARE(w->form()->titleLabel->text(), titleBefore);
    QCOMPARE((*sim)->log().filter("SendChatTitle").size(), 0);
  }

  // The thread list's rows: read as buttons by accessibility clients, the
  // reply button slides in and out with the mouse, day headers drag out.
  void threadRowsReadSlideAndDrag() {
    start("3.0", "front.desk");
    ChatThreads list;
    list.resize(420, 400);
    list.showWindow();
    QTRY_VERIFY_WITH_TIMEOUT(list.model()->rowCount() >= 4, kWait);
    QListView *view = list.form()->listView;
    ChatListModel *m = list.model();
    int aisha = -1, maya = -1;
    for (int i = 0; i < m->rowCount(); ++i) {
      if (m->rowAt(i).title == QLatin1String("Aisha Khan")) aisha = i;
      if (m->rowAt(i).title == QLatin1String("Maya Okafor")) maya = i;
    }
    QVERIFY(aisha > 0 && maya > 0);

    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(view);
    QVERIFY(a);
    QCOMPARE(a->childCount(), m->rowCount());
    for (int i : {0, aisha}) {
      QAccessibleInterface *row = a->child(i);
      QVERIFY(row);
      QCOMPARE(row->role(), QAccessible::Button);
      QCOMPARE(row->text(QAccessible::Name), m->rowAt(i).title);
      QCOMPARE(row->text(QAccessible::Description), m->rowAt(i).title);
      QVERIFY(!row->state().disabled);
    }

    const QModelIndex first = m->index(aisha), second = m->index(maya);
    // The mouse moves over the list (sent to it, whatever else is on the desktop).
    auto moveTo = [view](const QModelIndex &row) {
      const QPointF at = view->visualRect(row).center();
      QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(view->viewport(), &move);
    };
    moveTo(first);
    // Each box slides (eased at both ends) and ends where it was headed.
    auto slidesTo = [&list](const QModelIndex &row, qreal end) {
      const QVariantAnimation *slide = list.hover()->slideOf(row);
      if (!slide || slide->endValue().toReal() != end || slide->easingCurve().type() != QEasingCurve::InOutQuad)
        return false;
      if (slide->state() == QAbstractAnimation::Running) {
        QSignalSpy done(slide, &QAbstractAnimation::finished);
        if (!done.wait(kWait)) return false;
      }
      return list.hover()->progress(row) == end;
    };
    QVERIFY(slidesTo(first, 1.0));
    moveTo(second);
    QVERIFY(list.hover()->slideOf(second));
    QVERIFY(slidesTo(first, 0.0));
    QVERIFY(slidesTo(second, 1.0));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view->viewport(), &leave);
    QCOMPARE(list.hover()->slideOf(second)->endValue().toReal(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(list.hover()->progress(second), 0.0, kWait);

    // A day header drags out as plain text carrying nothing; a thread row
    // only when its flag is set; the message list refuses drags.
    QVERIFY(m->flags(m->index(0)) & Qt::ItemIsDragEnabled);
    QVERIFY(!(m->flags(first) & Qt::ItemIsDragEnabled));
    m->mutableRow(aisha).dragable = true;
    QVERIFY(m->flags(first) & Qt::ItemIsDragEnabled);
    std::unique_ptr<QMimeData> data(m->mimeData({m->index(0)}));
    QVERIFY(data);
    QCOMPARE(data->formats(), QStringList{"text/plain"});
    QVERIFY(data->data("text/plain").isEmpty());
    QCOMPARE(m->supportedDragActions(), Qt::CopyAction);
    QVERIFY(view->dragEnabled());
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId("T100");
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor("T100"));
    QTRY_VERIFY_WITH_TIMEOUT(w->bubbles()->bubbleCount() > 0, kWait);
    QVERIFY(!std::unique_ptr<QMimeData>(w->bubbles()->model()->mimeData({w->bubbles()->model()->index(0)})));
    QAccessibleInterface *bubbles = QAccessible::queryAccessibleInterface(w->form()->listView);
    QVERIFY(bubbles && bubbles->childCount() > 0);
    QCOMPARE(bubbles->child(0)->role(), QAccessible::Button);
  }
};

QTEST_MAIN(TestMessagingTelsim)
#include "tst_messaging_telsim.moc"
