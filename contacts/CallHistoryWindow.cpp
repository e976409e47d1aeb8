/*
 * Connects the call list, its model and the controls around it, and keeps track of the page shown.
 * The paging buttons change the page number and ask the data source for that page at once; when
 * DataReloaded comes, the number is corrected to what was really loaded. A click on a top-level
 * row folds or unfolds it, and a double click on a call dials its other party. The first load is
 * started last in the constructor, when the connections that react to it are in place.
 */
#include "contacts/CallHistoryWindow.h"

#include <QHeaderView>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "contacts/CallHistoryDataSource.h"
#include "contacts/CallHistoryOutlineView.h"
#include "contacts/CallHistoryRecords.h"
#include "ui_CallHistoryWindow.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "widgets/core/QVAppServices.h"
#include "telephony/DialOutcome.h"

CallHistoryWindow::CallHistoryWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::CallHistoryWindow) {
  ui_->setupUi(this);
  dataSource_ = new CallHistoryDataSource(this);
  CallHistoryOutlineView *list = ui_->OutlineView;
  // The model is set before the header is arranged, because the header has no sections to size
  // until a model supplies the columns.
  list->setModel(dataSource_);
  list->header()->setFixedHeight(17);
  list->header()->resizeSection(CallHistoryDataSource::DateTimeColumn, 140);
  list->header()->resizeSection(CallHistoryDataSource::ImageColumn, 28);
  list->header()->resizeSection(CallHistoryDataSource::TelephoneColumn, 140);
  list->header()->resizeSection(CallHistoryDataSource::NameColumn, 180);
  // The name gives way when the scroll bar comes; the duration and the
  // direction word are never cut (their words are longer in some languages).
  list->header()->setStretchLastSection(false);
  list->header()->setSectionResizeMode(CallHistoryDataSource::NameColumn, QHeaderView::Stretch);
  list->header()->setSectionResizeMode(CallHistoryDataSource::DurationColumn, QHeaderView::ResizeToContents);
  list->header()->setSectionResizeMode(CallHistoryDataSource::DirectionColumn, QHeaderView::ResizeToContents);
  list->setRowHeight(RowHeight);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Folding is done by the rowClicked handler below; the view's own folding on a double click
  // would toggle the row once more.
  list->setExpandsOnDoubleClick(false);
  // A model reset makes the view forget spanned and expanded rows, so both are set again each
  // time. This connection is made after setModel, so it runs after the view's own reset; before
  // it, the work would be lost.
  connect(dataSource_, &QAbstractItemModel::modelReset, list, [list, this] {
    for (int i = 0; i < dataSource_->rowCount(); ++i) list->setFirstColumnSpanned(i, QModelIndex(), true);
    list->expandAll();
  });
  connect(dataSource_, &CallHistoryDataSource::DataReloaded, this, &CallHistoryWindow::DataReloaded);
  connect(list, &LongPressOutlineView::rowClicked, this, [list](const QModelIndex &i) {
    if (i.parent().isValid()) return;
    // The view keeps the expanded state on column 0, whichever column was clicked.
    const QModelIndex first = i.sibling(i.row(), 0);
    list->setExpanded(first, !list->isExpanded(first));
  });
  connect(list, &LongPressOutlineView::rowDoubleClicked, this, &CallHistoryWindow::Dial);
  connect(ui_->SearchField, &QLineEdit::textChanged, dataSource_, &CallHistoryDataSource::SetSearchString);
  connect(ui_->pagePrev, &QToolButton::clicked, this, &CallHistoryWindow::PagePrevPressed);
  connect(ui_->pageNext, &QToolButton::clicked, this, &CallHistoryWindow::PageNextPressed);
  connect(ui_->HelpButton, &QToolButton::clicked, this, [this] { QVAppServices::OpenHelp(helpTopic()); });
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
  NSWindow_AccessoryView::moveButtonToTitleBar(this, ui_->HelpButton);
  dataSource_->InitialiseData();
}

CallHistoryWindow::~CallHistoryWindow() {
  // The hub must not keep a pointer to a destroyed window. Deleting ui_ frees only the struct of
  // pointers; the widgets are children of the window and go with it.
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void CallHistoryWindow::awakeFromNib() {}

CallHistoryOutlineView *CallHistoryWindow::OutlineView() const { return ui_->OutlineView; }
QLineEdit *CallHistoryWindow::SearchField() const { return ui_->SearchField; }
QString CallHistoryWindow::pageText() const { return ui_->pageValue->text(); }

// Runs once from the constructor and again at a language change. A header whose phrase has no
// translation keeps the title it had, and the first column changes only when both of its words are
// found.
void CallHistoryWindow::LanguageUpdate() {
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Call History"), true));
  auto header = [this](int column, const QString &phrase) {
    if (auto t = Translations::Lookup(phrase)) dataSource_->setHeaderTitle(column, *t);
  };
  const auto date = Translations::Lookup(QStringLiteral("Date"));
  const auto time = Translations::Lookup(QStringLiteral("Time"));
  if (date && time) dataSource_->setHeaderTitle(CallHistoryDataSource::DateTimeColumn, QStringLiteral("%1/%2").arg(*date, *time));
  header(CallHistoryDataSource::TelephoneColumn, QStringLiteral("Telephone"));
  header(CallHistoryDataSource::NameColumn, QStringLiteral("Name"));
  header(CallHistoryDataSource::DurationColumn, QStringLiteral("Duration"));
  header(CallHistoryDataSource::DirectionColumn, QStringLiteral("Direction"));
  ui_->SearchField->setPlaceholderText(Translations::TranslatePhrase(QStringLiteral("Search")));
}

// On page 1 the number stays at 1 and the page is simply loaded again. The new number is shown
// before the data arrives.
void CallHistoryWindow::PagePrevPressed() {
  if (currentHistoryPage_ >= 2) --currentHistoryPage_;
  ui_->pageValue->setText(QString::number(currentHistoryPage_));
  dataSource_->GetDataPage(currentHistoryPage_);
}

void CallHistoryWindow::PageNextPressed() {
  // Ten or more records let the user go on, although no page may follow. With 15 records on page
  // 2, page 3 is asked for; if it comes back empty, DataReloaded returns the number to 2.
  if (dataSource_->ReturnedObjectsCount() >= 10) ++currentHistoryPage_;
  ui_->pageValue->setText(QString::number(currentHistoryPage_));
  dataSource_->GetDataPage(currentHistoryPage_);
}

// lastHistoryPage_ is the last page that had records, 1 at the start. A page with records sets
// both numbers from the data source, which may have loaded another page than the buttons asked
// for; an empty one takes the number back.
void CallHistoryWindow::DataReloaded() {
  if (dataSource_->ReturnedObjectsCount() > 0)
    lastHistoryPage_ = currentHistoryPage_ = dataSource_->shownPage();
  else
    currentHistoryPage_ = lastHistoryPage_;
  ui_->pageValue->setText(QString::number(currentHistoryPage_));
}

void CallHistoryWindow::Dial(const QModelIndex &index) {
  // The record is read from column 0, whichever column was double-clicked; a row without one is
  // ignored.
  const CallHistoryObjectPtr r =
      index.sibling(index.row(), 0).data(CallHistoryDataSource::RecordRole).value<CallHistoryObjectPtr>();
  // OtherNumber treats every direction but "I" as outbound, so an unknown direction is refused
  // here before it could be dialled as a called number.
  if (!r || (r->Direction() != QLatin1String("I") && r->Direction() != QLatin1String("O"))) return;
  const QString n = CallHistoryRecords::OtherNumber(r);
  // A call that was not made is told in an alert over the list.
  if (!n.isEmpty()) DialOutcome::dialWithAlert(CallHistoryRecords::DialPlace, n);
}
