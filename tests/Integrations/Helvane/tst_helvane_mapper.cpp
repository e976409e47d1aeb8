/*
 * Tests the XML mapper in both directions without a network: records are written and compared with
 * exact strings, and XML text is read back into typed records. Each table-driven slot takes its
 * rows from the slot of the same name ending in _data, and Qt Test runs the body once per row. The
 * remaining slots cover default values and field tables, the refusal of document type
 * declarations, and where parser messages end up. Slots build what they need themselves, and the
 * two that change process-wide state, the default locale and the log delegate, put it back.
 */
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "SysAidRecords.h"
#include "XmlNode.h"
#include "XmlParser.h"
#include "ZEZeda/BackgroundHandler.h"
#include "tests/common/LogRecorder.h"
#include "tests/common/TerminalCapture.h"

using namespace Helvane;

class TestHelvaneMapper : public QObject {
  Q_OBJECT
private slots:
  void writing_data();
  void writing();
  void readingUsers_data();
  void readingUsers();
  void typedFields_data();
  void typedFields();
  void startValues();
  void externalEntityIsNotExpanded();
  void xmlErrorsGoToTheLog_data();
  void xmlErrorsGoToTheLog();
};

void TestHelvaneMapper::writing_data() {
  QTest::addColumn<QString>("record");
  QTest::addColumn<QStringList>("values");  // field=value
  QTest::addColumn<QString>("tag");
  QTest::addColumn<QString>("ns");
  QTest::addColumn<QString>("xml");
  // The children carry xmlns="" because the root's default namespace urn:x would otherwise apply
  // to them too.
  QTest::newRow("login, three values")
      << "SA_Login" << QStringList{"accountId=ALDERBY", "userName=agent", "password=pw"} << "login" << "urn:x"
      << R"(<login xmlns="urn:x"><accountId xmlns="">ALDERBY</accountId><userName xmlns="">agent</userName>)"
         R"(<password xmlns="">pw</password></login>)";
  // Writing treats an empty value as absent, while reading keeps an empty child as empty text (see
  // readingUsers_data). An empty field therefore does not survive a write followed by a read.
  QTest::newRow("login, empty password left out")
      << "SA_Login" << QStringList{"accountId=ALDERBY", "userName=agent", "password="} << "login" << "urn:x"
      << R"(<login xmlns="urn:x"><accountId xmlns="">ALDERBY</accountId><userName xmlns="">agent</userName></login>)";
  QTest::newRow("empty user as query object")
      << "SA_User" << QStringList{} << "apiSysObj" << "" << R"(<apiSysObj xmlns=""/>)";
  QTest::newRow("markup in values escaped")
      << "SA_Login" << QStringList{"userName=a&b<c>d"} << "login" << "urn:x"
      << R"(<login xmlns="urn:x"><userName xmlns="">a&amp;b&lt;c&gt;d</userName></login>)";
}

void TestHelvaneMapper::writing() {
  QFETCH(QString, record);
  QFETCH(QStringList, values);
  QFETCH(QString, tag);
  QFETCH(QString, ns);
  QFETCH(QString, xml);
  Record r = record == u"SA_Login" ? Record(SA_Login()) : Record(SA_User());
  // Splits at the first equals sign only, so a value may contain one: "password=a=b" would set
  // password to "a=b", and "password=" sets the empty text.
  for (const QString &v : values) r.setValue(v.section('=', 0, 0), v.section('=', 1));
  QCOMPARE(XmlParser().toXml(r, tag, ns), xml);
}

void TestHelvaneMapper::readingUsers_data() {
  QTest::addColumn<QString>("xml");
  QTest::addColumn<int>("count");  // -1: no result
  QTest::addColumn<QString>("userName");
  QTest::addColumn<QString>("phone");  // "<unset>" when not set
  QTest::newRow("return with prefixed children")
      << R"(<return xmlns:ns1="urn:x"><ns1:userName>jsmith</ns1:userName><ns1:phone>123</ns1:phone></return>)" << 1
      << "jsmith" << "123";
  QTest::newRow("undeclared prefix")
      << R"(<return><ns1:userName>jsmith</ns1:userName><ns1:phone>1</ns1:phone></return>)" << 1 << "jsmith" << "1";
  QTest::newRow("prefix text in a value is kept")
      << R"(<return><userName>ns1:odd</userName></return>)" << 1 << "ns1:odd" << "<unset>";
  QTest::newRow("root named after the type") << R"(<SA_User><userName>u</userName></SA_User>)" << 1 << "u"
                                              << "<unset>";
  // Neither the root nor the nesting matters here: elements named after the type are collected in
  // document order, so "one" comes before the deeper "two".
  QTest::newRow("two at any depth")
      << R"(<a><SA_User><userName>one</userName></SA_User><b><c><SA_User><userName>two</userName></SA_User></c></b></a>)"
      << 2 << "one" << "<unset>";
  // No match gives no result at all rather than an empty list, the same outcome as malformed XML
  // in the next row.
  QTest::newRow("none of the type") << R"(<a><b/></a>)" << -1 << "" << "";
  QTest::newRow("not well-formed") << R"(<return><userName>x</return>)" << -1 << "" << "";
  QTest::newRow("first of two phones") << R"(<return><phone>first</phone><phone>second</phone></return>)" << 1 << ""
                                       << "first";
  QTest::newRow("empty child is the empty text") << R"(<return><phone/></return>)" << 1 << "" << "";
  QTest::newRow("grandchildren are not fields")
      << R"(<return><x><phone>deep</phone></x></return>)" << 1 << "" << "<unset>";
}

void TestHelvaneMapper::readingUsers() {
  QFETCH(QString, xml);
  QFETCH(int, count);
  QFETCH(QString, userName);
  QFETCH(QString, phone);
  const auto records = XmlParser().fromXml(xml, SA_User());
  if (count < 0) {
    QVERIFY(!records);
    return;
  }
  QVERIFY(records);
  QCOMPARE(records->size(), count);
  const SA_User user(records->first());
  QCOMPARE(user.userName(), userName);
  // Unset and empty are different outcomes: a missing phone leaves the field unset, while <phone/>
  // sets it to "". Comparing the text alone could not tell them apart.
  if (phone == u"<unset>")
    QVERIFY(!user.isSet("phone"));
  else {
    QVERIFY(user.isSet("phone"));
    QCOMPARE(user.phone(), phone);
  }
  if (count == 2) QCOMPARE(SA_User(records->at(1)).userName(), QStringLiteral("two"));
}

void TestHelvaneMapper::typedFields_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QVariant>("expected");  // invalid: unset
  QTest::newRow("number") << "ciType" << "42" << QVariant(42.0);
  QTest::newRow("decimal point whatever the locale") << "priority" << "1.5" << QVariant(1.5);
  // Text that does not convert leaves the field unset. It becomes neither 0 nor the leading 1.
  QTest::newRow("comma is no decimal point") << "priority" << "1,5" << QVariant();
  QTest::newRow("not a number") << "status" << "abc" << QVariant();
  QTest::newRow("text stays text") << "ciName" << " Printer " << QVariant(" Printer ");
  QTest::newRow("date kept as text") << "acceptDate" << "2024-01-02" << QVariant("2024-01-02");
}

void TestHelvaneMapper::typedFields() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(QVariant, expected);
  // A desktop in German must read the server's numbers as the server means them.
  const QLocale saved;
  // A default-constructed QLocale copies the current default, so saved holds the earlier one.
  // German swaps the roles of dot and comma, so a locale-dependent conversion would fail the "1.5"
  // and "1,5" rows.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const auto records =
      XmlParser().fromXml(QStringLiteral("<return><%1>%2</%1></return>").arg(field, text), SA_CI());
  // Restored before the first check, because a failing QVERIFY or QCOMPARE returns from the slot
  // at once and would leave later slots running in German.
  QLocale::setDefault(saved);
  QVERIFY(records);
  const QVariant got = records->first().value(field);
  QCOMPARE(got.isValid(), expected.isValid());
  if (expected.isValid()) QCOMPARE(got, expected);
}

void TestHelvaneMapper::startValues() {
  const SA_CI ci;
  QCOMPARE(ci.value("category"), QVariant("0"));
  QCOMPARE(ci.value("custTextField50"), QVariant("0"));
  QCOMPARE(ci.value("custLongTextField2"), QVariant("0"));
  QVERIFY(!ci.isSet("custLongTextField1"));
  QVERIFY(!ci.isSet("custIntField7"));
  // These counts pin the field tables: adding or removing a field of either type means changing
  // the number here as well.
  QCOMPARE(ci.type().fields.size(), 272);
  QCOMPARE(SA_User().type().fields.size(), 35);
  // The table is the type's own, in the order it declares.
  const auto table = XmlParser::propertDictionary(SA_Login());
  QCOMPARE(table.size(), 3);
  QCOMPARE(table.first(), qMakePair(QStringLiteral("accountId"), QStringLiteral("NSString")));

  // Leading blanks, a sign and zeros do not decide the answer: "  +007" is true because of the 7,
  // while "-000" has nothing after its zeros and is false. Of the letters, Y and t count as true
  // and the n of "no" does not.
  QVERIFY(readsAsTrue("Y") && readsAsTrue("t") && readsAsTrue("  +007") && readsAsTrue("1"));
  QVERIFY(!readsAsTrue("0") && !readsAsTrue("no") && !readsAsTrue("") && !readsAsTrue("-000"));
  // The header is the same fixed text whatever the two arguments are; "a" and "b" leave no trace
  // in it.
  QCOMPARE(XmlHeaderHelper::generateXmlHeader("a", "b"),
           QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
}

void TestHelvaneMapper::externalEntityIsNotExpanded() {
  QTemporaryDir dir;
  QFile secret(dir.filePath("secret.txt"));
  QVERIFY(secret.open(QIODevice::WriteOnly));
  secret.write("SECRET-FROM-DISK");
  secret.close();
  const QString url = QUrl::fromLocalFile(secret.fileName()).toString();
  // Three uses of a declaration: an entity naming a local file, nested entities (ten references to
  // ten letters, so &b; would grow to 100 characters), and an external subset. The last one has
  // plain content, so it shows that the declaration alone is enough for refusal.
  const QStringList payloads = {
      QStringLiteral(R"(<!DOCTYPE r [<!ENTITY e SYSTEM "%1">]><return><userName>&e;</userName></return>)").arg(url),
      QStringLiteral(R"(<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
                     R"(<return><userName>&b;</userName></return>)"),
      QStringLiteral(R"(<!DOCTYPE r SYSTEM "%1"><return><userName>x</userName></return>)").arg(url),
  };
  for (const QString &p : payloads) {
    const auto records = XmlParser().fromXml(p, SA_User());
    // A document type declaration has no place in a SOAP message.
    QVERIFY2(!records, qPrintable(p));
  }
}

// What libxml2 has to say about a reply goes to the application's log,
// never to the terminal.
void TestHelvaneMapper::xmlErrorsGoToTheLog_data() {
  QTest::addColumn<QString>("what");
  QTest::addColumn<QString>("logged");
  QTest::newRow("a reply whose tags do not match") << "reply" << "SysAid: XML: Opening and ending tag mismatch";
  QTest::newRow("an expression libxml2 cannot compile") << "xpath" << "SysAid: XML: Invalid expression";
}

void TestHelvaneMapper::xmlErrorsGoToTheLog() {
  QFETCH(QString, what);
  QFETCH(QString, logged);
  LogRecorder log;
  BackgroundHandler::SharedHandler()->AddQVAppDelegate(&log);
  // Declared after log, so it runs first on leaving the slot: the handler lets go of the recorder
  // before the recorder is destroyed, also when a check fails and returns early.
  auto unregister = qScopeGuard([] { BackgroundHandler::SharedHandler()->AddQVAppDelegate(nullptr); });
  QString printed;
  {
    // The inner block limits the capture to the parsing itself, so that the checks after it report
    // to the real terminal.
    TerminalCapture terminal;
    QVERIFY(terminal.ok);
    if (what == "reply") {
      QVERIFY(!XmlDocument::parse("<return><userName>Ann Archer</return>"));
    } else {
      // The document is well-formed, so a logged message can only come from the expression below,
      // which yields an empty result.
      const auto doc = XmlDocument::parse("<return/>");
      QVERIFY(doc);
      QVERIFY(doc->xpath("//[").isEmpty());
    }
    printed = terminal.taken();
  }
  QVERIFY2(printed.isEmpty(), qPrintable(printed));
  QVERIFY2(log.all().join('\n').contains(logged), qPrintable(log.all().join('\n')));
}

QTEST_GUILESS_MAIN(TestHelvaneMapper)
#include "tst_helvane_mapper.moc"
