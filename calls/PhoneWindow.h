#pragma once
// The phone window: one call of the user's own extension at a time (the
// active one) in the call pane, a column of buttons for what can be done
// with it, paging through the live calls, and "Make Call" / "Pickup" when
// no call is shown. A number needed by an action is typed in place.
//
// Session and search callbacks arrive on other threads and are decided on
// the GUI thread, in the order they came.
//
// The shown call is held by its UniqueID: through a new session it stays
// shown, its state unknown, and takes the new session's object when that
// reports it; a login without it ends it, with a notice. While the session
// is not logged in the call controls are off, the reason on hover. A request
// that was not done is named with why in the notice line, which is about
// that call: it goes when another call is shown, when the login returns or
// when the user acts again; a number entry whose request was not done opens
// again with what was typed. A control whose request is on its way, from
// this window or the call's preview or entry, is off until its answer.
#include <QPointer>
#include <QSet>
#include <QWindow>
#include <memory>

#include "ZEZeda/Delegates.h"
#include "calls/CallActions.h"
#include "telephony/IntegrationsFromContact.h"
#include "telephony/WindowRequest.h"
#include "widgets/WindowController.h"

namespace Ui {
class PhoneWindow;
}
class NSButton_Identifier;
class QLabel;
class PhoneWindowMainSubviewViewController;
class PhoneWindowNumberEntryView;
class Session;

class PhoneWindow : public WindowController,
                    public ConnectionsMonitorDelegate,
                    public IntegrationsFromContactDelegate,
                    public LanguageDelegate {
  Q_OBJECT
public:
  explicit PhoneWindow(QWidget *parent = nullptr);
  ~PhoneWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;
  QString helpTopic() const override { return QStringLiteral("1080"); }

  // --- Session callbacks (any thread)
  void ConnectionChanged(const ConnectionPtr &connection) override;
  void ConnectionsCleared() override;
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier, const QString &fromSource,
                                     const QString &integrationUUID) override;
  void ContactSearchRequest() override;

  // --- GUI thread
  void SetViewToInitialConnection();
  void PageLeft();
  void PageRight();
  void SetCallControlButtonsAccordingToActiveConnection();
  void OpenNumberEntryWindow(int type);
  void CloseNumberEntryView();
  // Carries out the open entry of that type with its text.
  void CarryOutEntry(int type);
  static bool IsActionType(int type);
  // Return was pressed in the entry field: its key release is the field's.
  void noteReturnInEntry() { swallowReturn_ = true; }
  void ControlCall(CallControl control);
  void PopContact(const QString &key);
  void AddOrPopQVContact();
  void PopAddressBook();

  ConnectionPtr ActiveConnection() const { return ActiveConnection_; }
  // The state the shown call was last shown in: reports of it are decided
  // on the GUI thread after they arrive, so this can lag its live state.
  int ShownState() const { return shownState_; }
  bool NumberEntryShowing() const { return NumberEntryShowing_; }
  int NumberEntryType() const { return NumberEntryType_; }
  PhoneWindowNumberEntryView *NumberEntryView() const { return NumberEntryView_; }
  PhoneWindowMainSubviewViewController *MainSubView() const { return MainSubView_; }
  const SourceContacts &IntegrationContactsDictionary() const { return contacts_; }
  ContactPtr GetOtherContactQV() const;
  QString GetCurrentTelephoneNumberOfContact() const;
  ConnectionPtr HeldXferConnection() const;
  // The buttons of the column, top to bottom.
  QList<NSButton_Identifier *> Buttons() const { return buttons_; }
  bool PageButtonsShown() const;
  // What the notice line says ("" when hidden).
  QString Notice() const;

signals:
  // A callback's decision ran (tests wait for it).
  void changed();

protected:
  void keyReleaseEvent(QKeyEvent *event) override;
  void showEvent(QShowEvent *event) override;
  // Escape and Return typed in the entry's field, which keeps their
  // releases from the window; and, where the window system delivers the
  // window's keys, the releases of Return and Escape whose press went to
  // another window (the one that closed on it), which do nothing here.
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void Decide(const ConnectionPtr &c, int event, int state);
  void page(int step);
  void SetButtonsAccordingToConnections();
  void makeActive(const ConnectionPtr &c);
  void startSearch();
  QList<ConnectionPtr> snapshot() const;
  void DrawCallControlButtons(const QList<NSButton_Identifier *> &buttons);
  // Turns the call controls off, the reason on hover, while they cannot act.
  void markAvailability(const QList<NSButton_Identifier *> &buttons);
  NSButton_Identifier *controlButton(CallControl control);
  NSButton_Identifier *button(const QString &title, const QString &image);
  QList<NSButton_Identifier *> SetButtonsForActiveConn();
  QList<NSButton_Identifier *> SetButtonsForNoConnections();
  QList<NSButton_Identifier *> SetNumberEntryButtons();
  bool consultShown() const;
  void closeCallBoundEntry();
  void hideNumberEntry();
  void sessionStatusChanged();
  void showNotice();
  void requestSettled(const PendingRequests::Key &key, const RequestOutcome &outcome);
  static QString entryPhrase(int type);
  static CallControl entryControl(int type);
  // The key of a control's request for the shown call.
  PendingRequests::Key keyFor(CallControl control) const;
  void setEntrySending(bool sending);

  Ui::PhoneWindow *ui_;
  PhoneWindowMainSubviewViewController *MainSubView_ = nullptr;
  PhoneWindowNumberEntryView *NumberEntryView_ = nullptr;
  ConnectionPtr ActiveConnection_;
  bool NumberEntryShowing_ = false;
  int NumberEntryType_ = EntryMakeCall;
  SourceContacts contacts_;
  std::unique_ptr<IntegrationsFromContact> getInts_;
  std::weak_ptr<Session> session_;
  QList<NSButton_Identifier *> buttons_;
  bool initialised_ = false;
  bool swallowReturn_ = false;
  QPointer<QWindow> keyWindow_;  // the window system's window, watched for key presses
  QSet<int> pressedHere_;        // Return, Enter, Escape pressed while this window had the keys
  QLabel *notice_ = nullptr;
  int shownState_ = -1;  // the state ActiveConnection_ was shown in
  // The window's requests and its notice line.
  WindowRequest *request_ = nullptr;
  // What each entry's request on its way was typed in, to open it again
  // with that text when it is not done.
  struct SentEntry {
    int type = EntryNone;
    QString text;
  };
  QHash<PendingRequests::Key, SentEntry> sentEntries_;
  // The open entry's request is on its way: the entry stays with its text
  // until the answer, which closes it when done.
  bool entrySending_ = false;
  PendingRequests::Key entryKey_;
  QString entryCallKey_;  // the call shown when the entry opened ("" for none)
  bool drawnUnavailable_ = false;  // the column was drawn while the controls could not act
};
