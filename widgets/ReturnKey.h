#pragma once
// Return and Enter act on a window's default button, as they do in a
// dialog: a default button of a plain window is only drawn as one. A field
// that takes Return itself (a multi-line text) keeps it; a button named as
// one of the window's own and holding the focus is the one pressed instead.
#include <QList>
#include <QObject>
#include <QPointer>

class QPushButton;
class QWidget;

class ReturnKey : public QObject {
  Q_OBJECT
public:
  // The filter is owned by the window. focusedButtons: the buttons that,
  // while they have the focus, take Return for themselves.
  static void install(QWidget *window, QPushButton *defaultButton, const QList<QPushButton *> &focusedButtons = {});

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  explicit ReturnKey(QWidget *window);
  QWidget *window_;
  QPointer<QPushButton> default_;
  QList<QPointer<QPushButton>> focused_;
};
