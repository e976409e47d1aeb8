#pragma once
// A session against the simulator with the application's background
// handler beside it, made as at start-up (the handler first, then the
// session) and ended the other way round.
#include <QJsonObject>
#include <memory>

#include "BridgeTestSupport.h"
#include "ZEZeda/Session.h"
#include "telephony/QVBackgroundHandler.h"
#include "tests/common/SessionDownFixture.h"

struct SessionBesideTheBridge {
  std::unique_ptr<SessionDown::Fixture> fixture;
  std::unique_ptr<QVBackgroundHandler> bridge;

  // The simulator for the office, not started yet: set it up before start().
  SessionDown::Fixture &prepare(QJsonObject office) {
    fixture = std::make_unique<SessionDown::Fixture>(std::move(office), SessionDown::Login{"ann", "pw-ann", "201"});
    return *fixture;
  }
  bool start(QString *why) {
    Session::ResetSharedSession();
    bridge = std::make_unique<QVBackgroundHandler>();
    return fixture->start(why);
  }
  void stop() {
    if (fixture) fixture->stop();
    bridge.reset();
    BridgeTest::drainMainQueue();
    fixture.reset();
  }
};
