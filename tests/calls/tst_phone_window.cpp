// The phone window with a scripted session: which call it shows as calls
// change, paging and falling back to the held call, contacts only from its
// own search and cleared when the shown call changes, the button sets, the
// call pane's texts and images, keys, and the make-call window.
#include <QLineEdit>
#include <QtTest>

#include "CallsFixture.h"
#include "Translations/Translations.h"
#include "calls/MakeCallWindow.h"
#include "calls/PhoneWindow.h"
#include "calls/PhoneWindowMainSubviewViewController.h"
#include "calls/PhoneWindowNumberEntryView.h"
#include "platform/Pasteboard.h"
#include "widgets/ElidingLabel.h"
#include "widgets/NSButton_Identifier.h"
#include "tests/platform/fakes/FakePasteboard.h"

using CallsFixture::leg;
using CallsFixture::report;

namespace {
constexpr int kWait = 5000;

QStringList buttonTexts(const PhoneWindow &w) {
  QStringList out;
  for (NSButton_Identifier *b : w.Buttons()) out << b->text();
  return out;
}
}  // namespace

class TestPhoneWindow : public QObject {
  Q_OBJECT
  MemoryUserDefaults *defaults_ = nullptr;
  CallsFixture::Searches searches_;

  // Reports and waits until the window has decided.
  void send(PhoneWindow &w, const QVariantMap &fields) {
    QSignalSpy changed(&w, &PhoneWindow::changed);
    report(fields);
    QVERIFY(changed.wait(kWait));
  }

private slots:
  void init() {
    defaults_ = CallsFixture::freshStart();
    searches_.list.clear();
    searches_.install();
  }
  void cleanup() { CallsFixture::Searches::uninstall(); }

  void shownCallFollowsTheChanges() {
    PhoneWindow w;
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("(No Call)"));
    QCOMPARE(buttonTexts(w), QStringList{"Make Call"});
    // The first call becomes the shown one.
    send(w, leg("C1", 2, 3, "I", "0163", "First"));
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C1"));
    QCOMPARE(buttonTexts(w), (QStringList{"HangUp", "Hold", "Consult", "Transfer", "Send Digits", "New Contact"}));
    QVERIFY(!w.PageButtonsShown());
    // A second call changes only the page buttons.
    send(w, leg("C2", 12, 3, "I", "0999", "Second"));
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C1"));
    QVERIFY(w.PageButtonsShown());
    // Event 4 with state 16 of the shown call changes nothing.
    send(w, leg("C1", 16, 4, "I", "0163", "First"));
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("First"));
    // The shown call ends: the other one takes its place.
    send(w, leg("C1", 0, 2, "I", "0163", "First"));
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C2"));
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("Second"));
    QCOMPARE(buttonTexts(w).mid(0, 3), (QStringList{"Answer", "Deflect", "HangUp"}));
    QVERIFY(!w.PageButtonsShown());
    // The only call ends: no call, the no-call buttons, no page buttons.
    send(w, leg("C2", 6, 2, "I", "0999", "Second"));
    QVERIFY(!w.ActiveConnection());
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("(No Call)"));
    QCOMPARE(w.MainSubView()->LocationCaption(), QStringLiteral("Location:"));
    QCOMPARE(w.MainSubView()->DirectionValue(), QStringLiteral("(None)"));
    QCOMPARE(buttonTexts(w), QStringList{"Make Call"});
  }

  // The language changes while the window is open: what it shows, with
  // and without a call, reads in the new language at once.
  void textsFollowTheLanguage() {
    auto english = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
    PhoneWindow w;
    w.show();
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("(No Call)"));
    Translations::SetLanguage(QStringLiteral("de"));
    QTRY_COMPARE(w.MainSubView()->OtherName(), QStringLiteral("(Kein Anruf)"));
    QCOMPARE(w.MainSubView()->LocationCaption(), QStringLiteral("Ort:"));
    QCOMPARE(w.MainSubView()->DirectionValue(), QStringLiteral("(Keine)"));
    send(w, leg("C1", 2, 3, "I", "0163", "Caller"));
    QCOMPARE(w.MainSubView()->DirectionValue(), QStringLiteral("Eingehend"));
    QCOMPARE(w.MainSubView()->OwnCallerOrCalled(), QStringLiteral("Angerufen:"));
    Translations::SetLanguage(QStringLiteral("en"));
    QTRY_COMPARE(w.MainSubView()->DirectionValue(), QStringLiteral("Inbound"));
    QCOMPARE(w.MainSubView()->OwnCallerOrCalled(), QStringLiteral("Called:"));
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("Caller"));
  }

  void pagingWrapsAroundAndFallsBackToTheHeldCall() {
    PhoneWindow w;
    send(w, leg("C1", 2, 3, "I", "0161", "One"));
    send(w, leg("C2", 7, 3, "I", "0162", "Two"));
    send(w, leg("C3", 12, 3, "I", "0163", "Three"));
    w.PageRight();
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C2"));
    QCOMPARE(w.MainSubView()->StateImageName(), QStringLiteral("held"));
    w.PageRight();
    w.PageRight();
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C1"));  // wrapped round
    w.PageLeft();
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C3"));
    QCOMPARE(w.MainSubView()->StateImageName(), QStringLiteral("ringing"));
    w.PageLeft();
    w.PageLeft();
    // The shown call ends: the first other live call (the held one here).
    send(w, leg("C1", 0, 2, "I", "0161", "One"));
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C2"));
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("Two"));
    QCOMPARE(searches_.last().id, QStringLiteral("UC2"));
  }

  void contactsBelongToTheShownCall() {
    PhoneWindow w;
    send(w, leg("C1", 2, 3, "I", "01632 960123", "Caller"));
    QTRY_VERIFY_WITH_TIMEOUT(searches_.count() >= 1, kWait);
    const auto search = searches_.last();
    QCOMPARE(search.id, QStringLiteral("UC1"));
    QCOMPARE(search.text, QStringLiteral("01632960123"));
    QSignalSpy changed(&w, &PhoneWindow::changed);
    // Another window's search is ignored; the own one shows.
    search.delegate->GenericEvent({CallsFixture::sharedEntry("Someone Else", "1")}, QStringLiteral("HISTORY-7"));
    search.delegate->GenericEvent({CallsFixture::sharedEntry("Olivia Grant", "01632960123")}, search.id);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, kWait);
    QCOMPARE(w.IntegrationContactsDictionary().entries().size(), 1);
    QVERIFY(w.MainSubView()->OtherName().startsWith(QStringLiteral("Olivia Grant")));
    QCOMPARE(buttonTexts(w).last(), QStringLiteral("Show Contact"));
    // A second call shown by paging starts without the first caller's contacts.
    send(w, leg("C2", 12, 3, "I", "0999", "Second"));
    w.PageRight();
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C2"));
    QVERIFY(w.IntegrationContactsDictionary().isEmpty());
    // ... also when the shown call ends and another takes its place.
    w.PageLeft();
    search.delegate->GenericEvent({CallsFixture::sharedEntry("Olivia Grant", "01632960123")}, search.id);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IntegrationContactsDictionary().isEmpty(), kWait);
    send(w, leg("C1", 0, 2, "I", "01632 960123", "Caller"));
    QCOMPARE(w.ActiveConnection()->ID(), QStringLiteral("C2"));
    QVERIFY(w.IntegrationContactsDictionary().isEmpty());
  }

  // (With the server's directed pickup the no-call set also offers Pickup:
  // tst_calls_simulator's phone window end to end, logged in to such a server.)
  void buttonSets_data() {
    QTest::addColumn<bool>("heldForTransfer");
    QTest::addColumn<int>("shownState");
    QTest::addColumn<QStringList>("calls");  // the call-control part of the set
    QTest::newRow("no call, no pickup service") << false << -1 << QStringList{"Make Call"};
    QTest::newRow("consult beside a held leg") << true << 2 << QStringList{"Complete", "Cancel"};
    QTest::newRow("ringing call beside a held leg") << true << 12 << QStringList{"Answer", "Deflect", "HangUp"};
    QTest::newRow("connected call alone") << false << 2 << QStringList{"HangUp", "Hold", "Consult", "Transfer"};
  }
  void buttonSets() {
    QFETCH(bool, heldForTransfer);
    QFETCH(int, shownState);
    QFETCH(QStringList, calls);
    if (shownState < 0) {
      PhoneWindow w;
      QCOMPARE(buttonTexts(w), calls);
      return;
    }
    PhoneWindow w;
    send(w, leg("C1", shownState, 3, shownState == 2 ? "O" : "I", "202"));
    if (heldForTransfer) send(w, leg("C0", 8, 1, "I", "0163"));
    QCOMPARE(buttonTexts(w).mid(0, calls.size()), calls);
    QCOMPARE(w.Buttons().first()->geometry(), QRect(3, 0, 130, 22));
    QCOMPARE(w.Buttons().at(1)->geometry(), QRect(3, 23, 130, 22));
  }

  void callBoundEntryClosesWhenNoCallRemains_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("transfer") << int(EntryTransfer) << false;
    QTest::newRow("digits") << int(EntrySendDigits) << false;
    QTest::newRow("make call") << int(EntryMakeCall) << true;
  }
  void callBoundEntryClosesWhenNoCallRemains() {
    QFETCH(int, type);
    QFETCH(bool, staysOpen);
    PhoneWindow w;
    send(w, leg("C1", 2, 3, "I", "0163"));
    w.OpenNumberEntryWindow(type);
    QVERIFY(w.NumberEntryShowing());
    send(w, leg("C1", 6, 2, "I", "0163"));
    QCOMPARE(w.NumberEntryShowing(), staysOpen);
    if (staysOpen) QCOMPARE(buttonTexts(w), (QStringList{"Make Call", "Back"}));
  }

  // A name wider than the pane ends in an ellipsis (its whole text is the
  // tooltip), and the Actions column keeps its place and the window its
  // width whatever the name's width.
  void nameLineElidesAndActionsStay_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short") << "Ann Lee" << false;
    QTest::newRow("long") << "Olivia Grant [Shared Address Book] / Bluewater Foods Customer Services Desk" << true;
  }
  void nameLineElidesAndActionsStay() {
    QFETCH(QString, name);
    QFETCH(bool, cut);
    PhoneWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    send(w, leg("C1", 2, 3, "I", "0163", "Bo"));
    auto *actions = w.findChild<QLabel *>(QStringLiteral("ActionsLbl"));
    auto *line = w.findChild<ElidingLabel *>(QStringLiteral("OtherContactNameLbl"));
    QVERIFY(actions && line);
    CallsFixture::settle();
    const int actionsAt = actions->mapTo(&w, QPoint()).x();
    const int width = w.width();
    send(w, leg("C1", 2, 1, "I", "0163", name));
    QCOMPARE(w.MainSubView()->OtherName(), name);
    CallsFixture::settle();
    QCOMPARE(w.width(), width);
    QCOMPARE(actions->mapTo(&w, QPoint()).x(), actionsAt);
    QVERIFY(line->fontMetrics().horizontalAdvance(line->shownText()) <= line->contentsRect().width());
    QCOMPARE(line->shownText().endsWith(QChar(0x2026)), cut);
    if (!cut) QCOMPARE(line->shownText(), name);
    line->repaint();
    QCOMPARE(line->toolTip(), cut ? name : QString());
  }

  void keys() {
    PhoneWindow w;
    w.show();
    // With no call the type-0 entry closes at once.
    QTest::keyClick(&w, Qt::Key_Return);
    QVERIFY(!w.NumberEntryShowing());
    // The column holds exactly one set.
    int shown = 0;
    for (auto *b : w.findChildren<NSButton_Identifier *>())
      if (b->isVisible()) ++shown;
    QCOMPARE(shown, 1);
    QCOMPARE(buttonTexts(w), QStringList{"Make Call"});
    send(w, leg("C1", 2, 3, "I", "0163"));
    QTest::keyClick(&w, Qt::Key_Return);
    QVERIFY(w.NumberEntryShowing());
    QCOMPARE(w.NumberEntryType(), 0);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.NumberEntryShowing());
    // Losing the focus sends nothing and leaves the entry open.
    w.OpenNumberEntryWindow(EntryTransfer);
    w.NumberEntryView()->TextEntryField()->setText("202");
    w.NumberEntryView()->TextEntryField()->clearFocus();
    QVERIFY(w.NumberEntryShowing());
  }

  void paneTexts_data() {
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("contactImage");
    QTest::addColumn<QString>("stateImage");
    QVariantMap inbound = leg("C1", 2, 3, "I", "0163", "Caller");
    QTest::newRow("inbound connected") << inbound << "Called:" << "Inbound" << "ContactNew" << "Connected32";
    QVariantMap outbound = leg("C1", 14, 3, "O", "202", "Desk");
    QVariantMap call = outbound.value("Call").toMap();
    call.insert("External", "0");
    outbound.insert("Call", call);
    QTest::newRow("outbound internal busy") << outbound << "Caller:" << "Outbound" << "DeviceDE16" << "Busy32";
    QTest::newRow("dialling") << leg("C1", 3, 3, "O", "0163") << "Caller:" << "Outbound" << "ContactNew" << "dialing";
  }
  void paneTexts() {
    QFETCH(QVariantMap, fields);
    QFETCH(QString, own);
    QFETCH(QString, direction);
    QFETCH(QString, contactImage);
    QFETCH(QString, stateImage);
    PhoneWindow w;
    send(w, fields);
    PhoneWindowMainSubviewViewController *pane = w.MainSubView();
    QCOMPARE(pane->OwnCallerOrCalled(), own);
    QCOMPARE(pane->OwnNameAndNumber(), QStringLiteral("Reception 201"));
    QCOMPARE(pane->DirectionValue(), direction);
    QCOMPARE(pane->ContactImageName(), contactImage);
    QCOMPARE(pane->StateImageName(), stateImage);
  }

  void paneFallsBackToTheExtensionsName() {
    CallsFixture::session()->Devices()->apply(QVariantMap{{"ID", "D205"}, {"ShortName", "205"}, {"Name", "Jonas Weber"}});
    PhoneWindow w;
    send(w, leg("C1", 12, 3, "I", "205"));
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("Jonas Weber"));
    send(w, leg("C1", 4, 1, "I", "205"));
    QCOMPARE(w.MainSubView()->OtherName(), QStringLiteral("Please Dial..."));
  }

  // The server reports durations only with a change; the shown count goes on.
  void durationCountsOnBetweenReports() {
    PhoneWindow w;
    send(w, leg("C1", 2, 3, "I", "0163"));
    QCOMPARE(w.MainSubView()->TimerText(), QStringLiteral("0s"));
    QTRY_VERIFY_WITH_TIMEOUT(w.MainSubView()->TimerText() != QStringLiteral("0s"), kWait);
  }

  void makeCallWindowTakesTheClipboard() {
    FakePasteboard board;
    Pasteboard::setShared(&board);
    board.setTexts({"hello", "12345", "+44 (20) 7946-0958", "01632 960100"});
    MakeCallWindow w;
    w.showWindow();
    QCOMPARE(w.NumberText(), QStringLiteral("+44 (20) 7946-0958"));
    board.setTexts({"no number"});
    w.setNumberText("201");
    w.showWindow();
    QCOMPARE(w.NumberText(), QStringLiteral("201"));
    // Without an own extension nothing is dialled and the text stays.
    w.CallButtonClick();
    QCOMPARE(w.NumberText(), QStringLiteral("201"));
    Pasteboard::setShared(nullptr);
  }
};

QTEST_MAIN(TestPhoneWindow)
#include "tst_phone_window.moc"
