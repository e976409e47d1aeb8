/*
 * Edits one call event held as a map of codes and texts. Opening translates the entry's codes into
 * display texts and selects them in the combo boxes; OK goes the other way, reading the texts and
 * letting BuildEntry() turn them into codes. Only a successful build replaces dictionary_ and sets
 * accepted_. Both buttons then end in closeEvent(), which derives the dialog's result from that
 * flag.
 */
#include "preferences/AddEventsWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QStandardPaths>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "preferences/FilePicker.h"
#include "telephony/EventsDictionary.h"
#include "ui_AddEventsWindow.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "widgets/core/QVAppServices.h"

namespace {
// While this is set, runModal() calls it instead of starting a modal loop; an empty function
// restores the normal behaviour.
std::function<void(AddEventsWindow *)> g_runHook;

// Gives the translated text for a code, or an empty string for an unknown code, which LoadValues()
// takes as no selection.
QString displayText(const QString &vocabulary, const QString &code) {
  for (const auto &[c, text] : EventsDictionary::OrderedEntries(vocabulary))
    if (c == code) return Translations::TranslatePhrase(text);
  return {};
}
}  // namespace

void AddEventsWindow::setRunHookForTesting(std::function<void(AddEventsWindow *)> hook) { g_runHook = std::move(hook); }

AddEventsWindow::AddEventsWindow(const QVariantMap &entry, QWidget *parent)
    : QDialog(parent), ui_(new Ui::AddEventsWindow), dictionary_(entry) {
  ui_->setupUi(this);
  setModal(true);
  connect(ui_->OKButton, &QPushButton::clicked, this, &AddEventsWindow::OKBtnClick);
  connect(ui_->CancelButton, &QPushButton::clicked, this, &AddEventsWindow::CancelBtnClick);
  connect(ui_->ChooseFileBtn, &QPushButton::clicked, this, &AddEventsWindow::ChooseFileBtn);
  connect(ui_->HelpButton, &QPushButton::clicked, this, &AddEventsWindow::openHelp);
  ui_->OKButton->setDefault(true);
  // The handler is given this object itself, so the destructor has to remove it again.
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
  // The boxes must be filled before LoadValues(), which finds each selection by searching their
  // texts.
  SetComboBoxes();
  LoadValues();
  ui_->HelpButton->setVisible(QVAppServices::HasHelp());
}

AddEventsWindow::~AddEventsWindow() {
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void AddEventsWindow::LanguageUpdate() {
  const auto t = [](const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); };
  setWindowTitle(t("Event"));
  ui_->EventLabel->setText(t("Event"));
  ui_->DirectionLabel->setText(t("Direction"));
  ui_->CallsLabel->setText(t("Calls"));
  ui_->ProgramLabel->setText(t("Program"));
  ui_->ParametersLabel->setText(t("Parameters"));
  ui_->EnterFullPathLabel->setText(
      t("Enter the full path of the program to run. To launch a browser window, leave this box blank."));
  ui_->EnterWebPageLabel->setText(t("Enter the web page (including HTTP://) or parameter to pass to the executable. "
                                    "E.g: -Caller=%Call\\CallerContact\\Tel%"));
  ui_->OKButton->setText(t("OK"));
  ui_->CancelButton->setText(t("Cancel"));
  ui_->ChooseFileBtn->setText(t("Choose…"));
}

void AddEventsWindow::SetComboBoxes() {
  const QList<QPair<QString, QComboBox *>> boxes{{QStringLiteral("Events"), ui_->EventComboBox},
                                                 {QStringLiteral("Directions"), ui_->DirectionComboBox},
                                                 {QStringLiteral("Calls"), ui_->CallsComboBox}};
  for (const auto &[vocabulary, box] : boxes) {
    box->clear();
    for (const auto &[code, text] : EventsDictionary::OrderedEntries(vocabulary))
      box->addItem(Translations::TranslatePhrase(text), code);
  }
}

void AddEventsWindow::LoadValues() {
  const QString guid = dictionary_.value(QStringLiteral("GUID")).toString();
  // An existing GUID is kept so that the edited entry retains its identity. With none, ID stays
  // empty and BuildEntry() makes a new one.
  if (!guid.isEmpty()) ID = guid;
  const auto code = [this](const char *key, const QString &fallback) {
    const QVariant v = dictionary_.value(QString::fromLatin1(key));
    // Only a value stored as a string counts; a missing key or a number gives the fallback.
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
  };
  QString event = code("Event", EventsDictionary::DefaultEventCode());
  // An entry with this code is shown as the default event, and OK then stores it under the code of
  // the event selected.
  if (event == QLatin1String("Complete")) event = EventsDictionary::DefaultEventCode();
  const QList<QPair<QComboBox *, QPair<QString, QString>>> boxes{
      {ui_->EventComboBox, {QStringLiteral("Events"), event}},
      {ui_->DirectionComboBox, {QStringLiteral("Directions"), code("Direction", QStringLiteral("All"))}},
      {ui_->CallsComboBox, {QStringLiteral("Calls"), code("Calls", QStringLiteral("All"))}}};
  for (const auto &[box, which] : boxes) {
    const QString text = displayText(which.first, which.second);
    // A code that is not in the vocabulary ends with index -1 and an empty text. If the user
    // leaves a Direction box like that, OK reads the empty text and CodeForText() stores "All".
    const int index = text.isEmpty() ? -1 : box->findText(text);
    box->setCurrentIndex(index);
    if (index < 0) box->setEditText(QString());
  }
  // A missing key leaves the text box as the form set it up.
  if (dictionary_.contains(QStringLiteral("ProgramToRun")))
    ui_->ProgramTextBox->setText(dictionary_.value(QStringLiteral("ProgramToRun")).toString());
  if (dictionary_.contains(QStringLiteral("Parameters")))
    ui_->ParametersTextBox->setText(dictionary_.value(QStringLiteral("Parameters")).toString());
}

QString AddEventsWindow::CodeForText(const QString &vocabulary, const QString &text, const QString &fallback) {
  if (text.isEmpty()) return fallback;
  // The reverse of displayText(): it compares translated texts, and the first match wins if two
  // entries read the same. Text typed freely is returned unchanged and so becomes the code.
  for (const auto &[code, english] : EventsDictionary::OrderedEntries(vocabulary))
    if (Translations::TranslatePhrase(english) == text) return code;
  return text;
}

std::optional<QVariantMap> AddEventsWindow::BuildEntry(const QString &eventText, const QString &directionText,
                                                       const QString &callsText, const QString &program,
                                                       const QString &parameters, const QString &keptID) {
  // One of the two is enough: parameters without a program are a valid entry, since a blank
  // program means a browser window.
  if (program.isEmpty() && parameters.isEmpty()) return std::nullopt;
  QVariantMap entry;
  entry.insert(QStringLiteral("ProgramToRun"), program);
  entry.insert(QStringLiteral("Parameters"), parameters);
  entry.insert(QStringLiteral("Event"),
               CodeForText(QStringLiteral("Events"), eventText, EventsDictionary::DefaultEventCode()));
  entry.insert(QStringLiteral("Direction"), CodeForText(QStringLiteral("Directions"), directionText, QStringLiteral("All")));
  entry.insert(QStringLiteral("Calls"), CodeForText(QStringLiteral("Calls"), callsText, QStringLiteral("All")));
  entry.insert(QStringLiteral("GUID"), keptID.isEmpty() ? QVAppServices::GetUUID() : keptID);
  return entry;
}

void AddEventsWindow::OKBtnClick() {
  const std::optional<QVariantMap> entry =
      BuildEntry(ui_->EventComboBox->currentText(), ui_->DirectionComboBox->currentText(),
                 ui_->CallsComboBox->currentText(), ui_->ProgramTextBox->text(), ui_->ParametersTextBox->text(), ID);
  // Without an entry the window stays open and dictionary_ keeps its old content.
  if (!entry) return;
  dictionary_ = *entry;
  // Must be set before close(), because closeEvent() reads it during that call.
  accepted_ = true;
  close();
}

void AddEventsWindow::CancelBtnClick() { close(); }

void AddEventsWindow::closeEvent(QCloseEvent *event) {
  QDialog::closeEvent(event);
  // The base handler rejects a visible dialog, so the result is set after it; otherwise exec()
  // would report Rejected even after OK.
  if (event->isAccepted()) done(accepted_ ? QDialog::Accepted : QDialog::Rejected);
}

QString AddEventsWindow::ProgramFromChosenPath(const QString &path) {
  const QFileInfo info(path);
  const QString name = info.fileName();
  // A path ending in a slash has no file name; the empty answer makes the caller leave the text
  // box alone.
  if (name.isEmpty()) return {};
  const QString found = QStandardPaths::findExecutable(name);
  // Canonical paths resolve symbolic links. If /opt/tool/tool is chosen and PATH finds
  // /usr/bin/tool linking to it, both resolve to the same file and "tool" is stored. A different
  // program of that name on PATH gives the absolute path instead.
  if (!found.isEmpty() && QFileInfo(found).canonicalFilePath() == info.canonicalFilePath()) return name;
  return info.absoluteFilePath();
}

void AddEventsWindow::ChooseFileBtn() {
  const QString path = FilePicker::choose({Translations::TranslatePhrase(QStringLiteral("Program")), {}, {}});
  // No path chosen means the current program text stays.
  if (path.isEmpty()) return;
  const QString program = ProgramFromChosenPath(path);
  if (!program.isEmpty()) ui_->ProgramTextBox->setText(program);
}

void AddEventsWindow::openHelp() { QVAppServices::OpenHelp(helpNumber); }

void AddEventsWindow::runModal() {
  if (g_runHook) {
    show();
    g_runHook(this);
    // A hook may leave the editor open; closing it here still runs closeEvent() and sets a result.
    if (isVisible()) close();
    return;
  }
  exec();
}
