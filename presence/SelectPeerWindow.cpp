/*
 * Lets the user search the session's extensions and request the chosen ones for the customised
 * list. Typed text is matched against a copy of the session's devices, and the matches replace the
 * model's list in the order found. A click on the add button, a double click or Return leads to
 * OkClick, which turns view rows back into devices by row number and hands their short names to
 * the background handler. The model exists from construction, but the widgets are set up only in
 * awakeFromNib.
 */
#include "presence/SelectPeerWindow.h"

#include <QIcon>
#include <QPixmap>
#include <algorithm>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "presence/PresenceImages.h"
#include "presence/PresenceTree.h"
#include "ui_SelectPeerWindow.h"
#include "widgets/ReturnKey.h"

void SelectPeerModel::setDevices(QList<DevicePtr> devices) {
  // The reset makes the view drop its selection and old indexes, since the same row number may now
  // mean another device.
  beginResetModel();
  devices_ = std::move(devices);
  endResetModel();
}

int SelectPeerModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(devices_.size()); }

int SelectPeerModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant SelectPeerModel::data(const QModelIndex &index, int role) const {
  // Rows past the end yield an empty value, but the device itself is used unchecked below: the
  // list must hold no null entries, which GetSearchedDevices ensures by skipping them.
  if (!index.isValid() || index.row() >= devices_.size()) return {};
  const DevicePtr &device = devices_.at(index.row());
  if (index.column() == 0 && role == Qt::DecorationRole)
    return QIcon(QPixmap::fromImage(PresenceImages::Scaled(PresenceImages::ImageForDevice(device), 22)));
  if (role != Qt::DisplayRole) return {};
  if (index.column() == 1) return device->ShortName();
  if (index.column() == 2) return device->Name();
  return {};
}

QVariant SelectPeerModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char *titles[] = {"", "Shortname", "Name"};
  return section >= 0 && section < 3 ? QString::fromLatin1(titles[section]) : QVariant();
}

SelectPeerWindow::SelectPeerWindow(QWidget *parent)
    : WindowController(parent), ui_(new Ui::SelectPeerWindow), model_(new SelectPeerModel(this)) {
  setObjectName(QStringLiteral("SelectPeerWindow"));
}

SelectPeerWindow::~SelectPeerWindow() { delete ui_; }

void SelectPeerWindow::awakeFromNib() {
  // A second run would repeat the connections, and one click would then send the request twice.
  if (loaded_) return;
  loaded_ = true;
  ui_->setupUi(this);
  ui_->OutlineView->setModel(model_);
  ui_->OutlineView->setColumnWidth(0, 40);
  ui_->OutlineView->setColumnWidth(1, 90);
  const QImage add = PresenceImages::ImageFromFileName(QStringLiteral("Add32"));
  if (!add.isNull()) ui_->OkBtn->setIcon(QIcon(QPixmap::fromImage(add)));
  connect(ui_->SearchField, &QLineEdit::textChanged, this, &SelectPeerWindow::SearchFieldChanged);
  connect(ui_->OkBtn, &QPushButton::clicked, this, &SelectPeerWindow::OkClick);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &QWidget::close);
  connect(ui_->OutlineView, &QTreeView::doubleClicked, this, &SelectPeerWindow::OkClick);
  // Return in the search field or the list adds, as the Add button does.
  ReturnKey::install(this, ui_->OkBtn, {ui_->CancelBtn});
}

QList<DevicePtr> SelectPeerWindow::GetSearchedDevices(const QString &text) {
  QList<DevicePtr> found;
  // The local shared pointer keeps the session alive until the search is over, even if the shared
  // one is replaced meanwhile.
  const std::shared_ptr<Session> session = Session::SharedSession();
  if (!session || !session->Devices()) return found;
  const EntityMap<Device> all = session->Devices()->GetCopyOfEntities();
  for (const DevicePtr &device : all)
    if (device && PresenceTree::Matches(device, text)) found << device;
  return found;
}

void SelectPeerWindow::SearchFieldChanged(const QString &text) {
  if (text.isEmpty()) return;
  model_->setDevices(GetSearchedDevices(text));
}

void SelectPeerWindow::OkClick() {
  if (!loaded_ || !ui_->OutlineView->selectionModel()) return;
  QModelIndexList rows = ui_->OutlineView->selectionModel()->selectedRows();
  // A name typed that found one extension is that one: Return after
  // typing it adds it without a click in the list.
  if (rows.isEmpty() && model_->rowCount() == 1) rows << model_->index(0, 0);
  // selectedRows does not promise row order, so rows picked as 5 and then 2 are sent as 2, 5.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
  QStringList names;
  for (const QModelIndex &row : rows) {
    // value() gives a null pointer for a row outside the list, which becomes an empty name and is
    // left out.
    const QString name = model_->devices().value(row.row()) ? model_->devices().value(row.row())->ShortName() : QString();
    if (!name.isEmpty()) names << name;
  }
  if (!names.isEmpty()) BackgroundHandler::SharedHandler()->CustomContactsRequest(names);
}
