#pragma once
// Makes the application the desktop's handler of URL schemes: a desktop
// entry under $XDG_DATA_HOME/applications declaring x-scheme-handler/<scheme>
// for each scheme, and the default-application line in
// $XDG_CONFIG_HOME/mimeapps.list (what xdg-mime and xdg-open read).
#include <QString>
#include <QStringList>

class UrlSchemeRegistrar {
public:
  virtual ~UrlSchemeRegistrar() = default;
  // False when the entry or the association could not be written.
  virtual bool registerDefaultHandler(const QString &scheme) = 0;

  static UrlSchemeRegistrar &shared();
  static void setShared(UrlSchemeRegistrar *registrar);  // nullptr restores the desktop one
};

class XdgUrlSchemeRegistrar : public UrlSchemeRegistrar {
public:
  // schemes: every scheme the desktop entry declares.
  XdgUrlSchemeRegistrar(QString desktopFileName, QString executable, QStringList schemes,
                        QString applicationName = QStringLiteral("Orvalle"), QString icon = {});
  bool registerDefaultHandler(const QString &scheme) override;

  // Writes the desktop entry when it is missing or differs.
  bool installDesktopEntry();
  QString desktopEntryPath() const;
  QString mimeAppsPath() const;
  QString desktopEntryText() const;

  // The Exec line's program, quoted as desktop entries require.
  static QString quoteExec(const QString &program);
  // mimeapps.list text with key=value set in [group]; other lines kept.
  static QString setMimeAppsEntry(const QString &text, const QString &group, const QString &key,
                                  const QString &value);

private:
  QString desktopFileName_;
  QString executable_;
  QStringList schemes_;
  QString applicationName_;
  QString icon_;
};
