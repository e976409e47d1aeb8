#pragma once
// The shared address book: its entries, searched, saved to and deleted
// from, and who a number is (an extension, a book entry or nobody known).
#include <QList>
#include <QString>
#include <QVariantMap>

namespace TelSim {

class Devices;
class IdSource;

class AddressBook {
public:
  AddressBook(const Devices &devices, IdSource &ids) : devices_(devices), ids_(ids) {}

  // A scenario's entries; those without an ID get one.
  void replace(QList<QVariantMap> entries);

  QList<QVariantMap> search(const QString &term, const QString &who, const QString &what,
                            const QString &where) const;
  // Each returns "" when done, else the reason.
  QString save(bool isNew, const QVariantMap &contact, QString *id);
  QString remove(const QString &id);

  // The contact a number stands for, as the server sends it with a call or
  // a history record.
  QVariantMap contactForNumber(const QString &number) const;

private:
  const Devices &devices_;
  IdSource &ids_;
  QList<QVariantMap> entries_;
};

}  // namespace TelSim
