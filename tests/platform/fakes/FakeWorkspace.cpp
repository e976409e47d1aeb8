/*
 * Keeps opened links, launches and a program table in memory behind one mutex, so that code on
 * other threads can use the object while a test reads copies.
 */
#include "tests/platform/fakes/FakeWorkspace.h"

bool FakeWorkspace::openURL(const QUrl &url) {
  if (!url.isValid() || url.isRelative()) return false;
  QMutexLocker lock(&mutex_);
  opened_ << url;
  return true;
}

QString FakeWorkspace::fullPathForApplication(const QString &name) {
  QMutexLocker lock(&mutex_);
  // The first match wins, by name or by exact path; an unknown program gives an empty string.
  for (const auto &p : programs_)
    if (p.first == name || p.second == name) return p.second;
  return {};
}

bool FakeWorkspace::launchApplication(const QString &path, const QStringList &arguments) {
  QMutexLocker lock(&mutex_);
  launches_ << Launch{path, arguments};
  return true;
}

void FakeWorkspace::addProgram(const QString &name, const QString &path) {
  QMutexLocker lock(&mutex_);
  programs_ << qMakePair(name, path);
}

QList<QUrl> FakeWorkspace::opened() const {
  QMutexLocker lock(&mutex_);
  return opened_;
}

QList<FakeWorkspace::Launch> FakeWorkspace::launches() const {
  QMutexLocker lock(&mutex_);
  return launches_;
}
