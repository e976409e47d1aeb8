#pragma once
// Keeps a scrolled list at its end while it was there: when the list gets
// shorter (a line shows under it) or its rows grow, the last row stays in
// view instead of being cut. A user who scrolled up is left where they are.
#include <QObject>

class QAbstractScrollArea;

class StayAtEnd : public QObject {
  Q_OBJECT
public:
  // The helper is owned by the view.
  static void install(QAbstractScrollArea *view);

private:
  explicit StayAtEnd(QObject *parent) : QObject(parent) {}
  bool atEnd_ = true;
};
