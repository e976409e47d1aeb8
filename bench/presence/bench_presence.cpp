// The presence tree with the simulator's large office (5,000 extensions,
// 1,000 users), logged in through the real session on loopback:
//  - the first build of the tree (model alone, and shown in a tree view);
//  - one device-state change applied (model alone, and with the view
//    showing it repainted);
//  - a burst of 1,000 state changes, coalesced and applied.
// The same work on a QStandardItemModel behind a QSortFilterProxyModel is
// the yardstick; the summary prints both and their ratio.
//
// Run: QT_QPA_PLATFORM=offscreen bench_presence [-median 5]
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>
#include <algorithm>
#include <map>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/UserDefaults.h"
#include "presence/PresenceCellValues.h"
#include "presence/PresenceImages.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/PresenceTree.h"
#include "telsim/TelSimServer.h"

#include "widgets/QVAppServices.h"

namespace {

constexpr int kDevices = 5000;
constexpr int kUsers = 1000;
constexpr int kBurst = 1000;

// Milliseconds per iteration, by measurement and implementation.
std::map<QString, std::map<QString, double>> g_results;

struct Timing {
  qint64 nanos = 0;
  int runs = 0;
  void add(qint64 n) {
    nanos += n;
    ++runs;
  }
  double ms() const { return runs ? nanos / 1e6 / runs : 0; }
};

// The yardstick: every row an item per column, grouped by department,
// sorted and filtered by a proxy.
class StandardPresence {
public:
  explicit StandardPresence(const QList<DevicePtr> &devices) {
    const QStringList &ids = PresenceCellValues::ColumnIdentifiers();
    source_.setColumnCount(ids.size());
    source_.setHorizontalHeaderLabels(ids);
    words_ = PresenceCellValues::Words::Translated();
    image_ = ids.indexOf(PresenceCellValues::ImageColumn);
    for (const DevicePtr &d : devices) {
      const QString key = PresenceTree::GroupKey(d, PresenceTree::Grouping::Department);
      QStandardItem *&group = groups_[key];
      if (!group) {
        group = new QStandardItem(key);
        QList<QStandardItem *> row{group};
        for (int c = 1; c < ids.size(); ++c) row << new QStandardItem;
        source_.appendRow(row);
      }
      QList<QStandardItem *> row;
      for (int c = 0; c < ids.size(); ++c) row << new QStandardItem;
      row[0]->setData(QVariant::fromValue<quintptr>(quintptr(d.get())), Qt::UserRole + 3);
      fill(d, row);
      group->appendRow(row);
      rows_.insert(d.get(), row);
    }
    proxy_.setSortRole(Qt::UserRole + 1);
    proxy_.setDynamicSortFilter(true);
    proxy_.setSourceModel(&source_);
    proxy_.sort(ids.indexOf(QStringLiteral("TELEPHONE")));
  }
  // A careful update: only the cells whose value changed.
  void changed(const DevicePtr &d) { fill(d, rows_.value(d.get())); }
  QAbstractItemModel *model() { return &proxy_; }

private:
  void fill(const DevicePtr &d, const QList<QStandardItem *> &row) {
    const QStringList &ids = PresenceCellValues::ColumnIdentifiers();
    for (int c = 0; c < ids.size(); ++c) {
      if (c == image_) {
        const QImage img = PresenceImages::ImageForDevice(d);
        if (row[c]->data(Qt::UserRole + 2).toLongLong() != img.cacheKey()) {
          row[c]->setData(img.cacheKey(), Qt::UserRole + 2);
          row[c]->setIcon(QIcon(QPixmap::fromImage(PresenceImages::Scaled(img, 32))));
        }
        continue;
      }
      const QString v = PresenceCellValues::ValueForDevice(*d, ids[c], words_, true).toString();
      if (row[c]->text() != v) row[c]->setText(v);
    }
    const qint64 tel = PresenceTree::TelephoneNumber(d->ShortName());
    if (row[ids.indexOf(QStringLiteral("TELEPHONE"))]->data(Qt::UserRole + 1).toLongLong() != tel)
      row[ids.indexOf(QStringLiteral("TELEPHONE"))]->setData(tel, Qt::UserRole + 1);
  }

  QStandardItemModel source_;
  QSortFilterProxyModel proxy_;
  QHash<QString, QStandardItem *> groups_;
  QHash<const Device *, QList<QStandardItem *>> rows_;
  PresenceCellValues::Words words_;
  int image_ = 1;
};

// Lets the view take the change in: its update request is posted, and
// handling it paints what the change made dirty (offscreen).
int g_paints = 0;
void settleView(QTreeView *view) {
  if (!view) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// The devices of the rows the view shows (at most count).
QList<DevicePtr> visibleDevices(QTreeView *view, const QList<DevicePtr> &all, int count) {
  QHash<quintptr, DevicePtr> byAddress;
  for (const DevicePtr &d : all) byAddress.insert(quintptr(d.get()), d);
  QList<DevicePtr> out;
  auto *presence = qobject_cast<PresenceOutlineViewModel *>(view->model());
  for (QModelIndex i = view->indexAt(QPoint(1, 1)); i.isValid() && out.size() < count; i = view->indexBelow(i)) {
    if (view->visualRect(i).top() > view->viewport()->height()) break;
    DevicePtr d = presence ? presence->deviceAt(i)
                           : byAddress.value(i.siblingAtColumn(0).data(Qt::UserRole + 3).value<quintptr>());
    if (d) out << d;
  }
  return out;
}

// What a row measures: the presence model or the yardstick, filled and, for
// the rows with a view, shown in a tree view.
struct Subject {
  std::unique_ptr<QTreeView> view;
  std::unique_ptr<PresenceOutlineViewModel> model;
  std::unique_ptr<StandardPresence> standard;

  Subject(const QString &impl, bool withView, const QList<DevicePtr> &devices) {
    if (withView) {
      view = std::make_unique<QTreeView>();
      view->resize(1000, 700);
      view->setUniformRowHeights(true);
      view->show();
    }
    if (impl == QLatin1String("presence")) {
      model = std::make_unique<PresenceOutlineViewModel>(view.get());
      if (view) view->setModel(model.get());
      model->ChangeViewing(QStringLiteral("Extensions"));
      model->processPendingChanges();
    } else {
      standard = std::make_unique<StandardPresence>(devices);
      if (view) {
        view->setModel(standard->model());
        view->expandAll();
      }
    }
  }
  ~Subject() {
    if (view) view->setModel(nullptr);
  }
};

struct PaintCounter : QObject {
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) ++g_paints;
    return false;
  }
};

}  // namespace

// Model alone; with the view: "applied" once the view's slots ran, and
// "painted" once it also repainted what changed.
void record(const QString &what, bool withView, const Timing &applied, const Timing &painted) {
  const bool presence = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("presence"));
  const QString impl = presence ? QStringLiteral("presence") : QStringLiteral("standard");
  if (!withView) {
    g_results[what][impl] = painted.ms();
  } else {
    g_results[what][impl + QStringLiteral(" view applied")] = applied.ms();
    g_results[what][impl + QStringLiteral(" view painted")] = painted.ms();
  }
}

class BenchPresence : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void firstBuild_data();
  void firstBuild();
  void oneChange_data();
  void oneChange();
  void burst_data();
  void burst();
  void cleanupTestCase();

private:
  void addRows();
  QList<DevicePtr> devices_;
  std::unique_ptr<TelSim::TelSimThread> sim_;
  MemoryUserDefaults defaults_;
  QRandomGenerator rng_{42};
};

void BenchPresence::initTestCase() {
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
  QVAppServices::loadBundles();
  sim_ = std::make_unique<TelSim::TelSimThread>(TelSim::largeScenario(kDevices, kUsers));
  QVERIFY(sim_->ok());
  const auto session = Session::SharedSession();
  session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim_)->port()), "bench", "bench", "1000",
                                  false, 2);
  QTRY_VERIFY_WITH_TIMEOUT(session->Devices()->GetPhase() && session->Devices()->count() == kDevices, 60000);
  QTRY_COMPARE_WITH_TIMEOUT(int(session->Users()->GetCopyOfEntities().size()), kUsers, 60000);
  for (const DevicePtr &d : session->Devices()->GetCopyOfEntities()) devices_ << d;
  defaults_.setString(PresenceOutlineViewModel::ViewOptionKey, QStringLiteral("extensions"));
  qInfo("%d devices, %d users loaded from the simulator", int(devices_.size()),
        int(session->Users()->GetCopyOfEntities().size()));
}

void BenchPresence::addRows() {
  QTest::addColumn<QString>("impl");
  QTest::addColumn<bool>("withView");
  QTest::newRow("presence model") << "presence" << false;
  QTest::newRow("presence model + view") << "presence" << true;
  QTest::newRow("standard + proxy") << "standard" << false;
  QTest::newRow("standard + proxy + view") << "standard" << true;
}

void BenchPresence::firstBuild_data() { addRows(); }

void BenchPresence::firstBuild() {
  QFETCH(QString, impl);
  QFETCH(bool, withView);
  Timing t;
  QBENCHMARK {
    QElapsedTimer clock;
    clock.start();
    const Subject subject(impl, withView, devices_);
    settleView(subject.view.get());
    t.add(clock.nsecsElapsed());
  }
  record(QStringLiteral("first tree build"), withView, t, t);
}

void BenchPresence::oneChange_data() { addRows(); }

void BenchPresence::oneChange() {
  QFETCH(QString, impl);
  QFETCH(bool, withView);
  const Subject subject(impl, withView, devices_);
  QTreeView *view = subject.view.get();
  PresenceOutlineViewModel *model = subject.model.get();
  StandardPresence *standard = subject.standard.get();
  settleView(view);
  // The changes go to rows the view shows.
  const QList<DevicePtr> targets = view ? visibleDevices(view, devices_, 20) : devices_.mid(0, 20);
  QVERIFY(targets.size() >= 10);
  PaintCounter counter;
  if (view) view->viewport()->installEventFilter(&counter);
  g_paints = 0;
  Timing t, applied;
  int n = 0;
  QBENCHMARK {
    const DevicePtr d = targets.at(n % targets.size());
    d->setState(d->State() == DeviceStateRinging ? DeviceStateOnline : DeviceStateRinging);
    ++n;
    QElapsedTimer clock;
    clock.start();
    if (model) {
      model->DeviceChanged(d);
      model->processPendingChanges();
    } else {
      standard->changed(d);
    }
    applied.add(clock.nsecsElapsed());  // the view took the change in (its slots ran)
    settleView(view);
    t.add(clock.nsecsElapsed());
  }
  if (model) QCOMPARE(model->rebuildCount(), 1);  // every change was applied in place
  if (view) {
    QVERIFY(g_paints > 0);  // the view did repaint the changed rows
    qInfo("%d paints for %d changes", g_paints, n);
  }
  record(QStringLiteral("one state change"), withView, applied, t);
}

void BenchPresence::burst_data() { addRows(); }

void BenchPresence::burst() {
  QFETCH(QString, impl);
  QFETCH(bool, withView);
  const Subject subject(impl, withView, devices_);
  QTreeView *view = subject.view.get();
  PresenceOutlineViewModel *model = subject.model.get();
  StandardPresence *standard = subject.standard.get();
  settleView(view);
  Timing t, applied;
  QBENCHMARK {
    QList<DevicePtr> changed;
    for (int i = 0; i < kBurst; ++i) {
      const DevicePtr d = devices_.at(int(rng_.bounded(int(devices_.size()))));
      d->setState(d->State() == DeviceStateRinging ? DeviceStateOnline : DeviceStateRinging);
      changed << d;
    }
    QElapsedTimer clock;
    clock.start();
    if (model) {
      // As the session reports them: each is recorded; one pass applies all.
      for (const DevicePtr &d : std::as_const(changed)) model->DeviceChanged(d);
      model->processPendingChanges();
    } else {
      for (const DevicePtr &d : std::as_const(changed)) standard->changed(d);
    }
    applied.add(clock.nsecsElapsed());
    settleView(view);
    t.add(clock.nsecsElapsed());
  }
  record(QStringLiteral("burst of 1,000 changes"), withView, applied, t);
}

void BenchPresence::cleanupTestCase() {
  std::printf("\nPresence tree, %d extensions, %d users: ms of main-thread time per operation\n", kDevices, kUsers);
  std::printf("%-24s %-13s %12s %12s %8s\n", "", "", "presence", "standard", "ratio");
  for (const auto &[what, r] : g_results) {
    auto get = [&](const QString &k) {
      auto it = r.find(k);
      return it == r.end() ? -1.0 : it->second;
    };
    for (const char *variant : {"", " view applied", " view painted"}) {
      const QString v = QString::fromLatin1(variant);
      const double p = get(QStringLiteral("presence") + v), s = get(QStringLiteral("standard") + v);
      if (p < 0 || s < 0) continue;
      if (what == QLatin1String("first tree build") && v == QLatin1String(" view applied")) continue;
      std::printf("%-24s %-13s %12.4f %12.4f %7.1fx\n", qPrintable(what),
                  v.isEmpty() ? "model" : qPrintable(v.trimmed()), p, s, p > 0 ? s / p : 0.0);
    }
  }
  std::printf("(ratio: the yardstick's time / the presence model's time)\n");
  std::fflush(stdout);
  Session::SharedSession()->DisconnectSession();
  sim_.reset();
}

QTEST_MAIN(BenchPresence)
#include "bench_presence.moc"
