// The plug-in library's entry: the factory the integrations handler finds,
// and the exported version and type tags.
#include <QObject>

#include "HelvaneExports.h"
#include "Integration.h"

HELVANE_EXPORT const double HelvaneVersionNumber = 1.0;
HELVANE_EXPORT const char HelvaneVersionString[] = "@(#)PROGRAM:Helvane  PROJECT:Helvane-1\n";
HELVANE_EXPORT const char booleanType[] = "C";
HELVANE_EXPORT const char nsNumberType[] = "NSNumber";

class HelvaneFactory : public QObject, public QVIntegrationFactory {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QVIntegrationFactory_iid)
  Q_INTERFACES(QVIntegrationFactory)
public:
  std::unique_ptr<QVIntegration> create() override { return std::make_unique<Helvane::Integration>(); }
};

#include "HelvanePlugin.moc"
