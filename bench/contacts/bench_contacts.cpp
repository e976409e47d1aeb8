// The contacts windows against the simulator on loopback, logged in through
// the real session, with a generated shared address book of 100,000 contacts
// and a call history of 400 calls:
//  - a search answered by the shared address book (the simulator sends at
//    most 500 contacts): from the answer's arrival on the session's thread
//    until the grouped, sorted results are painted in the window;
//  - the same contacts filed into a QStandardItemModel tree (group item,
//    four columns, expanded, painted): the yardstick;
//  - a call-history page of 40: from the page's arrival until the day rows
//    are painted, and until every name looked up is in;
//  - the longest gap between ticks of a 1 ms timer on the GUI thread while
//    results and names stream in (a stall of the window), per round; the
//    median over the rounds is the figure, the worst round is printed too.
//
// Run: QT_QPA_PLATFORM=offscreen bench_contacts [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "bench/BenchSmoke.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "contacts/AddressBookCustomOutlineView.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/AddressBookWindow.h"
#include "contacts/CallHistoryDataSource.h"
#include "contacts/CallHistoryOutlineView.h"
#include "contacts/CallHistoryWindow.h"
#include "contacts/ContactText.h"
#include "platform/UserDefaults.h"
#include "telsim/TelSimServer.h"
#include "widgets/core/QVAppServices.h"

namespace {

const int kContacts = BenchSmoke::size(100000, 2000);
const int kCalls = BenchSmoke::size(400, 80);
QElapsedTimer g_clock;

double ms(qint64 nanos) { return nanos / 1e6; }

struct Stats {
  QList<double> values;
  double median() const {
    if (values.isEmpty()) return 0;
    QList<double> v = values;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double max() const { return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Records when an answer reaches the session's thread, then hands it on.
struct ArrivalProbe : ContactsReturnedDelegate {
  using ContactsReturnedDelegate::GenericEvent;
  AddressBookDataSource *target = nullptr;
  std::atomic<qint64> arrived{0};
  std::atomic<int> contacts{0};
  void GenericEvent(const ContactList &c, const QString &id) override {
    arrived = g_clock.nsecsElapsed();
    contacts = int(c.size());
    target->GenericEvent(c, id);
  }
  void HandleReturnedGeneralContacts(const ContactList &c, const QString &id, const QString &s,
                                     const QString &u) override {
    target->HandleReturnedGeneralContacts(c, id, s, u);
  }
};

struct PageProbe : CallHistoryReturnedDelegate {
  std::atomic<qint64> arrived{0};
  void CallHistoryCollectionReturnedWithIdentifier(const QList<CallHistoryObjectPtr> &, const QString &) override {
    arrived = g_clock.nsecsElapsed();
  }
};

// The longest gap between ticks of a 1 ms timer on the GUI thread.
struct StallMeter {
  QTimer timer;
  qint64 last = 0, worst = 0;
  StallMeter() {
    timer.setInterval(1);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = g_clock.nsecsElapsed();
      if (last) worst = std::max(worst, now - last);
      last = now;
    });
  }
  void start() {
    last = 0;
    worst = 0;
    timer.start();
  }
  double stop() {
    timer.stop();
    return ms(worst);
  }
};

bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void line(const char *name, double measured, const QString &target, const QString &yardstick) {
  std::printf("BENCH %s | %.2f ms | %s | %s\n", name, measured, qPrintable(target), qPrintable(yardstick));
}

// The yardstick: the same contacts as items of a standard model, one group.
double standardTree(const ContactList &contacts, QTreeView *view) {
  const qint64 t0 = g_clock.nsecsElapsed();
  auto *model = new QStandardItemModel(view);
  model->setHorizontalHeaderLabels({"Name", "Telephone", "Email", "Town"});
  auto *group = new QStandardItem(QStringLiteral("Shared Address Book"));
  QFont bold;
  bold.setBold(true);
  group->setFont(bold);
  for (const ContactPtr &c : contacts) {
    if (ContactText::isNil(c->DisplayName())) continue;
    group->appendRow({new QStandardItem(c->DisplayName()), new QStandardItem(ContactText::JoinedNumbers(c)),
                      new QStandardItem(ContactText::valueOf(c, "Email")), new QStandardItem(ContactText::valueOf(c, "Town"))});
  }
  model->appendRow(group);
  QAbstractItemModel *old = view->model();
  view->setModel(model);
  delete old;
  view->setFirstColumnSpanned(0, {}, true);
  view->expandAll();
  view->viewport()->repaint();
  return ms(g_clock.nsecsElapsed() - t0);
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = BenchSmoke::on() ? 1 : argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 15;
  g_clock.start();
  MemoryUserDefaults defaults;
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  QVAppServices::loadBundles();

  QElapsedTimer setup;
  setup.start();
  QJsonObject scenario = TelSim::withLargeAddressBook(TelSim::largeScenario(50, 10), kContacts);
  scenario = TelSim::withCallHistory(scenario, QStringLiteral("1000"), kCalls, kContacts);
  std::printf("generated in %lld ms\n", setup.elapsed());
  TelSim::TelSimThread sim(scenario);
  std::printf("simulator up in %lld ms\n", setup.elapsed());
  if (!sim.ok()) {
    std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.error()));
    return 1;
  }
  std::shared_ptr<Session> session = Session::SharedSession();
  session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(sim->port()), "bench", "bench", "1000", false, 2);
  if (!waitFor([&] { return session->isLoggedIn() && session->localDevice(); })) {
    std::fprintf(stderr, "no login\n");
    return 1;
  }
  std::printf("simulator with %d contacts and %d calls, logged in after %lld ms; %d cores\n", kContacts, kCalls,
              setup.elapsed(), QThread::idealThreadCount());

  // --- address book ---
  AddressBookWindow book;
  book.resize(900, 700);
  book.show();
  AddressBookDataSource *source = book.DataSource();
  AddressBookCustomOutlineView *list = book.OutlineView();
  ArrivalProbe probe;
  probe.target = source;
  source->setStarter([&](bool plain, const QString &term, const QVariantMap &dict, const QString &src, const QString &id,
                         ContactsReturnedDelegate *) {
    ContactCollection *contacts = session->Contacts();
    if (plain) contacts->SearchInContactsWithSearchString(term, src, id, &probe);
    else contacts->SearchInContactsWithSearchDictionary(dict, src, id, &probe);
  });
  std::atomic<qint64> shownAt{0};
  QObject::connect(source, &AddressBookDataSource::groupFiled, list, [&](const QModelIndex &g) {
    if (g.row() != 0) return;
    list->viewport()->repaint();
    shownAt = g_clock.nsecsElapsed();
  });
  const QStringList terms{"Baker", "Ellis", "Moss", "Ada", "Leeds", "Owen"};
  Stats shown, stalls, yard;
  ContactList lastContacts;
  StallMeter stall;
  QTreeView yardView;
  yardView.resize(900, 700);
  yardView.show();
  int results = 0;
  // Round 0 warms the caches (fonts, images, first layout) and is not counted.
  for (int i = 0; i <= rounds; ++i) {
    shownAt = 0;
    probe.arrived = 0;
    stall.start();
    source->SetSearchTerm(terms[i % terms.size()]);
    if (!waitFor([&] { return shownAt.load() != 0; })) {
      std::fprintf(stderr, "search %d never shown\n", i);
      return 1;
    }
    const double gap = stall.stop();
    if (i == 0) continue;
    stalls.values << gap;
    shown.values << ms(shownAt - probe.arrived);
    results = probe.contacts;
    const QModelIndex g = source->index(0, 0);
    lastContacts.clear();
    for (int r = 0; r < source->rowCount(g); ++r)
      if (ContactPtr c = source->contactAt(source->index(r, 0, g))) lastContacts << c;
    if (i == 1) standardTree(lastContacts, &yardView);  // the yardstick's own warm-up
    yard.values << standardTree(lastContacts, &yardView);
  }
  std::printf("address book: %d results per answer (the simulator's cap), %d rounds\n", results, rounds);
  std::printf("  answer to painted: median %.2f ms, max %.2f ms; standard tree %.2f ms\n", shown.median(), shown.max(),
              yard.median());

  // --- call history ---
  CallHistoryWindow history;
  history.resize(900, 700);
  history.show();
  CallHistoryDataSource *pages = history.DataSource();
  PageProbe pageProbe;
  BackgroundHandler::SharedHandler()->AddCallHistoryReturnedDelegate(&pageProbe);
  std::atomic<qint64> pageShown{0};
  QObject::connect(pages, &CallHistoryDataSource::DataReloaded, history.OutlineView(), [&] {
    history.OutlineView()->viewport()->repaint();
    pageShown = g_clock.nsecsElapsed();
  });
  auto namesIn = [&] {
    for (const CallHistoryObjectPtr &r : pages->shownRecords())
      if (pages->NameFor(r).isEmpty()) return false;
    return !pages->shownRecords().isEmpty();
  };
  Stats pageStats, nameStats, pageStalls;
  for (int i = 0; i <= rounds; ++i) {
    pageShown = 0;
    pageProbe.arrived = 0;
    stall.start();
    pages->GetDataPage(1 + i % 5);
    if (!waitFor([&] { return pageShown.load() != 0 && pageProbe.arrived.load() != 0 && pages->ReturnedObjectsCount() == 40; })) {
      std::fprintf(stderr, "page %d never shown\n", i);
      return 1;
    }
    const double page = ms(pageShown - pageProbe.arrived);
    if (!waitFor(namesIn)) {
      std::fprintf(stderr, "names of page %d never complete\n", i);
      return 1;
    }
    history.OutlineView()->viewport()->repaint();
    const double names = ms(g_clock.nsecsElapsed() - pageProbe.arrived);
    const double gap = stall.stop();
    if (i == 0) continue;
    pageStats.values << page;
    nameStats.values << names;
    pageStalls.values << gap;
  }
  BackgroundHandler::SharedHandler()->RemoveCallHistoryReturnedDelegate(&pageProbe);
  std::printf("call history: pages of 40, %d rounds\n", rounds);
  std::printf("  page to painted: median %.2f ms, max %.2f ms; all names in: median %.2f ms\n", pageStats.median(),
              pageStats.max(), nameStats.median());
  // The longest gap of each round, as a median over the rounds and the worst
  // round: a busy machine preempts the GUI thread now and then, which the
  // worst round shows and the median does not.
  std::printf("GUI thread, longest gap per round: results streaming in median %.2f ms (worst round %.2f ms), "
              "names streaming in median %.2f ms (worst round %.2f ms)\n",
              stalls.median(), stalls.max(), pageStalls.median(), pageStalls.max());

  line("contacts_search_shown", shown.median(), QStringLiteral("< 30 ms"),
       QStringLiteral("QStandardItemModel tree %1 ms").arg(yard.median(), 0, 'f', 2));
  line("contacts_history_page_shown", pageStats.median(), QStringLiteral("< 20 ms"), QStringLiteral("-"));
  line("contacts_history_names_in", nameStats.median(), QStringLiteral("-"), QStringLiteral("-"));
  line("contacts_gui_stall_search", stalls.median(), QStringLiteral("< 16 ms"), QStringLiteral("-"));
  line("contacts_gui_stall_history", pageStalls.median(), QStringLiteral("< 16 ms"), QStringLiteral("-"));

  session->DisconnectSession();
  return 0;
}
