// The bridge's WebSocket wire format: handshake, client-frame decoding with
// reassembly and limits, server frames, and packet cutting.
#include <QtTest>

#include "WSTestFrames.h"
#include "browser/WSFraming.h"

using namespace WSFraming;
using WSTest::clientFrame;
using Kind = Incoming::Kind;

Q_DECLARE_METATYPE(WSFraming::Incoming::Kind)

namespace {

// A valid upgrade request that the rows below extend or damage. Each extra header must bring its
// own line end, because the last \r\n here closes the header block. Rows that call replace() rely
// on the exact texts: if one is changed here, the replacement finds nothing and the row silently
// sends a valid request.
QByteArray request(const QByteArray &extraHeaders, const QByteArray &key = "dGhlIHNhbXBsZSBub25jZQ==") {
  return "GET /chat HTTP/1.1\r\nHost: localhost:21047\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
}

// Turns the decoder's output into one string, so that kind, order and content are compared at
// once: a ping followed by a text reads "PING:p1|T:hello world". The payload of a pong is left
// out.
QString describe(const QList<Incoming> &items) {
  QStringList out;
  for (const Incoming &i : items) {
    switch (i.kind) {
    case Kind::Text: out << "T:" + i.text; break;
    case Kind::Ping: out << "PING:" + QString::fromLatin1(i.payload); break;
    case Kind::Pong: out << "PONG"; break;
    case Kind::Close: out << QStringLiteral("CLOSE:%1").arg(i.code); break;
    case Kind::Fail: out << QStringLiteral("FAIL:%1").arg(i.code); break;
    }
  }
  return out.join(u'|');
}

}  // namespace

// Tests the framing functions on byte arrays alone, without sockets or waiting. Slots ending in
// _data supply the rows for the slot of the same name; decoders and cutters are made anew for each
// row, so no state passes between rows.
class TestBrowserFraming : public QObject {
  Q_OBJECT

private slots:
  void acceptValueOfTheRfcExample() {
    // The key and result are the sample pair of RFC 6455, so the calculation is checked against
    // the standard rather than against itself.
    QCOMPARE(AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    const HandshakeResult r = ParseHandshake(request({}), OriginPolicy());
    QCOMPARE(r.status, 101);
    QCOMPARE(r.reply, QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
    // consumed covers the request including its blank line; what follows it in the buffer already
    // belongs to the first frame.
    QCOMPARE(r.consumed, request({}).size());
  }

  // Status 0 means that more bytes are needed, 101 accepts, and the others are HTTP refusals.
  void handshake_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    const QByteArray ok = request({});
    QTest::newRow("plain") << ok << 101;
    // Header names and the upgrade token are compared without regard to case, Connection may be a
    // list of tokens, and the blank after the colon is optional.
    QTest::newRow("lower-case names, no space after colon")
        << QByteArray("GET / HTTP/1.1\r\nhost: localhost\r\nupgrade: WebSocket\r\nconnection: keep-alive, Upgrade\r\n"
                      "sec-websocket-key:dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n\r\n")
        << 101;
    QTest::newRow("key with surrounding blanks")
        << request({}, "   dGhlIHNhbXBsZSBub25jZQ==\t") << 101;
    // Cuts off the final \r\n, so the blank line that ends the header block has not arrived yet.
    QTest::newRow("incomplete") << ok.left(ok.size() - 2) << 0;
    QTest::newRow("POST") << QByteArray(ok).replace("GET", "POST") << 400;
    QTest::newRow("HTTP/1.0") << QByteArray(ok).replace("HTTP/1.1", "HTTP/1.0") << 400;
    QTest::newRow("no upgrade") << QByteArray(ok).replace("Upgrade: websocket\r\n", "") << 400;
    QTest::newRow("no connection upgrade") << QByteArray(ok).replace("Connection: Upgrade", "Connection: close") << 400;
    QTest::newRow("no host") << QByteArray(ok).replace("Host: localhost:21047\r\n", "") << 400;
    QTest::newRow("version 8") << QByteArray(ok).replace("Version: 13", "Version: 8") << 426;
    // The key has to decode to 16 bytes; eight base64 characters hold at most six.
    QTest::newRow("short key") << request({}, "c2hvcnQ=") << 400;
    QTest::newRow("key not base64") << request({}, "!!!!!!!!!!!!!!!!!!!!!!==") << 400;
    QTest::newRow("no key") << QByteArray(ok).replace("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "") << 400;
    // request() already writes one key, so this adds a second. It is refused although both have
    // the same value.
    QTest::newRow("two keys") << request("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n") << 400;
    QTest::newRow("header without colon") << request("Broken header\r\n") << 400;
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x05garbage\r\n\r\n") << 400;
    // Without the size limit this would count as incomplete and the bridge would go on collecting
    // bytes. 9000 letters exceed 8192, so it is refused instead.
    QTest::newRow("over 8 KiB without end") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(9000, 'a') << 400;
    // The limit also holds for a request that is otherwise complete and valid.
    QTest::newRow("over 8 KiB with end") << request("X: " + QByteArray(9000, 'a') + "\r\n") << 400;
  }
  void handshake() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    const HandshakeResult r = ParseHandshake(bytes, OriginPolicy());
    QCOMPARE(r.status, status);
    // A client with the wrong version must be told which one is accepted.
    if (status == 426) QVERIFY(r.reply.contains("Sec-WebSocket-Version: 13\r\n"));
    if (status >= 400) QVERIFY(r.reply.startsWith("HTTP/1.1 " + QByteArray::number(status)));
    // One fixed accept value is enough, since every row that expects 101 uses the sample key.
    if (status == 101) QVERIFY(r.reply.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
  }

  // header is a whole header line with its line end, or empty for none; allowed is the list handed
  // to OriginPolicy.
  void origin_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<int>("status");
    const QStringList none;
    // Browsers send Origin with every WebSocket handshake, so a request without one comes from
    // some other program.
    QTest::newRow("no origin: a local program") << QByteArray() << none << 101;
    QTest::newRow("chrome extension") << QByteArray("Origin: chrome-extension://abcdefghijklmnop\r\n") << none << 101;
    QTest::newRow("firefox extension") << QByteArray("Origin: moz-extension://0d3c-4e1a\r\n") << none << 101;
    // The lower-case name and the blanks around the value must not keep the extension scheme from
    // being recognised.
    QTest::newRow("safari extension") << QByteArray("origin:  safari-web-extension://ABC  \r\n") << none << 101;
    QTest::newRow("web page") << QByteArray("Origin: https://evil.example\r\n") << none << 403;
    QTest::newRow("http page") << QByteArray("Origin: http://localhost:8000\r\n") << none << 403;
    QTest::newRow("file page") << QByteArray("Origin: file://\r\n") << none << 403;
    QTest::newRow("null origin") << QByteArray("Origin: null\r\n") << none << 403;
    // A header that is present but empty is not treated like a missing one.
    QTest::newRow("empty origin") << QByteArray("Origin:\r\n") << none << 403;
    QTest::newRow("listed page") << QByteArray("Origin: http://127.0.0.1:8123\r\n")
                                 << QStringList{"http://127.0.0.1:8123"} << 101;
    // The port is part of an origin, so 8124 does not match an entry for 8123.
    QTest::newRow("listed page, other port") << QByteArray("Origin: http://127.0.0.1:8124\r\n")
                                             << QStringList{"http://127.0.0.1:8123"} << 403;
    // Begins with the listed text but names another host; comparing only the beginning would let
    // it in.
    QTest::newRow("prefix of a listed page") << QByteArray("Origin: http://127.0.0.1:8123.evil.example\r\n")
                                             << QStringList{"http://127.0.0.1:8123"} << 403;
    // What counts is the scheme, not the words chrome-extension somewhere in the host.
    QTest::newRow("extension-like web host") << QByteArray("Origin: https://chrome-extension.example\r\n") << none << 403;
  }
  void origin() {
    QFETCH(QByteArray, header);
    QFETCH(QStringList, allowed);
    QFETCH(int, status);
    const HandshakeResult r = ParseHandshake(request(header), OriginPolicy(allowed));
    QCOMPARE(r.status, status);
    if (status == 403) QVERIFY(r.reply.startsWith("HTTP/1.1 403 Forbidden\r\n"));
  }

  // The events column uses the notation of describe(). The arguments of clientFrame are payload,
  // opcode, final flag, mask flag and reserved bits; by default it makes a final, masked text
  // frame.
  void decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("events");
    const QByteArray ab = clientFrame("<Packet>a</Packet>");
    QTest::newRow("one text") << ab << "T:<Packet>a</Packet>";
    QTest::newRow("two in one read") << clientFrame("one") + clientFrame("two") << "T:one|T:two";
    QTest::newRow("empty text") << clientFrame("") << "T:";
    // Control frames may stand between fragments. The ping is reported as soon as it is read and
    // so comes before the text, which is complete only with the last fragment.
    QTest::newRow("fragments with a ping between")
        << clientFrame("hel", 0x1, false) + clientFrame("p1", 0x9) + clientFrame("lo ", 0x0, false) +
               clientFrame("world", 0x0, true)
        << "PING:p1|T:hello world";
    // The two bytes of the ü, C3 BC, fall into different frames. UTF-8 can therefore be judged
    // only over the joined message, not fragment by fragment.
    QTest::newRow("UTF-8 split across fragments")
        << clientFrame("gr\xc3", 0x1, false) + clientFrame("\xbc\xc3\x9f", 0x0) << QString::fromUtf8("T:grüß");
    // The bytes 03 E8 are 1000. The text frame behind the close is dropped, because nothing counts
    // after a close.
    QTest::newRow("pong ignored, close ends") << clientFrame("x", 0xA) + clientFrame("\x03\xe8", 0x8) + clientFrame("after")
                                              << "PONG|CLOSE:1000";
    QTest::newRow("close without code") << clientFrame("", 0x8) << "CLOSE:1005";
    // A close code takes two bytes, so a payload of one byte is malformed.
    QTest::newRow("close with one byte") << clientFrame("\x03", 0x8) << "FAIL:1002";
    QTest::newRow("close 3000") << clientFrame("\x0b\xb8", 0x8) << "CLOSE:3000";
    QTest::newRow("close 1011") << clientFrame("\x03\xf3", 0x8) << "CLOSE:1011";
    QTest::newRow("close 1005 on the wire") << clientFrame("\x03\xed", 0x8) << "FAIL:1002";
    QTest::newRow("close 999") << clientFrame("\x03\xe7", 0x8) << "FAIL:1002";
    // 13 88 is 5000, just above the permitted range, as 999 is just below it.
    QTest::newRow("close 5000") << clientFrame("\x13\x88", 0x8) << "FAIL:1002";
    // Clients have to mask their frames; an unmasked one is a protocol error.
    QTest::newRow("unmasked") << clientFrame("x", 0x1, true, false) << "FAIL:1002";
    QTest::newRow("reserved bit") << clientFrame("x", 0x1, true, true, 0x4) << "FAIL:1002";
    QTest::newRow("reserved data opcode") << clientFrame("x", 0x3) << "FAIL:1002";
    QTest::newRow("reserved control opcode") << clientFrame("x", 0xB) << "FAIL:1002";
    QTest::newRow("fragmented ping") << clientFrame("x", 0x9, false) << "FAIL:1002";
    // Control frames carry at most 125 bytes, so 126 is the first length refused.
    QTest::newRow("ping over 125") << clientFrame(QByteArray(126, 'p'), 0x9) << "FAIL:1002";
    // A continuation needs a text that was begun before it. The row after next checks the reverse:
    // no new text may begin while one is still open.
    QTest::newRow("continuation first") << clientFrame("x", 0x0) << "FAIL:1002";
    QTest::newRow("text inside a fragmented text") << clientFrame("a", 0x1, false) + clientFrame("b") << "FAIL:1002";
    // Binary frames are legal WebSocket but not accepted here, hence 1003 and not the protocol
    // error 1002.
    QTest::newRow("binary") << clientFrame("\x01\x02", 0x2) << "FAIL:1003";
    QTest::newRow("invalid UTF-8") << clientFrame("\xff\xfe") << "FAIL:1007";
    // E2 82 begins a character of three bytes. In the middle of a message the rest could still
    // come; at its end it is an error.
    QTest::newRow("truncated UTF-8 at message end") << clientFrame("ok\xe2\x82") << "FAIL:1007";
    QTest::newRow("surrogate in UTF-8") << clientFrame("\xed\xa0\x80") << "FAIL:1007";
    // The failure does not discard what was decoded before it in the same read.
    QTest::newRow("text before a failure is kept") << clientFrame("fine") + clientFrame("x", 0x1, true, false)
                                                   << "T:fine|FAIL:1002";
    // Refused from the header alone, before the payload arrives.
    QByteArray huge = QByteArray::fromHex("81FF000000FFFFFFFFFF");
    // The eight length bytes read 2^40 - 1. Neither mask key nor payload follows, so the refusal
    // cannot depend on their arrival.
    QTest::newRow("claims 2^40 bytes") << huge << "FAIL:1009";
    // The protocol forbids the top bit of a 64-bit length, so this is 1002 and not the 1009 of a
    // message that is merely too big.
    QTest::newRow("64-bit length with top bit") << QByteArray::fromHex("81FF8000000000000001") << "FAIL:1002";
    QTest::newRow("over 1 MiB in one frame") << clientFrame(QByteArray(kMaxMessage + 1, 'a')) << "FAIL:1009";
    // Each fragment is within the limit, but together they are one byte over: 524289 + 524288 =
    // 1048577. The limit applies to the joined message.
    QTest::newRow("over 1 MiB in fragments")
        << clientFrame(QByteArray(kMaxMessage / 2 + 1, 'a'), 0x1, false) + clientFrame(QByteArray(kMaxMessage / 2, 'b'), 0x0)
        << "FAIL:1009";
  }
  void decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, events);
    FrameDecoder d;
    QCOMPARE(describe(d.Feed(bytes)), events);
  }

  // The length format changes at these values: up to 125 fits in the second byte, 126 to 65535
  // takes the marker 7E and two bytes, and from 65536 on it is 7F and eight bytes.
  void lengthBoundaries_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("125") << 125 << QByteArray::fromHex("817D");
    QTest::newRow("126") << 126 << QByteArray::fromHex("817E007E");
    QTest::newRow("127") << 127 << QByteArray::fromHex("817E007F");
    QTest::newRow("65535") << 65535 << QByteArray::fromHex("817EFFFF");
    QTest::newRow("65536") << 65536 << QByteArray::fromHex("817F0000000000010000");
  }
  void lengthBoundaries() {
    QFETCH(int, length);
    QFETCH(QByteArray, header);
    const QByteArray payload(length, 'z');
    const QByteArray frame = EncodeFrame(payload);
    QCOMPARE(frame.left(header.size()), header);
    // The total leaves no room for a mask key: frames from the server are sent unmasked.
    QCOMPARE(frame.size(), header.size() + length);
    // The decoder reads the same lengths from masked client frames, also
    // when the frame arrives one part at a time.
    const QByteArray client = clientFrame(payload);
    // A client header is four bytes longer because of its mask key. The cuts fall within the
    // header, before the mask key, before the payload and before the last byte. All are short of
    // the full frame, so the first Feed has to return nothing.
    for (qsizetype split : {qsizetype(1), qsizetype(2), qsizetype(3), header.size(), header.size() + 4, client.size() - 1}) {
      FrameDecoder d;
      QVERIFY(d.Feed(client.left(split)).isEmpty());
      const QList<Incoming> out = d.Feed(client.mid(split));
      QCOMPARE(out.size(), 1);
      QCOMPARE(out[0].text.size(), length);
      // Leftover bytes would be taken for the start of the next frame.
      QCOMPARE(d.Buffered(), 0);
    }
  }

  // Cuts a fragmented text with a ping inside at each position, the two ends included, where one
  // of the Feed calls gets no bytes. The result must not depend on how the bytes were divided.
  void everySplitPoint() {
    const QByteArray frames = clientFrame("first", 0x1, false) + clientFrame("pp", 0x9) + clientFrame(" second", 0x0);
    for (qsizetype split = 0; split <= frames.size(); ++split) {
      FrameDecoder d;
      QList<Incoming> out = d.Feed(frames.left(split));
      out += d.Feed(frames.mid(split));
      QCOMPARE(describe(out), QStringLiteral("PING:pp|T:first second"));
    }
  }

  void serverControlFrames() {
    // 88 is a final close frame, 02 its length, and 03F1 is 1009.
    QCOMPARE(EncodeClose(1009), QByteArray::fromHex("880203F1"));
    // Codes that stand for "no code" are never written.
    QCOMPARE(EncodeClose(1006), QByteArray::fromHex("880203EA"));
    // 8A is the final bit with opcode A, a pong; 02 is the length without a mask bit.
    QCOMPARE(EncodeFrame("ab", 0xA), QByteArray::fromHex("8A026162"));
  }

  // left is the text that the cutter still holds after the last packet was taken.
  void cutter_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<QString>("left");
    // Text before a start tag is dropped together with the packet that follows it, while the
    // beginning of the next packet is kept.
    QTest::newRow("garbage, packet, start of the next")
        << QStringList{"junk<Packet><C>x</C></Packet><Pac"} << QStringList{"<Packet><C>x</C></Packet>"} << "<Pac";
    // The end tag must be looked for behind the start tag; the first one in the text belongs to no
    // packet.
    QTest::newRow("stray end before a packet")
        << QStringList{"</Packet><Packet>a</Packet>"} << QStringList{"<Packet>a</Packet>"} << "";
    QTest::newRow("two in one text") << QStringList{"<Packet>1</Packet><Packet>2</Packet>"}
                                     << QStringList{"<Packet>1</Packet>", "<Packet>2</Packet>"} << "";
    // The cut goes through a tag, so the cutter has to search the joined text and not each piece.
    QTest::newRow("one across two texts") << QStringList{"<Packet><Co", "mmand/></Packet>"}
                                          << QStringList{"<Packet><Command/></Packet>"} << "";
    QTest::newRow("no packet") << QStringList{"hello"} << QStringList{} << "hello";
  }
  void cutter() {
    QFETCH(QStringList, texts);
    QFETCH(QStringList, packets);
    QFETCH(QString, left);
    PacketCutter c;
    QStringList got;
    for (const QString &t : texts) {
      // Packets are taken after every text, as they would be while messages arrive, and collected
      // over all of them.
      QVERIFY(c.Append(t));
      got += c.TakePackets();
    }
    QCOMPARE(got, packets);
    QCOMPARE(c.Pending(), left);
  }

  void cutterLimit() {
    // "<Packet>123" is 11 characters and fits into 16. Ten more would make 21, so the second
    // Append reports failure.
    PacketCutter c(16);
    QVERIFY(c.Append("<Packet>123"));
    QVERIFY(!c.Append("4567890123"));
  }
};

// Nothing here needs an event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestBrowserFraming)
#include "tst_browser_framing.moc"
