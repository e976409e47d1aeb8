#pragma once
// The process-wide services every window and the telephony bridge ask of
// the application: new identifiers, the application's name and version, the
// settings store, images from the icon bundle and the main bundle, and help.
// They live below the windows so that any subsystem may call them; the
// application delegate derives from this class (so QVAppDelegate::GetUUID()
// names the same function) and fills in what only it knows at start-up.
//
// Every operation is safe from any thread.
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class UserDefaults;

class QVAppServices {
public:
  static QString GetUUID();
  static QString Version();
  static QString ApplicationName();
  // The settings store, handed to the hub on first use.
  static UserDefaults *GetUserDefaults();
  // The settings store the application hands to the hub (the file store by default).
  static void setStandardUserDefaults(UserDefaults *defaults);
  // Hands the store to the hub now (start-up) and applies its language.
  static void HandUserDefaultsToHub();

  static QString IconBundle();
  static void loadBundles();
  static QImage GetImageFromImageBundle(const QString &name);
  static QImage GetImageFromMainBundle(const QString &name);

  // --- Help
  // The help address for a topic; invalid when HelpURL is absent or empty.
  static QUrl HelpAddress(const QString &topic);
  // Fills the "%@" placeholders of a template in order with the values,
  // percent-encoded.
  static QString FillTemplate(const QString &format, const QStringList &values);
  static bool HasHelp();
  static void OpenHelp(const QString &topic);
  // Where the help address takes the server's application version from
  // (the shared session's by default).
  static void setAppBaseVersionSource(std::function<QString()> source);

  // Forgets the icon bundle and whether the store went to the hub (tests).
  static void resetServicesForTesting();

protected:
  QVAppServices() = default;
  ~QVAppServices() = default;
};
