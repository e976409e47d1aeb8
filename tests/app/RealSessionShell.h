#pragma once
// The shell's fakes around the real session, logged in to a simulator of two
// desks as extension 201 (ann), with the menus: for roads from a menu or a
// link that go to the server.
#include <QtTest>
#include <memory>

#include "ShellTestSupport.h"
#include "app/MenuState.h"
#include "app/TelephonySession.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"

struct RealSessionShell {
  std::unique_ptr<ShellFixture> shell;
  std::unique_ptr<MenuState> menus;
  std::unique_ptr<SessionDown::Fixture> fixture;

  bool start(QString *why) {
    shell = std::make_unique<ShellFixture>();
    // The real session, not the shell's stand-in: the road goes to the server.
    TelephonySession::setShared(nullptr);
    BackgroundHandler::SharedHandler()->SetUserDefaults(&shell->defaults);
    menus = std::make_unique<MenuState>();
    fixture = std::make_unique<SessionDown::Fixture>(twoDeskOffice(), SessionDown::Login{"ann", "pw-ann", "201"});
    return fixture->start(why);
  }
  // Stops the session; then what it queued for the GUI thread runs before
  // the rest goes (others go between, by the caller).
  void stopSession() {
    fixture->stop();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  void reset() {
    menus.reset();
    fixture.reset();
    shell.reset();
  }
};
