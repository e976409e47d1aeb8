/*
 * Connects the history form to its model and turns clicks into page, search, open and delete
 * requests. The arrows and the typed page number all go through setPage, which writes the field
 * and has the model fetch that page; the arrows count from the field's text. Answers come back as
 * the model's reloaded signal, after which the days are opened again and the Delete button is
 * updated. A language change rewrites the form's texts and has the view read the model's titles
 * again.
 */
#include "messaging/MessageHistoryWindow.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "messaging/MessageHistoryOutlineDataModel.h"
#include "messaging/MessagingHandler.h"
#include "widgets/DeleteQuestion.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "widgets/core/QVAppServices.h"
#include "ui_MessageHistoryWindow.h"

namespace {
QIcon iconOf(const QString &name) { return QIcon(QPixmap::fromImage(ImageGenerator::ImageFromFileName(name))); }
}  // namespace

MessageHistoryWindow::MessageHistoryWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::MessageHistoryWindow) {
  ui_->setupUi(this);
  ui_->DeleteBtn->setIcon(iconOf(QStringLiteral("RedCross16")));
  ui_->PageUpBtn->setIcon(iconOf(QStringLiteral("PageRight")));
  ui_->PageDownBtn->setIcon(iconOf(QStringLiteral("PageLeft")));
  // Without its picture the button would be blank, so it shows the word instead.
  if (ui_->DeleteBtn->icon().isNull()) ui_->DeleteBtn->setText(Translations::TranslatePhrase(QStringLiteral("Delete")));
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);

  // The window is the model's parent and thereby deletes it.
  model_ = new MessageHistoryOutlineDataModel(this);
  ui_->OutlineView->setModel(model_);
  ui_->OutlineView->header()->setSectionResizeMode(MessageHistoryOutlineDataModel::ImageColumn, QHeaderView::Fixed);
  // The icon column holds the branch of the day row and, below it, the
  // message's icon: two indentations and the icon. The day rows have no
  // icon, so the rows are not all of one height (a day row's would cut it).
  ui_->OutlineView->header()->resizeSection(MessageHistoryOutlineDataModel::ImageColumn,
                                            qMax(48, 2 * ui_->OutlineView->indentation() + 16 + 8));
  ui_->OutlineView->setUniformRowHeights(false);
  ui_->OutlineView->header()->resizeSection(MessageHistoryOutlineDataModel::FromColumn, 140);
  ui_->OutlineView->header()->setStretchLastSection(false);
  // The message column takes the spare width. Stretching of the last section is off, as the time
  // column would otherwise grow too.
  ui_->OutlineView->header()->setSectionResizeMode(MessageHistoryOutlineDataModel::MessageColumn, QHeaderView::Stretch);
  // A single click already opens or closes a day, so the tree's own double-click expansion must
  // not toggle it as well.
  ui_->OutlineView->setExpandsOnDoubleClick(false);
  ui_->OutlineView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LanguageUpdate();

  // The model's reset has closed the days and dropped the selection, so both are dealt with after
  // each reload.
  connect(model_, &MessageHistoryOutlineDataModel::reloaded, this, [this] {
    expandAll();
    selectionChanged();
  });
  // Setting the text does not emit returnPressed, so showing the model's page does not request it
  // again.
  connect(model_, &MessageHistoryOutlineDataModel::pageNumberChanged, this,
          [this](int page) { ui_->PageNumber->setText(QString::number(page)); });
  connect(ui_->OutlineView, &QTreeView::doubleClicked, this, &MessageHistoryWindow::OutlineViewDoubleClick);
  connect(ui_->OutlineView, &QTreeView::clicked, this, &MessageHistoryWindow::OutlineViewSingleClick);
  // Has to follow setModel, which gives the view a new selection model; a connection to the
  // earlier one would stay silent.
  connect(ui_->OutlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &MessageHistoryWindow::selectionChanged);
  connect(ui_->NewMessageBtn, &QPushButton::clicked, this, &MessageHistoryWindow::NewMessageBtnClick);
  connect(ui_->DeleteBtn, &QToolButton::clicked, this, &MessageHistoryWindow::DeleteBtnClick);
  connect(ui_->PageUpBtn, &QToolButton::clicked, this, &MessageHistoryWindow::PageUpClick);
  connect(ui_->PageDownBtn, &QToolButton::clicked, this, &MessageHistoryWindow::PageDownClick);
  connect(ui_->PageNumber, &QLineEdit::returnPressed, this, &MessageHistoryWindow::PageEditedManually);
  // Runs at each change of the text, which costs no server request because the model filters what
  // it holds.
  connect(ui_->SearchField, &QLineEdit::textChanged, this, [this](const QString &t) { model_->SetSearchString(t); });
  connect(ui_->HelpButton, &QToolButton::clicked, this, [] { QVAppServices::OpenHelp(QStringLiteral("1088")); });
  NSWindow_AccessoryView::moveButtonToTitleBar(this, ui_->HelpButton);

  // The box lives until the whole expression is done, so it is still there when exec returns.
  // Anything but Yes, closing the box included, counts as no.
  confirmDelete = [this](const QString &name) { return DeleteConfirmation(name)->exec() == QMessageBox::Yes; };
  // Comes last, so that the handlers above are connected before the first answer is shown.
  model_->initialiseData();
}

std::unique_ptr<QMessageBox> MessageHistoryWindow::DeleteConfirmation(const QString &name) {
  return DeleteQuestion::Make(this, Translations::TranslatePhrase(QStringLiteral("Delete")),
                              Translations::TranslatePhrase(QStringLiteral("Delete the messages with %1?")).arg(name));
}

MessageHistoryWindow::~MessageHistoryWindow() {
  // Must come before ui_ is deleted, since LanguageUpdate writes to its widgets.
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void MessageHistoryWindow::awakeFromNib() {}

// The constructor calls this too, once the model is set. Header and day titles are translated when
// the view asks for them, so the signals make it ask again.
void MessageHistoryWindow::LanguageUpdate() {
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("History")));
  ui_->NewMessageBtn->setText(Translations::TranslatePhrase(QStringLiteral("New Message")));
  ui_->SearchField->setPlaceholderText(Translations::TranslatePhrase(QStringLiteral("Search")));
  if (model_) emit model_->headerDataChanged(Qt::Horizontal, 0, MessageHistoryOutlineDataModel::ColumnCount - 1);
  if (model_) model_->retitleDays();
}

void MessageHistoryWindow::expandAll() { ui_->OutlineView->expandAll(); }

// Delete needs a message as the current row and a selection as well: the current index can remain
// when nothing is selected, and a day row gives no message.
void MessageHistoryWindow::selectionChanged() {
  ui_->DeleteBtn->setEnabled(model_->messageAt(ui_->OutlineView->currentIndex()) != nullptr &&
                             ui_->OutlineView->selectionModel()->hasSelection());
}

void MessageHistoryWindow::OutlineViewDoubleClick(const QModelIndex &index) {
  const MessagePtr m = model_->messageAt(index);
  // A double click on a day row ends here.
  if (!m) return;
  MessagingHandler::sharedHandler()->NewMessageWithThreadId(m->ThreadMessageID(),
                                                            MessageHistoryOutlineDataModel::GetMessageName(m));
}

void MessageHistoryWindow::OutlineViewSingleClick(const QModelIndex &index) {
  if (!model_->isDay(index)) return;
  // The tree keeps the expanded state on the first column, while the click may land in any column.
  const QModelIndex day = index.siblingAtColumn(0);
  ui_->OutlineView->setExpanded(day, !ui_->OutlineView->isExpanded(day));
}

void MessageHistoryWindow::NewMessageBtnClick() { MessagingHandler::sharedHandler()->NewMessageWithThreadId({}, {}); }

// The message is fetched once, so the name in the question and the thread deleted belong together
// even if the list reloads while the box is open. With confirmDelete empty, the thread is deleted
// without a question.
void MessageHistoryWindow::DeleteBtnClick() {
  const MessagePtr m = model_->messageAt(ui_->OutlineView->currentIndex());
  if (!m || m->ThreadMessageID().isEmpty()) return;
  // Deleting on the server cannot be undone: asked first.
  if (confirmDelete && !confirmDelete(MessageHistoryOutlineDataModel::GetMessageName(m))) return;
  Session::SharedSession()->Chats()->DeleteMessageThreadWithThreadID(m->ThreadMessageID());
  // Asks for the same page again, so the rows come from the server instead of being edited here.
  model_->GetData();
}

void MessageHistoryWindow::setPage(int n) {
  ui_->PageNumber->setText(QString::number(n));
  model_->SetPageChanged(n);
}

// Text that is not a number reads as 0, so the next page is then 1.
void MessageHistoryWindow::PageUpClick() { setPage(ui_->PageNumber->text().toInt() + 1); }

void MessageHistoryWindow::PageDownClick() {
  const int v = ui_->PageNumber->text().toInt();
  // On page 1 the page stays at 1 but is still requested again.
  setPage(v <= 1 ? 1 : v - 1);
}

// Return moves the focus to the list and loads the page typed: "7" gives 7, while "0" or "abc"
// gives 1.
void MessageHistoryWindow::PageEditedManually() {
  ui_->OutlineView->setFocus();
  const int v = ui_->PageNumber->text().toInt();
  setPage(v < 1 ? 1 : v);
}
