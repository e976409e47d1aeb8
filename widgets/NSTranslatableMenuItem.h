#pragma once
// The menu-item class the layouts name; its title is the plain item title.
#include <QAction>

class NSTranslatableMenuItem : public QAction {
  Q_OBJECT
public:
  using QAction::QAction;
};
