/*
 * Answers requests for identifiers, version, settings, images and help from BundleInfo, the hub
 * and a few globals that g_stateMutex guards. The settings store reaches the hub on the first
 * GetUserDefaults() or an explicit hand-over, and is read back from the hub afterwards. Icon
 * images come back null until loadBundles() has found the icon bundle. The mutex is released
 * before calls into the hub, Translations or a version source.
 */
#include "widgets/core/QVAppServices.h"

#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QUuid>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

namespace {

QMutex g_stateMutex;
QString g_iconBundle;                        // guarded by g_stateMutex
UserDefaults *g_standardDefaults = nullptr;  // guarded by g_stateMutex
bool g_defaultsHandedToHub = false;          // guarded by g_stateMutex
std::function<QString()> g_appBaseVersion;   // guarded by g_stateMutex

const QString kIconBundleIdentifier = QStringLiteral("com.QV.Icons");

UserDefaults *standardDefaults() {
  QMutexLocker lock(&g_stateMutex);
  if (!g_standardDefaults) g_standardDefaults = new SettingsUserDefaults();
  return g_standardDefaults;
}

void handDefaultsToHubNow() {
  UserDefaults *defaults = standardDefaults();
  BackgroundHandler::SharedHandler()->SetUserDefaults(defaults);
  // The saved language applies from the first menu on.
  Translations::UpdateLanguage();
  // Locked only now, for the flag: QMutex is not recursive, and standardDefaults() above takes it
  // too.
  QMutexLocker lock(&g_stateMutex);
  g_defaultsHandedToHub = true;
}

// Splits "name.type" at its last dot.
bool splitResourceName(const QString &fileName, QString *name, QString *type) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  *name = fileName.left(dot);
  *type = fileName.mid(dot + 1);
  // "phone.big.png" gives "phone.big" and "png"; ".png" fails for its empty name, and a name with
  // a slash is refused, so subdirectories can't be reached.
  return !name->isEmpty() && !fileName.contains(QLatin1Char('/'));
}

}  // namespace

QString QVAppServices::GetUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString QVAppServices::Version() {
  // Both values go in with one arg() call, so a "%2" inside the first isn't taken for a
  // placeholder.
  return QStringLiteral("%1 (%2)").arg(BundleInfo::value(QStringLiteral("CFBundleShortVersionString")),
                                      BundleInfo::value(QStringLiteral("CFBundleVersion")));
}

QString QVAppServices::ApplicationName() {
  const QString name = BundleInfo::value(QStringLiteral("CFBundleName"));
  return name.isEmpty() ? QStringLiteral("Orvalle") : name;
}

UserDefaults *QVAppServices::GetUserDefaults() {
  bool handed = false;
  {
    QMutexLocker lock(&g_stateMutex);
    handed = g_defaultsHandedToHub;
  }
  if (!handed) handDefaultsToHubNow();
  return BackgroundHandler::SharedHandler()->GetUserDefaults();
}

void QVAppServices::setStandardUserDefaults(UserDefaults *defaults) {
  UserDefaults *old = nullptr;
  {
    QMutexLocker lock(&g_stateMutex);
    old = std::exchange(g_standardDefaults, defaults);
    // Makes the next GetUserDefaults() hand over the new store and apply its language. The old
    // store isn't deleted here; after a null, standardDefaults() creates a SettingsUserDefaults.
    g_defaultsHandedToHub = false;
  }
  // The hub must not go on reading a store that is replaced, and may be
  // gone before anything asks for the new one.
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  if (old && hub->GetUserDefaults() == old) hub->SetUserDefaults(defaults);
}

void QVAppServices::HandUserDefaultsToHub() { handDefaultsToHubNow(); }


void QVAppServices::loadBundles() {
  const QString root = BundleInfo::resourceDirectory();
  QString found;
  const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  // Entries come sorted by name and the loop doesn't stop at a match, so the last matching
  // directory wins; with no match the stored path becomes empty.
  for (const QString &entry : entries) {
    const QString path = root + QLatin1Char('/') + entry;
    const QString info = path + QStringLiteral("/Info.ini");
    if (!QFile::exists(info)) continue;
    QSettings bundle(info, QSettings::IniFormat);
    if (bundle.value(QStringLiteral("Bundle/CFBundleIdentifier")).toString() == kIconBundleIdentifier) found = path;
  }
  QMutexLocker lock(&g_stateMutex);
  g_iconBundle = found;
}

QString QVAppServices::IconBundle() {
  QMutexLocker lock(&g_stateMutex);
  return g_iconBundle;
}

QImage QVAppServices::GetImageFromImageBundle(const QString &fileName) {
  const QString bundle = IconBundle();
  QString name, type;
  if (bundle.isEmpty() || !splitResourceName(fileName, &name, &type)) return {};
  const QString path = bundle + QLatin1Char('/') + name + QLatin1Char('.') + type;
  if (!QFileInfo(path).isFile()) return {};
  return QImage(path);
}

QImage QVAppServices::GetImageFromMainBundle(const QString &fileName) {
  QString name, type;
  if (!splitResourceName(fileName, &name, &type)) return {};
  const QString path = BundleInfo::pathForResource(name, type);
  if (path.isEmpty()) return {};
  return QImage(path);
}

// "t=%@&l=%@&v=%@" with "a b" and "en" gives "t=a%20b&l=en&v=": a placeholder without a value
// vanishes, and spare values are ignored. Inserted text isn't scanned again, and a "%" without "@"
// is copied as it stands.
QString QVAppServices::FillTemplate(const QString &format, const QStringList &values) {
  QString out;
  int next = 0;
  int i = 0;
  while (i < format.size()) {
    if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() && format.at(i + 1) == QLatin1Char('@')) {
      if (next < values.size()) out += QString::fromLatin1(QUrl::toPercentEncoding(values.at(next)));
      ++next;
      i += 2;
    } else {
      out += format.at(i++);
    }
  }
  return out;
}

bool QVAppServices::HasHelp() { return !BundleInfo::value(QStringLiteral("HelpURL")).isEmpty(); }

void QVAppServices::setAppBaseVersionSource(std::function<QString()> source) {
  QMutexLocker lock(&g_stateMutex);
  // An empty function brings back the session's version.
  g_appBaseVersion = std::move(source);
}

QUrl QVAppServices::HelpAddress(const QString &topic) {
  const QString format = BundleInfo::value(QStringLiteral("HelpURL"));
  if (format.isEmpty()) return {};
  std::function<QString()> source;
  {
    QMutexLocker lock(&g_stateMutex);
    // Copied under the lock and called after it, so a source may itself use these services without
    // a deadlock.
    source = g_appBaseVersion;
  }
  const QString appBase = source ? source() : Session::AppBaseVersion();
  // The template's placeholders take topic, language code and version in that order.
  const QUrl url(FillTemplate(format, {topic, Translations::LanguageCode(), appBase}));
  return url.isValid() ? url : QUrl();
}

void QVAppServices::OpenHelp(const QString &topic) {
  const QUrl url = HelpAddress(topic);
  if (url.isValid()) Workspace::shared().openURL(url);
}

void QVAppServices::resetServicesForTesting() {
  // The store pointer and the version source stay set; loadBundles() must run again before icons
  // are found.
  QMutexLocker lock(&g_stateMutex);
  g_iconBundle.clear();
  g_defaultsHandedToHub = false;
}
