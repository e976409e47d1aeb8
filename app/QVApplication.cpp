/*
 * Settles whether this process becomes the running instance or only hands its arguments to one,
 * then builds the delegate and runs the event loop. runApplication() tries to send first and to
 * listen second; from then on, URLs and reopens of later launches arrive as signals. They go to
 * urlHandler_, or into the pending members until installURLHandler() sets it and delivers them.
 * Apart from this, notify() looks at key presses before a widget gets them and turns edit
 * shortcuts into calls of the widget's own methods.
 */
#include "app/QVApplication.h"

#include <QKeyEvent>
#include <QWidget>
#include <QTimer>
#include <cstdio>

#include "app/QVAppDelegate.h"
#include "platform/MessageBoxAlertPresenter.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/TrayStatusItem.h"

QVApplication::QVApplication(int &argc, char **argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Orvalle"));
  setDesktopFileName(QStringLiteral("orvalle"));
  // The application lives in the tray: closing the last window keeps it.
  setQuitOnLastWindowClosed(false);
  // The layers below the windows raise alerts and set the tray icon through
  // the platform's interfaces; the widgets that show them are installed here.
  installDesktopWidgets();
}

void QVApplication::installDesktopWidgets() {
  MessageBoxAlertPresenter::installAsDefault();
  TrayStatusItem::installAsDefault();
}

QVApplication::~QVApplication() = default;

// The cast gives nullptr when the application object is of another class, such as a plain
// QApplication.
QVApplication *QVApplication::instance() { return qobject_cast<QVApplication *>(QCoreApplication::instance()); }

// Argument 0 is the program's name, so {"orvalle", "-x", "", "tel:123"} gives {"tel:123"}. The
// scheme is not looked at here.
QStringList QVApplication::URLsFromArguments(const QStringList &arguments) {
  QStringList urls;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString &a = arguments.at(i);
    if (a.isEmpty() || a.startsWith(QLatin1Char('-'))) continue;
    urls << a;
  }
  return urls;
}

int QVApplication::runApplication() {
  const QStringList urls = URLsFromArguments(arguments());
  instance_ = new SingleInstance(SingleInstance::defaultKey(), this);
  // A problem is reported but does not end the launch: with an empty path() the loop below is
  // skipped and start-up goes on.
  if (!instance_->problem().isEmpty()) std::fprintf(stderr, "Orvalle: %s.\n", qPrintable(instance_->problem()));
  // Tried twice: another first launch may take the name at the same moment.
  for (int attempt = 0; attempt < 2 && !instance_->path().isEmpty(); ++attempt) {
    if (instance_->sendToRunning(urls)) return 0;
    // A refusal is an answer, so a second attempt is pointless and the launch ends with code 1.
    if (instance_->lastSend() == SingleInstance::SendResult::Refused) {
      std::fprintf(stderr, "Orvalle: the running instance refused the request: %s.\n",
                   qPrintable(instance_->refusal()));
      return 1;
    }
    // When listening fails on the first attempt, the loop goes back to sending, now to whoever
    // took the name.
    if (instance_->listen()) break;
    if (attempt == 1) {
      std::fputs("Orvalle: another instance is running but does not answer.\n", stderr);
      return 1;
    }
  }
  connect(instance_, &SingleInstance::urlReceived, this, [this](const QString &url) {
    if (urlHandler_)
      urlHandler_->handleURLEvent(url);
    else
      pendingURLs_ << url;
  });
  connect(instance_, &SingleInstance::reopenReceived, this, [this] {
    if (urlHandler_)
      urlHandler_->applicationShouldHandleReopen(false);
    else
      ++pendingReopens_;
  });

  // Ended from outside (log-out, Ctrl-C): shut down as on Quit.
  TerminationSignals::Install([this](int) { quit(); });

  QVAppDelegate delegate;
  // Runs from the event loop that exec() starts below. The URLs are captured by value, and are
  // dropped if start-up started no session.
  QTimer::singleShot(0, &delegate, [&delegate, urls] {
    delegate.applicationDidFinishLaunching();
    if (delegate.startedSession()) delegate.handleLaunchURLs(urls);
  });
  connect(this, &QCoreApplication::aboutToQuit, &delegate, &QVAppDelegate::applicationWillTerminate);
  const int code = exec();
  // The delegate dies on return, and a QPointer clears only in QObject's destructor, after the
  // delegate's own members are gone. Clearing it here makes a late URL wait in pendingURLs_
  // instead.
  urlHandler_ = nullptr;
  return code;
}

void QVApplication::installURLHandler(QVAppDelegate *delegate) {
  urlHandler_ = delegate;
  if (!delegate) return;
  // Emptied before the first delivery, so a nested call of this method cannot deliver a URL twice.
  const QStringList urls = std::exchange(pendingURLs_, {});
  for (const QString &url : urls) delegate->handleURLEvent(url);
  for (; pendingReopens_ > 0; --pendingReopens_) delegate->applicationShouldHandleReopen(false);
}

bool QVApplication::sendEditShortcut(QObject *receiver, QEvent *event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  // Keypad and group-switch modifiers are masked out, as the comparisons below are exact:
  // Ctrl+Alt+C is no copy.
  const Qt::KeyboardModifiers mods =
      key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const char *operation = nullptr;
  if (mods == Qt::ControlModifier) {
    switch (key->key()) {
    case Qt::Key_X: operation = "cut"; break;
    case Qt::Key_C: operation = "copy"; break;
    case Qt::Key_V: operation = "paste"; break;
    case Qt::Key_Z: operation = "undo"; break;
    case Qt::Key_A: operation = "selectAll"; break;
    default: break;
    }
  } else if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key->key() == Qt::Key_Z) {
    operation = "redo";
  }
  if (!operation) return false;
  QObject *target = QApplication::focusWidget();
  if (!target) target = receiver;
  // A widget without the method, such as a push button for "copy()", gives false, and the key
  // press takes its normal way.
  if (!target || target->metaObject()->indexOfMethod(QByteArray(operation).append("()").constData()) < 0)
    return false;
  return QMetaObject::invokeMethod(target, operation, Qt::DirectConnection);
}

bool QVApplication::notify(QObject *receiver, QEvent *event) {
  if (event->type() == QEvent::KeyPress && receiver && receiver->isWidgetType() && sendEditShortcut(receiver, event))
    return true;
  return QApplication::notify(receiver, event);
}
