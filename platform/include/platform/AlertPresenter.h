#pragma once
// Modal alerts: a message text, an informative text and up to three button
// titles (an empty title leaves that button out). Run on the GUI thread.
//
// The presenter that shows them as message boxes is a widget, in the
// platform's widget part; the application installs it as the default at
// start-up (MessageBoxAlertPresenter::installAsDefault), so that the layers
// that raise alerts link no widgets.
#include <QString>

struct AlertRequest {
  QString messageText;
  QString informativeText;
  QString defaultButton;
  QString alternateButton;
  QString otherButton;
};

class AlertPresenter {
public:
  // Which button ended the alert.
  enum Result { DefaultReturn = 1, AlternateReturn = 0, OtherReturn = -1 };

  virtual ~AlertPresenter() = default;
  virtual Result runModal(const AlertRequest &request) = 0;

  // An alert that does not wait for the user: it stays until withdrawn,
  // replaced by the next one posted with the same key, or closed. For what
  // a later answer makes untrue (a request not confirmed yet). Without a
  // desktop to show it on, it goes to the log.
  virtual void post(const QString &key, const AlertRequest &request);
  virtual void withdraw(const QString &key);

  // The presenter in use: a test's (setShared), else the default. Until a
  // default is installed an alert goes to the log and ends as if its
  // default button had been pressed (nothing to show it with).
  static AlertPresenter &shared();
  static void setShared(AlertPresenter *presenter);  // nullptr restores the default
  // The desktop's presenter; not owned, lives for the rest of the run.
  static void setDefault(AlertPresenter *presenter);
};
