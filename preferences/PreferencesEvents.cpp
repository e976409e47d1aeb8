/*
 * Lets the user choose what happens on ringing, answer and outbound calls, and edit a table of
 * programs to run on events. DisplayingForm fills the page: texts first, then the list of actions,
 * then the table, then the stored choices. The table works on its own copy of the entries in the
 * model; adding, editing and removing change only that copy, and SaveBtnPress writes it to the
 * settings together with the combo boxes and the preview tick. The combo boxes carry setting keys
 * as item data, so translated texts are never stored.
 */
#include "preferences/PreferencesEvents.h"

#include <QHeaderView>
#include <QPixmap>

#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "preferences/AddEventsWindow.h"
#include "telephony/EventsDictionary.h"
#include "ui_PreferencesEvents.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/QVAppServices.h"

namespace {
// The order must match the lists of combo boxes in SetValues and SaveBtnPress, which pair box and
// key by index.
const QStringList kActionKeys{SettingsKey::OnRingingEvent, SettingsKey::OnAnswerEvent,
                              SettingsKey::OnOutboundEvent};
QString tr_(const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); }

// Searches the ordered list for the code and translates its text. An unknown code gives an empty
// string, so its table cell stays blank.
QString eventText(const QString &code) {
  for (const auto &[c, text] : EventsDictionary::OrderedEntries(QStringLiteral("Events")))
    if (c == code) return Translations::TranslatePhrase(text);
  return {};
}
}  // namespace

// ---------------------------------------------------------------------------
// Table

int CustomEventsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(entries.size()); }
int CustomEventsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QString CustomEventsModel::CellText(const QVariantMap &entry, const QString &identifier) {
  if (identifier == QLatin1String("event")) {
    const QVariant event = entry.value(QStringLiteral("Event"));
    // An entry whose Event is missing or not a string is shown as the default event; the entry
    // itself is not changed.
    return eventText(event.typeId() == QMetaType::QString ? event.toString() : EventsDictionary::DefaultEventCode());
  }
  if (identifier == QLatin1String("program")) return entry.value(QStringLiteral("ProgramToRun")).toString();
  if (identifier == QLatin1String("parameters")) return entry.value(QStringLiteral("Parameters")).toString();
  if (identifier == QLatin1String("ID")) return entry.value(QStringLiteral("GUID")).toString();
  return {};
}

QVariant CustomEventsModel::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= entries.size()) return {};
  return CellText(entries.at(index.row()).toMap(), ColumnIdentifiers().value(index.column()));
}

QVariant CustomEventsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  return headers.value(section);
}

// ---------------------------------------------------------------------------
// Page

PreferencesEvents::PreferencesEvents(QWidget *parent)
    : SettingsView(parent), ui_(new Ui::PreferencesEvents), model_(new CustomEventsModel(this)) {
  ui_->setupUi(this);
  ui_->TableView->setModel(model_);
  ui_->TableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ui_->TableView->setSelectionMode(QAbstractItemView::SingleSelection);
  ui_->TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ui_->TableView->horizontalHeader()->setStretchLastSection(true);
  ui_->TableView->verticalHeader()->hide();
  // The selection model exists only once setModel has run, so this connection must come after it.
  // Giving the view another model would replace the selection model and leave the buttons without
  // updates.
  connect(ui_->TableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateButtons(); });
  connect(ui_->TableView, &QAbstractItemView::doubleClicked, this, [this] { EditLastClickedRow(); });
  connect(ui_->AddBtn, &QPushButton::clicked, this, &PreferencesEvents::AddBtnClick);
  connect(ui_->EditBtn, &QPushButton::clicked, this, &PreferencesEvents::EditBtnClick);
  connect(ui_->RemoveBtn, &QPushButton::clicked, this, &PreferencesEvents::RemoveBtnClick);
  // Nothing is selected yet, so this starts Edit and Remove disabled.
  updateButtons();
}

// The generated ui_ object is no QObject and has no parent to delete it, unlike model_, which
// belongs to this page.
PreferencesEvents::~PreferencesEvents() { delete ui_; }

// Prepares stored entries for the table: each gets a GUID if it has none, and the event "Complete"
// is replaced by the default code. The order and the number of entries stay the same. The changes
// live in the model and reach the settings at the next save.
QVariantList PreferencesEvents::NormalisedEntries(const QVariantList &stored) {
  QVariantList out;
  for (const QVariant &v : stored) {
    QVariantMap entry = v.toMap();
    if (entry.value(QStringLiteral("GUID")).toString().isEmpty())
      entry.insert(QStringLiteral("GUID"), QVAppServices::GetUUID());
    if (entry.value(QStringLiteral("Event")).toString() == QLatin1String("Complete"))
      entry.insert(QStringLiteral("Event"), EventsDictionary::DefaultEventCode());
    out.append(entry);
  }
  return out;
}

void PreferencesEvents::DisplayingForm() {
  LanguageUpdate();
  const auto image = [](const char *name) {
    const QImage i = ImageGenerator::ImageFromFileName(QString::fromLatin1(name));
    return i.isNull() ? QIcon() : QIcon(QPixmap::fromImage(i));
  };
  ui_->AddBtn->setIcon(image("Add32.png"));
  ui_->EditBtn->setIcon(image("Edit16.png"));
  ui_->RemoveBtn->setIcon(image("Delete16.png"));

  // The list is rebuilt on each display, so address books enabled or disabled since the last one
  // are taken into account. It must be complete before SetComboBoxesInLanguage copies it into the
  // boxes.
  options_.clear();
  options_.append({QStringLiteral("NoAction"), tr_("No action")});
  options_.append({QStringLiteral("ShowContactLocal"), QStringLiteral("%1 (Local)").arg(tr_("Show contact"))});
  const QMap<QString, QString> active = IntegrationsActive();
  for (auto it = active.begin(); it != active.end(); ++it)
    options_.append({QStringLiteral("ShowContact_") + it.key(), QStringLiteral("%1 (%2)").arg(tr_("Show contact"), it.value())});
  options_.append({QStringLiteral("ShowPresence"), tr_("Show Presence")});
  options_.append({QStringLiteral("PhoneWindow"), tr_("Show phone window")});
  SetComboBoxesInLanguage();

  // The table is read from the settings only once per page object. Reading it again on a later
  // display would throw away edits not saved yet.
  if (!loaded_) {
    loaded_ = true;
    model_->entries = NormalisedEntries(UserDefaults->arrayForKey(SettingsKey::CustomEvents));
    model_->reload();
  }
  // Must follow the filling of the combo boxes: clearing them drops their selection, and a stored
  // key can be found only among items already added.
  SetValues();
  if (saveBtn()) setTabOrder(ui_->RemoveBtn, saveBtn());
}

QMap<QString, QString> PreferencesEvents::IntegrationsActive() const {
  QMap<QString, QString> out;
  // The id becomes part of the option's key, as in "ShowContact_" plus id, while the name is only
  // shown. Renaming an integration therefore does not break a stored choice.
  for (const ConfiguredInstance &instance : QVIntegrationsHandler::EnabledAddressBooks())
    out.insert(instance.id, instance.name);
  return out;
}

void PreferencesEvents::SetComboBoxesInLanguage() {
  QList<QPair<QString, QString>> sorted = options_;
  // Sorts by key, not by the text shown, so the order is the same in every language: NoAction,
  // PhoneWindow, ShowContactLocal, the ShowContact_ entries, ShowPresence. NoAction thus stands at
  // index 0, which SetKeyComboBox relies on as its fallback.
  std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (QComboBox *box : {ui_->OnRingingComboBox, ui_->OnAnswerComboBox, ui_->OnOutboundComboBox}) {
    box->clear();
    for (const auto &[key, text] : sorted) box->addItem(text, key);
  }
}

void PreferencesEvents::LanguageUpdate() {
  ui_->MainFormLabel->setText(tr_("Events"));
  ui_->SelectActionLabel->setText(tr_("Select Event Action"));
  ui_->OnRingingLbl->setText(StrWithColon(tr_("On ringing")));
  ui_->OnAnswerLbl->setText(StrWithColon(tr_("On answer")));
  ui_->OnOutboundLbl->setText(StrWithColon(tr_("On outbound")));
  ui_->PreviewWindowLbl->setText(StrWithColon(tr_("Preview Window")));
  ui_->ShowPreviewTickBox->setText(tr_("Show preview for call notification"));
  ui_->UseProgramLbl->setText(StrWithColon(tr_("Use following external programs when selected events occur")));
  model_->headers = {tr_("Event"), tr_("Program"), tr_("Parameters")};
  // The headers were assigned directly to the model's field, so the view has to be told to redraw
  // columns 0 to 2.
  emit model_->headerDataChanged(Qt::Horizontal, 0, 2);
  ui_->AddBtn->setText(tr_("Add"));
  ui_->EditBtn->setText(tr_("Edit"));
  ui_->RemoveBtn->setText(tr_("Remove"));
}

// Selects the item whose data equals the stored key. A missing value, one that is not a string, or
// a key no longer offered, such as that of a disabled address book, selects item 0.
void PreferencesEvents::SetKeyComboBox(QComboBox *box, const QVariant &stored) {
  int index = -1;
  if (stored.typeId() == QMetaType::QString) index = box->findData(stored.toString());
  box->setCurrentIndex(index < 0 ? 0 : index);
}

void PreferencesEvents::SetValues() {
  const QList<QComboBox *> boxes{ui_->OnRingingComboBox, ui_->OnAnswerComboBox, ui_->OnOutboundComboBox};
  for (int i = 0; i < 3; ++i) SetKeyComboBox(boxes.at(i), UserDefaults->objectForKey(kActionKeys.at(i)));
  if (UserDefaults->boolForKey(SettingsKey::ShowPreview)) ui_->ShowPreviewTickBox->setChecked(true);
}

// Writes the table, the preview tick and the three actions from what the page shows now. There is
// no check that could refuse the input, so the result is always true.
bool PreferencesEvents::SaveBtnPress() {
  UserDefaults->setObject(SettingsKey::CustomEvents, model_->entries);
  UserDefaults->setBool(SettingsKey::ShowPreview, ui_->ShowPreviewTickBox->isChecked());
  const QList<QComboBox *> boxes{ui_->OnRingingComboBox, ui_->OnAnswerComboBox, ui_->OnOutboundComboBox};
  for (int i = 0; i < 3; ++i) {
    // The item's own key: two options may show the same text.
    const QString key = boxes.at(i)->currentIndex() < 0 ? QString() : boxes.at(i)->currentData().toString();
    // With no item selected the setting is removed rather than stored as an empty string.
    if (key.isEmpty())
      UserDefaults->removeObjectForKey(kActionKeys.at(i));
    else
      UserDefaults->setString(kActionKeys.at(i), key);
  }
  return true;
}

// The view allows a single selection of whole rows, so the first index is the only one; -1 stands
// for none.
int PreferencesEvents::selectedRow() const {
  const QModelIndexList rows = ui_->TableView->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void PreferencesEvents::updateButtons() {
  const bool selected = selectedRow() >= 0;
  ui_->EditBtn->setEnabled(selected);
  ui_->RemoveBtn->setEnabled(selected);
}

void PreferencesEvents::AddBtnClick() {
  AddEventsWindow editor({}, this);
  editor.runModal();
  // The new entry goes into the model alone and is lost unless the page is saved.
  if (editor.accepted()) {
    model_->append(editor.Dictionary());
  }
}

void PreferencesEvents::EditBtnClick() { EditLastClickedRow(); }

// Serves both the Edit button and a double click, and works on the selected row. The row number is
// taken before the modal editor opens and used again when its result is put back.
void PreferencesEvents::EditLastClickedRow() {
  const int row = selectedRow();
  if (row < 0 || row >= model_->entries.size()) return;
  AddEventsWindow editor(model_->entries.at(row).toMap(), this);
  editor.runModal();
  // The edited row changes in place; a cancelled edit changes nothing.
  if (!editor.accepted()) return;
  model_->replace(row, editor.Dictionary());
}

void PreferencesEvents::RemoveBtnClick() {
  const int row = selectedRow();
  if (row < 0 || row >= model_->entries.size()) return;
  model_->removeAt(row);
  // Sets the buttons from whatever selection is left after the removal, so that they are disabled
  // once no row is selected.
  updateButtons();
}
