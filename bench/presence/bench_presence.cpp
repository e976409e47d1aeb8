// The presence tree with the simulator's large office (5,000 extensions,
// 1,000 users), logged in through the real session on loopback:
//  - the first build of the tree (model alone, and shown in a tree view);
//  - one device-state change applied (model alone, and with the view
//    showing it: the view's slotTimes, then the repaint);
//  - a burst of 1,000 state changes, applied and painted.
//
// The yardstick does the same work the way a competent Qt developer would
// with the stock classes: a QStandardItemModel behind a sorting
// QSortFilterProxyModel, one shared icon per state image, only the cells
// whose text changed set, a burst applied once per device. Both sides get
// the same sequence of changes (the same devices, the same states, from the
// same starting states), the same view settings, and the same number of
// repeated iterations; every figure is the median of the iterations.
//
// Prints the table and one "BENCH name | figure | target | yardstick" line
// per figure (read by scripts/bench).
// Run: QT_QPA_PLATFORM=offscreen bench_presence   (ORVALLE_BENCH_ITERATIONS=N)
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "bench/BenchSmoke.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "presence/PresenceCellValues.h"
#include "presence/PresenceFeed.h"
#include "presence/PresenceImages.h"
#include "presence/PresenceOutlineView.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/PresenceTree.h"
#include "telsim/TelSimServer.h"

#include "widgets/core/QVAppServices.h"

namespace {

const int kDevices = BenchSmoke::size(5000, 200);
const int kUsers = BenchSmoke::size(1000, 40);
const int kBurst = BenchSmoke::size(1000, 50);
const int kSingleChanges = BenchSmoke::size(200, 5);  // one state change, repeated

int iterations() {
  if (BenchSmoke::on()) return 1;
  const int n = qEnvironmentVariableIntValue("ORVALLE_BENCH_ITERATIONS");
  return n > 0 ? n : 7;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// The same view settings for both sides.
void configure(QTreeView *view) {
  view->resize(1000, 700);
  view->setUniformRowHeights(true);
  view->setIconSize(QSize(32, 32));
  view->setTextElideMode(Qt::ElideRight);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setAllColumnsShowFocus(true);
  const int widths[] = {28, 40, 80, 170, 130, 90, 60, 90, 90, 70, 50, 90, 80, 90, 140, 80, 110, 150, 100, 80};
  for (int c = 0; c < int(std::size(widths)); ++c) view->header()->resizeSection(c, widths[c]);
}

// The yardstick.
class StandardPresence {
public:
  explicit StandardPresence(const QList<DevicePtr> &devices) {
    const QStringList &ids = PresenceColumns::identifiers();
    source_.setColumnCount(ids.size());
    source_.setHorizontalHeaderLabels(ids);
    words_ = PresenceCellValues::Words::Translated();
    // Filled before the proxy sorts it, as one would for a first load.
    for (const DevicePtr &d : devices) {
      const DeviceFields f = d->Fields();
      const QString key = PresenceTree::GroupKey(f, PresenceTree::Grouping::Department, PresenceTree::NoDepartmentKey(),
                                                 PresenceTree::UnknownStateKey());
      QStandardItem *&group = groups_[key];
      if (!group) {
        group = new QStandardItem(key);
        QList<QStandardItem *> row{group};
        for (int c = 1; c < ids.size(); ++c) row << new QStandardItem;
        source_.appendRow(row);
      }
      QList<QStandardItem *> row;
      row.reserve(ids.size());
      for (int c = 0; c < ids.size(); ++c) row << new QStandardItem;
      row[0]->setData(QVariant::fromValue<quintptr>(quintptr(d.get())), Qt::UserRole + 3);
      fill(f, d, row);
      group->appendRow(row);
      rows_.insert(d.get(), row);
    }
    // Groups in the presence list's order (by department, "(None)" last).
    QStringList keys = groups_.keys();
    const QString none = PresenceTree::NoDepartmentKey(), unknown = PresenceTree::UnknownStateKey();
    std::sort(keys.begin(), keys.end(),
              [&](const QString &a, const QString &b) { return PresenceTree::GroupKeyLess(a, b, none, unknown); });
    for (int i = 0; i < keys.size(); ++i)
      source_.item(groups_.value(keys[i])->row(), PresenceCellValues::TelephoneCol)->setData(i, Qt::UserRole + 1);
    proxy_.setSortRole(Qt::UserRole + 1);
    proxy_.setDynamicSortFilter(true);
    proxy_.setSourceModel(&source_);
    proxy_.sort(PresenceCellValues::TelephoneCol);
  }
  void changed(const DevicePtr &d) { fill(d->Fields(), d, rows_.value(d.get())); }
  QAbstractItemModel *model() { return &proxy_; }

private:
  // Only the cells whose value changed are set.
  void fill(const DeviceFields &f, const DevicePtr &d, const QList<QStandardItem *> &row) {
    for (int c = 0; c < PresenceCellValues::ColumnCount; ++c) {
      if (c == PresenceCellValues::ImageCol) {
        const QImage img = PresenceImages::ImageForDevice(d);
        if (row[c]->data(Qt::UserRole + 2).toLongLong() != img.cacheKey()) {
          row[c]->setData(img.cacheKey(), Qt::UserRole + 2);
          row[c]->setIcon(iconFor(img));
        }
        continue;
      }
      const QString v = PresenceCellValues::ValueForDevice(f, c, words_, true).toString();
      if (row[c]->text() != v) row[c]->setText(v);
    }
    const qint64 tel = PresenceTree::TelephoneNumber(f.ShortName);
    QStandardItem *telephone = row[PresenceCellValues::TelephoneCol];
    if (telephone->data(Qt::UserRole + 1).toLongLong() != tel) telephone->setData(tel, Qt::UserRole + 1);
  }
  // One icon per distinct image, shared by every row showing it.
  const QIcon &iconFor(const QImage &image) {
    auto it = icons_.constFind(image.cacheKey());
    if (it == icons_.constEnd())
      it = icons_.insert(image.cacheKey(), QIcon(QPixmap::fromImage(PresenceImages::Scaled(image, 32))));
    return *it;
  }

  QStandardItemModel source_;
  QSortFilterProxyModel proxy_;
  QHash<QString, QStandardItem *> groups_;
  QHash<const Device *, QList<QStandardItem *>> rows_;
  QHash<qint64, QIcon> icons_;
  PresenceCellValues::Words words_;
};

// Lets the view take the change in: its update request is posted, and
// handling it paints what the change made dirty (offscreen).
void settleView(QTreeView *view) {
  if (!view) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

int g_paints = 0;
struct PaintCounter : QObject {
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) ++g_paints;
    return false;
  }
};

// What a figure measures: the presence model (in the list view the
// application uses) or the yardstick (in a plain tree view).
struct Subject {
  std::unique_ptr<QTreeView> view;
  std::unique_ptr<PresenceOutlineViewModel> model;
  std::unique_ptr<StandardPresence> standard;

  Subject(bool presence, bool withView, const QList<DevicePtr> &devices) {
    if (withView) {
      view = presence ? std::make_unique<PresenceOutlineView>() : std::make_unique<QTreeView>();
      configure(view.get());
      view->show();
    }
    if (presence) {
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
    if (view) configure(view.get());
  }
  ~Subject() {
    if (view) view->setModel(nullptr);
  }
};

// One change of the shared sequence: a device and the state it is set to.
struct Change {
  DevicePtr device;
  int state;
};

struct Figure {
  double presence = 0, standard = 0;
};

}  // namespace

class BenchPresence {
public:
  int run();

private:
  void load();
  Figure firstBuild(bool withView);
  void oneChange(Figure &model, Figure &applied, Figure &painted);
  void burst(Figure &model, Figure &applied, Figure &painted);
  // The visible devices of a fresh presence list: the single changes go to
  // rows the views show (both views show the same rows first).
  QList<DevicePtr> visibleDevices();
  void resetStates(const std::vector<Change> &changes);

  QList<DevicePtr> devices_;
  QHash<const Device *, int> initialState_;
  std::unique_ptr<TelSim::TelSimThread> sim_;
  MemoryUserDefaults defaults_;
};

void BenchPresence::load() {
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
  QVAppServices::loadBundles();
  sim_ = std::make_unique<TelSim::TelSimThread>(TelSim::largeScenario(kDevices, kUsers));
  if (!sim_->ok()) qFatal("simulator: %s", qPrintable(sim_->error()));
  const auto session = Session::SharedSession();
  session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg((*sim_)->port()), "bench", "bench", "1000",
                                  false, 2);
  QElapsedTimer t;
  t.start();
  while (!(session->Devices()->GetPhase() && session->Devices()->count() == kDevices &&
           session->Users()->GetCopyOfEntities().size() == kUsers)) {
    if (t.elapsed() > 60000) qFatal("the simulator's office did not load");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  for (const DevicePtr &d : session->Devices()->GetCopyOfEntities()) {
    devices_ << d;
    initialState_.insert(d.get(), d->State());
  }
  defaults_.setString(SettingsKey::PresenceViewOption, QStringLiteral("extensions"));
  QCoreApplication::processEvents();
}

void BenchPresence::resetStates(const std::vector<Change> &changes) {
  for (const Change &c : changes) c.device->setState(initialState_.value(c.device.get()));
}

QList<DevicePtr> BenchPresence::visibleDevices() {
  Subject subject(true, true, devices_);
  settleView(subject.view.get());
  QTreeView *view = subject.view.get();
  QList<DevicePtr> out;
  for (QModelIndex i = view->indexAt(QPoint(1, 1)); i.isValid(); i = view->indexBelow(i)) {
    if (view->visualRect(i).top() > view->viewport()->height()) break;
    if (const DevicePtr d = subject.model->deviceAt(i)) out << d;
  }
  return out;
}

Figure BenchPresence::firstBuild(bool withView) {
  Figure f;
  for (bool presence : {true, false}) {
    std::vector<double> times;
    for (int i = 0; i < iterations(); ++i) {
      QElapsedTimer clock;
      clock.start();
      {
        const Subject subject(presence, withView, devices_);
        settleView(subject.view.get());
        times.push_back(msSince(clock));
      }
      QCoreApplication::processEvents();
    }
    (presence ? f.presence : f.standard) = median(times);
  }
  return f;
}

void BenchPresence::oneChange(Figure &model, Figure &applied, Figure &painted) {
  const QList<DevicePtr> targets = visibleDevices();
  if (targets.size() < 10) qFatal("too few visible rows (%d)", int(targets.size()));
  // The same sequence for both sides: alternately ringing and back, on the
  // visible rows in turn.
  std::vector<Change> changes;
  for (int i = 0; i < kSingleChanges; ++i) {
    const DevicePtr d = targets.at(i % targets.size());
    const int initial = initialState_.value(d.get());
    const bool ring = (i / targets.size()) % 2 == 0;
    changes.push_back({d, ring ? (initial == DeviceStateRinging ? DeviceStateOnline : DeviceStateRinging) : initial});
  }
  for (bool withView : {false, true})
    for (bool presence : {true, false}) {
      Subject subject(presence, withView, devices_);
      QTreeView *view = subject.view.get();
      settleView(view);
      PaintCounter counter;
      if (view) view->viewport()->installEventFilter(&counter);
      g_paints = 0;
      std::vector<double> slotTimes, total;
      for (int round = 0; round < iterations(); ++round) {
        resetStates(changes);
        if (subject.model) {
          for (const Change &c : changes) subject.model->feed().DeviceChanged(c.device);
          subject.model->processPendingChanges();
        } else {
          for (const Change &c : changes) subject.standard->changed(c.device);
        }
        settleView(view);
        std::vector<double> s, t;
        for (const Change &c : changes) {
          c.device->setState(c.state);
          QElapsedTimer clock;
          clock.start();
          if (subject.model) {
            subject.model->feed().DeviceChanged(c.device);
            subject.model->processPendingChanges();
          } else {
            subject.standard->changed(c.device);
          }
          s.push_back(msSince(clock));  // the view's slotTimes ran
          settleView(view);
          t.push_back(msSince(clock));  // and it repainted what changed
        }
        slotTimes.push_back(median(s));
        total.push_back(median(t));
      }
      if (subject.model && subject.model->rebuildCount() != 1) qFatal("a single change rebuilt the tree");
      if (view && g_paints == 0) qFatal("the %s view never repainted", presence ? "presence" : "yardstick");
      if (!withView) {
        (presence ? model.presence : model.standard) = median(slotTimes);
      } else {
        (presence ? applied.presence : applied.standard) = median(slotTimes);
        (presence ? painted.presence : painted.standard) = median(total);
      }
      resetStates(changes);
    }
}

void BenchPresence::burst(Figure &model, Figure &applied, Figure &painted) {
  // One sequence of 1,000 changes on random devices (repeats included),
  // each setting a state other than the device's current one.
  QRandomGenerator rng(42);
  std::vector<Change> changes;
  QHash<const Device *, int> state = initialState_;
  for (int i = 0; i < kBurst; ++i) {
    const DevicePtr d = devices_.at(int(rng.bounded(int(devices_.size()))));
    const int next = state.value(d.get()) == DeviceStateRinging ? DeviceStateOnline : DeviceStateRinging;
    state.insert(d.get(), next);
    changes.push_back({d, next});
  }
  for (bool withView : {false, true})
    for (bool presence : {true, false}) {
      Subject subject(presence, withView, devices_);
      QTreeView *view = subject.view.get();
      settleView(view);
      std::vector<double> slotTimes, total;
      for (int round = 0; round < iterations(); ++round) {
        resetStates(changes);
        if (subject.model) {
          for (const Change &c : changes) subject.model->feed().DeviceChanged(c.device);
          subject.model->processPendingChanges();
        } else {
          for (const Change &c : changes) subject.standard->changed(c.device);
        }
        settleView(view);
        // The states are set as the session would, then the burst is
        // taken in: every reported change by the presence model (which
        // merges repeats), each changed device once by the yardstick.
        for (const Change &c : changes) c.device->setState(c.state);
        QElapsedTimer clock;
        clock.start();
        if (subject.model) {
          for (const Change &c : changes) subject.model->feed().DeviceChanged(c.device);
          subject.model->processPendingChanges();
        } else {
          QSet<const Device *> done;
          for (const Change &c : changes)
            if (!done.contains(c.device.get())) {
              done.insert(c.device.get());
              subject.standard->changed(c.device);
            }
        }
        slotTimes.push_back(msSince(clock));
        settleView(view);
        total.push_back(msSince(clock));
      }
      if (!withView) {
        (presence ? model.presence : model.standard) = median(slotTimes);
      } else {
        (presence ? applied.presence : applied.standard) = median(slotTimes);
        (presence ? painted.presence : painted.standard) = median(total);
      }
      resetStates(changes);
    }
}

namespace {
void line(const char *name, double presence, const char *target, double standard, int digits) {
  std::printf("BENCH presence: %s | %.*f ms | %s | %.*f ms (%.1fx)\n", name, digits, presence, target, digits, standard,
              presence > 0 ? standard / presence : 0.0);
}
void ratio(const char *name, double presence, double standard, const char *target) {
  std::printf("BENCH presence: %s | %.1f x | %s | -\n", name, presence > 0 ? standard / presence : 0.0, target);
}
}  // namespace

int BenchPresence::run() {
  load();
  const Figure buildModel = firstBuild(false);
  const Figure buildPainted = firstBuild(true);
  Figure oneModel, oneApplied, onePainted;
  oneChange(oneModel, oneApplied, onePainted);
  Figure burstModel, burstApplied, burstPainted;
  burst(burstModel, burstApplied, burstPainted);

  std::printf("\nPresence tree, %d extensions, %d users: ms of main-thread time, median of %d iterations\n", kDevices,
              kUsers, iterations());
  std::printf("%-34s %12s %12s %8s\n", "", "presence", "yardstick", "ratio");
  auto row = [](const char *name, const Figure &f) {
    std::printf("%-34s %12.4f %12.4f %7.1fx\n", name, f.presence, f.standard, f.presence > 0 ? f.standard / f.presence : 0);
  };
  row("first tree, model", buildModel);
  row("first tree, painted", buildPainted);
  row("one state change, model", oneModel);
  row("one state change, view slots", oneApplied);
  row("one state change, repainted", onePainted);
  row("burst of 1,000, model", burstModel);
  row("burst of 1,000, view slots", burstApplied);
  row("burst of 1,000, painted", burstPainted);
  std::printf("(yardstick: QStandardItemModel + QSortFilterProxyModel, shared icons, same changes)\n\n");

  line("first tree, model", buildModel.presence, "< 15 ms", buildModel.standard, 2);
  line("first tree, painted", buildPainted.presence, "< 25 ms", buildPainted.standard, 2);
  ratio("first tree against the yardstick", buildModel.presence, buildModel.standard, ">= 10 x");
  line("one state change, model", oneModel.presence, "< 0.01 ms", oneModel.standard, 4);
  line("one state change, view slots", oneApplied.presence, "-", oneApplied.standard, 4);
  line("one state change, repainted", onePainted.presence, "< 0.1 ms", onePainted.standard, 4);
  ratio("painted change against the yardstick", onePainted.presence, onePainted.standard, ">= 5 x");
  line("burst of 1,000, model", burstModel.presence, "-", burstModel.standard, 2);
  line("burst of 1,000, painted", burstPainted.presence, "-", burstPainted.standard, 2);
  std::fflush(stdout);
  Session::SharedSession()->DisconnectSession();
  sim_.reset();
  return 0;
}

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  BenchPresence bench;
  return bench.run();
}
