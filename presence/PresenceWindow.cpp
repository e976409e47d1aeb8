/*
 * Runs a window that lists extensions and users, dials from its search field and rows, and shows
 * and changes the user's own forward, do-not-disturb and absence text. Nothing in the form exists
 * until awakeFromNib has run, so loaded_ guards the handlers that can be called earlier. The model
 * feeds the list, while its signals and those of SessionStatus lead back to two refreshes: the
 * strip for the selected row and the one for the own extension. Dials go out through dials_,
 * absence texts through the user object, and both report their answers on one shared notice line.
 * The flags around the absence box decide whether its text belongs to the user or may be
 * overwritten from the session.
 */
#include "presence/PresenceWindow.h"

#include <QHash>
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "presence/AvailabilityMenuBuilder.h"
#include "presence/ForwardLocationWindow.h"
#include "presence/PresenceImages.h"
#include "presence/PresenceOutlineView.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/SelectPeerWindow.h"
#include "telephony/DialOutcome.h"
#include "telephony/WindowRequest.h"
#include "telephony/OutcomeText.h"
#include "telephony/MenuRequest.h"
#include "telephony/RequestFailure.h"
#include "telephony/SessionStatus.h"
#include "ui_PresenceWindow.h"

#include "widgets/NSWindow_AccessoryView.h"
#include "widgets/core/QVAppServices.h"

namespace {

// Icons and pixmaps are made once per image and size and shared (GUI
// thread only): a new pixmap for every refresh would leave a scaled copy of
// itself in Qt's pixmap cache each time, and memory would grow with every
// change of the panels.
QIcon iconNamed(const QString &name, int size = 0) {
  // The key joins name and size, so "ForwardNone16@22" and "ForwardNone16@0" are separate entries.
  // Size 0 means the image is used unscaled.
  static QHash<QString, QIcon> made;
  const QString key = name + QLatin1Char('@') + QString::number(size);
  auto it = made.constFind(key);
  if (it != made.constEnd()) return *it;
  const QImage image = PresenceImages::ImageFromFileName(name);
  // A missing image gives an empty icon that is not stored, so the next call for the same name
  // tries to load it again.
  if (image.isNull()) return {};
  return made[key] = QIcon(QPixmap::fromImage(size > 0 ? PresenceImages::Scaled(image, size) : image));
}

// Always scales, unlike iconNamed, and keeps its own cache because the labels take a pixmap and
// not an icon. "dnd32" at 22 is stored as "dnd32@22".
QPixmap pixmapNamed(const QString &name, int size) {
  static QHash<QString, QPixmap> made;
  const QString key = name + QLatin1Char('@') + QString::number(size);
  auto it = made.constFind(key);
  if (it != made.constEnd()) return *it;
  return made[key] = QPixmap::fromImage(PresenceImages::Scaled(PresenceImages::ImageFromFileName(name), size));
}

// The pixmap of a state image (the generator keeps one image per state).
QPixmap pixmapOf(const QImage &image) {
  // cacheKey() names the image's contents: copies of one QImage share it, while an image drawn
  // afresh gets a new key even if it looks the same. The cache therefore hits only as long as the
  // caller passes the same image or a copy of it.
  static QHash<qint64, QPixmap> made;
  auto it = made.constFind(image.cacheKey());
  if (it != made.constEnd()) return *it;
  // Bounded by the number of state combinations; start over past it.
  if (made.size() > 512) made.clear();
  return made[image.cacheKey()] = QPixmap::fromImage(image);
}

// Builds rich text for a label from three parts joined by single spaces. An empty part still gets
// its space, so a missing number leaves a leading blank that the caller has to trim.
QString boldName(const QString &before, const QString &name, const QString &after) {
  // The name in bold (13 px), the rest in the field's own font.
  QStringList parts;
  // Each part is escaped because the result is read as HTML: a department called "R<D" would
  // otherwise be taken for the start of a tag and cut off.
  parts << before.toHtmlEscaped()
        << QStringLiteral("<span style=\"font-weight:600; font-size:13px\">%1</span>").arg(name.toHtmlEscaped())
        << after.toHtmlEscaped();
  return parts.join(QLatin1Char(' '));
}

// Indexed by view tag: 0 extensions, 1 users, 2 customized. The order has to match TagForShow and
// the titles in LanguageUpdate.
const QString kViewOptions[] = {QStringLiteral("extensions"), QStringLiteral("users"), QStringLiteral("customized")};

}  // namespace

// Only allocates the form's struct; the widgets in it are created by awakeFromNib. The dial
// signals are connected here already, so a line that changes before the window is loaded has to be
// skipped.
PresenceWindow::PresenceWindow(QWidget *parent)
    : WindowController(parent), ui_(new Ui::PresenceWindow), dials_(new WindowRequest(this)) {
  setObjectName(QStringLiteral("PresenceWindow"));
  connect(dials_, &WindowRequest::lineChanged, this, [this] {
    if (loaded_) showDialLine();
  });
  connect(dials_, &WindowRequest::overdue, this, [this] { emit requestAnswered(); });
  connect(dials_, &WindowRequest::settled, this, &PresenceWindow::dialAnswered);
  defaults_ = BackgroundHandler::SharedHandler()->GetUserDefaults();
  // Held as a function member, so the question can be swapped without touching applyChosenView. It
  // ignores the count it is given and returns true only for OK; Cancel and Escape both give false.
  confirmTooMany_ = [this](int) {
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Too many extensions!"));
    box.setInformativeText(QStringLiteral("More than [1000] devices may cause stability issues. Continue?"));
    QPushButton *ok = box.addButton(Translations::TranslatePhrase(QStringLiteral("OK")), QMessageBox::AcceptRole);
    box.addButton(Translations::TranslatePhrase(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok;
  };
}

PresenceWindow::~PresenceWindow() {
  // The window registers as a language delegate only while loading, so one that was never loaded
  // has nothing to remove.
  if (loaded_) BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  // The model goes first: it unregisters from the telephony callbacks.
  delete model_;
  model_ = nullptr;
  // Frees the struct of pointers, not the widgets: those are children of the window and go with
  // the QWidget base afterwards.
  delete ui_;
}

void PresenceWindow::awakeFromNib() {
  if (loaded_) return;
  // Set before the setup and not after it, because windowDidLoad calls LanguageUpdate,
  // refreshOwnExtension and ChangeRowSelectionView, which all return at once while loaded_ is
  // false.
  loaded_ = true;
  ui_->setupUi(this);
  windowDidLoad();
}

// Null until the window is loaded, because the form's pointers have no widgets behind them before
// setupUi.
PresenceOutlineView *PresenceWindow::OutlineView() const { return loaded_ ? ui_->OutlineView : nullptr; }
ForwardLocationWindow *PresenceWindow::ForwardWindow() const { return forwardWindow_.data(); }
SelectPeerWindow *PresenceWindow::PeerWindow() const { return peerWindow_.data(); }

void PresenceWindow::windowDidLoad() {
  ui_->PresenceViewBtn->setIcon(iconNamed(QStringLiteral("Presence1632")));
  ui_->MainForwardMenuBtn->setIcon(iconNamed(QStringLiteral("ForwardNone16"), 22));
  ui_->AddPeerButton->setIcon(iconNamed(QStringLiteral("PeerAdd16")));
  ui_->RemPeerButton->setIcon(iconNamed(QStringLiteral("PeerRemove16")));
  NSWindow_AccessoryView::moveButtonToTitleBar(this, ui_->HelpButton);

  connect(ui_->PresenceViewBtn, &QToolButton::clicked, this, &PresenceWindow::PresenceViewMenuBtnClick);
  connect(ui_->MainForwardMenuBtn, &QToolButton::clicked, this, &PresenceWindow::ForwardMenuButtonClick);
  connect(ui_->AddPeerButton, &QToolButton::clicked, this, &PresenceWindow::OpenCustomSearch);
  connect(ui_->RemPeerButton, &QToolButton::clicked, this, &PresenceWindow::RemoveCustomPeer);
  connect(ui_->HelpButton, &QToolButton::clicked, this, &PresenceWindow::openHelp);
  connect(ui_->SearchField, &QLineEdit::textChanged, this, &PresenceWindow::SearchFieldChanged);
  connect(ui_->SearchField, &QLineEdit::returnPressed, this, &PresenceWindow::SearchFieldReturn);
  // textEdited comes only from the user's typing, not from setText, so a text put in by
  // refreshOwnExtension does not count as an edit. editingStatus_ keeps refreshes off the box, and
  // absenceTyped_ marks a text that has not been sent yet.
  connect(ui_->MainUserStatusBox, &QLineEdit::textEdited, this, [this] {
    editingStatus_ = true;
    absenceTyped_ = true;
  });
  // editingFinished comes on Return and again when the box loses the focus. Sending clears
  // absenceTyped_, so the second signal does not send the same text twice.
  connect(ui_->MainUserStatusBox, &QLineEdit::editingFinished, this, [this] {
    if (editingStatus_ && absenceTyped_) MainUserStatusEndEditing();
  });
  // Return on a text that was not set sends it again (leaving the box
  // without typing does not).
  connect(ui_->MainUserStatusBox, &QLineEdit::returnPressed, this, [this] {
    // Return emits returnPressed before editingFinished. A freshly typed text is left to the
    // handler above, and one whose request is still open is not sent again.
    if (!absenceTyped_ && absenceHeld_ && !absenceSending_) MainUserStatusEndEditing();
  });
  connect(ui_->OutlineView, &QTreeView::clicked, this, &PresenceWindow::OutlineViewSingleClick);
  connect(ui_->OutlineView, &QTreeView::doubleClicked, this, &PresenceWindow::OutlineViewDoubleClick);
  connect(ui_->OutlineView, &PresenceOutlineView::returnPressed, this, &PresenceWindow::OutlineViewReturnPressed);

  // The order from here on matters. LanguageUpdate writes into the menu's actions without a null
  // check, so the menu must exist before the window registers for language changes. The model must
  // exist before LanguageUpdate titles its columns and before SetUpPresenceViewMenu applies the
  // stored view to it.
  buildViewMenu();
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  createModel();
  LanguageUpdate();
  SetUpPresenceViewMenu();
  ui_->RowSelectionViewImageView->setPixmap(pixmapNamed(QStringLiteral("ForwardNone16"), 22));
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &PresenceWindow::showSessionStatus);
  // The signal reports only later changes, so the present state is shown once by hand.
  showSessionStatus();
}

// Brings the window in line with the login state: the session's notice, the absence line, the
// model, the own extension and the selected row.
void PresenceWindow::showSessionStatus() {
  const SessionStatus *status = SessionStatus::shared();
  ui_->SessionNoticeLabel->setText(status->reason());
  ui_->SessionNoticeLabel->setVisible(!status->loggedIn());
  // A dial's line goes by its own rules (the login returning ends a failure
  // of the down time). An absence text not set is still not set, but not
  // for the reason of the down time: the line says what to do now.
  if (status->loggedIn() && absenceHeld_ && absenceNotSetOffline_ && !absenceSending_)
    showRequestNotice(
        [] { return Translations::TranslatePhrase(QStringLiteral("The message was not set: Return in the box sends it again")); });
  // The model learns the state first. Both strips are then redrawn, since they show forward and
  // do-not-disturb only while logged in.
  if (model_) model_->setSessionLive(status->loggedIn());
  refreshOwnExtension();
  ChangeRowSelectionView();
}

void PresenceWindow::createModel() {
  // One model for the life of the window; a language change re-translates it.
  model_ = new PresenceOutlineViewModel(ui_->OutlineView, this);
  ui_->OutlineView->setModel(model_);
  connect(model_, &PresenceOutlineViewModel::rowSelectionShouldChange, this, &PresenceWindow::ChangeRowSelectionView);
  connect(model_, &PresenceOutlineViewModel::devicesChanged, this, &PresenceWindow::SetUserDeviceLabels);
  connect(model_, &PresenceOutlineViewModel::searchTermsCleared, this, [this] {
    // The model forgot the search after a reconnect: so does the field,
    // unless it holds a number that was not dialled.
    if (!searchNotDialled_.isEmpty() && ui_->SearchField->text() == searchNotDialled_) return;
    // With signals blocked, clear() does not come back to the model as a new search; the model has
    // already dropped its terms.
    const QSignalBlocker block(ui_->SearchField);
    ui_->SearchField->clear();
  });
  // The view creates its selection model in setModel, so this connection can only be made after
  // that call, and another setModel would need it made again.
  connect(ui_->OutlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &PresenceWindow::ChangeRowSelectionView);

  QHeaderView *header = ui_->OutlineView->header();
  const int widths[] = {28, 40, 80, 170, 130, 90, 60, 90, 90, 70, 50, 90, 80, 90, 140, 80, 110, 150, 100, 80};
  // Stops at the shorter of the two lists, so extra columns keep the default width and extra
  // widths are ignored.
  for (int c = 0; c < model_->columnCount() && c < int(std::size(widths)); ++c) header->resizeSection(c, widths[c]);
  // The first two columns stay at 28 and 40 pixels; the user can't drag them.
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  header->setSectionResizeMode(1, QHeaderView::Fixed);
  model_->ChangeColumnsForViewing();
  // The data is loaded after the signals are connected, so changes reported during the first fill
  // reach the window too.
  model_->InitialiseData();
}

// Loads the form on the first call only, but reloads the list and queues a refresh of the own
// extension each time the window is shown.
void PresenceWindow::showWindow() {
  if (!loaded_) awakeFromNib();
  WindowController::showWindow();
  ui_->OutlineView->setFocus();
  if (model_) model_->reloadData();
  SetUserDeviceLabels();
}

// ---------------------------------------------------------------------------
// Texts

void PresenceWindow::LanguageUpdate() {
  if (!loaded_) return;
  // These five texts are kept because BuildForwardMenu makes its menu anew at each opening and
  // reads them then. A change of language therefore shows the next time the menu is opened.
  Availability_ = Translations::TranslatePhrase(QStringLiteral("Availability"));
  CancelFwd_ = Translations::TranslatePhrase(QStringLiteral("Cancel forward"));
  RemoveDND_ = Translations::TranslatePhrase(QStringLiteral("Cancel Do Not Disturb"));
  SetForwardAll_ = Translations::TranslatePhrase(QStringLiteral("Set forward all"));
  SetDND_ = Translations::TranslatePhrase(QStringLiteral("Set Do Not Disturb"));

  // The actions come back in the order buildViewMenu added them: View, Group By, Sort By.
  const QList<QAction *> top = viewMenu_->actions();
  top.value(0)->setText(Translations::TranslatePhrase(QStringLiteral("View")));
  top.value(1)->setText(Translations::TranslatePhrase(QStringLiteral("Group By")));
  top.value(2)->setText(Translations::TranslatePhrase(QStringLiteral("Sort By")));
  const QStringList viewTitles = {QStringLiteral("Extensions"), QStringLiteral("Users"), QStringLiteral("Customized")};
  // The action's data, not its position or title, selects the text. Titles can change with the
  // language while the data stays the same, and the clicks and ticks rely on that data.
  for (QAction *a : viewSubmenu_->actions()) a->setText(Translations::TranslatePhrase(viewTitles.value(a->data().toInt())));
  for (QAction *a : groupSubmenu_->actions()) {
    const QString g = a->data().toString();
    a->setText(Translations::TranslatePhrase(g == QLatin1String("department") ? QStringLiteral("Department")
                                             : g == QLatin1String("state")    ? QStringLiteral("State")
                                                                              : QStringLiteral("None")));
  }
  const QStringList sortTitles = {QStringLiteral("Telephone"), QStringLiteral("Name"), QStringLiteral("Department"),
                                  QStringLiteral("State")};
  for (QAction *a : sortSubmenu_->actions()) a->setText(Translations::TranslatePhrase(sortTitles.value(a->data().toInt())));

  ui_->SearchField->setPlaceholderText(
      Translations::TranslatePhrasePreservedCase(QStringLiteral("(Enter search text or number to dial)")));
  ui_->MainUserStatusBox->setPlaceholderText(Translations::TranslatePhrase(QStringLiteral("Enter Message")));
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Presence"), true));

  // Pairs the model's column id with the English phrase to translate. Where preserved is true, the
  // phrase goes through the translation that keeps its upper and lower case, as with "DDI".
  struct Title {
    const char *id;
    const char *english;
    bool preserved;
  };
  static const Title titles[] = {
      {"telephone", "Telephone", false}, {"name", "Name", false},
      {"department", "Department", false}, {"state", "State", false},
      {"direction", "Direction", false}, {"availability", "Availability", false},
      {"ddi", "DDI", true}, {"dnd", "DND", true},
      {"mobile", "Mobile", true}, {"email", "Email", true},
      {"site", "Site", true}, {"forward", "Forward", false},
      {"userstate", "User State", false}, {"agentstate", "Agent State", false},
      {"voicemail", "Voice mail", false}, {"contact", "Contact", false},
      {"message", "Message", false}};
  // A line shown says the same in the new language; what the session
  // says of itself too.
  if (requestNotice_) {
    // The text is built again by the stored function and set directly. Going through
    // showRequestNotice would also reset the flags that say whose line it is.
    const QString notice = requestNotice_();
    ui_->RequestNoticeLabel->setText(notice);
    ui_->RequestNoticeLabel->setVisible(!notice.isEmpty());
  }
  ui_->SessionNoticeLabel->setText(SessionStatus::shared()->reason());
  if (model_) {
    for (const Title &t : titles) {
      const QString english = QString::fromLatin1(t.english);
      model_->setHeaderTitle(QString::fromLatin1(t.id), t.preserved ? Translations::TranslatePhrasePreservedCase(english)
                                                                     : Translations::TranslatePhrase(english));
    }
  }
}

// ---------------------------------------------------------------------------
// View menu

void PresenceWindow::buildViewMenu() {
  // The checkable items are created with empty titles, and LanguageUpdate fills them in. The
  // submenus belong to viewMenu_, which belongs to the window, so nothing here needs deleting.
  viewMenu_ = new QMenu(this);
  viewMenu_->setObjectName(QStringLiteral("PresenceViewMenu"));
  viewSubmenu_ = new QMenu(QStringLiteral("View"), viewMenu_);
  viewSubmenu_->setObjectName(QStringLiteral("PresenceViewMenuView"));
  groupSubmenu_ = new QMenu(QStringLiteral("Group By"), viewMenu_);
  groupSubmenu_->setObjectName(QStringLiteral("PresenceViewMenuGroupBy"));
  sortSubmenu_ = new QMenu(QStringLiteral("Sort By"), viewMenu_);
  sortSubmenu_->setObjectName(QStringLiteral("PresenceViewMenuSortBy"));
  viewMenu_->addMenu(viewSubmenu_)->setData(0);
  viewMenu_->addMenu(groupSubmenu_)->setData(1);
  viewMenu_->addMenu(sortSubmenu_)->setData(2);

  auto add = [](QMenu *menu, const QString &title, const QVariant &data) {
    QAction *a = menu->addAction(title);
    a->setCheckable(true);
    a->setData(data);
    return a;
  };
  // The tag goes both into the action's data, for ticking, and into the click handler, so the two
  // can't drift apart.
  for (int tag = 0; tag < 3; ++tag) {
    QAction *a = add(viewSubmenu_, QString(), tag);
    connect(a, &QAction::triggered, this, [this, tag] { PresenceViewMenuViewItemClick(tag); });
  }
  for (const char *g : {"department", "state", "none"}) {
    const QString grouping = QString::fromLatin1(g);
    QAction *a = add(groupSubmenu_, QString(), grouping);
    connect(a, &QAction::triggered, this, [this, grouping] { PresenceViewMenuGroupByMenuItemClick(grouping); });
  }
  for (int tag = 0; tag < 4; ++tag) {
    QAction *a = add(sortSubmenu_, QString(), tag);
    connect(a, &QAction::triggered, this, [this, tag] { PresenceViewMenuSortByMenuItemClick(tag); });
  }
}

// Ticks the one action whose data equals the given value and clears the others. It also puts back
// the tick that Qt removes when the user clicks the item already chosen. setChecked does not emit
// triggered, so this starts no click handler. The value must match the data's kind: an int tag for
// view and sort, a lower-case string for grouping.
void PresenceWindow::checkOnly(QMenu *submenu, const QVariant &data) {
  for (QAction *a : submenu->actions()) a->setChecked(a->data() == data);
}

void PresenceWindow::PresenceViewMenuBtnClick() {
  viewMenu_->popup(ui_->PresenceViewBtn->mapToGlobal(QPoint(0, ui_->PresenceViewBtn->height())));
}

// "extensions" and any unknown text both give 0, so a stored value that is not recognised falls
// back to the extensions view.
int PresenceWindow::TagForShow(const QString &option) {
  if (option == QLatin1String("users")) return 1;
  if (option == QLatin1String("customized")) return 2;
  return 0;
}

// Reads the three stored choices, or the built-in ones when there are no user defaults. The view
// is applied to the model here; for sorting and grouping only the ticks are set.
void PresenceWindow::SetUpPresenceViewMenu() {
  const QString view = defaults_ ? defaults_->stringForKey(SettingsKey::PresenceViewOption,
                                                           QStringLiteral("extensions"))
                                 : QStringLiteral("extensions");
  checkOnly(viewSubmenu_, TagForShow(view));
  // This makes the first recorded choice, so it only fills lastView_ and asks for no reconnect.
  applyChosenView(TagForShow(view));

  const QString sort = defaults_ ? defaults_->stringForKey(SettingsKey::PresenceSortOption,
                                                           QStringLiteral("telephone"))
                                 : QStringLiteral("telephone");
  const int sortTag = sort == QLatin1String("name")         ? 1
                      : sort == QLatin1String("department") ? 2
                      : sort == QLatin1String("state")      ? 3
                                                            : 0;
  checkOnly(sortSubmenu_, sortTag);
  const QString group = defaults_ ? defaults_->stringForKey(SettingsKey::PresenceGroupOption,
                                                            QStringLiteral("department"))
                                  : QStringLiteral("department");
  // Anything but "state" or "none" ticks "department", so one item is always ticked whatever was
  // stored.
  checkOnly(groupSubmenu_, group == QLatin1String("state") || group == QLatin1String("none") ? group
                                                                                              : QStringLiteral("department"));
}

void PresenceWindow::PresenceViewMenuViewItemClick(int tag) { applyChosenView(tag); }

// Shows the extensions or users view at once if the list is small enough, asks first if it is not,
// and shows the customized view without counting.
void PresenceWindow::applyChosenView(int tag) {
  const std::shared_ptr<Session> session = Session::SharedSession();
  if (tag == 0 || tag == 1) {
    const bool users = tag == 1;
    // Stays 0 without a session or while its list is missing; the view is then applied without a
    // question.
    int count = 0;
    if (session && users && session->Users()) count = int(session->Users()->GetCopyOfEntities().size());
    if (session && !users && session->Devices()) count = int(session->Devices()->count());
    const QString view = users ? QStringLiteral("Users") : QStringLiteral("Extensions");
    // Only a count above the limit asks; a list of exactly EntryLimit entries is shown directly.
    if (count > EntryLimit) {
      // Asked once the menu has closed; the choice is recorded (and a
      // reconnect asked for) only for the view the answer applies.
      QPointer<PresenceWindow> self(this);
      QTimer::singleShot(0, this, [self, view, tag, count] {
        if (!self) return;
        if (self->confirmTooMany_ && self->confirmTooMany_(count)) {
          self->SetView(view, tag, false);
          self->recordViewChoice(kViewOptions[tag]);
        } else {
          // A refusal leads to the customized view, not back to the view shown before, and it is
          // recorded like any other choice.
          self->SetView(QStringLiteral("Customized"), 2, true);
          self->recordViewChoice(kViewOptions[2]);
        }
      });
      return;
    }
    SetView(view, tag, false);
    recordViewChoice(kViewOptions[tag]);
    return;
  }
  SetView(QStringLiteral("Customized"), 2, true);
  recordViewChoice(kViewOptions[2]);
}

// Asks for a reconnect only when the option really changes. Starting with "extensions" just stores
// it; "users" after that reconnects, and choosing "users" again does nothing.
void PresenceWindow::recordViewChoice(const QString &option) {
  if (lastView_.isEmpty()) {
    lastView_ = option;
  } else if (lastView_ != option) {
    lastView_ = option;
    BackgroundHandler::SharedHandler()->ServerReconnect();
  }
}

// Applies a view without recording it. The name and the tag must mean the same view, because the
// model follows the one and the tick the other. Callers record the choice afterwards, so the model
// has already switched when a reconnect is asked for.
void PresenceWindow::SetView(const QString &view, int tag, bool peerButtonsVisible) {
  ui_->AddPeerButton->setVisible(peerButtonsVisible);
  ui_->RemPeerButton->setVisible(peerButtonsVisible);
  if (model_) model_->ChangeViewing(view);
  checkOnly(viewSubmenu_, tag);
}

void PresenceWindow::PresenceViewMenuSortByMenuItemClick(int tag) {
  const QString sort = tag == 3 ? QStringLiteral("State")
                       : tag == 2 ? QStringLiteral("Department")
                       : tag == 1 ? QStringLiteral("Name")
                                  : QStringLiteral("Telephone");
  if (model_) model_->ChangeSortOrder(sort);
  // A tag outside 0 to 3 has sorted by telephone above, so the tick goes to 0 to agree with it.
  checkOnly(sortSubmenu_, tag >= 0 && tag <= 3 ? tag : 0);
}

void PresenceWindow::PresenceViewMenuGroupByMenuItemClick(const QString &grouping) {
  // The menu's data is lower case and the model's names are capitalised. "state" becomes "State"
  // for the model and is lowered again for the tick; an unknown grouping becomes "Department".
  const QString g = grouping.toLower();
  const QString group = g == QLatin1String("none")    ? QStringLiteral("None")
                        : g == QLatin1String("state") ? QStringLiteral("State")
                                                      : QStringLiteral("Department");
  if (model_) model_->ChangeGroupBy(group);
  checkOnly(groupSubmenu_, group.toLower());
}

// ---------------------------------------------------------------------------
// Search field

QString PresenceWindow::DigitsOnly(const QString &text) {
  // Keeps the digits, plus and comma and drops everything else: "+49 (30) 12-34" becomes
  // "+49301234", and "Room 1234" becomes "1234".
  static const QString allowed = QStringLiteral("+0123456789,");
  QString out;
  out.reserve(text.size());
  for (const QChar c : text)
    if (allowed.contains(c)) out += c;
  return out;
}

void PresenceWindow::SearchFieldChanged(const QString &text) {
  if (model_) model_->SearchFieldChanged(text);
}

void PresenceWindow::SearchFieldReturn() {
  const QString text = ui_->SearchField->text();
  const QString number = DigitsOnly(text);
  // Return dials when at least four dialable characters remain, and otherwise searches. "Room 123"
  // leaves three and filters the list, while "Room 1234" calls 1234. Plus and comma count towards
  // the four.
  if (number.size() >= 4) {
    // The field empties once the call is made; one not made keeps the text.
    QPointer<QLineEdit> field(ui_->SearchField);
    // Remembered before dialling, so a reconnect while the call is pending does not empty the
    // field. It stays set after a failed dial, which keeps the text there for another try.
    searchNotDialled_ = text;
    // Runs only if the dial succeeds. Both texts are compared first, so something typed in the
    // meantime is not wiped. This clear() does emit textChanged, so the list loses its filter as
    // well.
    dial(number, [this, field, text] {
      if (searchNotDialled_ == text) searchNotDialled_.clear();
      if (field && field->text() == text) field->clear();
    });
  } else if (model_) {
    model_->SearchFieldChanged(text);
  }
}

void PresenceWindow::dial(const QString &number, std::function<void()> onDone) {
  if (number.isEmpty()) return;
  // A dial of this number from here that is not answered yet may still be
  // made: the same number is not sent again (another number is), and the
  // line says why.
  const PendingRequests::Key key = PendingRequests::Key::dial(QStringLiteral("presence window"), number);
  if (!dials_->send(key, [number](OutcomeHandler done) { DialOutcome::send(number, std::move(done)); })) {
    // No answer will follow for this call, so listeners are told at once. Its onDone is dropped,
    // while the one stored by the earlier dial of the same number stays in place.
    emit requestAnswered();
    return;
  }
  // Kept under the dial's key until dialAnswered collects it, so several numbers can be pending at
  // once, each with its own follow-up.
  if (onDone) onDialled_.insert(key, std::move(onDone));
}

void PresenceWindow::dialAnswered(const PendingRequests::Key &key, const RequestOutcome &outcome) {
  // take() removes the entry whatever the outcome, so a follow-up runs at most once and a failed
  // dial leaves nothing behind. A dial from the list stored none and yields an empty function.
  const std::function<void()> onDone = onDialled_.take(key);
  if (outcome.ok() && onDone) onDone();
  emit requestAnswered();
}

void PresenceWindow::showDialLine() {
  // The line is the dials' while they have one; an absence text's line
  // shown since stays until a dial says something again.
  if (dials_->hasLine())
    showRequestNotice([this] { return dials_->line(); }, true);
  else if (noticeOfDial_)
    showRequestNotice({}, true);
}

QString PresenceWindow::RequestNotice() const {
  // isHidden() tells whether the label itself was hidden. isVisible() would also be false while
  // the window is closed, and the notice would then seem to be gone.
  return ui_->RequestNoticeLabel->isHidden() ? QString() : ui_->RequestNoticeLabel->text();
}

// Keeps the function that builds the text and not the text itself, so LanguageUpdate can say the
// same thing in another language. An empty function, or one that returns an empty text, hides the
// line.
void PresenceWindow::showRequestNotice(std::function<QString()> build, bool ofDial) {
  requestNotice_ = std::move(build);
  const QString text = requestNotice_ ? requestNotice_() : QString();
  // True only while a dial's text is really on show; showDialLine uses it to avoid clearing a line
  // that belongs to the absence text.
  noticeOfDial_ = ofDial && !text.isEmpty();
  // A new absence line cancels the mark of the previous one. Callers that want
  // absenceNotSetOffline_ set must therefore do so after this call, not before it.
  if (!ofDial) absenceNotSetOffline_ = false;
  ui_->RequestNoticeLabel->setText(text);
  ui_->RequestNoticeLabel->setVisible(!text.isEmpty());
}

// ---------------------------------------------------------------------------
// List clicks and keys

void PresenceWindow::OutlineViewSingleClick(const QModelIndex &index) {
  // Only group rows react to a single click; on any other row it merely selects.
  if (!model_ || !index.isValid() || model_->kindAt(index) != PresenceOutlineViewModel::GroupRow) return;
  // The tree keeps the expanded state on the row's first column, so a click in another column is
  // mapped there first.
  const QModelIndex group = index.siblingAtColumn(0);
  ui_->OutlineView->setExpanded(group, !ui_->OutlineView->isExpanded(group));
}

void PresenceWindow::OutlineViewDoubleClick(const QModelIndex &index) {
  if (!model_) return;
  const DevicePtr device = model_->deviceAt(index);
  if (!device || device->ShortName().isEmpty()) return;
  // Also while the session is down: dial() then says why nothing was dialled.
  dial(device->ShortName());
}

void PresenceWindow::OutlineViewReturnPressed() {
  if (!model_) return;
  // Uses the current row, and unlike a double click it also works for users: a row with no device
  // falls back to the user's current telephone. If that is empty too, nothing is dialled.
  const QModelIndex index = ui_->OutlineView->currentIndex();
  QString number;
  if (const DevicePtr device = model_->deviceAt(index)) number = device->ShortName();
  else if (const UserPtr user = model_->userAt(index)) number = user->CurrentTel();
  if (!number.isEmpty()) dial(number);
}

// ---------------------------------------------------------------------------
// Selected row and own extension

bool PresenceWindow::Forwards(const QString &forwardState) {
  // An empty state and "off" in any case mean no forward; any other text, such as "200", counts as
  // the forward's target.
  return !forwardState.isEmpty() && forwardState.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
}

void PresenceWindow::ChangeRowSelectionView() {
  if (!loaded_ || !model_) return;
  QLabel *image = ui_->RowSelectionViewImageView;
  QLabel *text = ui_->RowSelectionViewTextField;
  QLabel *minor = ui_->RowSelectionViewMinorTextField;
  const bool live = SessionStatus::shared()->loggedIn();
  // Sets the picture and the small text for a device. A forward wins over do-not-disturb, and both
  // win over the contact state, so a device with forward and DND shows only the forward.
  auto describeDevice = [&](const DevicePtr &device) {
    if (!live) {
      // Forward and do-not-disturb of a session that is down are not known.
      image->setPixmap(pixmapNamed(QStringLiteral("ForwardNone16"), 22));
      minor->clear();
    } else if (Forwards(device->ForwardState())) {
      image->setPixmap(pixmapNamed(QStringLiteral("ForwardAll16"), 22));
      minor->setText(device->ForwardState());
    } else if (device->DNDState()) {
      image->setPixmap(pixmapNamed(QStringLiteral("dnd32"), 22));
      minor->setText(QStringLiteral("DND"));
    } else {
      image->setPixmap(pixmapNamed(QStringLiteral("ForwardNone16"), 22));
      minor->setText(device->ContactState());
    }
  };
  const QModelIndexList selected =
      ui_->OutlineView->selectionModel() ? ui_->OutlineView->selectionModel()->selectedRows() : QModelIndexList();
  // value(0) gives an invalid index when nothing is selected, where first() would need a row to be
  // there.
  const QModelIndex index = selected.value(0);
  if (const DevicePtr device = model_->deviceAt(index)) {
    text->setText(boldName(device->ShortName(), device->Name(), device->Department()));
    describeDevice(device);
    return;
  }
  if (const UserPtr user = model_->userAt(index)) {
    // The neutral picture and an empty small text come first; describeDevice replaces them only if
    // the user's telephone belongs to a known device.
    image->setPixmap(pixmapNamed(QStringLiteral("ForwardNone16"), 22));
    QString name = user->Name();
    if (name.isEmpty()) name = user->ShortName();
    const QString tel = user->CurrentTel();
    // Without a telephone boldName starts with a blank, which trimmed() takes off.
    text->setText(tel.isEmpty() ? boldName(QString(), name, user->Department()).trimmed()
                                : boldName(tel, name, user->Department()));
    minor->clear();
    const std::shared_ptr<Session> session = Session::SharedSession();
    if (session && session->Devices() && !tel.isEmpty())
      if (const DevicePtr device = session->Devices()->DeviceWithShortname(tel)) describeDevice(device);
    return;
  }
  image->setPixmap(pixmapNamed(QStringLiteral("ForwardNone16"), 22));
  text->clear();
  minor->clear();
}

void PresenceWindow::SetUserDeviceLabels() {
  // Coalesced: one refresh per burst of device changes.
  if (ownAreaQueued_.exchange(true)) return;
  QPointer<PresenceWindow> self(this);
  MainQueue::post([self] {
    if (!self) return;
    // Cleared before the refresh, so a change that arrives while it runs queues another one and is
    // not lost.
    self->ownAreaQueued_.store(false);
    self->refreshOwnExtension();
  });
}

// Logged out shows the reduced strip. Logged in but without a local device changes nothing, so the
// strip keeps what it last showed.
void PresenceWindow::refreshOwnExtension() {
  if (!loaded_) return;
  const std::shared_ptr<Session> session = Session::SharedSession();
  const DevicePtr local = session ? session->localDevice() : nullptr;
  const SessionStatus *status = SessionStatus::shared();
  if (!status->loggedIn()) {
    showOwnExtensionNotLoggedIn(local, status->reason());
    return;
  }
  if (!local) return;
  // Undoes the disabling done by showOwnExtensionNotLoggedIn.
  ui_->MainForwardMenuBtn->setEnabled(true);
  ui_->MainDeviceStatusImage->setPixmap(pixmapOf(PresenceImages::ImageForDevice(local)));
  const QString forward = local->ForwardState();
  if (Forwards(forward)) {
    ui_->MainForwardMenuBtn->setIcon(iconNamed(QStringLiteral("ForwardAll16"), 22));
    ui_->MainForwardMenuBtn->setToolTip(QStringLiteral("Forward to %1").arg(forward));
  } else if (local->DNDState()) {
    ui_->MainForwardMenuBtn->setIcon(iconNamed(QStringLiteral("dnd32"), 22));
    ui_->MainForwardMenuBtn->setToolTip(QString());
  } else {
    ui_->MainForwardMenuBtn->setIcon(iconNamed(QStringLiteral("ForwardNone16"), 22));
    ui_->MainForwardMenuBtn->setToolTip(QString());
  }
  QFont bold = ui_->MainDeviceLabel->font();
  bold.setBold(true);
  bold.setPixelSize(13);
  // Set only when it differs, because this runs after every burst of device changes and a new font
  // makes the label lay itself out again.
  if (bold != ui_->MainDeviceLabel->font()) ui_->MainDeviceLabel->setFont(bold);
  ui_->MainDeviceLabel->setText(local->ShortName() + QLatin1Char(' ') + local->Name());
  // The session's text goes in only if the user is neither typing nor holding a text that has not
  // been accepted yet.
  if (!editingStatus_ && !absenceHeld_) ui_->MainUserStatusBox->setText(local->AbsenceText());
}

void PresenceWindow::showOwnExtensionNotLoggedIn(const DevicePtr &local, const QString &reason) {
  // Only what the session cannot have changed is kept: the extension it
  // logs in for (none after a refused login: the old one is not the user's
  // any more). Forward, do-not-disturb and the absence text are not known,
  // and nothing can be set until it is logged in again.
  ui_->MainDeviceStatusImage->setPixmap(pixmapOf(PresenceImages::ImageForOffline(true)));
  ui_->MainForwardMenuBtn->setIcon(iconNamed(QStringLiteral("ForwardNone16"), 22));
  ui_->MainForwardMenuBtn->setToolTip(reason);
  ui_->MainForwardMenuBtn->setEnabled(false);
  ui_->MainDeviceLabel->setText(local ? local->ShortName() + QLatin1Char(' ') + local->Name() : QString());
  if (!editingStatus_ && !absenceHeld_) ui_->MainUserStatusBox->clear();
  // An open menu was built from the state before the session went down, so it is closed and its
  // items can't be chosen any more.
  if (forwardMenu_) forwardMenu_->close();
}

void PresenceWindow::MainUserStatusEndEditing() {
  const std::shared_ptr<Session> session = Session::SharedSession();
  UserPtr own;
  // value() gives a null user if the session's own id is not in the list, which is handled below
  // like having no session.
  if (session && session->Users()) own = session->Users()->GetCopyOfEntities().value(session->UserID());
  const QString text = ui_->MainUserStatusBox->text();
  // Cleared before anything else, so the focus change at the end of this method does not send the
  // text a second time.
  absenceTyped_ = false;
  // From here the text is kept against refreshes until the server accepts it, even though the user
  // has stopped typing.
  absenceHeld_ = true;
  if (!own) {
    // Keep the typed text and keep editing; say why it was not set.
    showRequestNotice([] {
      return Translations::TranslatePhrase(QStringLiteral("The message was not set: %1"))
          .arg(OutcomeText::translated(RequestFailure::WhyNoLocalDevice()));
    });
    // Set after the notice, since showRequestNotice resets it. showSessionStatus uses it at the
    // next login to replace this reason with a hint to press Return.
    absenceNotSetOffline_ = true;
    emit requestAnswered();
    return;
  }
  // Set before the request goes out, so it is already in place when the answer clears it.
  absenceSending_ = true;
  showRequestNotice({});
  own->SetAbsenceText(text, RequestFailure::OnMain(this, [this, text](const RequestOutcome &outcome) {
                        absenceAnswered(text, outcome);
                      }));
  editingStatus_ = false;
  // Moving the focus makes the box emit editingFinished again; absenceTyped_ is false by now, so
  // nothing is sent.
  ui_->OutlineView->setFocus();
}

void PresenceWindow::absenceAnswered(const QString &text, const RequestOutcome &outcome) {
  // An outcome that is not settled leaves the flag set, so Return does not send the text again
  // while the first request may still take effect.
  if (outcome.settled()) absenceSending_ = false;
  if (outcome.ok()) {
    // The box shows the server's text again, unless the user typed on.
    if (!editingStatus_ && ui_->MainUserStatusBox->text() == text) absenceHeld_ = false;
    showRequestNotice({});
  } else if (!outcome.settled()) {
    showRequestNotice(
        [] { return Translations::TranslatePhrase(QStringLiteral("The message is not confirmed: it may have been set")); });
  } else {
    // The outcome is captured by value because the line may be built again, after a language
    // change, long after this call has returned.
    showRequestNotice([outcome] {
      return Translations::TranslatePhrase(QStringLiteral("The message was not set: %1")).arg(OutcomeText::reason(outcome));
    });
    // Not sent: a reason of the session, which the login's return ends.
    absenceNotSetOffline_ = outcome.status == RequestOutcome::Status::NotSent;
  }
  emit requestAnswered();
}

// ---------------------------------------------------------------------------
// Forward button and menu

QMenu *PresenceWindow::BuildForwardMenu() {
  // deleteLater() keeps the old menu alive until control returns to the event loop, so a menu
  // still finishing a click is not destroyed under it.
  if (forwardMenu_) forwardMenu_->deleteLater();
  forwardMenu_ = new QMenu(this);
  const std::shared_ptr<Session> session = Session::SharedSession();
  const DevicePtr local = session ? session->localDevice() : nullptr;
  // Without an own extension there is nothing to act on; the caller gets null and shows no menu.
  if (!local) return nullptr;

  // An item whose request is on its way (from here or another menu) is
  // greyed, and says so.
  forwardMenu_->setToolTipsVisible(true);
  // onItsWay gives the reason to wait, or an empty text if nothing is pending, so one string
  // decides both the greying and the tooltip.
  const auto offWhileOnItsWay = [](QAction *item, const PendingRequests::Key &key) {
    const QString why = MenuRequest::onItsWay(key);
    item->setEnabled(why.isEmpty());
    item->setToolTip(why);
  };
  QMenu *availability = AvailabilityMenuBuilder::Build(forwardMenu_);
  availability->setToolTipsVisible(true);
  forwardMenu_->addMenu(availability)->setText(Availability_);
  for (QAction *item : availability->actions()) {
    const QString name = AvailabilityMenuBuilder::AvailabilityName(item);
    // Items without an availability name are not greyed, and AvailabilityItemClick ignores them if
    // they are triggered.
    if (!name.isEmpty()) offWhileOnItsWay(item, MenuRequest::availability());
    connect(item, &QAction::triggered, this, [this, name] { AvailabilityItemClick(name); });
  }
  auto add = [this, offWhileOnItsWay](const QString &title, const QString &image, int size, ForwardMenuAction action) {
    QAction *item = forwardMenu_->addAction(iconNamed(image, size), title);
    if (action == ForwardActionSetDND || action == ForwardActionRemoveDND)
      offWhileOnItsWay(item, MenuRequest::doNotDisturb());
    else if (action == ForwardActionCancelForward)
      offWhileOnItsWay(item, MenuRequest::cancelForward());
    item->setData(int(action));
    connect(item, &QAction::triggered, this, [this, action] {
      if (action == ForwardActionSetDND) SetDND();
      else if (action == ForwardActionRemoveDND) RemoveDND();
      else ForwardMenuItemClick(action);
    });
  };
  // Only the first state that applies offers its items, in the same order as the strip: an active
  // forward can only be cancelled, even with do-not-disturb on as well. The two setting items need
  // neither state to be active and the "Features" menu to be available.
  if (Forwards(local->ForwardState())) {
    add(CancelFwd_, QStringLiteral("ForwardAll16"), 0, ForwardActionCancelForward);
  } else if (local->DNDState()) {
    add(RemoveDND_, QStringLiteral("dnd32"), 16, ForwardActionRemoveDND);
  } else if (session->isMenuAvailable(QStringLiteral("Features"))) {
    add(SetForwardAll_, QStringLiteral("ForwardAll16"), 16, ForwardActionSetForwardAll);
    add(SetDND_, QStringLiteral("dnd32"), 16, ForwardActionSetDND);
  }
  return forwardMenu_;
}

void PresenceWindow::ForwardMenuButtonClick() {
  if (QMenu *menu = BuildForwardMenu())
    menu->popup(ui_->MainForwardMenuBtn->mapToGlobal(QPoint(0, ui_->MainForwardMenuBtn->height())));
}

void PresenceWindow::AvailabilityItemClick(const QString &availabilityName) {
  if (availabilityName.isEmpty()) return;
  MenuRequest::setAvailability(availabilityName, [](const QString &name, OutcomeHandler done) {
    Session::SharedSession()->AvailabilityItemClick(name, std::move(done));
  });
}

void PresenceWindow::ForwardMenuItemClick(int forwardAction) {
  if (forwardAction == ForwardActionSetForwardAll) {
    // The window is made anew for each use, so nothing entered earlier is carried over.
    if (forwardWindow_) forwardWindow_->deleteLater();
    forwardWindow_ = new ForwardLocationWindow(this);
    // Closing only hides it; the object lives on until the next use replaces it or this window is
    // destroyed.
    forwardWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    forwardWindow_->awakeFromNib();
    forwardWindow_->showWindow();
    return;
  }
  const std::shared_ptr<Session> session = Session::SharedSession();
  // Reached for every action other than setting a forward. Without a session a null device is
  // passed on.
  MenuRequest::cancelForward(session ? session->localDevice() : nullptr, QString());
}

void PresenceWindow::SetDND() {
  const std::shared_ptr<Session> session = Session::SharedSession();
  const DevicePtr local = session ? session->localDevice() : nullptr;
  // Asks for the opposite of the state at the moment of the click, not of the one the menu was
  // built from. Without a device the wanted value is on.
  MenuRequest::setDoNotDisturb(local, !(local && local->DNDState()));
}

// The same switch serves for removing, because this item is offered only while do-not-disturb is
// on.
void PresenceWindow::RemoveDND() { SetDND(); }

// ---------------------------------------------------------------------------
// Customised view and help

void PresenceWindow::OpenCustomSearch() {
  QPointer<PresenceWindow> self(this);
  // Opened from the main queue after the click handler has returned; the window may be gone by
  // then, hence the guarded pointer. An earlier search window is replaced, so at most one stays in
  // use.
  MainQueue::post([self] {
    if (!self) return;
    if (self->peerWindow_) self->peerWindow_->deleteLater();
    self->peerWindow_ = new SelectPeerWindow(self);
    self->peerWindow_->awakeFromNib();
    self->peerWindow_->showWindow();
  });
}

void PresenceWindow::RemoveCustomPeer() {
  if (model_) model_->removeCustomPeer();
}

void PresenceWindow::openHelp() {
  QVAppServices::OpenHelp(helpTopic());
}
