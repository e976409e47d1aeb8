// Framing of the session protocol and the server address forms.
#include <QtEndian>
#include <QtTest>

#include "Framing.h"
#include "SessionAddress.h"

namespace {
// Builds just the four-byte big-endian length prefix, so a test can announce a length without
// supplying the body: header(2) is 00 00 00 02.
QByteArray header(quint32 length) {
  QByteArray h(4, Qt::Uninitialized);
  qToBigEndian(length, h.data());
  return h;
}
}  // namespace

class TestSessionFraming : public QObject {
  Q_OBJECT
private slots:
  void framesSurviveAnySplit();
  void refusedLengths_data();
  void refusedLengths();
  void largestFrameIsAccepted();
  void frameRefusesEmptyAndOversizedPayloads();
  void logTextHidesSecrets_data();
  void logTextHidesSecrets();
  void serverAddress_data();
  void serverAddress();
};

// With a chunk of 1 even the length prefix arrives in four pieces; with a chunk of the whole
// stream one append holds three frames, which is why next() is called until it stops returning
// Frame. The second payload has a two-byte UTF-8 character, so some splits fall inside it and the
// length has to count bytes, not characters.
void TestSessionFraming::framesSurviveAnySplit() {
  const QByteArray a = "<Packet Type=\"A\"></Packet>";
  const QByteArray b = "<Packet Type=\"B\">\xc3\xa9</Packet>";
  const QByteArray c = "<Packet Type=\"C\">" + QByteArray(100, 'c') + "</Packet>";
  const QByteArray stream = Framing::frame(a) + Framing::frame(b) + Framing::frame(c);
  // Every split point, fed byte runs of every size from 1 to the whole.
  for (int chunk = 1; chunk <= stream.size(); ++chunk) {
    Framing::Reader reader;
    QList<QByteArray> got;
    for (int at = 0; at < stream.size(); at += chunk) {
      reader.append(stream.mid(at, chunk));
      QByteArray payload;
      while (reader.next(&payload) == Framing::Reader::Status::Frame) got << payload;
    }
    QCOMPARE(got, (QList<QByteArray>{a, b, c}));
    // An empty buffer shows that the reader consumed exactly the prefixes and payloads, with no
    // byte left to shift the next frame.
    QCOMPARE(reader.buffered(), 0);
  }
}

void TestSessionFraming::refusedLengths_data() {
  QTest::addColumn<quint32>("length");
  QTest::newRow("zero") << 0u;
  // The smallest length above the limit; largestFrameIsAccepted holds the other side of that
  // boundary.
  QTest::newRow("one over the limit") << Framing::MaxFrameSize + 1;
  QTest::newRow("huge") << 0xFFFFFFFFu;
}

void TestSessionFraming::refusedLengths() {
  QFETCH(quint32, length);
  Framing::Reader reader;
  // Only the header has arrived: the refusal must not wait for the body.
  reader.append(header(length));
  QByteArray payload;
  QString error;
  QCOMPARE(reader.next(&payload, &error), Framing::Reader::Status::Error);
  QVERIFY(!error.isEmpty());
  // A refusal also drops what was buffered, so a peer that announces a bad length leaves nothing
  // held in memory.
  QCOMPARE(reader.buffered(), 0);
  // It stays refused: nothing more is taken in.
  reader.append(Framing::frame("<Packet></Packet>"));
  QCOMPARE(reader.next(&payload), Framing::Reader::Status::Error);
  // clear() is what ends the refused state: the same frame that was turned away just above is read
  // normally after it.
  reader.clear();
  reader.append(Framing::frame("<Packet></Packet>"));
  QCOMPARE(reader.next(&payload), Framing::Reader::Status::Frame);
}

void TestSessionFraming::largestFrameIsAccepted() {
  const QByteArray body(int(Framing::MaxFrameSize), 'x');
  Framing::Reader reader;
  reader.append(Framing::frame(body));
  QByteArray payload;
  QCOMPARE(reader.next(&payload), Framing::Reader::Status::Frame);
  QCOMPARE(payload.size(), body.size());
}

// frame() reports a payload it cannot send by returning an empty array. That cannot be mistaken
// for a frame, since a real one has at least its prefix and one byte.
void TestSessionFraming::frameRefusesEmptyAndOversizedPayloads() {
  QVERIFY(Framing::frame({}).isEmpty());
  QVERIFY(Framing::frame(QByteArray(int(Framing::MaxFrameSize) + 1, 'x')).isEmpty());
  // The prefix counts the payload alone, not itself: "ab" becomes 00 00 00 02 followed by the two
  // letters, six bytes in all.
  QCOMPARE(Framing::frame("ab"), header(2) + "ab");
}

// The rows cover forms that a search for a plain, closed, capitalised tag pair would miss: an
// element cut off before its end tag, and a lower-case name with an attribute.
void TestSessionFraming::logTextHidesSecrets_data() {
  QTest::addColumn<QByteArray>("payload");
  QTest::newRow("closed element") << QByteArray("<Packet><User>ann</User><Password>hunter2</Password></Packet>");
  QTest::newRow("unclosed element") << QByteArray("<Packet><Password>hunter2");
  QTest::newRow("attribute on the element") << QByteArray("<Packet><password kind=\"x\">hunter2</password>");
  QTest::newRow("token") << QByteArray("<Packet><Token>hunter2</Token></Packet>");
}

void TestSessionFraming::logTextHidesSecrets() {
  QFETCH(QByteArray, payload);
  const QString text = Framing::redactedForLog(payload);
  QVERIFY2(!text.contains(QLatin1String("hunter2")), qPrintable(text));
  QVERIFY(text.contains(QLatin1String("***")));
  // Log text is also cut short: 5000 bytes of input may give at most 201 characters.
  QVERIFY(Framing::redactedForLog(QByteArray(5000, 'a')).size() <= 201);
}

// Where the text names no port, 21040 is expected. In the refused rows the host and port columns
// are only fillers, because serverAddress() compares them for valid rows alone.
void TestSessionFraming::serverAddress_data() {
  QTest::addColumn<QString>("server");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");
  QTest::newRow("host") << "pbx.example.com" << true << "pbx.example.com" << 21040;
  QTest::newRow("host and port") << "pbx.example.com:4000" << true << "pbx.example.com" << 4000;
  QTest::newRow("IPv4 and port") << "10.0.0.5:21041" << true << "10.0.0.5" << 21041;
  QTest::newRow("spaces around") << "  10.0.0.5  " << true << "10.0.0.5" << 21040;
  QTest::newRow("bracketed IPv6 and port") << "[::1]:5000" << true << "::1" << 5000;
  QTest::newRow("bracketed IPv6") << "[fe80::1]" << true << "fe80::1" << 21040;
  // Without brackets the last colon does not start a port: the 7 belongs to the address, and the
  // default port applies.
  QTest::newRow("bare IPv6") << "2001:db8::7" << true << "2001:db8::7" << 21040;
  QTest::newRow("empty") << "" << false << "" << 0;
  QTest::newRow("port only") << ":4000" << false << "" << 0;
  QTest::newRow("port zero") << "host:0" << false << "" << 0;
  // One above 65535, the largest port that fits in 16 bits.
  QTest::newRow("port too big") << "host:65536" << false << "" << 0;
  QTest::newRow("port not a number") << "host:abc" << false << "" << 0;
  // A number conversion that accepts a sign would read this as port 80, so the digits have to be
  // checked as well as the value.
  QTest::newRow("signed port") << "host:+80" << false << "" << 0;
  QTest::newRow("empty port") << "host:" << false << "" << 0;
  QTest::newRow("unclosed bracket") << "[::1:5000" << false << "" << 0;
  QTest::newRow("not IPv6 in brackets") << "[host]:5000" << false << "" << 0;
  QTest::newRow("junk after bracket") << "[::1]x" << false << "" << 0;
  QTest::newRow("space inside") << "pbx example" << false << "" << 0;
  QTest::newRow("a URL") << "http://pbx" << false << "" << 0;
}

void TestSessionFraming::serverAddress() {
  QFETCH(QString, server);
  QFETCH(bool, valid);
  QFETCH(QString, host);
  QFETCH(int, port);
  const SessionAddress::Address a = SessionAddress::parse(server);
  QCOMPARE(a.valid, valid);
  if (valid) {
    QCOMPARE(a.host, host);
    QCOMPARE(int(a.port), port);
  } else {
    // A refused address must come with a text that says why.
    QVERIFY(!a.error.isEmpty());
  }
}

QTEST_GUILESS_MAIN(TestSessionFraming)
#include "test_session_framing.moc"
