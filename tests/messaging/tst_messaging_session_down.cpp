// A chat line (3.0) and a message (2.9) sent while the session is down, in
// each way it goes down: nothing reaches the simulator, the window says why,
// shows nothing as sent and keeps what was typed; once the login is back the
// user sends again and the simulator gets it once. A line the live server
// refuses is shown as not sent too.
#include <QJsonArray>
#include <QListView>
#include <QScrollBar>
#include <QLineEdit>
#include <QTextEdit>
#include <QtTest>

#include "MessagingFixture.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/AlertPresenter.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/platform/fakes/RecordingAlertPresenter.h"
#include "ui_ChatMessage.h"
#include "ui_MessageWindow.h"

using SessionDown::Way;

namespace {
constexpr int kWait = 15000;

int bubblesWith(ChatMessage *w, const QString &text) {
  int n = 0;
  for (const ChatRow &r : w->bubbles()->model()->rows())
    if (r.kind == ChatRow::ChatBubbleCell && r.html().contains(text)) ++n;
  return n;
}


// Types the line and presses Return, as the user does.
void typeAndSend(QWidget *entry, const QString &text) {
  entry->setFocus();
  QTest::keyClicks(entry, text);
  QTest::keyClick(entry, Qt::Key_Return);
}

void pressReturn(QWidget *entry) { QTest::keyClick(entry, Qt::Key_Return); }

// How the server takes a reply typed into a notification.
enum class Reply { Refused, Late, Lost };
}  // namespace
Q_DECLARE_METATYPE(Reply)

class TestMessagingSessionDown : public QObject {
  Q_OBJECT
  MemoryUserDefaults *defaults = nullptr;
  std::unique_ptr<SessionDown::Fixture> fixture;

  // office: the demo office as this test wants it ("" the demo's own).
  bool startFixture(const QString &baseVersion, QJsonObject office = {}) {
    defaults->setInteger(SettingsKey::LogIn, 2);
    defaults->setString(SettingsKey::MainUsername, QStringLiteral("front.desk"));
    fixture = std::make_unique<SessionDown::Fixture>(
        office.isEmpty() ? MessagingFixture::demoOffice(baseVersion) : office,
        SessionDown::Login{QStringLiteral("front.desk"), QStringLiteral("orvalle-demo"), QStringLiteral("201")});
    QString why;
    if (!fixture->start(&why)) {
      qWarning("%s", qPrintable(why));
      return false;
    }
    return QTest::qWaitFor([&] { return Session::ServerBaseVersion() == baseVersion; }, kWait);
  }

private slots:
  void init() {
    defaults = MessagingFixture::installForTheRealSession();
    MessagingHandler::sharedHandler();
  }
  void cleanup() {
    // The session ends first, and what it queued for the GUI thread (the
    // server's copy of a line sent opens its thread) runs before the
    // windows go, so that none of it reaches the next test.
    if (fixture) fixture->stop();
    fixture.reset();
    MessagingFixture::drain();
    ChatWindowHandler::sharedHandler()->resetForTesting();
    MessagingHandler::sharedHandler()->resetForTesting();
    MessagingFixture::drain();
  }

  void chatSend_data() { SESSION_DOWN_ROWS(); }
  void chatSend() {
    QFETCH(Way, way);
    QVERIFY(startFixture(QStringLiteral("3.0")));
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId(QStringLiteral("T100"));
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T100")));
    QVERIFY(w);
    QTRY_VERIFY_WITH_TIMEOUT(w->bubbles()->bubbleCount() >= 1, kWait);
    QTextEdit *entry = w->form()->textMsg;

    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    typeAndSend(entry, QStringLiteral("See you at 2"));
    MessagingFixture::drain();
    // Not shown as sent; kept; the window says why.
    QCOMPARE(bubblesWith(w, QStringLiteral("See you at 2")), 0);
    QCOMPARE(entry->toPlainText(), QStringLiteral("See you at 2"));
    QVERIFY2(w->sendNotice().startsWith(QStringLiteral("Not sent: Not connected to the telephony server")),
             qPrintable(w->sendNotice()));

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    // Nothing of it reached the simulator, nor shows as sent once the login is back.
    QTRY_COMPARE_WITH_TIMEOUT(w->sendNotice(), QString(), kWait);
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ GetChatThread .*ThreadID=T100")), kWait));
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SendChat .*See you at 2")), 0);
    QCOMPARE(bubblesWith(w, QStringLiteral("See you at 2")), 0);
    QCOMPARE(entry->toPlainText(), QStringLiteral("See you at 2"));

    // Sent again by the user: once, shown once, as the server's.
    pressReturn(entry);
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ SendChat .*Body=\"See you at 2\"")), kWait));
    QVERIFY(entry->toPlainText().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT([&] {
      for (const ChatRow &r : w->bubbles()->model()->rows())
        if (r.html().contains(QLatin1String("See you at 2")) && !r.chatId.startsWith(QLatin1String("local-"))) return true;
      return false;
    }(), kWait);
    QCOMPARE(bubblesWith(w, QStringLiteral("See you at 2")), 1);
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SendChat .*See you at 2")), 1);
    QCOMPARE(w->sendNotice(), QString());
  }

  // The server answers late: the line stays as sent with a warning that it
  // may have been, nothing is put back to be sent twice, and the answer
  // settles it: confirmed, the warning goes; the connection lost first,
  // the line comes back to the entry, said to be unconfirmed.
  void chatAnsweredLate_data() {
    QTest::addColumn<bool>("connectionLost");
    QTest::newRow("server answers late, then confirms") << false;
    QTest::newRow("server answers late, connection lost first") << true;
  }
  void chatAnsweredLate() {
    QFETCH(bool, connectionLost);
    QVERIFY(startFixture(QStringLiteral("3.0")));
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId(QStringLiteral("T100"));
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T100")));
    QVERIFY(w);
    QTRY_VERIFY_WITH_TIMEOUT(w->bubbles()->bubbleCount() >= 1, kWait);
    QTextEdit *entry = w->form()->textMsg;
    const QString line = QStringLiteral("Back at half past");

    QString why;
    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    typeAndSend(entry, line);
    QTRY_VERIFY_WITH_TIMEOUT(fixture->server().heldCount() >= 1, kWait);  // others (a look-up) may be held too
    QTRY_VERIFY2_WITH_TIMEOUT(w->sendNotice().startsWith(QStringLiteral("Not confirmed by the telephony server yet")),
                              qPrintable(w->sendNotice()), kWait);
    // Shown as sent, and not in the entry: a Return sends nothing twice.
    QCOMPARE(bubblesWith(w, line), 1);
    QVERIFY2(entry->toPlainText().isEmpty(), qPrintable(entry->toPlainText()));
    pressReturn(entry);
    MessagingFixture::drain();
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SendChat .*") + line), 1);

    if (connectionLost) {
      fixture->server().dropAll();
      QVERIFY(fixture->server().waitForLog(QStringLiteral("dropped: the connection is gone"), kWait));
      QTRY_VERIFY2_WITH_TIMEOUT(w->sendNotice().startsWith(QStringLiteral("Not confirmed by the telephony server, it may not")),
                                qPrintable(w->sendNotice()), kWait);
      QTRY_COMPARE_WITH_TIMEOUT(entry->toPlainText(), line, kWait);
      QCOMPARE(bubblesWith(w, line), 0);
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      return;
    }
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(w->sendNotice(), QString(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT([&] {
      for (const ChatRow &r : w->bubbles()->model()->rows())
        if (r.html().contains(line) && !r.chatId.startsWith(QLatin1String("local-"))) return true;
      return false;
    }(), kWait);
    MessagingFixture::drain();
    QCOMPARE(bubblesWith(w, line), 1);
    QVERIFY(entry->toPlainText().isEmpty());
    pressReturn(entry);
    MessagingFixture::drain();
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SendChat .*") + line), 1);
  }

  // The session goes down while the thread's newest line is in view: the
  // line under the list that says so makes the list shorter, and the
  // newest bubble stays whole in view instead of being cut.
  void newestBubbleStaysWholeWhenTheLineComes() {
    QJsonObject office = MessagingFixture::demoOffice(QStringLiteral("3.0"));
    QJsonArray threads = office.value(QStringLiteral("ChatThreads")).toArray();
    QJsonObject thread = threads.at(0).toObject();
    QCOMPARE(thread.value(QStringLiteral("ThreadID")).toString(), QStringLiteral("T100"));
    QJsonArray items = thread.value(QStringLiteral("Items")).toArray();
    for (int i = 0; i < 30; ++i)
      items.append(QJsonObject{{"UserID", i % 2 ? "U201" : "U202"},
                               {"Body", QStringLiteral("Parcel %1 is at the desk.").arg(i + 1)},
                               {"MinutesAgo", 80 - i}});
    thread.insert(QStringLiteral("Items"), items);
    threads.replace(0, thread);
    office.insert(QStringLiteral("ChatThreads"), threads);
    QVERIFY(startFixture(QStringLiteral("3.0"), office));
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId(QStringLiteral("T100"));
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T100")));
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY_WITH_TIMEOUT(w->bubbles()->bubbleCount() >= 33, kWait);
    QListView *list = w->form()->listView;
    ChatListModel *model = w->bubbles()->model();
    const auto newestWhole = [&] {
      const QRect newest = list->visualRect(model->index(model->rowCount() - 1));
      return newest.isValid() && newest.height() > 0 && newest.top() >= 0 &&
             newest.bottom() < list->viewport()->height();
    };
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);  // more than the window shows
    QTRY_VERIFY(newestWhole());
    const int before = list->viewport()->height();

    QString why;
    QVERIFY2(fixture->down(Way::ServerStopped, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(w->form()->sendStatusLabel->isVisible(), kWait);
    QTRY_VERIFY(list->viewport()->height() < before);  // the line took its room from the list
    QTRY_VERIFY2(newestWhole(), qPrintable(QStringLiteral("newest bubble at %1..%2 in a list %3 high")
                                               .arg(list->visualRect(model->index(model->rowCount() - 1)).top())
                                               .arg(list->visualRect(model->index(model->rowCount() - 1)).bottom())
                                               .arg(list->viewport()->height())));
  }

  // The live server refuses the line: its echo goes, the text is back in
  // the entry and the server's reason is shown.
  void chatRefusedByTheServer() {
    QVERIFY(startFixture(QStringLiteral("3.0")));
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId(QStringLiteral("T100"));
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T100")));
    QVERIFY(w);
    QTRY_VERIFY_WITH_TIMEOUT(w->bubbles()->bubbleCount() >= 1, kWait);
    QCOMPARE(fixture->server().command(QStringLiteral("refuse SendChat Thread is read-only")), QStringLiteral("ok"));
    typeAndSend(w->form()->textMsg, QStringLiteral("Lunch?"));
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ SendChat .*Body=Lunch\\?")), kWait));
    QTRY_COMPARE_WITH_TIMEOUT(w->sendNotice(), QStringLiteral("Not sent: Thread is read-only"), kWait);
    QCOMPARE(bubblesWith(w, QStringLiteral("Lunch?")), 0);
    QCOMPARE(w->form()->textMsg->toPlainText(), QStringLiteral("Lunch?"));
  }

  // A 2.9 message the server answers late: it stays in the transcript with
  // a warning, is not put back to be sent twice, and the late answer
  // clears the warning; it went once.
  void messageAnsweredLate() {
    QVERIFY(startFixture(QStringLiteral("2.9")));
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithStartDestination(QStringLiteral("emma"));
    MessageWindow *w = h->windows().last();
    w->DestinationTextChanged();
    QTRY_VERIFY_WITH_TIMEOUT(w->GetDestinationConfirmedForName(QStringLiteral("emma")), kWait);
    QTextEdit *entry = w->form()->MessageEntryField;
    auto transcript = [w] { return w->form()->AllMessagesTextView->toPlainText(); };
    const QString line = QStringLiteral("Parcel at the front desk");

    QString why;
    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    typeAndSend(entry, line);
    QTRY_VERIFY_WITH_TIMEOUT(fixture->server().heldCount() >= 1, kWait);
    QTRY_VERIFY2_WITH_TIMEOUT(w->sendNotice().startsWith(QStringLiteral("Not confirmed by the telephony server yet")),
                              qPrintable(w->sendNotice()), kWait);
    QCOMPARE(transcript().count(line), 1);
    QVERIFY2(entry->toPlainText().isEmpty(), qPrintable(entry->toPlainText()));
    pressReturn(entry);
    MessagingFixture::drain();
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SendMessage .*") + line), 1);

    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(w->sendNotice(), QString(), kWait);
    MessagingFixture::drain();
    QCOMPARE(transcript().count(line), 1);
    QVERIFY(entry->toPlainText().isEmpty());
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SendMessage .*") + line), 1);
  }

  void messageSend_data() { SESSION_DOWN_ROWS(); }
  void messageSend() {
    QFETCH(Way, way);
    QVERIFY(startFixture(QStringLiteral("2.9")));
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithStartDestination(QStringLiteral("emma"));
    MessageWindow *w = h->windows().last();
    w->DestinationTextChanged();
    QTRY_VERIFY_WITH_TIMEOUT(w->GetDestinationConfirmedForName(QStringLiteral("emma")), kWait);
    QTextEdit *entry = w->form()->MessageEntryField;
    auto transcript = [w] { return w->form()->AllMessagesTextView->toPlainText(); };

    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    typeAndSend(entry, QStringLiteral("Supplier called"));
    MessagingFixture::drain();
    QVERIFY2(!transcript().contains(QLatin1String("Supplier called")), qPrintable(transcript()));
    QVERIFY(!transcript().contains(QLatin1String(" - Me  ")));
    QCOMPARE(entry->toPlainText(), QStringLiteral("Supplier called"));
    QVERIFY2(w->sendNotice().startsWith(QStringLiteral("Not sent: Not connected to the telephony server")),
             qPrintable(w->sendNotice()));

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(w->sendNotice(), QString(), kWait);
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SendMessage .*Supplier called")), 0);
    QVERIFY(!transcript().contains(QLatin1String("Supplier called")));
    QCOMPARE(entry->toPlainText(), QStringLiteral("Supplier called"));

    pressReturn(entry);
    QVERIFY(fixture->server().waitForLog(
        QRegularExpression(QStringLiteral("req \\S+ SendMessage .*Recipient=emma .*Body=\"Supplier called\"")), kWait));
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("ans \\S+ Result .*OK")), kWait));
    QVERIFY(entry->toPlainText().isEmpty());
    QCOMPARE(transcript().count(QStringLiteral("Supplier called")), 1);
    QCOMPARE(transcript().count(QStringLiteral(" - Me  ")), 1);
    QCOMPARE(fixture->logged(QStringLiteral("req \\S+ SendMessage .*Supplier called")), 1);
  }

  // The live server refuses the message to a name (the first it gets):
  // sent to no one, the echo leaves the transcript and the text is back in
  // the entry; sent to the others, the echo stays and the window says whom
  // it did not reach. The reason is the server's.
  void messageRefusedByTheServer_data() {
    QTest::addColumn<QString>("destinations");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("echoStays");
    QTest::newRow("the only name") << "emma" << "Not sent: Mailbox full" << false;
    QTest::newRow("one of two names") << "emma; aisha" << "Not sent to emma: Mailbox full" << true;
  }
  void messageRefusedByTheServer() {
    QFETCH(QString, destinations);
    QFETCH(QString, notice);
    QFETCH(bool, echoStays);
    QVERIFY(startFixture(QStringLiteral("2.9")));
    MessagingHandler *h = MessagingHandler::sharedHandler();
    h->NewMessageWithStartDestination(destinations);
    MessageWindow *w = h->windows().last();
    w->DestinationTextChanged();
    for (const QString &name : destinations.split(QStringLiteral("; ")))
      QTRY_VERIFY_WITH_TIMEOUT(w->GetDestinationConfirmedForName(name), kWait);
    QCOMPARE(fixture->server().command(QStringLiteral("refuse SendMessage Mailbox full")), QStringLiteral("ok"));
    typeAndSend(w->form()->MessageEntryField, QStringLiteral("Supplier called"));
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("ans \\S+ Result .*Mailbox full")), kWait));
    QTRY_COMPARE_WITH_TIMEOUT(w->sendNotice(), notice, kWait);
    const QString transcript = w->form()->AllMessagesTextView->toPlainText();
    QCOMPARE(transcript.count(QStringLiteral("Supplier called")), echoStays ? 1 : 0);
    QCOMPARE(transcript.count(QStringLiteral(" - Me  ")), echoStays ? 1 : 0);
    QCOMPARE(w->form()->MessageEntryField->toPlainText(), echoStays ? QString() : QStringLiteral("Supplier called"));
  }

  // A reply typed into a notification is a send of its thread: it goes
  // once, and what became of it is said in the thread's window. Refused,
  // the window opens with the text back in its entry and the server's
  // reason; answered late, it opens saying the reply may have been sent
  // with nothing in the entry to be sent twice, and the late answer settles
  // it (the line shown once, the warning gone); the connection lost while
  // it is overdue, the text comes back as unconfirmed. A 2.9 window opens
  // addressed to the writer.
  void notificationReply_data() {
    QTest::addColumn<QString>("baseVersion");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("thread");
    QTest::addColumn<Reply>("reply");
    const QList<std::tuple<const char *, const char *, const char *>> servers = {
        {"3.0", "SendChat", "T100"}, {"2.9", "SendMessage", "MT200"}};
    const QList<std::pair<Reply, const char *>> answers = {
        {Reply::Refused, "refused"}, {Reply::Late, "answered late"}, {Reply::Lost, "connection lost while late"}};
    for (const auto &[version, request, thread] : servers)
      for (const auto &[reply, name] : answers)
        QTest::addRow("%s: %s", version, name) << version << request << thread << reply;
  }
  void notificationReply() {
    QFETCH(QString, baseVersion);
    QFETCH(QString, request);
    QFETCH(QString, thread);
    QFETCH(Reply, reply);
    const bool chat = baseVersion == QLatin1String("3.0");
    const QString line = QStringLiteral("On my way");
    const QString sent = QStringLiteral("req \\S+ %1 .*%2").arg(request, line);
    QVERIFY(startFixture(baseVersion));
    QString why;
    if (reply == Reply::Refused)
      QCOMPARE(fixture->server().command(QStringLiteral("refuse %1 Thread is closed").arg(request)), QStringLiteral("ok"));
    else
      QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));

    if (chat)
      ChatWindowHandler::sharedHandler()->ReplyFromNotification(line, thread);
    else
      MessagingHandler::sharedHandler()->ReplyFromNotification(line, thread, QStringLiteral("emma"));
    QVERIFY(fixture->server().waitForLog(QRegularExpression(sent), kWait));
    QTRY_VERIFY_WITH_TIMEOUT(ChatWindowHandler::sharedHandler()->windowFor(thread), kWait);
    WindowController *w = ChatWindowHandler::sharedHandler()->windowFor(thread);
    auto *chatWindow = qobject_cast<ChatMessage *>(w);
    auto *messageWindow = qobject_cast<MessageWindow *>(w);
    QVERIFY(chat ? bool(chatWindow) : bool(messageWindow));
    QTextEdit *entry = chat ? chatWindow->form()->textMsg : messageWindow->form()->MessageEntryField;
    auto notice = [&] { return chat ? chatWindow->sendNotice() : messageWindow->sendNotice(); };
    auto shown = [&] {
      if (!chat) return int(messageWindow->form()->AllMessagesTextView->toPlainText().count(line));
      int n = 0;
      for (const ChatRow &r : chatWindow->bubbles()->model()->rows())
        if (r.kind == ChatRow::ChatBubbleCell && r.html().contains(line) && !r.chatId.startsWith(QLatin1String("local-")))
          ++n;
      return n;
    };
    // Whom a reply in the 2.9 window goes to is never left blank.
    if (!chat) QCOMPARE(messageWindow->form()->TextFieldView->text(), QStringLiteral("emma"));

    if (reply == Reply::Refused) {
      QTRY_COMPARE_WITH_TIMEOUT(entry->toPlainText(), line, kWait);
      QTRY_COMPARE_WITH_TIMEOUT(notice(), QStringLiteral("Not sent: Thread is closed"), kWait);
      QCOMPARE(fixture->logged(sent), 1);
      return;
    }

    // Overdue: said so, and nothing in the entry for a Return to send again.
    QTRY_VERIFY2_WITH_TIMEOUT(notice().startsWith(QStringLiteral("Not confirmed by the telephony server yet")),
                              qPrintable(notice()), kWait);
    QVERIFY2(entry->toPlainText().isEmpty(), qPrintable(entry->toPlainText()));
    entry->setFocus();
    pressReturn(entry);
    MessagingFixture::drain();
    QCOMPARE(fixture->logged(sent), 1);

    if (reply == Reply::Lost) {
      fixture->server().dropAll();
      QVERIFY(fixture->server().waitForLog(QStringLiteral("dropped: the connection is gone"), kWait));
      QTRY_VERIFY2_WITH_TIMEOUT(notice().startsWith(QStringLiteral("Not confirmed by the telephony server, it may not")),
                                qPrintable(notice()), kWait);
      QTRY_COMPARE_WITH_TIMEOUT(entry->toPlainText(), line, kWait);
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      QCOMPARE(fixture->logged(sent), 1);
      return;
    }

    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(notice(), QString(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), 1, kWait);
    MessagingFixture::drain();
    QCOMPARE(shown(), 1);
    QVERIFY2(entry->toPlainText().isEmpty(), qPrintable(entry->toPlainText()));
    pressReturn(entry);
    MessagingFixture::drain();
    QCOMPARE(fixture->logged(sent), 1);
  }

  // A group chat's new title, answered late or refused: it goes once, the
  // title stays greyed until the answer, and an alert that names the change
  // is up only while it is not confirmed; a refusal is told with the reason,
  // and a connection lost first as a change that may have been made.
  void titleChange_data() {
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("connectionLost");  // while late
    QTest::newRow("answered late") << false << false;
    QTest::newRow("answered late, connection lost first") << false << true;
    QTest::newRow("refused") << true << false;
  }
  void titleChange() {
    QFETCH(bool, refused);
    QFETCH(bool, connectionLost);
    RecordingAlertPresenter alerts;
    AlertPresenter::setShared(&alerts);
    const auto unset = qScopeGuard([] { AlertPresenter::setShared(nullptr); });
    QVERIFY(startFixture(QStringLiteral("3.0")));
    ChatWindowHandler::sharedHandler()->NewChatWithThreadId(QStringLiteral("T101"));
    auto *w = qobject_cast<ChatMessage *>(ChatWindowHandler::sharedHandler()->windowFor(QStringLiteral("T101")));
    QVERIFY(w);
    QTRY_COMPARE_WITH_TIMEOUT(w->lastTitle(), QStringLiteral("Office move"), kWait);
    QVERIFY(!w->isPrivateChat());
    QLineEdit *title = w->form()->titleLabel;
    const QString sent = QStringLiteral("req \\S+ SendChatTitle .*Thursday");
    QString why;
    if (refused)
      QCOMPARE(fixture->server().command(QStringLiteral("refuse SendChatTitle Not allowed")), QStringLiteral("ok"));
    else
      QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Office move Thursday"));
    QTest::keyClick(title, Qt::Key_Return);
    QVERIFY(fixture->server().waitForLog(QRegularExpression(sent), kWait));

    if (refused) {
      QTRY_COMPARE_WITH_TIMEOUT(int(alerts.alerts().size()), 1, kWait);
      const AlertRequest told = alerts.alerts().first();
      QVERIFY2((told.messageText + told.informativeText).contains(QLatin1String("Not allowed")), qPrintable(told.messageText));
      QVERIFY(title->isEnabled());
      QVERIFY(alerts.up().isEmpty());
      return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(alerts.up().size(), 1, kWait);
    const AlertRequest late = alerts.up().first();
    QCOMPARE(late.messageText, QStringLiteral("Change title not confirmed: it may have been done"));
    QVERIFY2(!late.informativeText.contains(QLatin1String("not confirmed")), qPrintable(late.informativeText));
    // Not offered again while it may have been done.
    QVERIFY(!title->isEnabled());
    w->titleUpdated();
    MessagingFixture::drain();
    QCOMPARE(fixture->logged(sent), 1);

    if (connectionLost) {
      // The server took it: it may have been changed, never "was not changed".
      fixture->server().dropAll();
      QVERIFY(fixture->server().waitForLog(QStringLiteral("dropped: the connection is gone"), kWait));
      QTRY_VERIFY_WITH_TIMEOUT(!alerts.up().isEmpty() && alerts.up().first().messageText ==
                                                             QStringLiteral("The chat title is not confirmed: it may have been changed"),
                               kWait);
      QCOMPARE(alerts.up().size(), 1);
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      QTRY_VERIFY_WITH_TIMEOUT(title->isEnabled(), kWait);
      MessagingFixture::drain();
      QCOMPARE(int(alerts.alerts().size()), 0);
      QCOMPARE(fixture->logged(sent), 1);
      return;
    }
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(alerts.up().isEmpty(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(title->isEnabled(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w->lastTitle(), QStringLiteral("Office move Thursday"), kWait);
    QCOMPARE(title->text(), QStringLiteral("Office move Thursday"));
    QCOMPARE(int(alerts.alerts().size()), 0);
    QCOMPARE(fixture->logged(sent), 1);
  }
};

QTEST_MAIN(TestMessagingSessionDown)
#include "tst_messaging_session_down.moc"
