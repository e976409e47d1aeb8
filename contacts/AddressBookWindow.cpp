/*
 * Connects the search fields, the result list and the contact form. A search starts in
 * FinishEditingSearchBoxEvent, which packs the fields into a dictionary and a source key and hands
 * both to the data source. The results come back through the model, whose groupFiled signal makes
 * the list expand and span its rows. Opening a row goes either to the contact form or to the
 * integration that found the contact, and closing the form repeats the search. Language and
 * integration changes arrive through the shared BackgroundHandler, with which the window is
 * registered for its whole life.
 */
#include "contacts/AddressBookWindow.h"

#include <QHeaderView>

#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "contacts/AddressBookContactForm.h"
#include "contacts/AddressBookDataSource.h"
#include "contacts/AddressBookNoteDelegate.h"
#include "ui_AddressBookWindow.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "widgets/core/QVAppServices.h"

namespace {
QString allTitle() { return QStringLiteral("(%1)").arg(Translations::TranslatePhrase(QStringLiteral("All"))); }
// Stored beside the translated title in the source list, so the choice of all sources is
// recognised in every language.
const QString kAllKey = QStringLiteral("ALL");
}  // namespace

AddressBookWindow::AddressBookWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::AddressBookWindow) {
  ui_->setupUi(this);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  ui_->AdvancedSearchBox->setStyleSheet(QStringLiteral("#AdvancedSearchBox { background: #e8e8e8; }"));

  // Created before LanguageUpdate runs further down, because that method passes the change on to
  // it. The window is its parent and deletes it.
  dataSource_ = new AddressBookDataSource(this);
  AddressBookCustomOutlineView *list = ui_->OutlineView;
  list->setModel(dataSource_);
  list->header()->setFixedHeight(17);
  list->header()->setStretchLastSection(true);
  list->header()->resizeSection(0, 200);
  list->header()->resizeSection(1, 160);
  list->header()->resizeSection(2, 180);
  list->setRowHeight(RowHeight);
  // A reason the window is too narrow for wraps onto more lines.
  list->setItemDelegate(new AddressBookNoteDelegate(list, RowHeight));
  // With uniform heights the view would measure one row and use that height for them all, and the
  // wrapped notes would be cut off.
  list->setUniformRowHeights(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A double click opens a contact and a single click toggles a group. The view's own expanding on
  // double click would toggle the group once more.
  list->setExpandsOnDoubleClick(false);
  list->setItemsExpandable(true);
  connect(dataSource_, &AddressBookDataSource::groupFiled, list, [list](const QModelIndex &filed) {
    list->expand(filed);
    // A row that says why nothing (or not all) was found reads across the
    // columns: a reason cut at the name column tells nothing. Every group
    // again: the view keeps spans by index, and a group filed above others
    // moves them.
    const QAbstractItemModel *model = filed.model();
    for (int at = 0; at < model->rowCount(); ++at) {
      list->setFirstColumnSpanned(at, QModelIndex(), true);
      const QModelIndex g = model->index(at, 0);
      // False is written as well as true: a row that held a note before and holds a contact now
      // must get its separate columns back.
      for (int row = 0; row < model->rowCount(g); ++row)
        list->setFirstColumnSpanned(row, g, model->index(row, 0, g).data(AddressBookDataSource::RowKindRole).toInt() ==
                                                AddressBookDataSource::NotFoundRow);
    }
  });
  connect(list, &LongPressOutlineView::rowClicked, this, [list](const QModelIndex &i) {
    // The click can land in any column, but the view keeps the expanded state on the index of
    // column 0.
    const QModelIndex first = i.sibling(i.row(), 0);
    if (i.data(AddressBookDataSource::RowKindRole).toInt() == AddressBookDataSource::GroupRow)
      list->setExpanded(first, !list->isExpanded(first));
  });
  connect(list, &LongPressOutlineView::rowDoubleClicked, this, [this](const QModelIndex &i) {
    // A row without a contact gives a null pointer here, which OpenContact ignores.
    OpenContact(i.sibling(i.row(), 0).data(AddressBookDataSource::ContactRole).value<ContactPtr>());
  });
  connect(list, &AddressBookCustomOutlineView::showSharedContact, this, &AddressBookWindow::OpenContactSharedAddressBook);

  for (QLineEdit *f : {ui_->MainSearchTextField, ui_->AdvancedSearchWhat, ui_->AdvancedSearchWhere}) {
    connect(f, &QLineEdit::textChanged, this, &AddressBookWindow::controlTextDidChange);
    connect(f, &QLineEdit::returnPressed, this, &AddressBookWindow::FinishEditingSearchBoxEvent);
  }
  connect(ui_->SearchBtn, &QPushButton::clicked, this, &AddressBookWindow::FinishEditingSearchBoxEvent);
  connect(ui_->AdvancedSearchBtn, &QToolButton::toggled, this, &AddressBookWindow::setAdvancedOpen);
  connect(ui_->NewContactBtn, &QPushButton::clicked, this, &AddressBookWindow::NewContactBtnClick);
  connect(ui_->HelpButton, &QToolButton::clicked, this, [this] { QVAppServices::OpenHelp(helpTopic()); });

  ui_->SearchBtn->setIcon(QPixmap::fromImage(ImageGenerator::ImageFromFileName(QStringLiteral("Search32"))));
  // Called directly, so that the box, the icon and the tooltip are set even if the button is
  // unchecked already and emits no toggled signal.
  setAdvancedOpen(false);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  BackgroundHandler::SharedHandler()->AddIntegrationsDelegate(this);
  LanguageUpdate();
  ui_->NewContactBtn->setStyleSheet(QStringLiteral("color: #1a5fd0;"));
  NSWindow_AccessoryView::moveButtonToTitleBar(this, ui_->HelpButton);
  IntegrationsActive();
  // A search is what the window is opened for: typing goes there first.
  ui_->MainSearchTextField->setFocus(Qt::OtherFocusReason);
}

AddressBookWindow::~AddressBookWindow() {
  // Both registrations end before ui_ is deleted, since the callbacks they bring write to its
  // widgets.
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  BackgroundHandler::SharedHandler()->RemoveIntegrationsDelegate(this);
  delete ui_;
}

void AddressBookWindow::awakeFromNib() {}

void AddressBookWindow::LanguageUpdate() {
  // Applies the translation if there is one, else the English phrase itself, so a missing
  // translation never leaves a caption empty.
  auto set = [](const char *phrase, const std::function<void(const QString &)> &apply) {
    if (auto t = Translations::Lookup(QLatin1String(phrase))) apply(*t);
    else apply(QLatin1String(phrase));
  };
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Address Book"), true));
  set("Go", [this](const QString &t) { ui_->SearchBtn->setText(t); });
  set("Advanced Search", [this](const QString &t) { ui_->AdvancedSearchLbl->setText(t); });
  ui_->MainSearchTextField->setPlaceholderText(Translations::TranslatePhrase(QStringLiteral("Search")));
  ui_->NewContactBtn->setText(Translations::TranslatePhrase(QStringLiteral("New Contact")));
  dataSource_->LanguageUpdate();
  ui_->OutlineView->LanguageUpdate();
}

void AddressBookWindow::IntegrationsChanged() { IntegrationsActive(); }

// Builds the source list anew: all sources, the shared address book, then each enabled instance.
// The box is filled from sources_, so both have the same order. A rebuild also puts the choice
// back to all sources.
void AddressBookWindow::IntegrationsActive() {
  sources_.clear();
  sources_.append({allTitle(), kAllKey});
  sources_.append({Translations::TranslatePhrase(QStringLiteral("Shared Address Book")), ContactSources::SharedAddressBook});
  for (const ConfiguredInstance &instance : QVIntegrationsHandler::EnabledAddressBooks())
    sources_.append({instance.name, instance.id});
  ui_->AdvancedSearchSource->clear();
  for (const auto &s : std::as_const(sources_)) ui_->AdvancedSearchSource->addItem(s.first, s.second);
  ui_->AdvancedSearchSource->setCurrentIndex(0);
}

QLineEdit *AddressBookWindow::SearchField() const { return ui_->MainSearchTextField; }

AddressBookCustomOutlineView *AddressBookWindow::OutlineView() const { return ui_->OutlineView; }

AddressBookContactForm *AddressBookWindow::ContactForm() const { return contactForm_.data(); }

void AddressBookWindow::SearchAddressBook(const QString &text) {
  // Setting the text also updates the search button through textChanged. Blank text is shown in
  // the field but starts no search.
  ui_->MainSearchTextField->setText(text);
  if (!text.trimmed().isEmpty()) dataSource_->SetSearchTerm(text);
}

void AddressBookWindow::controlTextDidChange() {
  // The button is off exactly when FinishEditingSearchBoxEvent would return without searching. The
  // texts are not trimmed, so a single space counts as input.
  ui_->SearchBtn->setEnabled(!ui_->MainSearchTextField->text().isEmpty() || !ui_->AdvancedSearchWhat->text().isEmpty() ||
                             !ui_->AdvancedSearchWhere->text().isEmpty());
}

bool AddressBookWindow::advancedOpen() const { return ui_->AdvancedSearchBtn->isChecked(); }

void AddressBookWindow::setAdvancedOpen(bool open) {
  // setChecked emits toggled, which calls this method again with the same value. The states then
  // agree, so the nesting ends after one level.
  if (ui_->AdvancedSearchBtn->isChecked() != open) ui_->AdvancedSearchBtn->setChecked(open);  // comes back here
  ui_->AdvancedSearchBox->setVisible(open);
  ui_->AdvancedSearchBtn->setIcon(QPixmap::fromImage(
      ImageGenerator::ImageFromFileName(open ? QStringLiteral("PanelClose") : QStringLiteral("PanelOpen"))));
  ui_->AdvancedSearchBtn->setToolTip(Translations::TranslatePhrase(QStringLiteral("Advanced Search")));
}

// What and Where are sent only while the advanced box is open, so text left in the hidden fields
// does not narrow the search. With "Smith" typed and the box closed, the result is Who = "Smith"
// and Advanced = 0.
QVariantMap AddressBookWindow::SearchDictionary() const {
  QVariantMap search{{QStringLiteral("Who"), ui_->MainSearchTextField->text()},
                     {QStringLiteral("Advanced"), advancedOpen() ? 1 : 0}};
  if (advancedOpen()) {
    search.insert(QStringLiteral("What"), ui_->AdvancedSearchWhat->text());
    search.insert(QStringLiteral("Where"), ui_->AdvancedSearchWhere->text());
  }
  return search;
}

// A closed advanced box means all sources, whatever was chosen in it earlier. An entry without a
// key falls back to the same value.
QString AddressBookWindow::SearchSourceKey() const {
  if (!advancedOpen()) return kAllKey;
  const QString key = ui_->AdvancedSearchSource->currentData().toString();
  return key.isEmpty() ? kAllKey : key;
}

void AddressBookWindow::FinishEditingSearchBoxEvent() {
  if (ui_->MainSearchTextField->text().isEmpty() && ui_->AdvancedSearchWhat->text().isEmpty() &&
      ui_->AdvancedSearchWhere->text().isEmpty())
    return;
  dataSource_->SetSearchDictionary(SearchDictionary(), SearchSourceKey());
}

void AddressBookWindow::OpenContact(const ContactPtr &contact) {
  if (!contact) return;
  // The type decides before the integration is asked for, and letter case does not matter. A
  // contact of another type with no integration opens nothing.
  if (contact->TYPE().compare(QLatin1String("shared address book"), Qt::CaseInsensitive) == 0) {
    OpenContactSharedAddressBook(contact);
  } else if (QVIntegration *found = contact->INTERNALIntegrationFoundIn()) {
    found->PopContact(contact, contact->INTERNALIntegrationUUID());
  }
}

void AddressBookWindow::showForm(AddressBookContactForm *form) {
  // An earlier form is closed before the new one is stored, so the window tracks one form at a
  // time. The pointer is a QPointer and turns null when a closed form deletes itself, which keeps
  // this test valid.
  if (contactForm_) contactForm_->close();
  contactForm_ = form;
  form->setObjectName(QStringLiteral("AddressBookContactForm"));
  // Parent and modality are set before show: setParent hides a widget, and a changed modality has
  // no effect on a window already visible.
  form->setParent(this, Qt::Dialog);
  form->setWindowModality(Qt::WindowModal);
  form->setAttribute(Qt::WA_DeleteOnClose);
  connect(form, &AddressBookContactForm::formClosed, this, &AddressBookWindow::DidEndModal);
  form->awakeFromNib();
  form->show();
  form->raise();
  form->activateWindow();
}

void AddressBookWindow::OpenContactSharedAddressBook(const ContactPtr &contact) {
  if (!contact) return;
  showForm(new AddressBookContactForm(contact, false));
}

void AddressBookWindow::NewContactBtnClick() { showForm(new AddressBookContactForm(nullptr, true)); }

void AddressBookWindow::DidEndModal() {
  // Saved or deleted contacts show in the search made again.
  if (!dataSource_->currentIdentifier().isEmpty() || !dataSource_->groupTitles().isEmpty()) dataSource_->Refresh();
}
