#pragma once
// The SysAid integration: finds contacts among the users of a SysAid
// help-desk account and opens a found user's page in its web portal. The
// integrations handler makes one object and calls it from its worker
// threads.
#include <QHash>
#include <QMutex>
#include <QString>
#include <QUrl>

#include "QVIntegration/QVIntegration.h"

namespace Helvane {

class SoapTransport;

class Integration : public QVIntegration {
public:
  Integration();
  ~Integration() override;

  QString GetIntegrationName() const override { return TypeName(); }
  QString GetIntegrationID() const override { return QStringLiteral("e2a98bbf-1be8-40d9-84d1-9313381b8a52"); }
  QImage GetIntegrationImage() const override;
  bool AddressbookIntegration() const override { return true; }
  bool MultipleInstances() const override { return true; }
  static QString TypeName() { return QStringLiteral("SysAid"); }

  // Reads "Who" of the term; terms shorter than two characters (blanks
  // aside) send nothing. Empty when nothing was found.
  ContactList GetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &entry,
                                      const QString &instanceId) override;
  // The same search with the number, for numbers of 5 or more characters.
  ContactList GetContactsByTelephoneNumber(const QString &number, const QVariantMap &entry,
                                           const QString &instanceId) override;
  void PopContact(const ContactPtr &contact, const QString &instanceId) override;
  QVIntegrationViewController *GetSettingsView(const QString &instanceId, bool initialLoad,
                                               QWidget *parent = nullptr) override;

  // The portal page of a user; empty when the account has no address.
  static QUrl PageAddress(const QString &accountURL, const QString &userName);

  // Tests and benchmarks: a transport instead of the network (borrowed),
  // and the time-out of each request.
  void setTransportForTesting(SoapTransport *transport) { transport_ = transport; }
  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  // Forgets the kept logins.
  void forgetLogins();

private:
  ContactList search(const QString &text, const QVariantMap &entry, const QString &instanceId);

  // One kept login per instance, valid for the credentials it was made
  // with; searches of an instance reuse it instead of logging in each time.
  struct KeptLogin {
    QByteArray credentials;  // a digest of address, account, user, password
    QString sessionId;
  };
  QMutex loginsMutex_;
  QHash<QString, KeptLogin> logins_;
  SoapTransport *transport_ = nullptr;
  int timeoutMs_;
};

}  // namespace Helvane
