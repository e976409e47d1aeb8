#pragma once
// The application object. It keeps the application to one instance per
// user (a later launch hands its telephone URL, or a reopen, to the running
// one and exits) and gives every text field the standard edit shortcuts.
#include <QApplication>
#include <QPointer>
#include <QStringList>

class QVAppDelegate;
class SingleInstance;

class QVApplication : public QApplication {
  Q_OBJECT
public:
  QVApplication(int &argc, char **argv);
  ~QVApplication() override;

  static QVApplication *instance();

  // Hands the launch to a running instance, or becomes the running one, makes
  // the application delegate and runs the event loop. Returns the exit code.
  int runApplication();

  // Telephone URLs and reopens from later launches go to delegate from now
  // on (those that came earlier are delivered now).
  void installURLHandler(QVAppDelegate *delegate);

  // The URLs among the command-line arguments (every argument that is no option).
  static QStringList URLsFromArguments(const QStringList &arguments);

  // Ctrl+X/C/V/Z/A and Ctrl+Shift+Z go to the focused widget's
  // cut/copy/paste/undo/selectAll/redo; false when the event is none of them
  // or the widget has no such operation.
  static bool sendEditShortcut(QObject *receiver, QEvent *event);

  // Makes message boxes and the desktop's tray icon the defaults of
  // AlertPresenter and StatusItem (the constructor does).
  static void installDesktopWidgets();

protected:
  bool notify(QObject *receiver, QEvent *event) override;

private:
  SingleInstance *instance_ = nullptr;
  QPointer<QVAppDelegate> urlHandler_;
  QStringList pendingURLs_;
  int pendingReopens_ = 0;
};
