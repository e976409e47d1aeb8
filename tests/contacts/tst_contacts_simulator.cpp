// The contacts windows against the telephony simulator's demo office:
// address-book searches by name and number, a contact edited and saved, the
// call history by day with a call made during the run, the recent calls;
// a contact deleted, saved and renamed and the names that follow it, and
// the requests one call makes.
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTcpSocket>
#include <QtEndian>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QtTest>

#include "ContactsFixture.h"
#include "Translations/Translations.h"
#include "calls/AltPreviewWindow.h"
#include "calls/PreviewWindowHandler.h"
#include "contacts/AddressBookContactForm.h"
#include "contacts/AddressBookCustomOutlineView.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/AddressBookWindow.h"
#include "contacts/CallDetailsWindow.h"
#include "contacts/CallHistoryDataSource.h"
#include "contacts/CallHistoryRecent.h"
#include "contacts/CallHistoryOutlineView.h"
#include "contacts/CallHistoryRecords.h"
#include "contacts/CallHistoryWindow.h"
#include "widgets/NSButton_Identifier.h"
#include "widgets/core/WindowOpener.h"
#include "platform/MainQueue.h"
#include "telsim/TelSimServer.h"
#include "tests/common/LocalNoon.h"
#include "tests/common/SessionLoggedIn.h"

// Its records are made minutes before now: "Today" at any hour of the run.
static const bool atNoon = LocalNoon::pin();

using namespace ContactsFixture;

namespace {
constexpr int kWait = 15000;

std::shared_ptr<Session> session() { return Session::SharedSession(); }

using TestSession::loggedIn;

// The registry's part that the end-to-end tests need: contact forms, opened for real.
class FormOpener : public WindowOpener {
public:
  void OpenAboutWindow() override {}
  void OpenAcknowledgmentsWindow() override {}
  void OpenPreferencesWindow() override {}
  void OpenPresenceWindow() override {}
  void OpenMakeCallWindow() override {}
  void OpenAddressBookWindow(const QString &) override {}
  void SearchAddressBookWindow(const QString &) override {}
  void OpenMessageHistoryWindow() override {}
  void OpenCallHistoryWindow() override {}
  void OpenPhoneWindow() override {}
  void OpenCustomWindow(int) override {}
  void NewMessageWithStartDestination(const QString &) override {}
  void OpenQVContact(const ContactPtr &contact, bool newContact) override {
    MainQueue::postTo(qApp, [this, contact, newContact] {
      auto *form = new AddressBookContactForm(contact, newContact);
      form->setAttribute(Qt::WA_DeleteOnClose);
      form->setConfirmDelete([] { return true; });
      forms << form;
      form->showWindow();
    });
  }
  AddressBookContactForm *last() const { return forms.isEmpty() ? nullptr : forms.last().data(); }
  ~FormOpener() override {
    for (const QPointer<AddressBookContactForm> &f : std::as_const(forms)) delete f.data();
  }
  QList<QPointer<AddressBookContactForm>> forms;
};

struct InstalledOpener {
  FormOpener opener;
  InstalledOpener() { WindowOpener::Install(&opener); }
  ~InstalledOpener() { WindowOpener::Install(nullptr); }
};

// The call history, whose demo calls include one with Janne Pellow, and an
// open address book, with contact forms opened for real.
struct JannesCall {
  static inline const QString number = QStringLiteral("01632960100");
  InstalledOpener installed;
  CallHistoryWindow history;
  AddressBookWindow book;
  JannesCall() { book.show(); }
};

CallHistoryObjectPtr rowOf(CallHistoryDataSource *m, const QString &number) {
  for (const CallHistoryObjectPtr &r : m->shownRecords())
    if (CallHistoryRecords::OtherNumber(r) == number) return r;
  return {};
}

QString nameOf(CallHistoryDataSource *m, const QString &number) {
  const CallHistoryObjectPtr r = rowOf(m, number);
  return r ? m->NameFor(r) : QStringLiteral("(no row)");
}

// The recent-calls list with what it last sent.
struct Recent {
  CallHistoryRecent list;
  mutable QMutex mutex;
  QVariantList sent;
  Recent() {
    list.setSender([this](const QVariantList &l) {
      QMutexLocker lock(&mutex);
      sent = l;
    });
  }
  // The session thread may be sending as the test ends: once the sender is
  // taken back (under the list's lock, which a send holds), none runs, and
  // what it wrote is seen before `sent` goes.
  ~Recent() { list.setSender({}); }
  QString nameOf(const QString &number) const {
    QMutexLocker lock(&mutex);
    for (const QVariant &v : sent)
      if (v.toMap().value(QStringLiteral("Number")).toString() == number) return v.toMap().value(QStringLiteral("Name")).toString();
    return QStringLiteral("(no entry)");
  }
  QString firstNumber() const {
    QMutexLocker lock(&mutex);
    return sent.isEmpty() ? QString() : sent.first().toMap().value(QStringLiteral("Number")).toString();
  }
  QStringList numbers() const {
    QMutexLocker lock(&mutex);
    QStringList out;
    for (const QVariant &v : sent) out << v.toMap().value(QStringLiteral("Number")).toString();
    return out;
  }
};

int countLog(TelSim::TelSimThread &sim, const QString &pattern) {
  const QRegularExpression re(pattern);
  int n = 0;
  for (const QString &line : sim->log()) n += re.match(line).hasMatch() ? 1 : 0;
  return n;
}

// The history's row of the number, as the list shows it.
QModelIndex historyRow(CallHistoryDataSource *m, const QString &number) {
  for (int d = 0; d < m->rowCount(); ++d) {
    const QModelIndex day = m->index(d, 0);
    for (int c = 0; c < m->rowCount(day); ++c) {
      const QModelIndex i = m->index(c, 0, day);
      const auto r = i.data(CallHistoryDataSource::RecordRole).value<CallHistoryObjectPtr>();
      if (r && CallHistoryRecords::OtherNumber(r) == number) return i;
    }
  }
  return {};
}

// The items of the history row's context menu.
QStringList historyMenu(CallHistoryWindow &w, const QString &number) {
  const QModelIndex i = historyRow(w.DataSource(), number);
  if (!i.isValid()) return {QStringLiteral("(no row)")};
  std::unique_ptr<QMenu> menu(w.OutlineView()->menuForIndex(i));
  QStringList out;
  if (menu)
    for (QAction *a : menu->actions()) out << a->text();
  return out;
}

// Another client of the same server (a colleague's) sends one request
// after its login; true once the server has answered it.
bool requestFromAnotherClient(TelSim::TelSimThread &sim, const QString &type, const QString &children) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, sim->port());
  if (!socket.waitForConnected(kWait)) return false;
  const QString rid = QStringLiteral("other-%1").arg(type);
  for (const QString &xml :
       {QStringLiteral("<Packet Type=\"Login\" RequestId=\"other-login\"><Mode>2</Mode><User>reception</User>"
                       "<Password>orvalle-demo</Password><Extension>201</Extension><AppVersion>1.0</AppVersion></Packet>"),
        QStringLiteral("<Packet Type=\"%1\" RequestId=\"%2\">%3</Packet>").arg(type, rid, children)}) {
    const QByteArray body = xml.toUtf8();
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    socket.write(frame + body);
  }
  if (!socket.waitForBytesWritten(kWait)) return false;
  const bool ok = sim->waitForLog(QRegularExpression(QStringLiteral("^ans \\S+ Result rid=%1 OK").arg(rid)), kWait);
  if (!ok) qDebug() << sim->log().mid(sim->log().size() - 15);
  return ok;
}

}  // namespace

class TestContactsSimulator : public QObject {
  Q_OBJECT
  std::unique_ptr<TelSim::TelSimThread> sim_;

  // Everything the client had to do for what it received so far is done
  // and has reached the server: a search answered through the GUI thread,
  // then one more request seen by the server.
  void barrier() {
    static int n = 0;
    AddressBookWindow w;
    const QString first = QStringLiteral("zzbarrier%1").arg(++n);
    w.SearchAddressBook(first);
    QTRY_COMPARE_WITH_TIMEOUT(sharedNames(w.DataSource()), QStringList{QStringLiteral("(Not found)")}, kWait);
    const QString second = QStringLiteral("zzbarrier%1").arg(++n);
    w.SearchAddressBook(second);
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ ContactSearch .*Term=%1").arg(second)), kWait));
  }

private slots:
  void init() {
    freshStart();
    QString error;
    const QJsonObject demo = TelSim::readScenarioFile(
        qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"), &error);
    QVERIFY2(!demo.isEmpty(), qPrintable(error));
    sim_ = std::make_unique<TelSim::TelSimThread>(demo);
    QVERIFY2(sim_->ok(), qPrintable(sim_->error()));
    session()->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim_)->port()), QStringLiteral("reception"),
                                      QStringLiteral("orvalle-demo"), QStringLiteral("201"), false, 2);
    QTRY_VERIFY_WITH_TIMEOUT(loggedIn(), kWait);
  }
  void cleanup() {
    session()->DisconnectSession();
    Session::ResetSharedSession();
    sim_.reset();
  }

  void addressBookFinds_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("name");
    QTest::newRow("by name") << "Pellow" << "Janne Pellow";
    QTest::newRow("by number") << "960107" << "Martin Hale";
  }
  void addressBookFinds() {
    QFETCH(QString, term);
    QFETCH(QString, name);
    AddressBookWindow w;
    w.SearchAddressBook(term);
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(w.DataSource()).contains(name), kWait);
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ ContactSearch .*%1").arg(term)), kWait));
  }

  void advancedSearchByWhere() {
    AddressBookWindow w;
    w.setAdvancedOpen(true);
    w.findChild<QLineEdit *>(QStringLiteral("AdvancedSearchWhere"))->setText(QStringLiteral("Bristol"));
    w.FinishEditingSearchBoxEvent();
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(w.DataSource()).contains(QStringLiteral("Martin Hale")), kWait);
    QVERIFY(!sharedNames(w.DataSource()).contains(QStringLiteral("Janne Pellow")));
  }

  void editedContactIsSaved() {
    AddressBookWindow w;
    w.show();
    w.SearchAddressBook(QStringLiteral("Pellow"));
    AddressBookDataSource *s = w.DataSource();
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(s).contains(QStringLiteral("Janne Pellow")), kWait);
    w.OpenContactSharedAddressBook(s->contactAt(s->index(0, 0, s->index(0, 0))));
    AddressBookContactForm *form = w.ContactForm();
    QVERIFY(form);
    form->findChild<QLineEdit *>(QStringLiteral("TownTextBox"))->setText(QStringLiteral("Leeds"));
    form->SaveBtnClick();
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ SaveContact .*Leeds")), kWait));
    QVERIFY((*sim_)->waitForLog(QStringLiteral("evt ContactsEvent Update"), kWait));
    // The search runs again when the form closes and shows the change.
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(s, AddressBookDataSource::TownColumn).contains(QStringLiteral("Leeds")), kWait);
  }

  void clearContactsFromTheServer() {
    AddressBookWindow w;
    w.SearchAddressBook(QStringLiteral("Pellow"));
    QTRY_VERIFY_WITH_TIMEOUT(!sharedNames(w.DataSource()).isEmpty(), kWait);
    QCOMPARE((*sim_)->command(QStringLiteral("contacts clear")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(w.DataSource()->rowCount(), 0, kWait);
  }

  // Delete deletes: the server gets the request, the form closes, and the
  // contact is gone from the next search and from the history's row;
  // whether the form was opened from the address book or the history.
  void deleteDeletes_data() {
    QTest::addColumn<bool>("fromHistory");
    QTest::newRow("from the address book") << false;
    QTest::newRow("from the call history") << true;
  }
  void deleteDeletes() {
    QFETCH(bool, fromHistory);
    JannesCall open;
    auto &[installed, history, book] = open;
    CallHistoryDataSource *m = history.DataSource();
    const QString number = JannesCall::number;
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(m, number), QStringLiteral("Janne Pellow"), kWait);
    QPointer<AddressBookContactForm> form;
    if (fromHistory) {
      history.OutlineView()->carryOut(CallHistoryMenu::Action::ShowContact, rowOf(m, number));
      QTRY_VERIFY_WITH_TIMEOUT(installed.opener.last(), kWait);
      form = installed.opener.last();
    } else {
      book.SearchAddressBook(QStringLiteral("Pellow"));
      AddressBookDataSource *s = book.DataSource();
      QTRY_VERIFY_WITH_TIMEOUT(sharedNames(s).contains(QStringLiteral("Janne Pellow")), kWait);
      book.OpenContactSharedAddressBook(s->contactAt(s->index(0, 0, s->index(0, 0))));
      form = book.ContactForm();
      form->setConfirmDelete([] { return true; });
    }
    QVERIFY(form);
    QCOMPARE(form->contact()->ContactStr(), QStringLiteral("Janne Pellow"));
    form->DeleteBtnClick();
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ DeleteContact .*ID=AB001")), kWait));
    QTRY_VERIFY_WITH_TIMEOUT(!form || !form->isVisible(), kWait);
    // The history's row loses the name: the number is looked up again.
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(m, number), QString(), kWait);
    book.SearchAddressBook(QStringLiteral("Pellow"));
    QTRY_COMPARE_WITH_TIMEOUT(sharedNames(book.DataSource()), QStringList{QStringLiteral("(Not found)")}, kWait);
  }

  // An open address book follows the shared address book: a contact saved
  // from the call history's form, or by another client, shows its new
  // values in the list without a new search, on the row the user selected.
  void openAddressBookFollowsChanges_data() {
    QTest::addColumn<bool>("otherClient");
    QTest::newRow("saved from the history's form") << false;
    QTest::newRow("saved by another client") << true;
  }
  void openAddressBookFollowsChanges() {
    QFETCH(bool, otherClient);
    JannesCall open;
    auto &[installed, history, book] = open;
    CallHistoryDataSource *m = history.DataSource();
    const QString number = JannesCall::number;
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(m, number), QStringLiteral("Janne Pellow"), kWait);
    book.SearchAddressBook(QStringLiteral("Alderby"));
    AddressBookDataSource *s = book.DataSource();
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(s).contains(QStringLiteral("Janne Pellow")), kWait);
    const int row = int(sharedNames(s).indexOf(QStringLiteral("Janne Pellow")));
    const QStringList namesBefore = sharedNames(s);
    QCOMPARE(sharedNames(s, AddressBookDataSource::TownColumn).at(row), QStringLiteral("London"));
    book.OutlineView()->setCurrentIndex(s->index(row, 0, s->index(0, 0)));
    if (otherClient) {
      QVERIFY(requestFromAnotherClient(*sim_, QStringLiteral("SaveContact"),
                                       QStringLiteral("<New>0</New><Contact><ID>AB001</ID><ContactStr>Janne Pellow</ContactStr><Town>York</Town></Contact>")));
    } else {
      history.OutlineView()->carryOut(CallHistoryMenu::Action::ShowContact, rowOf(m, number));
      QTRY_VERIFY_WITH_TIMEOUT(installed.opener.last(), kWait);
      AddressBookContactForm *form = installed.opener.last();
      QCOMPARE(form->contact()->ContactStr(), QStringLiteral("Janne Pellow"));
      form->findChild<QLineEdit *>(QStringLiteral("TownTextBox"))->setText(QStringLiteral("York"));
      form->SaveBtnClick();
    }
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ SaveContact .*York")), kWait));
    QTRY_COMPARE_WITH_TIMEOUT(sharedNames(s, AddressBookDataSource::TownColumn).value(row), QStringLiteral("York"), kWait);
    // The row changed where it is: the others and the selection stay.
    QCOMPARE(sharedNames(s), namesBefore);
    QCOMPARE(book.OutlineView()->currentIndex(), s->index(row, 0, s->index(0, 0)));
    QVERIFY(book.OutlineView()->selectionModel()->isSelected(s->index(row, 0, s->index(0, 0))));
  }

  // A history row's contact items follow the name the row shows: a row
  // named by a look-up offers Show Contact, a row whose contact was
  // deleted offers New Contact.
  void historyMenuFollowsTheName_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("nameBefore");
    QTest::addColumn<QString>("request");  // by another client
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("nameAfter");
    QTest::addColumn<QString>("itemBefore");
    QTest::addColumn<QString>("itemAfter");
    QTest::newRow("named by a look-up")
        << "01632960888" << "" << "SaveContact"
        << "<New>1</New><Contact><ContactStr>Rhian Tovey</ContactStr><TelephoneNumberOne>01632 960888</TelephoneNumberOne></Contact>"
        << "Rhian Tovey" << "New Contact" << "Show Contact";
    QTest::newRow("its contact deleted") << "01632960100" << "Janne Pellow" << "DeleteContact" << "<ID>AB001</ID>"
                                         << "" << "Show Contact" << "New Contact";
  }
  void historyMenuFollowsTheName() {
    QFETCH(QString, number);
    QFETCH(QString, nameBefore);
    QFETCH(QString, request);
    QFETCH(QString, children);
    QFETCH(QString, nameAfter);
    QFETCH(QString, itemBefore);
    QFETCH(QString, itemAfter);
    CallHistoryWindow history;
    CallHistoryDataSource *m = history.DataSource();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(m, number), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(m, number), nameBefore, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(historyMenu(history, number), (QStringList{"Make Call", itemBefore, "Call Details"}), kWait);
    QVERIFY(requestFromAnotherClient(*sim_, request, children));
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(m, number), nameAfter, kWait);
    QCOMPARE(historyMenu(history, number), (QStringList{"Make Call", itemAfter, "Call Details"}));
  }

  // New Contact from a nameless history row: the saved contact names the
  // row and the recent-calls entry, and the save carries only the
  // contact's own fields.
  void contactSavedFromTheHistoryNamesItsRows() {
    InstalledOpener installed;
    Recent recent;
    recent.list.myDeviceChanged();
    CallHistoryWindow history;
    CallHistoryDataSource *m = history.DataSource();
    const QString number = QStringLiteral("01632960888");
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(m, number), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(recent.nameOf(number), QStringLiteral("(Unknown)"), kWait);
    barrier();
    QCOMPARE(nameOf(m, number), QString());
    (*sim_)->clearLog();
    history.OutlineView()->carryOut(CallHistoryMenu::Action::NewContact, rowOf(m, number));
    QTRY_VERIFY_WITH_TIMEOUT(installed.opener.last(), kWait);
    AddressBookContactForm *form = installed.opener.last();
    QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("Phone1TextBox"))->text(), number);
    form->findChild<QLineEdit *>(QStringLiteral("NameTextBox"))->setText(QStringLiteral("Rhian Tovey"));
    form->SaveBtnClick();
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ SaveContact .*Rhian")), kWait));
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(m, number), QStringLiteral("Rhian Tovey"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(recent.nameOf(number), QStringLiteral("Rhian Tovey"), kWait);
    QString saveLine;
    for (const QString &line : (*sim_)->log())
      if (line.contains(QLatin1String(" SaveContact "))) saveLine = line;
    for (const char *internal : {"HasPopped", "isKnown", "INTERNAL", "TYPE="}) QVERIFY2(!saveLine.contains(QLatin1String(internal)), qPrintable(saveLine));
    // One save, announced once (its answer, not again for the server's
    // event that follows): each holder asked for its page once.
    barrier();
    QCOMPARE(countLog(*sim_, QStringLiteral("evt ContactsEvent Update")), 1);
    QCOMPARE(countLog(*sim_, QStringLiteral("req \\S+ CallHistoryPage .*RowLimit=40")), 1);
    QCOMPARE(countLog(*sim_, QStringLiteral("req \\S+ CallHistoryPage .*RowLimit=100")), 1);
  }

  // A caller saved in the address book while the call rings: the open
  // preview names the caller.
  void contactSavedWhileItRingsNamesThePreview() {
    PreviewWindowHandler previews;
    previews.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1600, 1000)); });
    const QString number = QStringLiteral("01632960888");
    QCOMPARE((*sim_)->call(number, QStringLiteral("201")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(previews.PreviewWindows().size(), 1, kWait);
    AltPreviewWindow *preview = previews.PreviewWindows().first();
    QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible(), kWait);
    barrier();
    QVERIFY(!preview->CallerLine().contains(QStringLiteral("Rhian")));
    AddressBookWindow book;
    book.show();
    book.NewContactBtnClick();
    AddressBookContactForm *form = book.ContactForm();
    QVERIFY(form);
    form->findChild<QLineEdit *>(QStringLiteral("NameTextBox"))->setText(QStringLiteral("Rhian Tovey"));
    form->findChild<QLineEdit *>(QStringLiteral("Phone1TextBox"))->setText(QStringLiteral("01632 960888"));
    form->SaveBtnClick();
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ SaveContact .*Rhian")), kWait));
    QTRY_VERIFY_WITH_TIMEOUT(preview->CallerLine().contains(QStringLiteral("Rhian Tovey")), kWait);
    QCOMPARE((*sim_)->hangup(number), QString());
  }

  // The language changes while a call rings and the address book is open:
  // the preview's state line and buttons and the address book's button read
  // in the new language.
  void openWindowsFollowTheLanguage() {
    auto english = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
    PreviewWindowHandler previews;
    previews.setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1600, 1000)); });
    const QString number = QStringLiteral("01632960889");
    QCOMPARE((*sim_)->call(number, QStringLiteral("201")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(previews.PreviewWindows().size(), 1, kWait);
    AltPreviewWindow *preview = previews.PreviewWindows().first();
    QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible(), kWait);
    QCOMPARE(preview->StateLine(), QStringLiteral("Ringing"));
    AddressBookWindow book;
    book.show();
    auto *newContact = book.findChild<QPushButton *>(QStringLiteral("NewContactBtn"));
    QVERIFY(newContact);
    QCOMPARE(newContact->text(), QStringLiteral("New Contact"));
    auto buttonTitles = [preview] {
      QStringList out;
      for (auto *b : preview->Buttons()) out << b->text();
      return out;
    };
    QVERIFY2(buttonTitles().contains(QStringLiteral("Answer")), qPrintable(buttonTitles().join(", ")));
    Translations::SetLanguage(QStringLiteral("de"));
    QTRY_COMPARE_WITH_TIMEOUT(newContact->text(), QStringLiteral("Neuer Kontakt"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(preview->StateLine(), QStringLiteral("Klingelt"), kWait);
    QCOMPARE(preview->findChild<QLabel *>(QStringLiteral("MainFormTitleLabel"))->text(), QStringLiteral("Klingelt"));
    QVERIFY2(buttonTitles().contains(Translations::TranslatePhrase(QStringLiteral("Answer"))) &&
                 !buttonTitles().contains(QStringLiteral("Answer")),
             qPrintable(buttonTitles().join(", ")));
    QCOMPARE((*sim_)->hangup(number), QString());
  }

  // A renamed contact's rows show the new name alone.
  void renamedContactReplacesTheName() {
    Recent recent;
    recent.list.myDeviceChanged();
    CallHistoryWindow history;
    CallHistoryDataSource *m = history.DataSource();
    const QString number = QStringLiteral("01632960100");
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(m, number), QStringLiteral("Janne Pellow"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(recent.nameOf(number), QStringLiteral("Janne Pellow"), kWait);
    AddressBookWindow book;
    book.show();
    book.SearchAddressBook(QStringLiteral("Pellow"));
    AddressBookDataSource *s = book.DataSource();
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(s).contains(QStringLiteral("Janne Pellow")), kWait);
    book.OpenContactSharedAddressBook(s->contactAt(s->index(0, 0, s->index(0, 0))));
    book.ContactForm()->findChild<QLineEdit *>(QStringLiteral("NameTextBox"))->setText(QStringLiteral("Janne Rix"));
    book.ContactForm()->SaveBtnClick();
    QVERIFY((*sim_)->waitForLog(QRegularExpression(QStringLiteral("req \\S+ SaveContact .*Janne Rix")), kWait));
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(m, number), QStringLiteral("Janne Rix"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(recent.nameOf(number), QStringLiteral("Janne Rix"), kWait);
    // A change made by another client reaches the rows too.
    (*sim_)->command(QStringLiteral("contacts update"));
    barrier();
    QCOMPARE(nameOf(m, number), QStringLiteral("Janne Rix"));
  }

  // One call, from ringing to its end: each holder asks for one page (when
  // the history reports the ended call) and each number is looked up once
  // per page reply; the running call's number once more, for its live row.
  void oneCallAsksOncePerHolder() {
    Recent recent;
    recent.list.myDeviceChanged();
    CallHistoryWindow history;
    CallHistoryDataSource *m = history.DataSource();
    QTRY_COMPARE_WITH_TIMEOUT(m->shownRecords().size(), 12, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(recent.numbers().size(), 10, kWait);
    barrier();
    (*sim_)->clearLog();
    const QString caller = QStringLiteral("01632960555");
    QCOMPARE((*sim_)->call(caller, QStringLiteral("201")), QString());
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(m, caller), kWait);  // the live row
    QCOMPARE((*sim_)->answer(QStringLiteral("201")), QString());
    QCOMPARE((*sim_)->hangup(QStringLiteral("201")), QString());
    // The server's record of the call in place of the live row.
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(m, caller) && !rowOf(m, caller)->isLive(), kWait);
    QCOMPARE(m->shownRecords().size(), 13);
    QTRY_COMPARE_WITH_TIMEOUT(recent.firstNumber(), caller, kWait);
    barrier();
    QCOMPARE(countLog(*sim_, QStringLiteral("req \\S+ CallHistoryPage .*RowLimit=40")), 1);
    QCOMPARE(countLog(*sim_, QStringLiteral("req \\S+ CallHistoryPage .*RowLimit=100")), 1);
    QSet<QString> historyNumbers;
    for (const CallHistoryObjectPtr &r : m->shownRecords()) {
      const QString n = CallHistoryRecords::OtherNumber(r);
      if (n.size() >= CallHistoryDataSource::MinLookupLength) historyNumbers.insert(n);
    }
    const int lookUps = countLog(*sim_, QStringLiteral("req \\S+ ContactSearch .*Term=(?!zzbarrier)"));
    QCOMPARE(countLog(*sim_, QStringLiteral("req \\S+ ContactSearch .*Term=%1").arg(caller)), 3);
    QCOMPARE(lookUps, 1 + int(historyNumbers.size()) + int(recent.numbers().size()));
  }

  // Call Details for two calls: two windows, and the first one stays.
  void callDetailsWindowsStayOpen() {
    CallHistoryWindow history;
    CallHistoryDataSource *m = history.DataSource();
    QTRY_COMPARE_WITH_TIMEOUT(m->shownRecords().size(), 12, kWait);
    CallHistoryOutlineView *list = history.OutlineView();
    const CallHistoryObjectPtr first = m->shownRecords().at(0), second = m->shownRecords().at(1);
    list->carryOut(CallHistoryMenu::Action::Details, first);
    QTRY_COMPARE_WITH_TIMEOUT(list->detailsWindows().size(), 1, kWait);
    list->carryOut(CallHistoryMenu::Action::Details, second);
    QTRY_COMPARE_WITH_TIMEOUT(list->detailsWindows().size(), 2, kWait);
    const QList<CallDetailsWindow *> open = list->detailsWindows();
    QCOMPARE(open.at(0)->record()->ID(), first->ID());
    QCOMPARE(open.at(1)->record()->ID(), second->ID());
    QVERIFY(open.at(0)->isVisible() && open.at(1)->isVisible());
    // The first call again brings its window back rather than a third.
    list->carryOut(CallHistoryMenu::Action::Details, first);
    QTRY_COMPARE_WITH_TIMEOUT(list->detailsWindow(), open.at(0), kWait);
    QCOMPARE(list->detailsWindows().size(), 2);
    qDeleteAll(open);
  }

  // With the scroll bar showing, the direction words are whole; the rows
  // are 22 (history) and 24 (address book) pixels high.
  void listsFitTheirWords() {
    CallHistoryWindow history;
    history.resize(680, 260);
    history.show();
    CallHistoryDataSource *m = history.DataSource();
    QTRY_COMPARE_WITH_TIMEOUT(m->shownRecords().size(), 12, kWait);
    CallHistoryOutlineView *list = history.OutlineView();
    QTRY_VERIFY_WITH_TIMEOUT(list->verticalScrollBar()->isVisible(), kWait);
    QCoreApplication::processEvents();
    const int column = CallHistoryDataSource::DirectionColumn;
    int widest = 0;
    for (int d = 0; d < m->rowCount(); ++d)
      for (int c = 0; c < m->rowCount(m->index(d, 0)); ++c) {
        const QModelIndex i = m->index(c, column, m->index(d, 0));
        const QFont font = i.data(Qt::FontRole).value<QFont>();
        widest = std::max(widest, QFontMetrics(font).horizontalAdvance(i.data().toString()));
      }
    QVERIFY(widest > 0);
    QVERIFY2(list->columnWidth(column) >= widest + 8, qPrintable(QString::number(list->columnWidth(column))));
    QVERIFY(list->header()->sectionViewportPosition(column) + list->columnWidth(column) <= list->viewport()->width());
    const QModelIndex call = m->index(0, 0, m->index(0, 0));
    QCOMPARE(list->visualRect(call).height(), 22);
    AddressBookWindow book;
    book.show();
    book.SearchAddressBook(QStringLiteral("Pellow"));
    QTRY_VERIFY_WITH_TIMEOUT(sharedNames(book.DataSource()).contains(QStringLiteral("Janne Pellow")), kWait);
    QTreeView *results = book.findChild<QTreeView *>(QStringLiteral("OutlineView"));
    QVERIFY(results);
    const QModelIndex contact = book.DataSource()->index(0, 0, book.DataSource()->index(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(results->visualRect(contact).height(), 24, kWait);
  }

  void callHistoryByDayWithTheRunsCalls() {
    CallHistoryWindow w;
    CallHistoryDataSource *m = w.DataSource();
    QTRY_COMPARE_WITH_TIMEOUT(m->shownRecords().size(), 12, kWait);
    QCOMPARE(m->dayTitles().first(), QStringLiteral("Today"));
    // Names come from the shared address book (its numbers have blanks, the history's not).
    const CallHistoryObjectPtr jane = m->shownRecords().first();
    QTRY_COMPARE_WITH_TIMEOUT(m->NameFor(jane), QStringLiteral("Janne Pellow"), kWait);
    QCOMPARE((*sim_)->call(QStringLiteral("01632960555"), QStringLiteral("201")), QString());
    QCOMPARE((*sim_)->answer(QStringLiteral("201")), QString());
    QCOMPARE((*sim_)->hangup(QStringLiteral("201")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m->shownRecords().size(), 13, kWait);
    QStringList numbers;
    for (const auto &r : m->shownRecords()) numbers << r->CallerTelephoneNumber();
    QVERIFY(numbers.contains(QStringLiteral("01632960555")));
  }

  void recentCalls() {
    CallHistoryRecent recent;
    QMutex mutex;
    QVariantList sent;
    recent.setSender([&](const QVariantList &l) {
      QMutexLocker lock(&mutex);
      sent = l;
    });
    // Taken back before `sent` and `mutex` go: the session thread may still
    // be sending as the function ends.
    const auto takeBack = qScopeGuard([&recent] { recent.setSender({}); });
    recent.myDeviceChanged();
    auto first = [&] {
      QMutexLocker lock(&mutex);
      return sent.isEmpty() ? QVariantMap() : sent.first().toMap();
    };
    QTRY_COMPARE_WITH_TIMEOUT(first().value("Number").toString(), QStringLiteral("01632960100"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(first().value("Name").toString(), QStringLiteral("Janne Pellow"), kWait);
    QMutexLocker lock(&mutex);
    QCOMPARE(sent.size(), 10);
  }
};

QTEST_MAIN(TestContactsSimulator)
#include "tst_contacts_simulator.moc"
