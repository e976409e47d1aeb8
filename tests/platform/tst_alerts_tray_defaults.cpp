// The platform's alert and tray interfaces without their widgets: which
// presenter and which tray item are in use, as tests, the application's
// start-up and nothing at all install them. Links no Qt Widgets.
#include <QCoreApplication>
#include <QPointer>
#include <QtTest>

#include "platform/AlertPresenter.h"
#include "platform/StatusItem.h"

namespace {

class AnsweringPresenter : public AlertPresenter {
public:
  explicit AnsweringPresenter(Result answer) : answer_(answer) {}
  Result runModal(const AlertRequest &request) override {
    seen << request.messageText;
    return answer_;
  }
  QStringList seen;

private:
  Result answer_;
};

class PlainStatusItem : public StatusItem {
  Q_OBJECT
public:
  using StatusItem::StatusItem;
  void setImage(const QImage &image) override { image_ = image; }
  QImage image() const override { return image_; }
  void setTitle(const QString &) override {}
  void setToolTip(const QString &) override {}
  void setMenu(QMenu *) override {}
  void setVisible(bool) override {}
  bool isAvailable() const override { return true; }

private:
  QImage image_;
};

}  // namespace

class AlertsTrayDefaultsTest : public QObject {
  Q_OBJECT
private slots:
  void cleanup() {
    AlertPresenter::setShared(nullptr);
    AlertPresenter::setDefault(nullptr);
    StatusItem::setShared(nullptr);
    StatusItem::setMaker(nullptr);
  }
  void alertGoesToThePresenterInUse_data();
  void alertGoesToThePresenterInUse();
  void alertWithoutPresenterIsLogged_data();
  void alertWithoutPresenterIsLogged();
  void trayItemIsTheMakersUnlessATestsIsSet_data();
  void trayItemIsTheMakersUnlessATestsIsSet();
};

void AlertsTrayDefaultsTest::alertGoesToThePresenterInUse_data() {
  QTest::addColumn<bool>("withDefault");
  QTest::addColumn<bool>("withTests");
  QTest::addColumn<QString>("expected");  // who answers: "default", "test" or "" (the log)
  // clang-format off
  QTest::newRow("nothing installed")     << false << false << QString();
  QTest::newRow("the desktop's default") << true  << false << QStringLiteral("default");
  QTest::newRow("a test's, no default")  << false << true  << QStringLiteral("test");
  QTest::newRow("a test's over default") << true  << true  << QStringLiteral("test");
  // clang-format on
}

void AlertsTrayDefaultsTest::alertGoesToThePresenterInUse() {
  QFETCH(bool, withDefault);
  QFETCH(bool, withTests);
  QFETCH(QString, expected);
  AnsweringPresenter desktop(AlertPresenter::AlternateReturn);
  AnsweringPresenter test(AlertPresenter::OtherReturn);
  if (withDefault) AlertPresenter::setDefault(&desktop);
  if (withTests) AlertPresenter::setShared(&test);
  if (expected.isEmpty()) QTest::ignoreMessage(QtWarningMsg, "alert: Call failed - Busy");
  const auto result = AlertPresenter::shared().runModal({QStringLiteral("Call failed"), QStringLiteral("Busy"),
                                                         QStringLiteral("OK"), QString(), QString()});
  const auto wanted = expected == u"test"      ? AlertPresenter::OtherReturn
                      : expected == u"default" ? AlertPresenter::AlternateReturn
                                               : AlertPresenter::DefaultReturn;
  QCOMPARE(int(result), int(wanted));
  QCOMPARE(desktop.seen.size(), expected == u"default" ? 1 : 0);
  QCOMPARE(test.seen.size(), expected == u"test" ? 1 : 0);
  // Taking the test's away gives the default back.
  AlertPresenter::setShared(nullptr);
  if (!withDefault) QTest::ignoreMessage(QtWarningMsg, "alert: Again - ");
  const auto again =
      AlertPresenter::shared().runModal({QStringLiteral("Again"), QString(), QString(), QString(), QString()});
  QCOMPARE(int(again), int(withDefault ? AlertPresenter::AlternateReturn : AlertPresenter::DefaultReturn));
  QCOMPARE(test.seen.size(), expected == u"test" ? 1 : 0);
}

// With nothing to show it, an alert does not wait for an answer that
// cannot come: whichever other buttons it offers (the table above offers
// only OK), it ends as if its default button had been pressed, and what it
// said is in the log.
void AlertsTrayDefaultsTest::alertWithoutPresenterIsLogged_data() {
  QTest::addColumn<QString>("alternate");
  QTest::addColumn<QString>("other");
  // clang-format off
  QTest::newRow("OK and Cancel")        << QStringLiteral("Cancel") << QString();
  QTest::newRow("OK, Cancel and Retry") << QStringLiteral("Cancel") << QStringLiteral("Retry");
  QTest::newRow("OK and a third only")  << QString()                << QStringLiteral("Retry");
  // clang-format on
}

void AlertsTrayDefaultsTest::alertWithoutPresenterIsLogged() {
  QFETCH(QString, alternate);
  QFETCH(QString, other);
  QTest::ignoreMessage(QtWarningMsg, "alert: Transfer failed - Not logged in");
  QCOMPARE(int(AlertPresenter::shared().runModal({QStringLiteral("Transfer failed"), QStringLiteral("Not logged in"),
                                                  QStringLiteral("OK"), alternate, other})),
           int(AlertPresenter::DefaultReturn));
}

void AlertsTrayDefaultsTest::trayItemIsTheMakersUnlessATestsIsSet_data() {
  QTest::addColumn<bool>("withMaker");
  QTest::addColumn<bool>("withTests");
  // clang-format off
  QTest::newRow("nothing installed: no tray") << false << false;
  QTest::newRow("the desktop's maker")        << true  << false;
  QTest::newRow("a test's, no maker")         << false << true;
  QTest::newRow("a test's over the maker")    << true  << true;
  // clang-format on
}

void AlertsTrayDefaultsTest::trayItemIsTheMakersUnlessATestsIsSet() {
  QFETCH(bool, withMaker);
  QFETCH(bool, withTests);
  int made = 0;
  if (withMaker)
    StatusItem::setMaker([&made](QObject *parent) -> StatusItem * {
      ++made;
      return new PlainStatusItem(parent);
    });
  PlainStatusItem test;
  if (withTests) StatusItem::setShared(&test);

  QPointer<StatusItem> first = StatusItem::shared();
  if (withTests) {
    QCOMPARE(first.data(), &test);
    QCOMPARE(made, 0);
  } else if (withMaker) {
    QVERIFY(first);
    // Made once, owned by the application object, the same on every call.
    QCOMPARE(first->parent(), QCoreApplication::instance());
    QCOMPARE(StatusItem::shared(), first.data());
    QCOMPARE(made, 1);
  } else {
    QVERIFY(!first);
  }

  // Without the test's, the maker's item again.
  StatusItem::setShared(nullptr);
  QPointer<StatusItem> after = StatusItem::shared();
  QCOMPARE(after != nullptr, withMaker);
  if (withMaker) {
    QVERIFY(qobject_cast<PlainStatusItem *>(after.data()));
    QCOMPARE(after->parent(), QCoreApplication::instance());
  }
  // The application object would keep them for the rest of the run.
  delete after.data();
  if (first != &test) delete first.data();
}

QTEST_MAIN(AlertsTrayDefaultsTest)
#include "tst_alerts_tray_defaults.moc"
