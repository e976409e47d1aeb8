#include <QtTest>

#include "ZEZeda/Packet.h"

class TestPacket : public QObject {
  Q_OBJECT
private slots:
  void parse_data();
  void parse();
  void print_data();
  void print();
  void textsRoundTrip_data();
  void textsRoundTrip();
  void unparsableTextGivesEmptyPacket();
  void readPath_data();
  void readPath();
  void findElementAtAnyDepth();
  void builders();
  void mapRoundTrip();
};

void TestPacket::parse_data() {
  QTest::addColumn<QByteArray>("xml");
  QTest::addColumn<QString>("root");
  QTest::addColumn<bool>("ok");

  const QString P = QStringLiteral("Packet");
  QTest::newRow("plain") << QByteArray("<Packet Type=\"Ping\"/>") << P << true;
  QTest::newRow("declaration") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Packet/>") << P << true;
  QTest::newRow("comment and predefined entities")
      << QByteArray("<!-- x --><Packet><A>&amp;&lt;&#65;</A></Packet>") << P << true;
  QTest::newRow("other root refused") << QByteArray("<Other/>") << P << false;
  QTest::newRow("any root allowed") << QByteArray("<Other/>") << QString() << true;
  QTest::newRow("internal DTD refused")
      << QByteArray("<!DOCTYPE Packet [<!ENTITY a \"x\">]><Packet><A>&a;</A></Packet>") << P << false;
  QTest::newRow("billion laughs refused")
      << QByteArray("<!DOCTYPE Packet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                    "<Packet><A>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</A></Packet>")
      << P << false;
  QTest::newRow("external entity refused")
      << QByteArray("<!DOCTYPE Packet [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Packet><A>&x;</A></Packet>") << P
      << false;
  QTest::newRow("DTD without entities refused") << QByteArray("<!DOCTYPE Packet><Packet/>") << P << false;
  QTest::newRow("undeclared entity") << QByteArray("<Packet><A>&x;</A></Packet>") << P << false;
  QTest::newRow("not closed") << QByteArray("<Packet><A></Packet>") << P << false;
  QTest::newRow("two roots") << QByteArray("<Packet/><Packet/>") << P << false;
  QTest::newRow("empty") << QByteArray() << P << false;
  QTest::newRow("deep but allowed") << "<Packet>" + QByteArray("<a>").repeated(60) + QByteArray("</a>").repeated(60) +
                                           "</Packet>"
                                    << P << true;
  QTest::newRow("hostile nesting refused")
      << "<Packet>" + QByteArray("<a>").repeated(300000) + QByteArray("</a>").repeated(300000) + "</Packet>" << P
      << false;
  QTest::newRow("text only") << QByteArray("hello") << P << false;
}

void TestPacket::parse() {
  QFETCH(QByteArray, xml);
  QFETCH(QString, root);
  QFETCH(bool, ok);
  QString error;
  const auto p = Packet::Parse(xml, &error, root);
  QCOMPARE(p.has_value(), ok);
  if (!ok) QVERIFY(!error.isEmpty());
}

void TestPacket::print_data() {
  QTest::addColumn<QString>("expected");
  QTest::addColumn<int>("which");
  QTest::newRow("empty packet") << QStringLiteral("<Packet></Packet>") << 0;
  QTest::newRow("empty child") << QStringLiteral("<Packet><A></A></Packet>") << 1;
  QTest::newRow("attributes and text")
      << QStringLiteral("<Packet Type=\"MakeCall\" RequestId=\"7\"><Number>201</Number></Packet>") << 2;
  QTest::newRow("named root") << QStringLiteral("<Event></Event>") << 3;
}

void TestPacket::print() {
  QFETCH(QString, expected);
  QFETCH(int, which);
  Packet p;
  switch (which) {
    case 1: p.AddNode(QStringLiteral("A"), QString()); break;
    case 2:
      p.AddAttributeToParent(QStringLiteral("Type"), QStringLiteral("MakeCall"));
      p.AddAttributeToParent(QStringLiteral("RequestId"), QStringLiteral("7"));
      p.AddNode(QStringLiteral("Number"), QStringLiteral("201"));
      break;
    case 3: p = Packet(QStringLiteral("Event")); break;
    default: break;
  }
  QCOMPARE(p.description(), expected);
  QCOMPARE(p.toXml(), expected.toUtf8());
}

// Texts from outside (clipboard, URLs, other programs) stay texts: they
// come back as they were and never add elements or attributes.
void TestPacket::textsRoundTrip_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("expected");
  auto same = [](const char *name, const QString &v) { QTest::newRow(name) << v << v; };
  same("markup characters", QStringLiteral("<&\"'>"));
  same("closing tag", QStringLiteral("1</Number><Evil>x</Evil><Number>"));
  same("cdata end", QStringLiteral("]]>"));
  same("entity text", QStringLiteral("&amp; &lt; &#x41;"));
  same("unicode", QStringLiteral("Zoë ☎ 𝄞"));
  same("leading and trailing blanks", QStringLiteral("  a b  "));
  same("line breaks and tabs", QStringLiteral("a\nb\tc\r\nd"));
  QTest::newRow("control characters dropped") << QStringLiteral("a\x01" "b\x1f" "c") << QStringLiteral("abc");
}

void TestPacket::textsRoundTrip() {
  QFETCH(QString, value);
  QFETCH(QString, expected);
  Packet p;
  p.AddAttributeToParent(QStringLiteral("Type"), value);
  p.AddNode(QStringLiteral("Number"), value);
  const QByteArray xml = p.toXml();
  QString error;
  const auto back = Packet::Parse(xml, &error);
  QVERIFY2(back.has_value(), qPrintable(error + QStringLiteral(" in ") + QString::fromUtf8(xml)));
  QCOMPARE(back->root().children.size(), 1);
  QCOMPARE(back->root().attributes.size(), 1);
  QCOMPARE(back->root().childText(QStringLiteral("Number")), expected);
  QCOMPARE(back->Type(), expected);
}

void TestPacket::unparsableTextGivesEmptyPacket() {
  for (const char *bad : {"not xml", "<Packet>", "<!DOCTYPE x><x/>"}) {
    const PacketPtr p = Packet::FromXmlString(QString::fromLatin1(bad));
    QVERIFY(p);
    QCOMPARE(p->description(), QStringLiteral("<Packet></Packet>"));
    QVERIFY(!p->FindElementByName(QStringLiteral("x")));
  }
}

void TestPacket::readPath_data() {
  QTest::addColumn<QStringList>("path");
  QTest::addColumn<bool>("found");
  QTest::addColumn<QString>("value");
  QTest::newRow("leaf") << QStringList{"Call", "CallerContact", "Tel"} << true << QStringLiteral("0123");
  QTest::newRow("empty leaf") << QStringList{"Call", "Missed"} << true << QString();
  QTest::newRow("first of two") << QStringList{"Call", "Direction"} << true << QStringLiteral("I");
  QTest::newRow("missing step") << QStringList{"Call", "CalledContact", "Tel"} << false << QString();
  QTest::newRow("wrong case") << QStringList{"call", "Direction"} << false << QString();
  QTest::newRow("root name is not a step") << QStringList{"Packet", "Call"} << false << QString();
  QTest::newRow("empty path") << QStringList{} << false << QString();
}

void TestPacket::readPath() {
  QFETCH(QStringList, path);
  QFETCH(bool, found);
  QFETCH(QString, value);
  const PacketPtr p = Packet::FromXmlString(QStringLiteral(
      "<Packet><Call><Direction>I</Direction><Direction>O</Direction><Missed/>"
      "<CallerContact><Tel>0123</Tel></CallerContact></Call></Packet>"));
  const auto v = p->ReadValueFromNodeAtPath(path);
  QCOMPARE(v.has_value(), found);
  if (found) QCOMPARE(*v, value);
}

void TestPacket::findElementAtAnyDepth() {
  const PacketPtr p = Packet::FromXmlString(QStringLiteral(
      "<Packet><A><B><Start>deep</Start></B></A><C><Start>shallow</Start></C><Start>top</Start></Packet>"));
  const PacketNode *n = p->FindElementByName(QStringLiteral("Start"));
  QVERIFY(n);
  QCOMPARE(n->text, QStringLiteral("top"));
  QVERIFY(p->FindElementByName(QStringLiteral("B")));
  QVERIFY(!p->FindElementByName(QStringLiteral("Packet")));  // the root is not searched
  QVERIFY(!p->FindElementByName(QStringLiteral("Nope")));

  const PacketPtr q = Packet::FromXmlString(QStringLiteral("<Packet><A><B><Start>deep</Start></B></A></Packet>"));
  QCOMPARE(q->FindElementByName(QStringLiteral("Start"))->text, QStringLiteral("deep"));
}

void TestPacket::builders() {
  Packet p;
  p.AddNode(QStringLiteral("Values"), QString());
  p.AddSubNode(QStringLiteral("Values"), QStringLiteral("Start"), QStringLiteral("2024/01/02 03:04:05"));
  p.AddAttributeToChild(QStringLiteral("Start"), QStringLiteral("Zone"), QStringLiteral("UTC"));
  p.AddSubNode(QStringLiteral("Missing"), QStringLiteral("X"), QStringLiteral("1"));  // parent made on demand
  p.AddAttributeToChild(QStringLiteral("Nowhere"), QStringLiteral("A"), QStringLiteral("1"));  // ignored
  p.AddNode(QStringLiteral("bad name"), QStringLiteral("1"));  // not a name: ignored
  Packet inner(QStringLiteral("Device"));
  inner.AddNode(QStringLiteral("ShortName"), QStringLiteral("201"));
  p.AddSubPacket(inner);
  QCOMPARE(p.description(),
           QStringLiteral("<Packet><Values><Start Zone=\"UTC\">2024/01/02 03:04:05</Start></Values>"
                          "<Missing><X>1</X></Missing><Device><ShortName>201</ShortName></Device></Packet>"));
}

void TestPacket::mapRoundTrip() {
  const QVariantMap map{{"ID", "7"},
                        {"On", true},
                        {"Call", QVariantMap{{"Direction", "I"}, {"CallerContact", QVariantMap{{"Tel", "1"}}}}},
                        {"Feature", QStringList{"Presence", "Phone"}}};
  const PacketNode node = PacketNode::fromMap(QStringLiteral("Packet"), map);
  QCOMPARE(node.childrenNamed(QStringLiteral("Feature")).size(), 2);
  const QVariantMap back = node.toMap();
  QCOMPARE(back.value("ID").toString(), QStringLiteral("7"));
  QCOMPARE(back.value("On").toString(), QStringLiteral("1"));
  QCOMPARE(back.value("Feature").toString(), QStringLiteral("Presence"));  // the first of repeated elements
  const QVariantMap call = back.value("Call").toMap();
  QCOMPARE(call.value("Direction").toString(), QStringLiteral("I"));
  QCOMPARE(call.value("CallerContact").toMap().value("Tel").toString(), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestPacket)
#include "tst_packet.moc"
