#pragma once
// Base of every window controller. A controller is made from the Designer
// form named after its class; its creator calls awakeFromNib() once right
// after creation, and loading the form calls it again, so awakeFromNib()
// must accept being called twice.
#include <QWidget>

#include "widgets/ScreenFit.h"

class WindowController : public QWidget {
  Q_OBJECT
public:
  explicit WindowController(QWidget *parent = nullptr) : QWidget(parent, Qt::Window) { ScreenFit::install(this); }
  virtual void awakeFromNib() {}
  // Shows the window and brings it to the front.
  virtual void showWindow() {
    ScreenFit::bringInside(this);
    show();
    raise();
    activateWindow();
  }
  // Help topic of the window ("" = none).
  virtual QString helpTopic() const { return {}; }
};
