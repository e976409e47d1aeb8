#pragma once
// The SysAid API objects the mapper reads and writes: each record type has
// its type name (by which the mapper finds it in XML), the API's name for
// the object (Tag) and a table of typed fields. Field values are QVariants;
// an invalid one is unset, which is not the same as the empty text.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

namespace Helvane {

// Type tags of fields, as the mapper compares them.
namespace TypeTag {
inline const QString Text = QStringLiteral("NSString");
inline const QString Number = QStringLiteral("NSNumber");
inline const QString Boolean = QStringLiteral("C");
inline const QString Date = QStringLiteral("NSDate");
inline const QString Object = QStringLiteral("@");
}  // namespace TypeTag

struct FieldDef {
  QString name;
  QString typeTag;
  QVariant start;  // invalid: unset
};

struct RecordType {
  QString typeName;  // "SA_User"
  QString tag;       // "apiSysAidUser"
  QList<FieldDef> fields;
};

class Record {
public:
  explicit Record(const RecordType &type);
  const RecordType &type() const { return *type_; }
  QString typeName() const { return type_->typeName; }
  QString Tag() const { return type_->tag; }

  QVariant value(const QString &field) const { return values_.value(field); }
  bool isSet(const QString &field) const { return values_.value(field).isValid(); }
  void setValue(const QString &field, const QVariant &value);
  QString text(const QString &field) const { return values_.value(field).toString(); }

private:
  const RecordType *type_;
  QHash<QString, QVariant> values_;
};

class SA_Login : public Record {
public:
  SA_Login();
  static const RecordType &recordType();
  void setAccountId(const QString &v) { setValue(QStringLiteral("accountId"), v); }
  void setUserName(const QString &v) { setValue(QStringLiteral("userName"), v); }
  void setPassword(const QString &v) { setValue(QStringLiteral("password"), v); }
};

class SA_User : public Record {
public:
  SA_User();
  explicit SA_User(const Record &record);  // a record of this type
  static const RecordType &recordType();
  QString userName() const { return text(QStringLiteral("userName")); }
  QString firstName() const { return text(QStringLiteral("firstName")); }
  QString lastName() const { return text(QStringLiteral("lastName")); }
  QString phone() const { return text(QStringLiteral("phone")); }
  QString cellphone() const { return text(QStringLiteral("cellphone")); }
};

class SA_ExecuteSelectQuery : public Record {
public:
  SA_ExecuteSelectQuery();
  static const RecordType &recordType();
};

// Configuration items; defined for the API, not used by the search.
class SA_CI : public Record {
public:
  SA_CI();
  static const RecordType &recordType();
};

}  // namespace Helvane
