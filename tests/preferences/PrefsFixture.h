/*
 * Building a Fixture points process-wide services at stores and recorders it owns, so a page made
 * afterwards works on those; its destructor hands null back while they still exist. Because the
 * services are shared, Fixtures must follow one another and not overlap. The two integrations go
 * into a handler that outlives a Fixture, so they are registered once per process, while
 * TestView's static members are reset each time. A test saves through a page, calls settle() and
 * then reads the stores and connectChecks.
 */
#pragma once
// What the preferences tests share: an empty settings store, an in-memory
// credential store, recorded alerts and log entries, a counted connect
// check, and two test integrations (a listed single-instance address-book
// one whose settings view may refuse to save, and a hidden multi-instance
// one).
#include <QCoreApplication>
#include <QMutex>
#include <QTest>
#include <memory>

#include "QVIntegration/QVIntegration.h"
#include "QVIntegration/QVIntegrationViewController.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/AlertPresenter.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "preferences/PreferencesHooks.h"
#include "widgets/core/QVAppServices.h"
#include "tests/platform/fakes/RecordingAlertPresenter.h"

namespace PrefsFixture {

struct LogRecorder : AppDelegateRelay {
  void AddItemToLog(const QString &source, const QString &text) override {
    // The lock lets one thread append while taken() copies on another.
    QMutexLocker lock(&mutex);
    entries.append({source, text});
  }
  // Returns a copy and leaves the entries in place, so a second call gives the earlier ones again.
  QList<QPair<QString, QString>> taken() {
    QMutexLocker lock(&mutex);
    return entries;
  }
  QMutex mutex;
  QList<QPair<QString, QString>> entries;
};

// The test integrations' settings view: the base's standard form; refuses to
// save while refuseSave is set.
struct TestView : QVIntegrationViewController {
  using QVIntegrationViewController::QVIntegrationViewController;
  // Static, because GetSettingsView makes the views and a test must be able to set this before one
  // exists.
  static inline bool refuseSave = false;
  static inline int saves = 0;
  static inline int deletes = 0;
  bool SaveButtonClick(QObject *sender) override {
    // Counted before the refusal, so saves includes attempts that were turned down.
    ++saves;
    if (refuseSave) return false;
    return QVIntegrationViewController::SaveButtonClick(sender);
  }
  bool DeleteButtonClick(QObject *sender) override {
    ++deletes;
    return QVIntegrationViewController::DeleteButtonClick(sender);
  }
};

struct TestIntegration : QVIntegration {
  TestIntegration(QString name, bool addressbook, bool multiple, bool hidden)
      : name_(std::move(name)), addressbook_(addressbook), multiple_(multiple), hidden_(hidden) {}
  QString GetIntegrationName() const override { return name_; }
  QString GetIntegrationID() const override { return name_ + QStringLiteral("-ID"); }
  QImage GetIntegrationImage() const override {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return image;
  }
  bool AddressbookIntegration() const override { return addressbook_; }
  bool MultipleInstances() const override { return multiple_; }
  bool IsHidden() const override { return hidden_; }
  QVIntegrationViewController *GetSettingsView(const QString &id, bool initial, QWidget *parent) override {
    return new TestView(id, initial, parent);
  }
  QString name_;
  bool addressbook_, multiple_, hidden_;
};

inline const QString kDesk = QStringLiteral("TestDesk");
inline const QString kHidden = QStringLiteral("TestHidden");

// One row of the Integrations list. The type goes under the name key; an instance's own settings
// are stored apart, under its id.
inline QVariantMap entry(const QString &type, const QString &id) {
  return {{SettingsKey::IntegrationName, type}, {SettingsKey::IntegrationID, id}, {SettingsKey::IntegrationLabel, ""}};
}

struct Fixture {
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  RecordingAlertPresenter alerts;
  LogRecorder log;
  int connectChecks = 0;

  Fixture() {
    // The hand-over takes no argument, so the store is made standard before it.
    QVAppServices::setStandardUserDefaults(&defaults);
    QVAppServices::HandUserDefaultsToHub();
    BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log);
    CredentialStore::setShared(&credentials);
    AlertPresenter::setShared(&alerts);
    // The hook captures this, so the destructor has to clear it before connectChecks is gone.
    PreferencesHooks::SetConnectCheck([this] { ++connectChecks; });
    Session::ResetSharedSession();
    QVAppServices::loadBundles();  // the icon bundle the images come from
    static bool registered = false;
    if (!registered) {
      registered = true;
      auto *handler = QVIntegrationsHandler::SharedIntegrationsHandler();
      handler->RegisterIntegration(std::make_unique<TestIntegration>(kDesk, true, false, false));
      handler->RegisterIntegration(std::make_unique<TestIntegration>(kHidden, false, true, true));
    }
    TestView::refuseSave = false;
    TestView::saves = 0;
    TestView::deletes = 0;
  }
  ~Fixture() {
    // Ordinary events run first, then pending deleteLater() calls, which need the second, explicit
    // request. Both happen while the stores are still in place for whatever the events touch.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PreferencesHooks::SetConnectCheck(nullptr);
    AlertPresenter::setShared(nullptr);
    CredentialStore::setShared(nullptr);
    BackgroundHandler::SharedHandler()->AddQVAppDelegate(nullptr);
    BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
    QVAppServices::setStandardUserDefaults(nullptr);
  }
  // Runs what was posted to the GUI thread (the coalesced connect check).
  void settle() {
    // Several rounds, since an event handled in one may post another.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

}  // namespace PrefsFixture
