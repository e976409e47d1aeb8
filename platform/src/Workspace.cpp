/*
 * Opens URLs, finds executables and starts programs through one replaceable process-wide object.
 * Callers reach it by shared(), which prefers the object given to setShared() and otherwise falls
 * back to a static desktop one.
 */
#include "platform/Workspace.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>

#include "platform/MainQueue.h"

namespace {
std::atomic<Workspace *> installed{nullptr};
}

Workspace &Workspace::shared() {
  static DesktopWorkspace desktop;
  Workspace *w = installed.load();
  return w ? *w : desktop;
}

void Workspace::setShared(Workspace *workspace) { installed.store(workspace); }

bool DesktopWorkspace::openURL(const QUrl &url) {
  // True means only that the URL was handed over: the result of openUrl() is dropped.
  if (!url.isValid() || url.isRelative()) return false;
  MainQueue::run([url] { QDesktopServices::openUrl(url); });
  return true;
}

QString DesktopWorkspace::fullPathForApplication(const QString &name) {
  if (name.isEmpty()) return {};
  QFileInfo info(name);
  if (info.isAbsolute()) return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
  // A bare name is looked up on PATH only, never in the working directory.
  if (name.contains(QLatin1Char('/'))) return {};
  return QStandardPaths::findExecutable(name);
}

bool DesktopWorkspace::launchApplication(const QString &path, const QStringList &arguments) {
  if (path.isEmpty()) return false;
  // The program is detached, so it outlives this process, and it starts in the home directory.
  return QProcess::startDetached(path, arguments, QDir::homePath());
}
