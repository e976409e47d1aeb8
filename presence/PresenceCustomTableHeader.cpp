#include "presence/PresenceCustomTableHeader.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeView>

#include "presence/PresenceOutlineViewModel.h"

PresenceCustomTableHeader::PresenceCustomTableHeader(QTreeView *outlineView)
    : QHeaderView(Qt::Horizontal, outlineView), outlineView_(outlineView) {
  setObjectName(QStringLiteral("PresenceCustomTableHeader"));
  setSectionsMovable(true);
  setSectionsClickable(true);
  setHighlightSections(false);
  setStretchLastSection(true);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

QStringList PresenceCustomTableHeader::hiddenColumnIdentifiers() const {
  const auto *presence = qobject_cast<const PresenceOutlineViewModel *>(model());
  return presence ? presence->hiddenColumns() : QStringList();
}

int PresenceCustomTableHeader::TableColumnForTitle(const QString &title) const {
  if (title.isEmpty() || !model()) return -1;
  for (int c = 0; c < count(); ++c)
    if (model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title) return c;
  return -1;
}

QMenu *PresenceCustomTableHeader::menuForEvent() {
  if (menu_) menu_->deleteLater();
  menu_ = new QMenu(QStringLiteral("HeaderMenu"), this);
  if (!model()) return menu_;
  // Columns in the order the user sees them.
  for (int visual = 0; visual < count(); ++visual) {
    const int c = logicalIndex(visual);
    const QString title = model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    if (title.isEmpty()) continue;
    // Columns the layout hides cannot be shown, so they are not offered.
    if (model()->headerData(c, Qt::Horizontal, PresenceOutlineViewModel::ColumnUnavailableRole).toBool()) continue;
    QAction *item = menu_->addAction(title);
    item->setCheckable(true);
    item->setChecked(!isSectionHidden(c));
    item->setData(c);
  }
  connect(menu_, &QMenu::triggered, this, &PresenceCustomTableHeader::ColumnMenuItemClicked);
  return menu_;
}

void PresenceCustomTableHeader::ColumnMenuItemClicked(QAction *item) {
  if (!item || !model() || !outlineView_) return;
  bool ok = false;
  const int c = item->data().toInt(&ok);
  if (!ok || c < 0 || c >= count()) return;
  const bool wasVisible = !isSectionHidden(c);
  // The presence model stores the choice and says whether the column shows:
  // showing a column the layout hides keeps it hidden.
  auto *presence = qobject_cast<PresenceOutlineViewModel *>(model());
  const bool show = presence ? presence->setColumnHiddenByUser(c, wasVisible) : !wasVisible;
  outlineView_->setColumnHidden(c, !show);
}

bool PresenceCustomTableHeader::longPressPending() const { return pressTimer_ && pressTimer_->isActive(); }

void PresenceCustomTableHeader::mousePressEvent(QMouseEvent *event) {
  // The press keeps its normal meaning (resizing, moving, sorting); holding
  // it still opens the column menu. Each press has its own timer, so a
  // press that was released can never open a menu.
  if (event->button() == Qt::LeftButton) {
    delete pressTimer_;
    pressPos_ = event->position().toPoint();
    pressTimer_ = new QTimer(this);
    pressTimer_->setSingleShot(true);
    pressTimer_->setInterval(LongPressMilliseconds);
    connect(pressTimer_, &QTimer::timeout, this, &PresenceCustomTableHeader::mouseLongPress);
    pressTimer_->start();
  }
  QHeaderView::mousePressEvent(event);
}

void PresenceCustomTableHeader::mouseMoveEvent(QMouseEvent *event) {
  // A drag (resizing or moving a column) is not a long press.
  if (pressTimer_ && (event->position().toPoint() - pressPos_).manhattanLength() > 6) {
    delete pressTimer_;
    pressTimer_ = nullptr;
  }
  QHeaderView::mouseMoveEvent(event);
}

void PresenceCustomTableHeader::mouseReleaseEvent(QMouseEvent *event) {
  delete pressTimer_;
  pressTimer_ = nullptr;
  QHeaderView::mouseReleaseEvent(event);
}

void PresenceCustomTableHeader::contextMenuEvent(QContextMenuEvent *event) {
  popUp(event->globalPos());
  event->accept();
}

void PresenceCustomTableHeader::mouseLongPress() {
  if (pressTimer_) {
    pressTimer_->deleteLater();
    pressTimer_ = nullptr;
  }
  setFocus(Qt::MouseFocusReason);
  popUp(viewport()->mapToGlobal(pressPos_));
}

void PresenceCustomTableHeader::popUp(const QPoint &globalPos) {
  QMenu *menu = menuForEvent();
  if (presenter_) presenter_(menu, globalPos);
  else menu->popup(globalPos);
}
