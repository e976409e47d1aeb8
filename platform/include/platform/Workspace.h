#pragma once
// Opening URLs and launching programs. Programs start from an argument
// vector, never through a shell. Safe from any thread.
#include <QString>
#include <QStringList>
#include <QUrl>

class Workspace {
public:
  virtual ~Workspace() = default;
  // Opens the URL with the desktop's handler (on the GUI thread); false
  // for an invalid or relative URL.
  virtual bool openURL(const QUrl &url) = 0;
  // The full path of the program named name: an absolute path to an
  // executable file as it is, else the executable of that name on PATH;
  // "" when there is none.
  virtual QString fullPathForApplication(const QString &name) = 0;
  // Starts the program at path with arguments, detached; false when it
  // could not start.
  virtual bool launchApplication(const QString &path, const QStringList &arguments) = 0;

  static Workspace &shared();
  static void setShared(Workspace *workspace);  // nullptr restores the default
};

class DesktopWorkspace : public Workspace {
public:
  bool openURL(const QUrl &url) override;
  QString fullPathForApplication(const QString &name) override;
  bool launchApplication(const QString &path, const QStringList &arguments) override;
};
