#pragma once
// The versions page: every plug-in and package shipped with the application
// and its version; for the two sibling plug-ins whether to install,
// reinstall, update or downgrade them (and doing it on a click, or with the
// install buttons, which are off when the build does not ship the package);
// the branding view; with the Control key held when opened, a button that
// clears all settings and quits.
#include <QAbstractTableModel>
#include <QMap>
#include <QVariantMap>
#include <optional>

#include "preferences/SettingsView.h"

namespace Ui {
class PreferencesVersions;
}
class BrandingView;

class VersionsModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using QAbstractTableModel::QAbstractTableModel;
  static QStringList ColumnIdentifiers() { return {QStringLiteral("file"), QStringLiteral("version"), QStringLiteral("reinstall")}; }
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Rebuilds the records from the shipped folders.
  void GetVersions();
  QVariantMap record(int row) const;

  // The records of one folder's entries of one type ("bundle", "framework",
  // "safariextz", or "so" for Qt plug-in libraries), keyed by full identifier.
  static QMap<QString, QVariantMap> GetBundlesByType(const QString &type, const QString &folder);
  // The "reinstall" cell of a record.
  static QString ReinstallText(const QVariantMap &record);
  static QString CellText(const QVariantMap &record, const QString &identifier);
  // The version of the browser extension this run copied out, "0" when none.
  static QString installedSafariExtensionVersion();
  // The name and version a plug-in library exports ("" when it exports none).
  struct ExportedVersion {
    QString name, version;
  };
  static ExportedVersion exportedVersion(const QString &libraryPath);
  // The folders the table lists (the resources' and the plug-ins'); tests
  // set their own.
  static void setFoldersForTesting(const QStringList &folders);

  QString FileStr = QStringLiteral("File");
  QString Version = QStringLiteral("Version");

private:
  QMap<QString, QVariantMap> model_;
};

class PreferencesVersions : public SettingsView {
  Q_OBJECT
public:
  explicit PreferencesVersions(bool extendedView = false, QWidget *parent = nullptr);
  ~PreferencesVersions() override;
  void DisplayingForm() override;
  void LanguageUpdate() override;
  void SetBrandView();
  void ReInstallClick(int row);
  void ReInstallSafariPluginClick();
  void ReInstallABPluginClick();
  // Tells the user how an install went.
  void ReportInstall(bool ok);
  void ClearUserSettings();
  VersionsModel *Model() const { return model_; }

private:
  Ui::PreferencesVersions *ui_;
  VersionsModel *model_;
  BrandingView *BrandView = nullptr;
  bool extendedView_ = false;
};
