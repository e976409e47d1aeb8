// Why the session is not logged in, and why a request made meanwhile is
// not done, said in the user's language: the session fails for real (a
// server that is not listening, an address that cannot be used, a login the
// server refuses) and the window's sentence is one whole sentence of the
// phrase table, with the server's address and its own words only, the
// system's English socket text nowhere and the cause said once.
#include <QTcpServer>
#include <QtTest>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "telsim/TelSimServer.h"
#include "tests/common/ClosedPort.h"
#include "tests/common/TwoDeskOffice.h"

namespace {
constexpr int kWait = 15000;

}  // namespace

class TestReasonSentences : public QObject {
  Q_OBJECT

private slots:
  void cleanup() {
    Translations::SetLanguage(QStringLiteral("en"));
    Session::SharedSession()->CloseSocket();
    qunsetenv("ORVALLE_RECONNECT_MS");
  }

  void sessionDownSaidWhole_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("key");       // the sentence's phrase: %1 the address, %2 the server's words
    QTest::addColumn<QString>("words");     // the server's own words in it
    const QList<std::tuple<const char *, SessionReason::Kind, const char *, const char *>> ways{
        {"nothing listens", SessionReason::Kind::ConnectionRefused, "Not connected to the telephony server: %1 refused the connection", ""},
        {"bad address", SessionReason::Kind::BadAddress,
         "Cannot connect to the telephony server \"%1\": the address is not valid", ""},
        {"login refused", SessionReason::Kind::LoginRefused, "Not connected to the telephony server: %1 refused the login: %2", ""},
    };
    for (const auto &[how, kind, key, words] : ways)
      for (const char *language : {"en", "de", "he"})
        QTest::addRow("%s, %s", how, language) << how << language << int(kind) << key << words;
  }
  void sessionDownSaidWhole() {
    QFETCH(QString, how);
    QFETCH(QString, language);
    QFETCH(int, kind);
    QFETCH(QString, key);
    qputenv("ORVALLE_RECONNECT_MS", "60000");
    Translations::SetLanguage(language);
    SessionStatus *status = SessionStatus::shared();
    std::unique_ptr<TelSim::TelSimThread> sim;
    QString address;
    QString server;
    QString extension = QStringLiteral("201");
    if (how == QLatin1String("nothing listens")) {
      address = server = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    } else if (how == QLatin1String("bad address")) {
      address = server = QStringLiteral("127.0.0.1:99999");
    } else {
      sim = std::make_unique<TelSim::TelSimThread>(twoDeskOffice());
      QVERIFY2(sim->ok(), qPrintable(sim->error()));
      address = server = QStringLiteral("127.0.0.1:%1").arg((*sim)->port());
      extension = QStringLiteral("299");  // the office has no such desk: the server refuses
    }
    std::shared_ptr<Session> s = Session::ResetSharedSession();
    s->StartSessionWithServer(address, QStringLiteral("ann"), QStringLiteral("pw-ann"), extension, false, 2);
    QTRY_COMPARE_WITH_TIMEOUT(int(s->LastFailureReason().kind), kind, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(int(status->reasonKind()), kind, kWait);
    // The row before may have left a reason of the same kind: this one's
    // server is the one it names.
    QTRY_COMPARE_WITH_TIMEOUT(status->why().server, server, kWait);
    const SessionReason why = s->LastFailureReason();
    QCOMPARE(why.server, server);
    QString want = Translations::TranslatePhrase(key);
    want.replace(QStringLiteral("%2"), why.serverText).replace(QStringLiteral("%1"), server);
    if (kind == int(SessionReason::Kind::LoginRefused)) {
      QVERIFY2(!why.serverText.isEmpty(), "the server gave no reason");
      QVERIFY(want.endsWith(why.serverText));
      // Then the account it was sent as; the status adds what tries it again.
      want += QStringLiteral(". ") +
              Translations::TranslatePhrase(QStringLiteral("The login was sent as \"%1\"")).arg(QStringLiteral("ann"));
      QCOMPARE(status->reason(),
               want + QStringLiteral(". ") +
                   Translations::TranslatePhrase(QStringLiteral("The login is tried again after a Save in the preferences.")));
    } else {
      QCOMPARE(status->reason(), want);
    }

    // A request made now: not done, said once, in the language.
    std::atomic<bool> heard{false};
    RequestOutcome outcome;
    s->MakeCall(QStringLiteral("01632960155"), [&](const RequestOutcome &o) {
      MainQueue::post([&, o] {
        outcome = o;
        heard = true;
      });
    });
    QTRY_VERIFY_WITH_TIMEOUT(heard.load(), kWait);
    QCOMPARE(outcome.status, RequestOutcome::Status::NotSent);
    QCOMPARE(int(outcome.kind()), kind);
    const QString notDone = OutcomeText::notDone(QStringLiteral("MakeCall"), outcome);
    QCOMPARE(notDone, Translations::TranslatePhrase(QStringLiteral("%1 not done: %2"))
                          .arg(Translations::TranslatePhrase(QStringLiteral("MakeCall")), want));
    // The cause once, and never the system's English words for it.
    QVERIFY2(notDone.count(Translations::TranslatePhrase(RequestReasons::NotLoggedIn)) <= 1, qPrintable(notDone));
    QVERIFY2(!notDone.contains(QLatin1String("Connection refused")) && !notDone.contains(QLatin1String("Connection to")),
             qPrintable(notDone));
    // The English key itself survives for logs and older callers.
    QVERIFY(outcome.reason().startsWith(RequestReasons::NotLoggedIn));
  }
};

QTEST_MAIN(TestReasonSentences)
#include "test_reason_sentences.moc"
