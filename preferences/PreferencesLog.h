#pragma once
// The log page: the local telephone device in a one-row table, the
// in-memory log as it was when the page was shown, a copy of the whole log
// to the clipboard, and the switch of the session's detailed packet log.
#include <QAbstractTableModel>
#include <QDateTime>
#include <QVariantList>

#include "preferences/SettingsView.h"

namespace Ui {
class PreferencesLog;
}

class LogTableViewDataSource : public QAbstractTableModel {
  Q_OBJECT
public:
  // Takes the log snapshot now.
  explicit LogTableViewDataSource(QObject *parent = nullptr);
  explicit LogTableViewDataSource(const QVariantList &snapshot, QObject *parent = nullptr);
  static QStringList ColumnIdentifiers() { return {QStringLiteral("time"), QStringLiteral("source"), QStringLiteral("text")}; }
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  QString CellText(int row, const QString &identifier) const;
  // The whole log as text, one "time - source - text \r\n" line per entry.
  QString LogText() const;
  // Puts LogText on the clipboard; an empty log leaves the clipboard alone.
  void CopyLogItemsToClipboard() const;
  // Times in UTC when the server says so, else local time.
  static QString FormatTime(const QDateTime &time);

  QStringList headers;
  void refreshHeaders() { emit headerDataChanged(Qt::Horizontal, 0, 2); }

private:
  QVariantList LogItems;
};

class DevicesTableViewDataSource : public QAbstractTableModel {
  Q_OBJECT
public:
  using QAbstractTableModel::QAbstractTableModel;
  static QStringList ColumnIdentifiers() { return {QStringLiteral("name"), QStringLiteral("state"), QStringLiteral("type")}; }
  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }
  int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  static QString CellText(const QString &identifier);
  QStringList headers;
  void refreshHeaders() { emit headerDataChanged(Qt::Horizontal, 0, 2); }
};

class PreferencesLog : public SettingsView {
  Q_OBJECT
public:
  explicit PreferencesLog(QWidget *parent = nullptr);
  ~PreferencesLog() override;
  void DisplayingForm() override;
  void LanguageUpdate() override;
  bool SaveBtnPress() override;
  void SetUpTableViews();
  void CopyBtnPress();
  LogTableViewDataSource *LogDataSource() const { return logDataSource_; }

private:
  Ui::PreferencesLog *ui_;
  LogTableViewDataSource *logDataSource_ = nullptr;
  DevicesTableViewDataSource *deviceDataSource_ = nullptr;
};
