#pragma once
// The peer-selection window of the customised presence view: search the
// telephone system's extensions and add the selected ones to the list.
#include <QAbstractTableModel>

#include "widgets/WindowController.h"
#include "ZEZeda/Model.h"

namespace Ui {
class SelectPeerWindow;
}

// The found devices as a flat list: state image, short name, name.
class SelectPeerModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using QAbstractTableModel::QAbstractTableModel;
  void setDevices(QList<DevicePtr> devices);
  const QList<DevicePtr> &devices() const { return devices_; }
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
  QList<DevicePtr> devices_;
};

class SelectPeerWindow : public WindowController {
  Q_OBJECT
public:
  explicit SelectPeerWindow(QWidget *parent = nullptr);
  ~SelectPeerWindow() override;

  void awakeFromNib() override;

  // The devices of the session whose name, short name, department or
  // absence text contains text (any case), in the session's order.
  static QList<DevicePtr> GetSearchedDevices(const QString &text);
  // Replaces the found list; an empty text keeps the previous results.
  void SearchFieldChanged(const QString &text);
  // Sends the selected rows' short names (in row order) to the customised
  // list; with none selected, the only one found, if the search found one.
  void OkClick();

  SelectPeerModel *SearchedList() const { return model_; }
  Ui::SelectPeerWindow *ui() const { return ui_; }

private:
  Ui::SelectPeerWindow *ui_;
  SelectPeerModel *model_;
  bool loaded_ = false;
};
