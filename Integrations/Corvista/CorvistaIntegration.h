#pragma once
// The Dynamics 365 integration: finds accounts, contacts, leads and users of
// an organisation by search term, live through the Web API or from a cache
// kept per instance, and opens a found record's page in the browser. One
// object serves every configured instance; calls name the instance by id.
#include <QHash>
#include <QMutex>
#include <QUrl>
#include <atomic>
#include <memory>

#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/Delegates.h"

class Authenticator;
class Clock;
class ContactsCache;

class CorvistaIntegration : public QVIntegration, public IntegrationsDelegate {
public:
  CorvistaIntegration();
  ~CorvistaIntegration() override;

  static QString IntegrationName() { return QStringLiteral("Dynamics 365"); }

  QString GetIntegrationName() const override { return IntegrationName(); }
  QString GetIntegrationID() const override { return QStringLiteral("ca1f0215-ae4e-4297-89e3-24547fcfc0cb"); }
  QImage GetIntegrationImage() const override;
  bool AddressbookIntegration() const override { return true; }
  // One object already serves several organisations, each with its token.
  bool MultipleInstances() const override { return true; }
  bool IsHidden() const override { return false; }

  ContactList GetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &entry,
                                      const QString &instanceId) override;
  void PopContact(const ContactPtr &contact, const QString &instanceId) override;
  QVIntegrationViewController *GetSettingsView(const QString &instanceId, bool initialLoad,
                                               QWidget *parent = nullptr) override;

  // A saved settings change of an instance's address or token drops its
  // cache and authenticator; the next search makes them anew.
  void IntegrationsChanged() override;

  // The instance's cache, made on its first search with a refresh token;
  // null without one. A cache made for another service address is dropped.
  std::shared_ptr<ContactsCache> cachedResults(const QString &instanceId, const QVariantMap &settings);
  int cachedInstanceCount() const;

  static std::shared_ptr<Authenticator> createAuthenticatorWithSettings(const QString &instanceId,
                                                                        const QVariantMap &settings);
  // The entity sets asked side by side, all under one deadline (nearer
  // still when the calling thread has one): what the sets answered by then,
  // in the order of entities. failure (when given) says why a set gave no
  // answer, the first such reason; "" when every set answered.
  static ContactList liveSearch(const QVariantMap &term, const QStringList &entities,
                                const std::shared_ptr<Authenticator> &auth, QString *failure = nullptr,
                                int deadlineMs = QVIntegration::SearchDeadlineMs);
  static QString filterStringFor(const QString &entity, const QVariantMap &term);
  // The refresh token: the credential store's item, else (older stores) the
  // dictionary's QVIntegrationRefreshToken.
  static QString storedRefreshToken(const QString &instanceId, const QVariantMap &settings);
  // The record page of a ForeignID, only on the instance's own https address;
  // invalid otherwise.
  static QUrl recordPageURL(const QString &foreignID, const QString &instanceServiceURI);

  // Tests: the deadline of each search (SearchDeadlineMs by default).
  void setSearchDeadlineMs(int ms) { searchDeadlineMs_ = ms; }
  // Tests: the clock of caches made from now on.
  void setCacheClock(const Clock *clock) { cacheClock_ = clock; }

private:
  mutable QMutex cacheMutex_;
  QHash<QString, std::shared_ptr<ContactsCache>> cachedResults_;
  const Clock *cacheClock_ = nullptr;
  std::atomic<int> searchDeadlineMs_{QVIntegration::SearchDeadlineMs};
};
