/*
 * Builds the field tables of the record types and keeps each record's values by field name. A
 * type's table is made once, on the first call of its recordType(), and shared by all records of
 * that type. The constructors hand that table to Record, which copies the start values out of it
 * and keeps a pointer to it for type(), typeName() and Tag(). The subclasses add no data of their
 * own, so a plain Record holds all that one of them does.
 */
#include "SysAidRecords.h"

namespace Helvane {

// Only the pointer is kept, so the type must outlive the record; the function-local statics below
// do. Fields without a start value get no entry and read as unset.
Record::Record(const RecordType &type) : type_(&type) {
  for (const FieldDef &f : type.fields)
    if (f.start.isValid()) values_.insert(f.name, f.start);
}

// An invalid value removes the entry, so isSet() turns false; an empty QString makes a valid
// QVariant and stays set. The name is not checked against the type's table, so a misspelt field is
// stored under its own key.
void Record::setValue(const QString &field, const QVariant &value) {
  if (value.isValid())
    values_.insert(field, value);
  else
    values_.remove(field);
}

namespace {
// Every field made here is text and starts unset.
QList<FieldDef> textFields(std::initializer_list<const char *> names) {
  QList<FieldDef> out;
  for (const char *n : names) out.append({QString::fromLatin1(n), TypeTag::Text, {}});
  return out;
}
}  // namespace

const RecordType &SA_Login::recordType() {
  static const RecordType t{QStringLiteral("SA_Login"), QStringLiteral("login"),
                            textFields({"accountId", "userName", "password"})};
  return t;
}
SA_Login::SA_Login() : Record(recordType()) {}

const RecordType &SA_User::recordType() {
  static const RecordType t{
      QStringLiteral("SA_User"), QStringLiteral("apiSysAidUser"),
      textFields({"admin",        "agreement",     "company",          "custInt1",   "custInt2",
                  "custList1",    "custList2",     "department",       "disable",    "emailNotifications",
                  "enableLoginToEup", "location",  "manager",          "building",   "carNumber",
                  "cellphone",    "cubic",         "custNotes",        "custText1",  "custText2",
                  "customDateFields", "customFields", "displayName",   "email",      "firstName",
                  "floor",        "lastName",      "loginDomain",      "loginUser",  "notes",
                  "phone",        "secondaryEmail", "sms",             "userManagerName", "userName"})};
  return t;
}
SA_User::SA_User() : Record(recordType()) {}
// Copies by this type's table: fields the source lacks end up unset, and values under names
// outside the table are left behind.
SA_User::SA_User(const Record &record) : Record(recordType()) {
  for (const FieldDef &f : recordType().fields) setValue(f.name, record.value(f.name));
}

const RecordType &SA_ExecuteSelectQuery::recordType() {
  static const RecordType t{QStringLiteral("SA_ExecuteSelectQuery"), QStringLiteral("executeSelectQuery"),
                            textFields({"sessionId", "apiSysObj"})};
  return t;
}
SA_ExecuteSelectQuery::SA_ExecuteSelectQuery() : Record(recordType()) {}

const RecordType &SA_CI::recordType() {
  // The lambda runs once and fills 22 named fields and 5 groups of 50, 272 in all; 108 of them
  // start as "0".
  static const RecordType t = [] {
    // The text "0", not a number, also for the fields tagged Object.
    const QVariant zero = QStringLiteral("0");
    RecordType r{QStringLiteral("SA_CI"), QStringLiteral("apiCI"), {}};
    auto add = [&r](const QString &name, const QString &tag, const QVariant &start) {
      r.fields.append({name, tag, start});
    };
    add(QStringLiteral("acceptDate"), TypeTag::Date, {});
    add(QStringLiteral("category"), TypeTag::Text, zero);
    add(QStringLiteral("ciName"), TypeTag::Text, zero);
    add(QStringLiteral("ciSubType"), TypeTag::Number, {});
    add(QStringLiteral("ciType"), TypeTag::Number, {});
    add(QStringLiteral("company"), TypeTag::Number, {});
    add(QStringLiteral("customDateFields"), TypeTag::Object, zero);
    add(QStringLiteral("customFields"), TypeTag::Object, zero);
    add(QStringLiteral("historyVersion"), TypeTag::Number, {});
    add(QStringLiteral("id_"), TypeTag::Number, {});
    add(QStringLiteral("location"), TypeTag::Number, {});
    add(QStringLiteral("notes"), TypeTag::Text, {});
    add(QStringLiteral("owner"), TypeTag::Text, zero);
    add(QStringLiteral("ownerGroup"), TypeTag::Text, zero);
    add(QStringLiteral("priority"), TypeTag::Number, {});
    add(QStringLiteral("serialNumber"), TypeTag::Text, {});
    add(QStringLiteral("status"), TypeTag::Number, {});
    add(QStringLiteral("subCategory"), TypeTag::Text, zero);
    add(QStringLiteral("supplier"), TypeTag::Number, {});
    add(QStringLiteral("supplyDate"), TypeTag::Date, {});
    add(QStringLiteral("thirdLevelCategory"), TypeTag::Text, zero);
    add(QStringLiteral("users"), TypeTag::Text, zero);
    for (int n = 1; n <= 50; ++n) add(QStringLiteral("custDateField%1").arg(n), TypeTag::Date, {});
    for (int n = 1; n <= 50; ++n) add(QStringLiteral("custIntField%1").arg(n), TypeTag::Number, {});
    for (int n = 1; n <= 50; ++n) add(QStringLiteral("custListField%1").arg(n), TypeTag::Number, {});
    // custLongTextField1 starts unset, 2 to 50 start as "0".
    for (int n = 1; n <= 50; ++n)
      add(QStringLiteral("custLongTextField%1").arg(n), TypeTag::Text, n == 1 ? QVariant() : zero);
    for (int n = 1; n <= 50; ++n) add(QStringLiteral("custTextField%1").arg(n), TypeTag::Text, zero);
    return r;
  }();
  return t;
}
SA_CI::SA_CI() : Record(recordType()) {}

}  // namespace Helvane
