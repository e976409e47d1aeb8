#pragma once
// Test double of Workspace: records what is opened and launched; programs "exist" when added with addProgram.
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "platform/Workspace.h"

class FakeWorkspace : public Workspace {
public:
  struct Launch {
    QString path;
    QStringList arguments;
  };
  bool openURL(const QUrl &url) override;
  QString fullPathForApplication(const QString &name) override;
  bool launchApplication(const QString &path, const QStringList &arguments) override;

  void addProgram(const QString &name, const QString &path);
  QList<QUrl> opened() const;
  QList<Launch> launches() const;

private:
  mutable QMutex mutex_;
  QList<QUrl> opened_;
  QList<Launch> launches_;
  QList<QPair<QString, QString>> programs_;
};
