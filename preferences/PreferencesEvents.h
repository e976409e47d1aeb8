#pragma once
// The call events page: what the client does when a call rings, is answered
// or is placed, whether call previews show, and the custom call events
// (edited in AddEventsWindow). Every change lives in the page until Save.
#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QVariantList>

#include "preferences/SettingsView.h"

namespace Ui {
class PreferencesEvents;
}
class QComboBox;

// The custom call events as the page's table shows them.
class CustomEventsModel : public QAbstractTableModel {
  Q_OBJECT
public:
  // Column identifiers, in order.
  static QStringList ColumnIdentifiers() {
    return {QStringLiteral("event"), QStringLiteral("program"), QStringLiteral("parameters")};
  }
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // The cell text of an entry for a column identifier.
  static QString CellText(const QVariantMap &entry, const QString &identifier);

  QVariantList entries;
  QStringList headers;
  void reload() {
    beginResetModel();
    endResetModel();
  }
  void append(const QVariantMap &entry) {
    beginInsertRows({}, int(entries.size()), int(entries.size()));
    entries.append(entry);
    endInsertRows();
  }
  void replace(int row, const QVariantMap &entry) {
    entries[row] = entry;
    emit dataChanged(index(row, 0), index(row, 2));
  }
  void removeAt(int row) {
    beginRemoveRows({}, row, row);
    entries.removeAt(row);
    endRemoveRows();
  }
};

class PreferencesEvents : public SettingsView {
  Q_OBJECT
public:
  explicit PreferencesEvents(QWidget *parent = nullptr);
  ~PreferencesEvents() override;

  void DisplayingForm() override;
  void LanguageUpdate() override;
  bool SaveBtnPress() override;

  // Enabled address-book integration instances: id → display name.
  QMap<QString, QString> IntegrationsActive() const;
  void SetComboBoxesInLanguage();
  void SetValues();
  void SetKeyComboBox(QComboBox *box, const QVariant &stored);

  void AddBtnClick();
  void EditBtnClick();
  void RemoveBtnClick();

  QVariantList CustomEvents() const { return model_->entries; }

  // Entries as the page keeps them: each with a GUID, the completed-call
  // event under its one code.
  static QVariantList NormalisedEntries(const QVariantList &stored);

private:
  void EditLastClickedRow();
  int selectedRow() const;
  void updateButtons();

  Ui::PreferencesEvents *ui_;
  CustomEventsModel *model_;
  QList<QPair<QString, QString>> options_;
  bool loaded_ = false;
};
