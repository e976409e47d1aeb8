/*
 * Lists the plug-ins found on disk with their versions, copies the two installable ones out again
 * on request and can wipe the user's settings. A scan by GetVersions fills a map keyed by full
 * bundle identifier, and the table reads it back by position, so a row number holds only until the
 * next scan. Row activation and the install buttons run the copy at once and hand its outcome to
 * ReportInstall, which shows it later from the main queue. LanguageUpdate sets the column titles
 * that the model returns, and DisplayingForm calls it before each scan.
 */
#include "preferences/PreferencesVersions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/AlertPresenter.h"
#include "platform/BundleInfo.h"
#include "platform/CredentialStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "preferences/BrandingView.h"
#include "preferences/PluginInstaller.h"
#include "preferences/PreferencesHooks.h"
#include "preferences/PropertyList.h"
#include "preferences/XarReader.h"
#include "ui_PreferencesVersions.h"

namespace {
// The flag is separate from the list so that an empty list can be set too: it then means scanning
// nothing, not falling back to the default folders.
QStringList g_folders;
bool g_foldersSet = false;

// "org.orvalle.Fennick" gives "Fennick"; an identifier without a dot comes back whole.
QString lastPart(const QString &identifier) {
  const qsizetype dot = identifier.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? identifier : identifier.mid(dot + 1);
}

// Tries the nested Contents layout first, then a flat one. The first file that parses to a
// dictionary wins; an empty map means neither did, and the caller then finds no identifier and
// skips the bundle.
QVariantMap bundleInfo(const QString &path) {
  for (const char *inner : {"/Contents/Info.plist", "/Info.plist"}) {
    const QVariant plist = PropertyList::parseFile(path + QString::fromLatin1(inner));
    if (plist.typeId() == QMetaType::QVariantMap) return plist.toMap();
  }
  return {};
}
}  // namespace

// Takes effect at the next GetVersions and holds for every model in the process, as the folders
// are shared by all of them.
void VersionsModel::setFoldersForTesting(const QStringList &folders) {
  g_folders = folders;
  g_foldersSet = true;
}

// A table has no child rows, so Qt's model rules ask for zero under a valid parent.
int VersionsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(model_.size()); }

// Rows follow the map's key order, that is the full identifier and not the shorter name shown. A
// row out of range gives an empty record, which ReInstallClick treats as not installable.
QVariantMap VersionsModel::record(int row) const {
  if (row < 0 || row >= model_.size()) return {};
  return std::next(model_.begin(), row).value();
}

// Returns "0" when there is no copy, when the archive has another identifier or when it names no
// version. ReinstallText turns exactly that string into "[Install]".
QString VersionsModel::installedSafariExtensionVersion() {
  // On Linux "installed" is the copy this run made; no browser keeps a list.
  const QString folder = PluginInstaller::LastExtensionFolder();
  if (folder.isEmpty()) return QStringLiteral("0");
  const QVariantMap plist = XarReader::plistFromXAR(folder + QStringLiteral("/Skerrow.safariextz")).toMap();
  if (plist.value(QStringLiteral("CFBundleIdentifier")).toString() == QLatin1String("com.QV.Skerrow") &&
      plist.contains(QStringLiteral("CFBundleShortVersionString")))
    return plist.value(QStringLiteral("CFBundleShortVersionString")).toString();
  return QStringLiteral("0");
}

// Reads the whole library as bytes and looks for the version line. Both fields stay empty when the
// file can't be opened or no line fits, and the caller then falls back to the plug-in's
// description.
VersionsModel::ExportedVersion VersionsModel::exportedVersion(const QString &libraryPath) {
  // Our plug-ins export "@(#)PROGRAM:<name>  PROJECT:<name>-<version>"; it is
  // read from the file, so nothing is loaded to list it.
  QFile file(libraryPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  static const QByteArray mark("@(#)PROGRAM:");
  // The mark may also occur in bytes that are not a full version line, so a failed candidate moves
  // the search on by one byte instead of ending it.
  for (qsizetype at = bytes.indexOf(mark); at >= 0; at = bytes.indexOf(mark, at + 1)) {
    const qsizetype end = bytes.indexOf('\n', at);
    // The line must end in a newline at most 256 bytes after the mark, which keeps stretches of
    // binary data away from the expression.
    if (end < 0 || end - at > 256) continue;
    static const QRegularExpression what(QStringLiteral("^@\\(#\\)PROGRAM:(\\w+)\\s+PROJECT:(\\w+)-(\\S+)$"));
    const auto m = what.match(QString::fromLatin1(bytes.mid(at, end - at)));
    // Both names must agree. "@(#)PROGRAM:Fennick  PROJECT:Fennick-2.1" gives the name "Fennick"
    // and the version "2.1"; with two different names the search goes on.
    if (m.hasMatch() && m.captured(1) == m.captured(2)) return {m.captured(1), m.captured(3)};
  }
  return {};
}

// Returns one record per identifier, keyed by the full identifier. Entries are read in name order,
// so when two in a folder share an identifier the later name replaces the earlier. A missing
// folder gives an empty map.
QMap<QString, QVariantMap> VersionsModel::GetBundlesByType(const QString &type, const QString &folder) {
  QMap<QString, QVariantMap> out;
  const QDir dir(folder);
  if (!dir.exists()) return out;
  const QString suffix = QLatin1Char('.') + type;
  for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
    // The dot belongs to the suffix and case counts: "libx.so" matches, while "libx.so.1" and
    // "libx.SO" do not.
    if (!name.endsWith(suffix, Qt::CaseSensitive)) continue;
    const QString path = folder + QLatin1Char('/') + name;
    if (type == QLatin1String("safariextz")) {
      const QVariantMap plist = XarReader::plistFromXAR(path).toMap();
      const QString id = plist.value(QStringLiteral("CFBundleIdentifier")).toString();
      if (plist.isEmpty() || id.isEmpty()) continue;
      // Only archive records carry installedVersion. Its presence is what makes ReinstallText
      // compare versions instead of always offering a reinstall.
      out.insert(id, {{QStringLiteral("bundleID"), lastPart(id)},
                      {QStringLiteral("bundleVersion"), plist.value(QStringLiteral("CFBundleShortVersionString")).toString()},
                      {QStringLiteral("bundleReinstall"), true},
                      {QStringLiteral("installedVersion"), installedSafariExtensionVersion()}});
    } else if (type == QLatin1String("so")) {
      // A Qt plug-in library: its description, read without loading it.
      const QJsonObject meta = QPluginLoader(path).metaData().value(QStringLiteral("MetaData")).toObject();
      // The outer description is tested, not meta: a valid Qt plug-in may have an empty inner
      // "MetaData" object, while a library that is no plug-in has no description at all.
      if (QPluginLoader(path).metaData().isEmpty()) continue;
      // The name and version the library exports, else its description's,
      // else its file name without "lib": never a made-up version.
      const ExportedVersion exported = exportedVersion(path);
      // The exported name overrides the described identifier, and the file name serves only when
      // both are missing: "libFennick.so" then becomes "org.orvalle.Fennick".
      QString id = meta.value(QStringLiteral("CFBundleIdentifier")).toString();
      QString base = QFileInfo(name).completeBaseName();
      if (base.startsWith(QLatin1String("lib"))) base = base.mid(3);
      if (!exported.name.isEmpty()) id = QStringLiteral("org.orvalle.") + exported.name;
      if (id.isEmpty()) id = QStringLiteral("org.orvalle.") + base;
      // May stay empty when neither source names a version; the version cell is then blank.
      QString version = exported.version;
      if (version.isEmpty()) version = meta.value(QStringLiteral("CFBundleShortVersionString")).toString();
      out.insert(id, {{QStringLiteral("bundleID"), lastPart(id)},
                      {QStringLiteral("bundleVersion"), version},
                      {QStringLiteral("bundleReinstall"), false}});
    } else {
      // Bundles and frameworks are folders, so a plain file that merely has the suffix is passed
      // over.
      if (!QFileInfo(path).isDir()) continue;
      const QVariantMap info = bundleInfo(path);
      const QString id = info.value(QStringLiteral("CFBundleIdentifier")).toString();
      if (id.isEmpty()) continue;
      const QString version = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
      // Unlike a library, a bundle without a version is listed as "1.0". Without QVCanReinstall
      // the flag is false, which leaves the last cell empty and makes activating the row do
      // nothing.
      out.insert(id, {{QStringLiteral("bundleID"), lastPart(id)},
                      {QStringLiteral("bundleVersion"), version.isEmpty() ? QStringLiteral("1.0") : version},
                      {QStringLiteral("bundleReinstall"), info.value(QStringLiteral("QVCanReinstall")).toBool()}});
    }
  }
  return out;
}

void VersionsModel::GetVersions() {
  QStringList folders = g_folders;
  if (!g_foldersSet) {
    folders = {BundleInfo::resourceDirectory()};
    // Of the plug-in folders only the first that exists is scanned, after the resource folder.
    for (const QString &f : QVIntegrationsHandler::PluginFolders())
      if (QDir(f).exists()) {
        folders.append(f);
        break;
      }
  }
  QMap<QString, QVariantMap> next;
  for (const QString &folder : folders)
    for (const char *type : {"bundle", "framework", "safariextz", "so"}) {
      const auto records = GetBundlesByType(QString::fromLatin1(type), folder);
      // A later folder or type replaces an earlier record with the same identifier, so a plug-in
      // folder's copy hides the one in the resource folder.
      for (auto it = records.begin(); it != records.end(); ++it) next.insert(it.key(), it.value());
    }
  // The scan is complete before the reset starts, so attached views keep the old rows until the
  // swap. The reset invalidates their indexes and selection.
  beginResetModel();
  model_ = next;
  endResetModel();
}

// Gives the last column's text, empty for a record that can't be reinstalled. Here i is the
// installed version and s the shipped one.
QString VersionsModel::ReinstallText(const QVariantMap &record) {
  if (!record.value(QStringLiteral("bundleReinstall")).toBool()) return {};
  if (!record.contains(QStringLiteral("installedVersion"))) return QStringLiteral("[Reinstall]");
  const QString i = record.value(QStringLiteral("installedVersion")).toString();
  const QString s = record.value(QStringLiteral("bundleVersion")).toString();
  if (i == QLatin1String("0")) return QStringLiteral("[Install]");
  // The versions are compared both ways, and passing both counts as equal. Installed 2.0 against
  // shipped 1.5 passes only this way round and gives "[Downgrade]"; 1.0 against 1.5 fails it and
  // gives "[Update]".
  const bool iAtLeastS = GeneralHelpers::SameOrNewer(i, s) || i == s;
  if (iAtLeastS && GeneralHelpers::SameOrNewer(s, i)) return QStringLiteral("[Reinstall]");
  if (iAtLeastS) return QStringLiteral("[Downgrade]");
  return QStringLiteral("[Update]");
}

QString VersionsModel::CellText(const QVariantMap &record, const QString &identifier) {
  if (identifier == QLatin1String("file")) return record.value(QStringLiteral("bundleID")).toString();
  if (identifier == QLatin1String("version")) return record.value(QStringLiteral("bundleVersion")).toString();
  if (identifier == QLatin1String("reinstall")) return ReinstallText(record);
  return {};
}

QVariant VersionsModel::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= model_.size()) return {};
  // A column beyond the identifier list yields an empty identifier, for which CellText returns no
  // text.
  return CellText(record(index.row()), ColumnIdentifiers().value(index.column()));
}

QVariant VersionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  // The first two titles are plain fields filled by LanguageUpdate and are empty strings until it
  // has run; the third column has no title.
  switch (section) {
  case 0: return FileStr;
  case 1: return Version;
  default: return QString();
  }
}

// ---------------------------------------------------------------------------

PreferencesVersions::PreferencesVersions(bool extendedView, QWidget *parent)
    : SettingsView(parent), ui_(new Ui::PreferencesVersions), model_(new VersionsModel(this)),
      extendedView_(extendedView) {
  ui_->setupUi(this);
  ui_->FileVersionsTableView->setModel(model_);
  ui_->FileVersionsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ui_->FileVersionsTableView->setSelectionMode(QAbstractItemView::SingleSelection);
  ui_->FileVersionsTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ui_->FileVersionsTableView->horizontalHeader()->setStretchLastSection(true);
  ui_->FileVersionsTableView->verticalHeader()->hide();
  connect(ui_->FileVersionsTableView, &QAbstractItemView::activated, this,
          [this](const QModelIndex &index) { ReInstallClick(index.row()); });
  connect(ui_->ReInstallSafariPlugin, &QPushButton::clicked, this, &PreferencesVersions::ReInstallSafariPluginClick);
  connect(ui_->ReInstallABPlugin, &QPushButton::clicked, this, &PreferencesVersions::ReInstallABPluginClick);
  connect(ui_->ClearSettings, &QPushButton::clicked, this, &PreferencesVersions::ClearUserSettings);
  ui_->ClearSettings->setVisible(extendedView_);
  // SetBrandView adds its view through this layout, so it must exist before the page is first
  // displayed.
  auto *layout = new QVBoxLayout(ui_->CustomBrandingView);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Only the Ui struct needs deleting here; the widgets and the model are children of the page and
// go with it.
PreferencesVersions::~PreferencesVersions() { delete ui_; }

// Scans again at each display, so files that changed meanwhile show up.
void PreferencesVersions::DisplayingForm() {
  LanguageUpdate();
  model_->GetVersions();
  SetBrandView();
  if (saveBtn()) setTabOrder(ui_->ReInstallABPlugin, saveBtn());
}

void PreferencesVersions::LanguageUpdate() {
  model_->FileStr = Translations::TranslatePhrase(QStringLiteral("File"));
  model_->Version = Translations::TranslatePhrase(QStringLiteral("Version"));
  // The titles are plain fields, so the header repaints only when told; 0 to 2 covers all three
  // columns.
  emit model_->headerDataChanged(Qt::Horizontal, 0, 2);
  ui_->LinuxNoteLabel->setText(Translations::TranslatePhrase(
      QStringLiteral("On Linux the browser extension and the address book plug-in are only copied: no browser or "
                     "address book here installs them.")));
  ui_->ReInstallSafariPlugin->setText(Translations::TranslatePhrase(QStringLiteral("Install browser extension")));
  ui_->ReInstallABPlugin->setText(Translations::TranslatePhrase(QStringLiteral("Install address book plug-in")));
  ui_->ClearSettings->setText(Translations::TranslatePhrase(QStringLiteral("Clear settings")));
  // A button for a package this build does not ship would do nothing.
  const QString notShipped = Translations::TranslatePhrase(QStringLiteral("This build does not include it."));
  const bool extension = PluginInstaller::SafariExtensionShipped();
  const bool addressBook = PluginInstaller::AddressBookBundleShipped();
  ui_->ReInstallSafariPlugin->setEnabled(extension);
  ui_->ReInstallSafariPlugin->setToolTip(extension ? QString() : notShipped);
  ui_->ReInstallABPlugin->setEnabled(addressBook);
  ui_->ReInstallABPlugin->setToolTip(addressBook ? QString() : notShipped);
}

void PreferencesVersions::SetBrandView() {
  auto *next = new BrandingView(ui_->CustomBrandingView);
  // The old view is deleted from the event loop, not here, so it survives any of its own handlers
  // still running.
  if (BrandView) BrandView->deleteLater();
  BrandView = next;
  ui_->CustomBrandingView->layout()->addWidget(next);
}

void PreferencesVersions::ReInstallClick(int row) {
  const QVariantMap record = model_->record(row);
  if (!record.value(QStringLiteral("bundleReinstall")).toBool()) return;
  const QString id = record.value(QStringLiteral("bundleID")).toString();
  // The record holds only the identifier's last part, so these short names are compared. Any other
  // installable record has no copy routine and is reported as failed.
  if (id == QLatin1String("Fennick"))
    ReportInstall(PluginInstaller::CopyAcrossAddressBookBundle());
  else if (id == QLatin1String("Skerrow"))
    ReportInstall(PluginInstaller::CopyAcrossSafariExtension());
  else
    ReportInstall(false);
}

// The copy is already finished when this is called. Only the result is captured, so the message
// still appears if the page is gone by then, and the click handler returns before the modal dialog
// opens.
void PreferencesVersions::ReportInstall(bool ok) {
  MainQueue::post([ok] {
    AlertPresenter::shared().runModal({QStringLiteral("Reinstall Plugin"),
                                       ok ? QStringLiteral("Install Success!") : QStringLiteral("Install Failed!"),
                                       Translations::TranslatePhrase(QStringLiteral("OK")), {}, {}});
  });
}

void PreferencesVersions::ReInstallSafariPluginClick() {
  ReportInstall(PluginInstaller::CopyAcrossSafariExtension());
  // The copy changes what installedSafariExtensionVersion finds, so the rescan can turn
  // "[Install]" into "[Reinstall]".
  model_->GetVersions();
}
void PreferencesVersions::ReInstallABPluginClick() { ReportInstall(PluginInstaller::CopyAcrossAddressBookBundle()); }

void PreferencesVersions::ClearUserSettings() {
  // The page can be destroyed before the posted block runs or while the question is open, hence
  // the guarded pointer and a check after each wait.
  QPointer<PreferencesVersions> self(this);
  MainQueue::post([self] {
    if (!self) return;
    const auto answer = AlertPresenter::shared().runModal(
        {QStringLiteral("Are you sure?"), QStringLiteral("All settings will be removed and the app will close!"),
         Translations::TranslatePhrase(QStringLiteral("OK")), Translations::TranslatePhrase(QStringLiteral("Cancel")), {}});
    if (answer != AlertPresenter::DefaultReturn || !self) return;
    ::UserDefaults *defaults = self->Defaults();
    // The window position is the one setting that survives: it is read before the domain is
    // removed and written back afterwards.
    const QVariant position = defaults->objectForKey(SettingsKey::WindowPosition);
    // The instances' secrets are named by their ids: read them before the
    // list goes.
    CredentialStore &store = CredentialStore::shared();
    store.remove(CredentialNames::telephonyLogin());
    for (const QVariant &v : defaults->arrayForKey(SettingsKey::Integrations)) {
      const QString id = v.toMap().value(SettingsKey::IntegrationID).toString();
      // Without an identifier there is no name under which to look for secrets.
      if (id.isEmpty()) continue;
      // Both kinds of secret are removed for each instance, without looking at which kind the
      // instance is.
      store.remove(CredentialNames::sysaid(id));
      store.remove(CredentialNames::dynamics(id));
    }
    defaults->removePersistentDomain();
    if (position.isValid()) defaults->setObject(SettingsKey::WindowPosition, position);
    // Written out before Terminate, so that the cleared state and the kept position are on their
    // way to storage before the app closes.
    defaults->synchronize();
    PreferencesHooks::Terminate();
  });
}
