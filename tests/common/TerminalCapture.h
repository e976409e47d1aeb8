#pragma once
// What the process writes to its standard error while one lives: fd 2 goes
// to a temporary file and comes back when it goes.
#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

struct TerminalCapture {
  TerminalCapture() {
    ok = file.open();
    std::fflush(stderr);
    saved = ::dup(2);
    ::dup2(file.handle(), 2);
  }
  ~TerminalCapture() {
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
  }
  TerminalCapture(const TerminalCapture &) = delete;
  TerminalCapture &operator=(const TerminalCapture &) = delete;
  // All written so far.
  QString taken() {
    std::fflush(stderr);
    QFile in(file.fileName());
    return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
  }
  QTemporaryFile file;
  int saved = -1;
  bool ok = false;  // the file could be made
};
