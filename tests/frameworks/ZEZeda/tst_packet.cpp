/*
 * Checks packets both as XML text and as trees: which inputs Packet::Parse takes or refuses, what
 * toXml() prints, and how lookups, builders and maps treat a tree. A method ending in _data fills
 * a table; the test of the same name runs once per row and fetches the columns by name. The last
 * two tests compare PacketReader::readPlain with PacketReader::readFull, first on written rows,
 * then on randomly damaged packets. They lean on difference(), which names the first place where
 * two trees part, and on devicesPacket() for a realistic input.
 */
#include <QRandomGenerator>
#include <QtTest>

#include "PacketReader.h"
#include "ZEZeda/Packet.h"

namespace {

// The first difference between two trees ("" when they are the same).
QString difference(const PacketNode &a, const PacketNode &b, const QString &at = QString()) {
  const QString here = at + QLatin1Char('/') + a.name;
  if (a.name != b.name) return here + QStringLiteral(": name ") + b.name;
  // Both texts go into one arg() call, which fills the two places at once; chained calls would
  // also replace a %2 that happens to stand in a.text.
  if (a.text != b.text) return here + QStringLiteral(": text \"%1\" / \"%2\"").arg(a.text, b.text);
  if (a.attributes != b.attributes) return here + QStringLiteral(": attributes");
  // Checked before the loop, because at(i) on b.children is valid only when both lists have the
  // same length.
  if (a.children.size() != b.children.size()) return here + QStringLiteral(": number of children");
  for (qsizetype i = 0; i < a.children.size(); ++i) {
    const QString d = difference(a.children.at(i), b.children.at(i), here);
    if (!d.isEmpty()) return d;
  }
  return {};
}

// A list packet as the server writes it, with texts that need escaping.
QByteArray devicesPacket() {
  Packet p;
  p.AddAttributeToParent(QStringLiteral("Type"), QStringLiteral("DeviceList"));
  p.AddAttributeToParent(QStringLiteral("RequestId"), QStringLiteral("r<7>&\"'"));
  for (int i = 0; i < 3; ++i) {
    PacketNode &d = p.root().add(QStringLiteral("Device"));
    d.add(QStringLiteral("Department"), QStringLiteral("Sales & <Support>"));
    d.add(QStringLiteral("ID"), QStringLiteral("D%1").arg(i));
    // The characters take one, two, three and four bytes in UTF-8, and 𝄞 is a surrogate pair in a
    // QString. The closing ]]> may not stand unescaped in XML text.
    d.add(QStringLiteral("Name"), QStringLiteral("Zoë ☎ 𝄞 \"%1\" ]]>").arg(i));
    // toXml() has to write the carriage return as a reference: an XML reader turns a literal one
    // into a line feed, and readPlain would refuse it, while the "server list" row expects
    // readPlain to accept this packet.
    d.add(QStringLiteral("Note"), QStringLiteral("a\r\nb\tc"));
    d.add(QStringLiteral("State"), QString());
  }
  return p.toXml();
}

}  // namespace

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
  void readersAgree_data();
  void readersAgree();
  void readersAgreeOnDamagedPackets();
};

// The column ok tells whether Parse must return a packet. An empty root lets any root element
// pass: Other is refused when "Packet" is asked for and accepted with QString().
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
  // a has 10 characters, b expands to 100, c to 1,000 and d to 10,000, so the ten references in A
  // would make 100,000 characters out of a few hundred bytes.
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
  // Code that recurses over elements needs a stack frame per level, so 300,001 levels could
  // exhaust the stack; the row expects an ordinary refusal with an error text.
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

// The column which selects the case in print() that builds the packet. The expected strings fix
// the exact form: no XML declaration, no blanks between elements, and a start and an end tag even
// for an empty element.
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
  // Written unescaped, this would end Number early and add an Evil element; the count of children
  // in textsRoundTrip() would then be 3 instead of 1.
  same("closing tag", QStringLiteral("1</Number><Evil>x</Evil><Number>"));
  same("cdata end", QStringLiteral("]]>"));
  same("entity text", QStringLiteral("&amp; &lt; &#x41;"));
  same("unicode", QStringLiteral("Zoë ☎ 𝄞"));
  same("leading and trailing blanks", QStringLiteral("  a b  "));
  // In an attribute, literal tabs and line breaks are read back as blanks, and in text a literal
  // \r\n becomes \n, so toXml() has to write references where that would happen.
  same("line breaks and tabs", QStringLiteral("a\nb\tc\r\nd"));
  // XML 1.0 has no way to write U+0001 or U+001F, not even as a reference, so five characters go
  // in and three come back. The literals are split because \x01b would be read as one escape.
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
  // The counts catch a value that broke out of its place; comparing only the texts below could
  // miss added elements or attributes.
  QCOMPARE(back->root().children.size(), 1);
  QCOMPARE(back->root().attributes.size(), 1);
  QCOMPARE(back->root().childText(QStringLiteral("Number")), expected);
  QCOMPARE(back->Type(), expected);
}

void TestPacket::unparsableTextGivesEmptyPacket() {
  // Plain text, an unclosed element and a document type declaration. Where Parse returns no value,
  // FromXmlString still returns a packet, empty and with the default root, so the caller has an
  // object to query.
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
  // found and value are separate columns because an element without text is found and gives an
  // empty string, while a missing one gives no value at all.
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
  // Start occurs at three depths, and the one nearest the root wins although it comes last in the
  // document; a depth-first walk would return "deep".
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
  // Start is not a direct child of the root, so this call has to look the name up deeper in the
  // tree.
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

// Maps become nested elements and a list becomes one element per entry. The way back is lossy:
// true returns as the text 1, and a repeated name keeps one value.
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

// Packet::Parse reads the plain form itself and leaves everything else to
// the general reader: whatever the plain reader accepts, the general one
// must accept with the same tree.
void TestPacket::readersAgree_data() {
  QTest::addColumn<QByteArray>("xml");
  QTest::addColumn<bool>("plain");  // the plain reader takes it

  QTest::newRow("server list") << devicesPacket() << true;
  // A line feed, tab or carriage return given as a reference is kept in an attribute value, unlike
  // a literal one, which is read as a blank.
  QTest::newRow("references in attributes")
      << QByteArray("<Packet Type=\"a&amp;b&#10;c&#x9;d&#13;\" RequestId='7 \"x\"'/>") << true;
  QTest::newRow("references in text")
      << QByteArray("<Packet><A>x&lt;y&gt;&quot;&apos;&#13;&#x1D11E;&#233;</A></Packet>") << true;
  QTest::newRow("blanks between elements") << QByteArray("\n<Packet>\n  <A>1</A>\n\t<B> </B>\n</Packet>\n") << true;
  QTest::newRow("mixed content") << QByteArray("<Packet>a<B>b</B>c<C/>d</Packet>") << true;
  // U+00A0 is not white space in XML, though QChar::isSpace() counts it as such, so it is text
  // like a letter.
  QTest::newRow("no-break space between elements") << QByteArray("<Packet>\xc2\xa0<A/>\xc2\xa0</Packet>") << true;
  QTest::newRow("blanks in tags") << QByteArray("<Packet ><A/><B ></B ><C x = \"1\"\ty='2' /></Packet >") << true;
  QTest::newRow("names") << QByteArray("<Packet><a.b-c_d9 _x=\"1\"/><Xm/></Packet>") << true;
  // The root and 63 nested elements make 64 levels; the "65 levels" row is the first depth past
  // the plain reader's limit.
  QTest::newRow("64 levels") << "<Packet>" + QByteArray("<a>").repeated(63) + QByteArray("</a>").repeated(63) + "</Packet>"
                             << true;
  QTest::newRow("greater-than and brackets") << QByteArray("<Packet><A>a > b ] ]> ]</A></Packet>") << true;

  // From here on plain is false, which says only that readPlain gives the input up. readFull may
  // accept it, as with a comment, or refuse it, as with crossed tags; readersAgree() leaves that
  // open.
  QTest::newRow("declaration") << QByteArray("<?xml version=\"1.0\"?><Packet/>") << false;
  QTest::newRow("comment") << QByteArray("<Packet><!-- c --><A/></Packet>") << false;
  QTest::newRow("cdata") << QByteArray("<Packet><A><![CDATA[<x>]]></A></Packet>") << false;
  QTest::newRow("instruction") << QByteArray("<Packet><?pi x?></Packet>") << false;
  QTest::newRow("doctype") << QByteArray("<!DOCTYPE Packet><Packet/>") << false;
  QTest::newRow("entity") << QByteArray("<Packet><A>&x;</A></Packet>") << false;
  QTest::newRow("literal carriage return") << QByteArray("<Packet><A>a\r\nb</A></Packet>") << false;
  QTest::newRow("carriage return between elements") << QByteArray("<Packet>\r\n<A/></Packet>") << false;
  QTest::newRow("line feed in attribute") << QByteArray("<Packet Type=\"a\nb\"/>") << false;
  QTest::newRow("less-than in attribute") << QByteArray("<Packet Type=\"a<b\"/>") << false;
  QTest::newRow("attribute twice") << QByteArray("<Packet Type=\"a\" Type=\"b\"/>") << false;
  QTest::newRow("attributes not apart") << QByteArray("<Packet a=\"1\"b=\"2\"/>") << false;
  QTest::newRow("attribute without quotes") << QByteArray("<Packet a=1/>") << false;
  QTest::newRow("namespace prefix") << QByteArray("<Packet><x:A/></Packet>") << false;
  QTest::newRow("namespace declaration") << QByteArray("<Packet xmlns=\"urn:x\"/>") << false;
  QTest::newRow("xml name") << QByteArray("<Packet><xmlA/></Packet>") << false;
  QTest::newRow("tags crossed") << QByteArray("<Packet><A><B></A></B></Packet>") << false;
  // Catches an end tag that is compared only over the length of the open name, where AB would pass
  // for A.
  QTest::newRow("end tag longer") << QByteArray("<Packet><A></AB></Packet>") << false;
  QTest::newRow("not closed") << QByteArray("<Packet><A>") << false;
  QTest::newRow("cdata end in text") << QByteArray("<Packet><A>]]></A></Packet>") << false;
  QTest::newRow("control character") << QByteArray("<Packet><A>a\x01</A></Packet>") << false;
  QTest::newRow("reference to a control character") << QByteArray("<Packet><A>&#1;</A></Packet>") << false;
  QTest::newRow("reference upper-case X") << QByteArray("<Packet><A>&#X41;</A></Packet>") << false;
  QTest::newRow("broken UTF-8") << QByteArray("<Packet><A>\xc3(</A></Packet>") << false;
  // These two bytes are a longer spelling of the less-than sign, which a lenient decoder would
  // accept as that character.
  QTest::newRow("overlong UTF-8") << QByteArray("<Packet><A>\xc0\xbc</A></Packet>") << false;
  QTest::newRow("surrogate in UTF-8") << QByteArray("<Packet><A>\xed\xa0\x80</A></Packet>") << false;
  QTest::newRow("noncharacter") << QByteArray("<Packet><A>\xef\xbf\xbe</A></Packet>") << false;
  QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf<Packet/>") << false;
  // The length is given because the literal holds zero bytes, and a plain conversion would stop at
  // the first of them.
  QTest::newRow("UTF-16") << QByteArray("<\0P\0/\0>\0", 8) << false;
  QTest::newRow("text after the root") << QByteArray("<Packet/>x") << false;
  QTest::newRow("second root") << QByteArray("<Packet/><Packet/>") << false;
  QTest::newRow("other root") << QByteArray("<Other/>") << false;
  QTest::newRow("65 levels") << "<Packet>" + QByteArray("<a>").repeated(64) + QByteArray("</a>").repeated(64) + "</Packet>"
                             << false;
  QTest::newRow("empty") << QByteArray() << false;
}

void TestPacket::readersAgree() {
  QFETCH(QByteArray, xml);
  QFETCH(bool, plain);
  const QString root = QStringLiteral("Packet");
  const std::optional<PacketNode> fast = PacketReader::readPlain(xml, root);
  QString error;
  const std::optional<PacketNode> full = PacketReader::readFull(xml, &error, root);
  // Without this check a plain reader that refused everything would pass, as the tree comparison
  // below runs only when it accepted.
  QCOMPARE(fast.has_value(), plain);
  if (fast) {
    QVERIFY2(full, qPrintable(error));
    const QString d = difference(*fast, *full);
    QVERIFY2(d.isEmpty(), qPrintable(d));
  }
  // Parse gives what the general reader gives.
  const std::optional<Packet> parsed = Packet::Parse(xml, nullptr, root);
  QCOMPARE(parsed.has_value(), full.has_value());
  if (parsed) QCOMPARE(difference(parsed->root(), *full), QString());
}

// Packets damaged byte by byte: the plain reader never accepts what the
// general reader refuses, nor reads a tree of its own.
void TestPacket::readersAgreeOnDamagedPackets() {
  const QList<QByteArray> seeds{
      devicesPacket(),
      QByteArray("<Packet Type=\"ConnectionEvent\" RequestId=\"12\"><Connection><Call><Direction>I</Direction>"
                 "<Missed>0</Missed></Call><ID>C1</ID><Name>A &amp; B &#13;&#10; &#x263A;</Name></Connection></Packet>"),
      QByteArray("<Packet>\n <A x='1' y=\"2\">t</A>\n <B/>\n</Packet>")};
  // Markup characters, blanks and a few bytes above ASCII, so that an edit tends to change the
  // structure or break a character instead of just altering a letter.
  static const char bytes[] = "<>/&;#x=\"' \t\n\r]!?-:aA1\xc3\xa9\xef\xbf";
  const QByteArray alphabet(bytes, sizeof bytes);  // with the terminating zero byte
  // The fixed seed gives the same damage in each run, so a failure can be repeated.
  QRandomGenerator rng(20240601);
  int acceptedByBoth = 0;
  for (const QByteArray &seed : seeds) {
    for (int round = 0; round < 4000; ++round) {
      QByteArray xml = seed;
      const int edits = 1 + int(rng.bounded(3));
      for (int e = 0; e < edits && !xml.isEmpty(); ++e) {
        const qsizetype at = rng.bounded(int(xml.size()));
        const char c = alphabet.at(rng.bounded(int(alphabet.size())));
        switch (rng.bounded(4)) {
        case 0: xml.remove(at, 1); break;
        case 1: xml.insert(at, c); break;
        case 2: xml[at] = c; break;
        // Repeats 1 to 8 bytes from a random place, which can double an attribute, a bracket or
        // part of a tag. mid() returns fewer bytes near the end of the array.
        default: xml.insert(at, xml.mid(rng.bounded(int(xml.size())), 1 + rng.bounded(8))); break;
        }
      }
      const std::optional<PacketNode> fast = PacketReader::readPlain(xml, QStringLiteral("Packet"));
      if (!fast) continue;
      QString error;
      const std::optional<PacketNode> full = PacketReader::readFull(xml, &error, QStringLiteral("Packet"));
      // Percent-encoding keeps control bytes and broken UTF-8 readable in the message. Both texts
      // go into one arg() call because the encoded one is full of percent signs: in a chained call
      // its %20 would be taken for a place marker.
      QVERIFY2(full, qPrintable(QStringLiteral("%1 refused by the general reader: %2").arg(QString::fromLatin1(xml.toPercentEncoding()), error)));
      const QString d = difference(*fast, *full);
      QVERIFY2(d.isEmpty(), qPrintable(QString::fromLatin1(xml.toPercentEncoding()) + QStringLiteral(": ") + d));
      ++acceptedByBoth;
    }
  }
  // Of 3 × 4000 = 12,000 rounds more than 500 must reach this count, or the test would pass while
  // checking almost nothing.
  QVERIFY(acceptedByBoth > 500);  // the damage left enough packets readable to compare
}

// The moc file has to be included below because a class with Q_OBJECT is defined in a .cpp.
QTEST_GUILESS_MAIN(TestPacket)
#include "tst_packet.moc"
