#include "presence/PresenceOutlineView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include "presence/PresenceCustomTableHeader.h"
#include "presence/PresenceItemDelegate.h"
#include "presence/PresenceOutlineViewModel.h"
#include "Translations/Translations.h"
#include "platform/MainQueue.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"

PresenceOutlineView::PresenceOutlineView(QWidget *parent) : PresenceOutlineViewBase(parent) {
  setObjectName(QStringLiteral("OutlineView"));
  header_ = new PresenceCustomTableHeader(this);
  setHeader(header_);
  setUniformRowHeights(true);
  setExpandsOnDoubleClick(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAllColumnsShowFocus(true);
  setIconSize(QSize(32, 32));
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setItemDelegate(new PresenceItemDelegate(this));
  qRegisterMetaType<PresenceCallItem>();
}

PresenceOutlineView::~PresenceOutlineView() = default;

PresenceCallContext PresenceOutlineView::context() const {
  return contextProvider_ ? contextProvider_() : PresenceCallContext::FromSession();
}

QList<PresenceCallItem> PresenceOutlineView::itemsForDevice(const DevicePtr &device) const {
  return PresenceCallActions::MenuForDevice(context(), device);
}

QList<PresenceCallItem> PresenceOutlineView::itemsForUser(const UserPtr &user) const {
  return PresenceCallActions::MenuForUser(context(), user);
}

QMenu *PresenceOutlineView::buildMenu(const QList<PresenceCallItem> &items) {
  if (menu_) menu_->deleteLater();
  menu_ = new QMenu(this);
  menu_->setToolTipsVisible(true);
  const PresenceCallContext ctx = context();
  // Call requests need a logged-in session: while there is none they are
  // off, the reason on hover.
  SessionStatus *status = SessionStatus::shared();
  const QString why = status->loggedIn() ? QString() : status->reason();
  for (const PresenceCallItem &item : items) {
    QAction *action = menu_->addAction(PresenceCallActions::Title(item.action));
    action->setData(QVariant::fromValue(item));
    if (!why.isEmpty() && PresenceCallActions::SendsRequest(item.action)) {
      action->setEnabled(false);
      action->setToolTip(why);
    }
  }
  connect(menu_, &QMenu::triggered, this, [this, ctx](QAction *action) {
    if (!action->data().canConvert<PresenceCallItem>()) return;
    const PresenceCallItem item = action->data().value<PresenceCallItem>();
    QPointer<PresenceOutlineView> self(this);
    PresenceCallActions::Perform(item, ctx, PresenceCallActions::Messaging::Default(),
                                 [self, item](const RequestOutcome &outcome) {
                                   if (outcome.ok()) return;
                                   MainQueue::post([self, item, outcome] {
                                     if (self) self->showFailure(item, outcome);
                                   });
                                 });
  });
  return menu_;
}

void PresenceOutlineView::showFailure(const PresenceCallItem &item, const RequestOutcome &outcome) {
  const QString text =
      outcome.settled()
          ? Translations::TranslatePhrase(QStringLiteral("%1 not done: %2"))
                .arg(PresenceCallActions::Title(item.action), OutcomeText::reason(outcome))
          : Translations::TranslatePhrase(QStringLiteral("%1 not confirmed: it may have been done"))
                .arg(PresenceCallActions::Title(item.action));
  auto *box = new QMessageBox(QMessageBox::Warning, PresenceCallActions::Title(item.action), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("CallActionFailed"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  emit callActionFailed(item, text);
}

QMenu *PresenceOutlineView::menuForPosition(const QPoint &pos) {
  setFocus(Qt::MouseFocusReason);
  menuDevice_.reset();
  menuUser_.reset();
  const QModelIndex index = indexAt(pos);
  auto *presence = qobject_cast<PresenceOutlineViewModel *>(model());
  if (!index.isValid() || !presence) return nullptr;
  setCurrentIndex(index);
  if (selectionModel())
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (const DevicePtr device = presence->deviceAt(index)) {
    menuDevice_ = device;
    const auto items = itemsForDevice(device);
    if (items.isEmpty()) return nullptr;  // the own extension has no menu
    return buildMenu(items);
  }
  if (const UserPtr user = presence->userAt(index)) {
    menuUser_ = user;
    return buildMenu(itemsForUser(user));
  }
  return nullptr;
}

void PresenceOutlineView::popUp(QMenu *menu, const QPoint &globalPos) {
  if (!menu) return;
  static_assert(int(PresenceOutlineViewModel::ItemIsStringRole) == int(CustomOutlineView::ItemIsStringRole));
  // The row of the menu is highlighted while the menu is open.
  this->menu = menu;
  setContextMenuIndex(currentIndex());
  connect(menu, &QMenu::aboutToHide, this, [this] { setContextMenuIndex(QModelIndex()); });
  if (presenter_) presenter_(menu, globalPos);
  else menu->popup(globalPos);
}

bool PresenceOutlineView::longPressPending() const { return pressTimer_ && pressTimer_->isActive(); }

void PresenceOutlineView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    PresenceOutlineViewBase::mousePressEvent(event);
    return;
  }
  // Held back until release (or until it becomes a long press), so that
  // selection and the click actions happen on release. Each press gets its
  // own timer: a press that was released can never open a menu.
  heldPress_.reset(event->clone());
  pointer_ = event->position().toPoint();
  delete pressTimer_;
  pressTimer_ = new QTimer(this);
  pressTimer_->setSingleShot(true);
  pressTimer_->setInterval(LongPressMilliseconds);
  connect(pressTimer_, &QTimer::timeout, this, [this] {
    pressTimer_->deleteLater();
    pressTimer_ = nullptr;
    heldPress_.reset();
    mouseLongPress(pointer_);
  });
  pressTimer_->start();
  event->accept();
}

void PresenceOutlineView::mouseMoveEvent(QMouseEvent *event) {
  if (heldPress_) {
    pointer_ = event->position().toPoint();
    event->accept();  // no drag selection while the press is held back
    return;
  }
  PresenceOutlineViewBase::mouseMoveEvent(event);
}

void PresenceOutlineView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && heldPress_) {
    delete pressTimer_;
    pressTimer_ = nullptr;
    heldPress_.reset();
    // The click happens now, where the button was released.
    QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->scenePosition(),
                      event->globalPosition(), Qt::LeftButton, Qt::LeftButton, event->modifiers());
    PresenceOutlineViewBase::mousePressEvent(&press);
    PresenceOutlineViewBase::mouseReleaseEvent(event);
    return;
  }
  PresenceOutlineViewBase::mouseReleaseEvent(event);
}

void PresenceOutlineView::mouseDoubleClickEvent(QMouseEvent *event) {
  delete pressTimer_;
  pressTimer_ = nullptr;
  heldPress_.reset();
  PresenceOutlineViewBase::mouseDoubleClickEvent(event);
}

void PresenceOutlineView::mouseLongPress(const QPoint &viewportPos) {
  QMenu *menu = menuForPosition(viewportPos);
  popUp(menu, viewport()->mapToGlobal(viewportPos));
}

void PresenceOutlineView::contextMenuEvent(QContextMenuEvent *event) {
  QPoint pos = event->pos();
  if (event->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid())
    pos = visualRect(currentIndex()).center();
  QMenu *menu = menuForPosition(pos);
  popUp(menu, viewport()->mapToGlobal(pos));
  event->accept();
}

void PresenceOutlineView::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    emit returnPressed();
    event->accept();
    return;
  }
  PresenceOutlineViewBase::keyPressEvent(event);
}

void PresenceOutlineView::paintEvent(QPaintEvent *event) {
  // A change repaints a few separate cells (a state's text and its image).
  // Given such a region at once, the tree view widens every part of it to
  // its whole row and walks all columns; drawn part by part, each clipped
  // to itself, only the columns under each part are visited. Many parts
  // (a burst of changes) are left to the tree view, which draws each row
  // once.
  const QRegion &region = event->region();
  constexpr int kMostParts = 8;
  if (region.rectCount() < 2 || region.rectCount() > kMostParts || isAnimated() ||
      dragDropMode() != QAbstractItemView::NoDragDrop) {
    PresenceOutlineViewBase::paintEvent(event);
    return;
  }
  QPainter painter(viewport());
  for (const QRect &part : region) {
    painter.save();
    painter.setClipRect(part);
    drawTree(&painter, QRegion(part));
    painter.restore();
  }
}
