// Main-thread time to open the preferences window, first page shown and
// painted, with 20 integration instances and 50 call events in the store:
//  - the first opening (the window made, its sidebar built, the telephony
//    page filled and painted);
//  - opening it again (the window kept, as the shell keeps it);
//  - showing the call events page with its 50 events.
// Each figure is the median of the runs.
//
// Run: QT_QPA_PLATFORM=offscreen bench_preferences [runs]
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

#include "ZEZeda/SettingsKeys.h"
#include "bench/BenchSmoke.h"
#include "QVIntegration/QVIntegration.h"
#include "QVIntegration/QVIntegrationViewController.h"
#include "ZEZeda/BackgroundHandler.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "preferences/PreferencesHooks.h"
#include "preferences/PreferencesWindow.h"
#include "widgets/core/QVAppServices.h"

namespace {
// Measures how long a settings window takes to appear, to reappear and to switch to its events
// page. A minimal integration that allows multiple instances is registered, and in-memory stores
// are filled with its instances and the call events before any window exists. Each run then makes
// a new window and passes the three steps in order through one timing helper. The second and third
// steps reuse the window made by the first, so their order matters.
class BenchIntegration : public QVIntegration {
public:
  QString GetIntegrationName() const override { return QStringLiteral("BenchDesk"); }
  QString GetIntegrationID() const override { return QStringLiteral("BENCH-1"); }
  QImage GetIntegrationImage() const override {
    QImage image(32, 32, QImage::Format_ARGB32);
    // A QImage made from a size has uninitialised pixels, so it must be filled before use.
    image.fill(Qt::darkCyan);
    return image;
  }
  bool AddressbookIntegration() const override { return true; }
  bool MultipleInstances() const override { return true; }
  QVIntegrationViewController *GetSettingsView(const QString &id, bool initial, QWidget *parent) override {
    return new QVIntegrationViewController(id, initial, parent);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs fn and everything it posted, painting included.
template <typename F>
double timed(F &&fn) {
  QElapsedTimer t;
  t.start();
  fn();
  // Without this pass, work the step had queued would run later and be charged to the next figure.
  QCoreApplication::processEvents();
  return double(t.nsecsElapsed()) / 1e6;
}
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // A count that is not a number reads as 0 from atoi and is raised to 1, so there is at least one
  // sample. The default of 21 is odd and has a true middle value.
  const int runs = BenchSmoke::on() ? 1 : argc > 1 ? std::max(1, atoi(argv[1])) : 21;
  // Both stores are handed out by address, so they have to outlive the windows made in the loop.
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  CredentialStore::setShared(&credentials);
  QVAppServices::setStandardUserDefaults(&defaults);
  QVAppServices::HandUserDefaultsToHub();
  PreferencesHooks::SetConnectCheck([] {});
  QVAppServices::loadBundles();
  QVIntegrationsHandler::SharedIntegrationsHandler()->RegisterIntegration(std::make_unique<BenchIntegration>());

  QVariantList integrations;
  for (int i = 0; i < 20; ++i) {
    const QString id = QVAppServices::GetUUID();
    integrations << QVariantMap{{"QVIntegrationName", "BenchDesk"}, {"QVIntegrationID", id}, {"QVIntegrationLabel", ""}};
    // The instance's own settings sit under its UUID, which is how the list entry refers to them.
    // The same name key holds the integration's name in the list but the instance's name here,
    // such as "Desk 0".
    defaults.setObject(id, QVariantMap{{"QVIntegrationName", QStringLiteral("Desk %1").arg(i)}, {"QVIntegrationEnabled", true}});
  }
  defaults.setObject(SettingsKey::Integrations, integrations);
  QVariantList events;
  const QStringList codes{"Ringing", "Connected", "Completed", "Missed", "Button"};
  // The five codes come up ten times each, directions alternate, and every third event, 17 in all,
  // has no program. In the parameters arg() replaces only %1; the other percent signs are not
  // followed by a digit and stay as text.
  for (int i = 0; i < 50; ++i)
    events << QVariantMap{{"Event", codes.at(i % codes.size())}, {"Direction", i % 2 ? "I" : "O"}, {"Calls", "All"},
                          {"ProgramToRun", i % 3 ? "notification" : ""},
                          {"Parameters", QStringLiteral("https://crm.example/call?n=%Call\\CallerContact\\Tel%&i=%1").arg(i)},
                          {"GUID", QVAppServices::GetUUID()}};
  defaults.setObject(SettingsKey::CustomEvents, events);
  defaults.setString(SettingsKey::MainServer, QStringLiteral("127.0.0.1:21040"));
  defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));

  std::vector<double> first, again, eventsPage;
  first.reserve(size_t(runs));
  for (int r = 0; r < runs; ++r) {
    PreferencesWindow *window = nullptr;
    first.push_back(timed([&] {
      window = new PreferencesWindow;
      window->awakeFromNib();
      window->showWindow();
      window->repaint();
    }));
    // Hidden outside the timer, so the next figure covers showing alone.
    window->hide();
    again.push_back(timed([&] {
      window->showWindow();
      window->repaint();
    }));
    eventsPage.push_back(timed([&] {
      window->GeneralSettingsBtnPress(PreferencesWindow::Page::Events);
      window->repaint();
    }));
    delete window;
    // Objects released with deleteLater() are not destroyed by processEvents(), so they are
    // flushed here, untimed, before the next run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  const double f = median(first), a = median(again), e = median(eventsPage);
  std::printf("preferences window, 20 integration instances, 50 call events, median of %d runs\n", runs);
  // The samples are still in run order because median() sorts a copy, so front() is the opening
  // that met a cold process.
  std::printf("  first opening, telephony page shown: %.2f ms (the process's very first: %.2f ms)\n", f, first.front());
  std::printf("  opening again:                       %.2f ms\n", a);
  std::printf("  call events page shown:              %.2f ms\n", e);
  std::printf("BENCH preferences_first_open | %.2f ms | < 100 ms | -\n", f);
  std::printf("BENCH preferences_reopen | %.2f ms | < 100 ms | -\n", a);
  std::printf("BENCH preferences_events_page | %.2f ms | < 100 ms | -\n", e);
  // Groups as (smoke or f < 100) ? 0 : 1. Only the first opening decides the exit code, and a
  // median of exactly 100 ms fails.
  return BenchSmoke::on() || f < 100 ? 0 : 1;
}
