// A small integration plug-in: a fixed address book searched by name.
#include <QImage>
#include <QObject>

#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/Model.h"

#ifndef TEST_BOOK_NAME
// The build can set another name, so this one source can yield plug-ins that differ in the name
// they report.
#define TEST_BOOK_NAME "TestBook"
#endif

namespace {

class TestBook : public QVIntegration {
public:
  QString GetIntegrationName() const override { return QStringLiteral(TEST_BOOK_NAME); }
  QString GetIntegrationID() const override { return QStringLiteral("TB-1"); }
  QImage GetIntegrationImage() const override {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    return image;
  }
  bool AddressbookIntegration() const override { return true; }
  bool MultipleInstances() const override { return true; }
  bool CanSave() const override { return true; }

  // Leaves the tagging to the host, which must do it.
  ContactList GetContactsBySearchTerm(const QVariantMap &term, const QVariantMap &, const QString &instanceId) override {
    const QString who = term.value(QStringLiteral("Who")).toString();
    ContactList found;
    // Every string contains the empty string, so without this an empty term would return the whole
    // book.
    if (who.isEmpty()) return found;
    const QStringList names = {QStringLiteral("Anna Berg"), QStringLiteral("Bert Castle"), QStringLiteral("Carla Dunn")};
    for (const QString &name : names) {
      // Matches any part of the name: "er" finds Anna Berg and Bert Castle, "bert" only the
      // latter.
      if (!name.contains(who, Qt::CaseInsensitive)) continue;
      ContactPtr c = Contact::New();
      c->setContactStr(name);
      // The instance ID in front keeps the same name from two instances apart.
      c->setForeignID(instanceId + QLatin1Char(':') + name);
      found.append(c);
    }
    return found;
  }

  // Accepts any contact that has a name but stores nothing, so a later search does not find it.
  bool SaveContact(const ContactPtr &contact, const QString &) override { return !contact->ContactStr().isEmpty(); }
};

}  // namespace

class TestBookFactory : public QObject, public QVIntegrationFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QVIntegrationFactory_iid)
  Q_INTERFACES(QVIntegrationFactory)
public:
  // Each call makes a new object, owned by the caller.
  std::unique_ptr<QVIntegration> create() override { return std::make_unique<TestBook>(); }
};

#include "TestBookPlugin.moc"
