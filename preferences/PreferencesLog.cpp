/*
 * Shows the log and the local device in two read-only tables and saves the packet-log switch. Each
 * showing of the page builds fresh table models, then sets their headers in the current language.
 * The log model keeps the list it was given at construction, so entries added later appear only at
 * the next showing, while the device model asks the session each time a cell is read. Both models
 * find a cell by turning the column number into an identifier and passing it to CellText, which
 * the clipboard text uses as well.
 */
#include "preferences/PreferencesLog.h"

#include <QHeaderView>
#include <QTimeZone>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "ui_PreferencesLog.h"

namespace {
QString tr_(const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); }
}  // namespace

// Hands the handler's current log to the other constructor, which can also be given a list
// directly.
LogTableViewDataSource::LogTableViewDataSource(QObject *parent)
    : LogTableViewDataSource(BackgroundHandler::SharedHandler()->GetLog(), parent) {}

LogTableViewDataSource::LogTableViewDataSource(const QVariantList &snapshot, QObject *parent)
    : QAbstractTableModel(parent), LogItems(snapshot) {}

// A valid parent means a cell, and cells of a table have no children, so the count is 0.
int LogTableViewDataSource::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(LogItems.size()); }
int LogTableViewDataSource::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QString LogTableViewDataSource::FormatTime(const QDateTime &time) {
  if (!time.isValid()) return {};
  // The server's capability is asked at each call. With it, an entry logged at 14:30 in a UTC+2
  // zone is shown as 12:30; without it, as 14:30.
  const QDateTime shown = Session::ServerCapability(QStringLiteral("UTC")) ? time.toUTC() : time.toLocalTime();
  return shown.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString LogTableViewDataSource::CellText(int row, const QString &identifier) const {
  // Rows out of range, unknown identifiers and missing values all give empty text, so callers need
  // no checks of their own.
  if (row < 0 || row >= LogItems.size()) return {};
  const QVariantMap entry = LogItems.at(row).toMap();
  if (identifier == QLatin1String("time"))
    return entry.contains(QStringLiteral("QVTime")) ? FormatTime(entry.value(QStringLiteral("QVTime")).toDateTime()) : QString();
  if (identifier == QLatin1String("source")) return entry.value(QStringLiteral("QVSource")).toString();
  if (identifier == QLatin1String("text")) return entry.value(QStringLiteral("QVText")).toString();
  return {};
}

QVariant LogTableViewDataSource::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  // value() gives an empty identifier for a column past the last one, which CellText answers with
  // empty text.
  return CellText(index.row(), ColumnIdentifiers().value(index.column()));
}

QVariant LogTableViewDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  // Empty until LanguageUpdate has set the headers; value() then returns an empty string rather
  // than failing.
  return headers.value(section);
}

QString LogTableViewDataSource::LogText() const {
  QString text;
  // The three texts go into one arg call, which replaces the markers in a single pass. A log text
  // that itself contains "%1" is therefore copied as it is; chained calls would replace it.
  for (int row = 0; row < LogItems.size(); ++row)
    text += QStringLiteral("%1 - %2 - %3 \r\n").arg(CellText(row, QStringLiteral("time")), CellText(row, QStringLiteral("source")),
                                                   CellText(row, QStringLiteral("text")));
  return text;
}

void LogTableViewDataSource::CopyLogItemsToClipboard() const {
  if (LogItems.isEmpty()) return;
  Pasteboard::shared().setText(LogText());
}

QString DevicesTableViewDataSource::CellText(const QString &identifier) {
  // Fetched anew for each cell, so the table follows the session's device. Without one, the name
  // column carries the notice and the other two stay empty.
  const DevicePtr device = Session::SharedSession()->localDevice();
  if (identifier == QLatin1String("name")) return device ? device->ShortName() : tr_("(no device found)");
  if (!device) return {};
  if (identifier == QLatin1String("state")) return StringFromDeviceState(device->State());
  if (identifier == QLatin1String("type")) return tr_("Device");
  return {};
}

QVariant DevicesTableViewDataSource::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return CellText(ColumnIdentifiers().value(index.column()));
}

QVariant DevicesTableViewDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  return headers.value(section);
}

PreferencesLog::PreferencesLog(QWidget *parent) : SettingsView(parent), ui_(new Ui::PreferencesLog) {
  ui_->setupUi(this);
  connect(ui_->CopyToClipboardBtn, &QPushButton::clicked, this, &PreferencesLog::CopyBtnPress);
  for (QTableView *t : {ui_->DevicesTableView, ui_->LogTableView}) {
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->hide();
  }
  ui_->DevicesTableView->setMaximumHeight(64);
  ui_->DevicesLabel->setMaximumHeight(110);
}

PreferencesLog::~PreferencesLog() { delete ui_; }

void PreferencesLog::DisplayingForm() {
  // The session's detailed packet log: off unless switched on.
  ui_->TurnOnOrOffLoggingCheckBox->setChecked(UserDefaults->integerForKey(SettingsKey::Logging, 0) != 0);
  // The tables must exist before the texts are set: new models start without headers, and
  // LanguageUpdate fills them only for models already in place.
  SetUpTableViews();
  LanguageUpdate();
  if (saveBtn()) setTabOrder(ui_->CopyToClipboardBtn, saveBtn());
}

void PreferencesLog::LanguageUpdate() {
  ui_->MainViewLabel->setText(tr_("Log"));
  ui_->LogLabel->setTitle(tr_("Log"));
  ui_->DevicesLabel->setTitle(tr_("Devices"));
  ui_->TurnOnOrOffLoggingCheckBox->setText(tr_("Turn On Logging"));
  ui_->CopyToClipboardBtn->setText(tr_("Copy To Clipboard"));
  // Null until the page has first been shown, so a language change before then updates the labels
  // alone.
  if (deviceDataSource_) {
    deviceDataSource_->headers = {tr_("Name"), tr_("State"), tr_("Types")};
    deviceDataSource_->refreshHeaders();
  }
  if (logDataSource_) {
    logDataSource_->headers = {tr_("Time"), tr_("Source"), tr_("Text")};
    logDataSource_->refreshHeaders();
  }
}

// The new models are attached before the old ones are deleted, so the views don't pass through a
// state without a model. On the first call the old pointers are null and deleting them does
// nothing. The page is the parent, so it frees the last pair.
void PreferencesLog::SetUpTableViews() {
  auto *devices = new DevicesTableViewDataSource(this);
  auto *log = new LogTableViewDataSource(this);
  ui_->DevicesTableView->setModel(devices);
  ui_->LogTableView->setModel(log);
  delete deviceDataSource_;
  delete logDataSource_;
  deviceDataSource_ = devices;
  logDataSource_ = log;
}

void PreferencesLog::CopyBtnPress() {
  if (logDataSource_) logDataSource_->CopyLogItemsToClipboard();
}

// Stores the switch as 1 or 0, the form DisplayingForm reads back, and also passes it to the
// session so that it takes effect without a restart.
bool PreferencesLog::SaveBtnPress() {
  const bool on = ui_->TurnOnOrOffLoggingCheckBox->isChecked();
  UserDefaults->setInteger(SettingsKey::Logging, on ? 1 : 0);
  Session::SetPacketLogging(on);
  return true;
}
