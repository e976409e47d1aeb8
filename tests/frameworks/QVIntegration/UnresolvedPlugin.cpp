// An integration plug-in built against a symbol no library provides (a
// plug-in made for another version of the host): it can only be refused.
#include <QObject>

#include "QVIntegration/QVIntegration.h"

extern "C" QVIntegration *orvalle_integration_from_elsewhere();

class UnresolvedFactory : public QObject, public QVIntegrationFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QVIntegrationFactory_iid)
  Q_INTERFACES(QVIntegrationFactory)
public:
  std::unique_ptr<QVIntegration> create() override {
    return std::unique_ptr<QVIntegration>(orvalle_integration_from_elsewhere());
  }
};

#include "UnresolvedPlugin.moc"
