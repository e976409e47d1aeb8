/*
 * Switches the label's underline on when the pointer enters and off when it leaves.
 */
#include "widgets/NSTextField_MouseoverUnderscore.h"

#include <QEnterEvent>

NSTextField_MouseoverUnderscore::NSTextField_MouseoverUnderscore(QWidget *parent) : QLabel(parent) {
  awakeFromNib();
}

void NSTextField_MouseoverUnderscore::awakeFromNib() { setAttribute(Qt::WA_Hover); }

void NSTextField_MouseoverUnderscore::enterEvent(QEnterEvent *event) {
  if (window() && window()->isActiveWindow()) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
  }
  QLabel::enterEvent(event);
}

// Does not ask whether the window is active: one that lost activation under the pointer would
// otherwise keep its underline.
void NSTextField_MouseoverUnderscore::leaveEvent(QEvent *event) {
  QFont f = font();
  f.setUnderline(false);
  setFont(f);
  QLabel::leaveEvent(event);
}
