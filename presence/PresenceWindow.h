#pragma once
// The presence window: every extension or user of the telephone system (or
// the user's own pick of them), grouped, sorted and searched, with the own
// extension's state, absence text and forward button above the list and a
// panel describing the selected row below it.
#include <QModelIndex>
#include <QPointer>
#include <QHash>
#include <QString>
#include <atomic>
#include <functional>

#include "widgets/WindowController.h"
#include "ZEZeda/Delegates.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/RequestOutcome.h"
#include "telephony/PendingRequests.h"

class WindowRequest;

class QAction;
class QMenu;
class UserDefaults;
class PresenceOutlineView;
class PresenceOutlineViewModel;
class SelectPeerWindow;
class ForwardLocationWindow;
namespace Ui {
class PresenceWindow;
}

class PresenceWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  // What a forward-menu item does; carried in the item's data.
  enum ForwardMenuAction { ForwardActionNone = 0, ForwardActionSetForwardAll, ForwardActionCancelForward,
                           ForwardActionSetDND, ForwardActionRemoveDND };

  // More entries than this are shown only after the user confirms.
  static constexpr int EntryLimit = 1000;

  explicit PresenceWindow(QWidget *parent = nullptr);
  ~PresenceWindow() override;

  void awakeFromNib() override;
  // Shows the window, focuses the list, rebuilds it and refreshes the own
  // extension's area.
  void showWindow() override;
  QString helpTopic() const override { return QStringLiteral("1086"); }

  // Re-translates every text and the model (delivered on the GUI thread).
  void LanguageUpdate() override;
  // Refreshes the own-extension area from the session's local device; safe
  // from any thread (the work runs on the GUI thread).
  void SetUserDeviceLabels();
  // Refreshes the panel that describes the selected row.
  void ChangeRowSelectionView();

  // View menu (the action of each item is its data: the view tag 0/1/2, the
  // sort tag 0..3, the grouping "department"/"state"/"none").
  void PresenceViewMenuBtnClick();
  void PresenceViewMenuViewItemClick(int tag);
  void PresenceViewMenuSortByMenuItemClick(int tag);
  void PresenceViewMenuGroupByMenuItemClick(const QString &grouping);

  // Search field: filters the list; Return dials a number of 4 or more
  // dialable characters instead.
  void SearchFieldChanged(const QString &text);
  void SearchFieldReturn();

  // Absence text box: sends the box's text as the own user's absence text.
  // Until the server has set it the box keeps the text (a refresh of the own
  // extension does not replace it); one that was not set says so below the
  // search field.
  void MainUserStatusEndEditing();

  // Forward button and its menu.
  void ForwardMenuButtonClick();
  // The forward menu for the local device's current state (nullptr without
  // a local device). Owned by the window until the next call.
  QMenu *BuildForwardMenu();
  void AvailabilityItemClick(const QString &availabilityName);
  void ForwardMenuItemClick(int forwardAction);
  void SetDND();
  void RemoveDND();

  // Customised view.
  void OpenCustomSearch();
  void RemoveCustomPeer();

  void openHelp();

  // Row clicks and keys on the list.
  void OutlineViewSingleClick(const QModelIndex &index);
  void OutlineViewDoubleClick(const QModelIndex &index);
  void OutlineViewReturnPressed();

  // The text with every character but "+0123456789," removed.
  static QString DigitsOnly(const QString &text);
  // "extensions" 0, "users" 1, "customized" 2, anything else 0.
  static int TagForShow(const QString &option);
  // A forward state that means forwarding: present, not empty, not "off".
  static bool Forwards(const QString &forwardState);

  // Accessors for the shell and for tests.
  PresenceOutlineViewModel *DataModel() const { return model_; }
  PresenceOutlineView *OutlineView() const;
  QMenu *PresenceViewMenu() const { return viewMenu_; }
  QMenu *ForwardDNDMenu() const { return forwardMenu_; }
  ForwardLocationWindow *ForwardWindow() const;
  SelectPeerWindow *PeerWindow() const;
  QString lastView() const { return lastView_; }
  bool EditingStatus() const { return editingStatus_; }
  // Why the last call dialled here or the absence text was not done, or
  // that it is not confirmed ("" when nothing went wrong).
  QString RequestNotice() const;
  Ui::PresenceWindow *ui() const { return ui_; }

  // Asks whether a view of count entries may be shown (a modal alert by
  // default); tests replace it.
  using ConfirmTooMany = std::function<bool(int count)>;
  void setConfirmTooMany(ConfirmTooMany confirm) { confirmTooMany_ = std::move(confirm); }

signals:
  // The outcome of a call dialled here, or of the absence text, was shown.
  void requestAnswered();

private:
  void windowDidLoad();
  void buildViewMenu();
  void SetUpPresenceViewMenu();
  void SetView(const QString &view, int tag, bool peerButtonsVisible);
  void applyChosenView(int tag);
  void recordViewChoice(const QString &option);
  void createModel();
  void refreshOwnExtension();
  void showOwnExtensionNotLoggedIn(const DevicePtr &local, const QString &reason);
  // Tells the user why the list is not current while the session is not
  // logged in.
  void showSessionStatus();
  void checkOnly(QMenu *submenu, const QVariant &data);
  // Dials from the own extension; onDone runs once the call was made.
  void dial(const QString &number, std::function<void()> onDone = {});
  // ofDial: the line is the dials' (their WindowRequest's).
  // The line is made again from what it says when the language changes.
  void showRequestNotice(std::function<QString()> text, bool ofDial = false);
  void showDialLine();
  void dialAnswered(const PendingRequests::Key &key, const RequestOutcome &outcome);
  void absenceAnswered(const QString &text, const RequestOutcome &outcome);

  Ui::PresenceWindow *ui_;
  UserDefaults *defaults_ = nullptr;
  PresenceOutlineViewModel *model_ = nullptr;
  QMenu *viewMenu_ = nullptr;
  QMenu *viewSubmenu_ = nullptr;
  QMenu *groupSubmenu_ = nullptr;
  QMenu *sortSubmenu_ = nullptr;
  QMenu *forwardMenu_ = nullptr;
  QPointer<ForwardLocationWindow> forwardWindow_;
  QPointer<SelectPeerWindow> peerWindow_;
  ConfirmTooMany confirmTooMany_;
  QString lastView_;  // empty: none recorded yet
  bool editingStatus_ = false;
  // The box holds an absence text the server has not set (sent and not yet
  // answered, or not set): a refresh keeps it.
  bool absenceHeld_ = false;
  bool absenceSending_ = false;
  // Typed since the box's text was last sent.
  bool absenceTyped_ = false;
  // The search field's text whose number was not dialled (yet): a
  // reconnect does not clear it.
  QString searchNotDialled_;
  // The dials from here: their keys, their line; what a dial does once made.
  WindowRequest *dials_ = nullptr;
  QHash<PendingRequests::Key, std::function<void()>> onDialled_;
  bool noticeOfDial_ = false;
  std::function<QString()> requestNotice_;
  // The absence text shown not set was not sent (the session was down).
  bool absenceNotSetOffline_ = false;
  bool loaded_ = false;
  std::atomic<bool> ownAreaQueued_{false};

  // Translated texts.
  QString Availability_, CancelFwd_, RemoveDND_, SetForwardAll_, SetDND_;
};
