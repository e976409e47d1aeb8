#pragma once
// The small window that shows one call: its state, the other party's name
// as the shared address book and the integrations know it, the number, the
// running duration and, in a transfer, the party the call comes from; a
// row of buttons below offers what the call allows (see SetupFormButtons).
//
// Made and driven by PreviewWindowHandler on the GUI thread. Contact
// results and the outcomes of its requests arrive on any thread and move to
// the GUI thread; only results of this preview's own searches count.
//
// While the session is not logged in the call's state is unknown: the
// preview says so, shows no running time, and its call controls are off,
// the reason on hover. A request that was not done is named, with why, in
// the notice line until the call next changes. A control whose request is
// on its way, from this preview or another window of the call, is off
// until its answer, and a second click sends nothing.
#include <QElapsedTimer>
#include <QHash>
#include <QFontMetrics>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <memory>

#include "ZEZeda/Delegates.h"
#include "calls/CallActions.h"
#include "calls/PreviewButtonRow.h"
#include "telephony/IntegrationsFromContact.h"
#include "telephony/WindowRequest.h"
#include "widgets/WindowController.h"

namespace Ui {
class AltPreviewWindow;
}
#include "calls/DigitEntryWindow.h"
class NSButton_Identifier;
class Session;
class UserDefaults;

// Opens the contact form for the first entry a show-contact search found,
// or for the call's own party when none was found.
class EventContactResult : public ContactsReturnedDelegate {
public:
  explicit EventContactResult(ContactPtr baseContact) : _baseContact(std::move(baseContact)) {}
  void GenericEvent(const ContactList &contacts, const QString &identifier) override;
  void GenericEvent(const ContactList &contacts) override;

private:
  ContactPtr _baseContact;
  std::atomic<bool> done_{false};
};

class AltPreviewWindow : public WindowController, public IntegrationsFromContactDelegate, public LanguageDelegate {
  Q_OBJECT
public:
  AltPreviewWindow(const ConnectionPtr &mainConnection, const ConnectionPtr &xferConnection, QWidget *parent = nullptr);
  ~AltPreviewWindow() override;

  // --- Driven by the handler (GUI thread)
  void Update(const ConnectionPtr &connection);
  // Drops the transfer partner and sets the form up again.
  void UpdateControls();
  void showWindow() override;
  // Closes for good: the timer stops, the search bridge closes.
  void closePreview();
  // The call is over: an open digit entry says so instead of vanishing.
  void callEnded();

  ConnectionPtr MainConnection() const { return MainConnection_; }
  ConnectionPtr XFerConnection() const { return XFerConnection_; }
  bool XferWindow() const { return XferWindow_; }
  bool WindowManualPosition() const { return WindowManualPosition_; }
  // The user closed the window with its close button: it stays away until
  // its call ends.
  bool Dismissed() const { return dismissed_; }
  // Places the window (not a move by the user).
  void placeAt(const QPoint &topLeft);

  // --- Form
  void SetUpFormFromMainConnection();
  QString CallerLine() const;
  QString NumberLine() const;
  QString StateLine() const;
  QString TransferLine() const;
  bool TransferLineShown() const;
  // What the notice line says ("" when hidden): a request not done, and why.
  QString Notice() const;
  QString DurationText() const;
  QString GetLabelFromSeconds() const;
  ContactPtr GetOtherContactQV() const;
  QString GetCurrentTelephoneNumberOfContact() const;

  // --- The button row
  void SetupFormButtons();
  QList<NSButton_Identifier *> Buttons() const;
  QList<CallControl> CallControls() const;
  void ControlCall(CallControl control);
  void OpenNumberEntryWindow(int type);
  void AddOrPopQVContact();
  void PopAddressBook();
  void PopContact(const QString &key);
  void CustomButtonClick(const QString &guid);
  void FireEvent(const QVariantMap &entry);
  DigitEntryWindow *Window() const { return Window_.data(); }

  // --- Contact-search answers (any thread)
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier, const QString &fromSource,
                                     const QString &integrationUUID) override;
  void GeneralSearchNotMade(const QString &identifier, const QString &fromSource,
                            const QString &integrationUUID) override;
  void GeneralSearchFailed(const ContactList &contacts, const QString &identifier, const QString &fromSource,
                           const QString &integrationUUID, const QString &reason) override;
  void ContactSearchRequest() override;
  void LanguageUpdate() override;

signals:
  // The form or the buttons were rebuilt (tests and the benchmark wait for it).
  void formUpdated();
  void contactsArrived();
  // A look-up of this call's party ended: answered (made) or not made, in
  // which case what was found before stays.
  void searchEnded(bool made);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  // The form is laid out left to right; right to left it is mirrored.
  void placeForm();
  QHash<QWidget *, QRect> formFrames_;  // as laid out left to right
  void takeResults(const ContactList &contacts, const QString &integrationUUID, bool complete = true);
  void HandleEvents(const QString &integrationUUID);
  void DoEvent(const QString &action, const QString &integrationUUID);
  void SetCallerFormLabel();
  void startSearch();
  void CloseBtnClick();
  void showNotice();
  void clearNotice();
  // Turns the call controls off while they cannot act, or while their
  // request is on its way.
  void markControls();
  PendingRequests::Key keyFor(CallControl control) const;
  UserDefaults *defaults() const;
  NSButton_Identifier *MakeButton(const PreviewButtonLook &look);
  bool ConsultOrPartner() const;

  Ui::AltPreviewWindow *ui_;
  ConnectionPtr MainConnection_;
  ConnectionPtr XFerConnection_;
  bool XferWindow_ = false;
  bool WindowManualPosition_ = false;
  bool dismissed_ = false;
  bool placing_ = false;
  bool closed_ = false;
  bool formLoaded_ = false;
  bool TimerTicking_ = false;
  int shownState_ = -1;  // the call's state the notice was shown in
  mutable bool consultKnown_ = false;  // ConsultOrPartner when last known
  WindowRequest *request_ = nullptr;
  QTimer *Timer_ = nullptr;
  QPoint dragOffset_;
  SourceContacts contacts_;
  QString searchId_;
  // The caller line's parts: who (or the number), then what each instance
  // that could not look says (with its reason, or only that it could not).
  QString callerName() const;
  // With metrics, each instance's name is cut to sourceWidth.
  QString failureNotes(bool withReasons, const QFontMetrics *metrics = nullptr, int sourceWidth = 0) const;
  // The instances whose look-up of this call's party failed: uuid →
  // (display name, reason). The caller line says so while nobody was found.
  QMap<QString, QPair<QString, QString>> searchFailures_;
  QSet<QString> actionsRun_;  // show-contact actions already run for this call
  std::unique_ptr<IntegrationsFromContact> getIntegrations_;
  std::unique_ptr<EventContactResult> eventResult_;
  std::weak_ptr<Session> eventSession_;
  QPointer<DigitEntryWindow> Window_;
  QList<NSButton_Identifier *> buttons_;
  QList<PreviewButtonLook> looks_;  // what each of buttons_ shows
};
