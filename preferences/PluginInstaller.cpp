/*
 * Copies the shipped plug-ins out of the application's resources into folders where the user's
 * programs could find them. Both CopyAcross functions locate their source, log and give up when it
 * is absent, and leave the work to copyFile. That function builds the whole copy under a hidden
 * temporary name beside the target and then swaps it in by renaming, so a copy that breaks off
 * halfway never stands under the real name. The address-book folder and the last extension folder
 * are kept in file-level variables shared by all calls.
 */
#include "preferences/PluginInstaller.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

#include "ZEZeda/BackgroundHandler.h"
#include "platform/BundleInfo.h"
#include "platform/Workspace.h"

namespace {
QString g_abFolder;
// Owns the last extension folder. QTemporaryDir deletes its folder when destroyed, so the copy
// lasts only as long as this pointer holds it.
std::unique_ptr<QTemporaryDir> g_extensionDir;

void log(const QString &source, const QString &text) { BackgroundHandler::SharedHandler()->AddItemToLog(source, text); }

// Regular files and folders only: a link is not followed (out of the
// bundle), and a FIFO, socket or device is never opened (a FIFO would block
// the copy for ever).
bool copyTree(const QString &source, const QString &target, QString *error) {
  // A link or special file given as the source itself is an error, whereas the loop below skips
  // those found inside a folder and the copy still succeeds.
  const QFileInfo info(source);
  if (info.isSymLink() || (!info.isDir() && !info.isFile())) {
    *error = QStringLiteral("%1 is neither a regular file nor a folder").arg(source);
    return false;
  }
  if (!info.isDir()) {
    QFile in(source);
    if (!in.copy(target)) {
      *error = in.errorString();
      return false;
    }
    return true;
  }
  if (!QDir().mkpath(target)) {
    *error = QStringLiteral("cannot make %1").arg(target);
    return false;
  }
  const QDir dir(source);
  for (const QFileInfo &child : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    // A bundle's links and special files are left out of the copy.
    if (child.isSymLink() || (!child.isDir() && !child.isFile())) continue;
    // The first child that fails ends the copy and leaves a partial tree behind; copyFile removes
    // it.
    if (!copyTree(child.filePath(), target + QLatin1Char('/') + child.fileName(), error)) return false;
  }
  return true;
}

bool removePath(const QString &path) {
  const QFileInfo info(path);
  // exists() follows links and is false for a dangling one, so the link itself is tested too.
  // Nothing at the path counts as removed.
  if (!info.exists() && !info.isSymLink()) return true;
  // A link to a folder must not come this way: only the link is removed below, not the contents of
  // the folder it points to.
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return QFile::remove(path);
}
}  // namespace

void PluginInstaller::setAddressBookPlugInFolderForTesting(const QString &folder) { g_abFolder = folder; }

QString PluginInstaller::AddressBookPlugInFolder() {
  if (!g_abFolder.isEmpty()) return g_abFolder;
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Orvalle/Address Book Plug-Ins");
}

QString PluginInstaller::LastExtensionFolder() { return g_extensionDir ? g_extensionDir->path() : QString(); }

bool PluginInstaller::copyFile(const QString &sourcePath, const QString &destinationFolder) {
  if (!QDir().mkpath(destinationFolder)) {
    log(QStringLiteral("File Copy Error"), QStringLiteral("Failed to create destination directory."));
    return false;
  }
  const QString name = QFileInfo(sourcePath).fileName();
  const QString target = destinationFolder + QLatin1Char('/') + name;
  const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
  // For Skerrow.safariextz the names are ".Skerrow.safariextz.new-" and
  // ".Skerrow.safariextz.old-", each followed by the same 12 hex digits. Lying in the destination
  // folder keeps the renames within one directory, and the random tag keeps them apart from the
  // leftovers of other runs.
  const QString fresh = destinationFolder + QStringLiteral("/.") + name + QStringLiteral(".new-") + tag;
  const QString old = destinationFolder + QStringLiteral("/.") + name + QStringLiteral(".old-") + tag;
  QString error;
  if (!QFileInfo::exists(sourcePath)) error = QStringLiteral("%1 does not exist").arg(sourcePath);
  bool ok = error.isEmpty() && copyTree(sourcePath, fresh, &error);
  if (ok) {
    const bool hadOld = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    // QFile::rename does not overwrite an existing file, so the earlier copy has to move aside
    // before the new one can take its name.
    if (hadOld && !QFile::rename(target, old)) {
      ok = false;
      error = QStringLiteral("cannot replace %1").arg(target);
    } else if (!QFile::rename(fresh, target)) {
      ok = false;
      error = QStringLiteral("cannot write %1").arg(target);
      // Puts the earlier copy back under its own name, since the new one could not take its place.
      if (hadOld) QFile::rename(old, target);
    } else if (hadOld) {
      // The earlier copy goes only after the new one is in place. The result of this removal does
      // not change the outcome of the copy.
      removePath(old);
    }
  }
  if (!ok) {
    removePath(fresh);
    log(QStringLiteral("File Copy Error"), QStringLiteral("Error writing file: %1").arg(error));
  }
  return ok;
}

bool PluginInstaller::AddressBookBundleShipped() {
  return QFileInfo(BundleInfo::resourceDirectory() + QStringLiteral("/Fennick.bundle")).isDir();
}

bool PluginInstaller::SafariExtensionShipped() {
  return !BundleInfo::pathForResource(QStringLiteral("Skerrow"), QStringLiteral("safariextz")).isEmpty();
}

bool PluginInstaller::CopyAcrossAddressBookBundle() {
  // A bundle is a folder: pathForResource answers for files only.
  const QString source = BundleInfo::resourceDirectory() + QStringLiteral("/Fennick.bundle");
  if (!QFileInfo(source).isDir()) {
    log(QStringLiteral("Address Book Plug In"), QStringLiteral("Address book plug-in not found."));
    return false;
  }
  return copyFile(source, AddressBookPlugInFolder());
}

bool PluginInstaller::CopyAcrossSafariExtension() {
  const QString source = BundleInfo::pathForResource(QStringLiteral("Skerrow"), QStringLiteral("safariextz"));
  if (source.isEmpty()) {
    log(QStringLiteral("File Copy Error"), QStringLiteral("Browser extension not found."));
    return false;
  }
  // A private folder of our own: a fixed name in the shared /tmp could be
  // planted or swapped by another user before the browser opens it.
  auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvalle-extension-XXXXXX"));
  if (!dir->isValid()) {
    log(QStringLiteral("File Copy Error"), QStringLiteral("Failed to create destination directory."));
    return false;
  }
  // On failure the local dir is destroyed here and takes its folder with it, while g_extensionDir
  // still holds the previous successful copy.
  if (!copyFile(source, dir->path())) return false;
  // Assigning destroys the previous QTemporaryDir and so deletes the folder of the copy before; a
  // path got earlier from LastExtensionFolder is then no longer valid.
  g_extensionDir = std::move(dir);
  const QString copied = g_extensionDir->path() + QStringLiteral("/Skerrow.safariextz");
  // The browser that installs it does not exist on Linux: the copy is all.
  const QString browser = Workspace::shared().fullPathForApplication(QStringLiteral("Safari"));
  if (!browser.isEmpty()) Workspace::shared().launchApplication(browser, {copied});
  return true;
}
