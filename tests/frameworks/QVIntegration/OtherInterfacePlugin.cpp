// A Qt plug-in of some other interface: loadable, but not an integration.
#include <QObject>
#include <QtPlugin>

class OtherThing {
public:
  virtual ~OtherThing() = default;
  virtual int answer() const = 0;
};
#define OtherThing_iid "org.example.OtherThing/1.0"
Q_DECLARE_INTERFACE(OtherThing, OtherThing_iid)

class OtherPlugin : public QObject, public OtherThing {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID OtherThing_iid)
  Q_INTERFACES(OtherThing)
public:
  int answer() const override { return 42; }
};

#include "OtherInterfacePlugin.moc"
