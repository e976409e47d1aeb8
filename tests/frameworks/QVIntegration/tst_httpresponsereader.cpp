// The bounded HTTP/1.1 answer reader of the plug-ins' clients: framings,
// pipelined answers, streams that are no HTTP, and bodies past the bound.
#include <QtTest>

#include "QVIntegration/HttpResponseReader.h"

// The tests drive the reader the way a client does: feed() takes bytes as they arrive, next() is
// asked until it has no more answers, and finish() is called once when the stream has ended. The
// rows vary both the stream and the size of the pieces, as the result must not depend on where a
// read happens to end.
class TestHttpResponseReader : public QObject {
  Q_OBJECT
private slots:
  void answers_data();
  void answers();
  void bodiesPastTheBound_data();
  void bodiesPastTheBound();
  void boundHeldWhenTheStreamEnds();
};

void TestHttpResponseReader::answers_data() {
  QTest::addColumn<QByteArray>("stream");
  QTest::addColumn<int>("piece");      // bytes fed at a time; 0: all at once
  QTest::addColumn<bool>("ends");      // the stream ends after the bytes
  QTest::addColumn<QList<int>>("statuses");
  QTest::addColumn<QByteArrayList>("bodies");
  QTest::addColumn<QString>("kept");   // per answer: k keep-alive, c closes
  QTest::addColumn<bool>("broken");

  // The second answer writes its length header in lower case, since header names match in any
  // case.
  const QByteArray two = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5\r\n\r\nhello"
                         "HTTP/1.1 500 Error\r\ncontent-length: 7\r\n\r\n<fault>";
  QTest::newRow("two pipelined, one read") << two << 0 << false << QList<int>{200, 500}
                                           << QByteArrayList{"hello", "<fault>"} << "kk" << false;
  // Single bytes put a read boundary at every place, including the middle of a line end and of a
  // number.
  QTest::newRow("two pipelined, byte by byte") << two << 1 << false << QList<int>{200, 500}
                                               << QByteArrayList{"hello", "<fault>"} << "kk" << false;
  // Sizes are hexadecimal and may carry an extension such as ;name=x. The trailer after the 0
  // chunk has to be consumed too, or it would be read as the start of the next answer.
  const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=x\r\nhello\r\n"
                             "6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n"
                             "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
  QTest::newRow("chunked, then another") << chunked << 0 << false << QList<int>{200, 200}
                                         << QByteArrayList{"hello world", "next"} << "kk" << false;
  QTest::newRow("chunked, in pieces of 3") << chunked << 3 << false << QList<int>{200, 200}
                                           << QByteArrayList{"hello world", "next"} << "kk" << false;
  // A 100 only announces the real answer, so it is not handed out and has no entry in the
  // statuses.
  QTest::newRow("interim answer skipped")
      << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << 0 << false
      << QList<int>{200} << QByteArrayList{"ok"} << "k" << false;
  // A 204 never has a body. Without that rule the missing length would make the reader take the
  // next answer for a body that runs to the end of the stream.
  QTest::newRow("no body for 204")
      << QByteArray("HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx") << 0 << false
      << QList<int>{204, 200} << QByteArrayList{"", "x"} << "kk" << false;
  QTest::newRow("server closes after it")
      << QByteArray("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok") << 0 << false
      << QList<int>{200} << QByteArrayList{"ok"} << "c" << false;
  // The default depends on the version: 1.0 closes unless told to keep alive, 1.1 keeps alive
  // unless told to close.
  QTest::newRow("HTTP/1.0 closes") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << 0 << false
                                   << QList<int>{200} << QByteArrayList{"ok"} << "c" << false;
  QTest::newRow("HTTP/1.0 kept alive")
      << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok") << 0 << false
      << QList<int>{200} << QByteArrayList{"ok"} << "k" << false;
  // With neither a length nor chunks, only the end of the stream ends the body. Until then there
  // is no answer, but no error either.
  QTest::newRow("body up to the end, not ended") << QByteArray("HTTP/1.1 200 OK\r\n\r\n<a/>") << 0 << false
                                                 << QList<int>{} << QByteArrayList{} << "" << false;
  QTest::newRow("body up to the end, ended") << QByteArray("HTTP/1.1 200 OK\r\n\r\n<a/>") << 2 << true
                                             << QList<int>{200} << QByteArrayList{"<a/>"} << "c" << false;
  // 4 of 9 bytes came before the end: no answer is handed out, yet broken() stays false, as the
  // bytes seen were valid.
  QTest::newRow("length not reached") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf") << 0 << true
                                      << QList<int>{} << QByteArrayList{} << "" << false;
  QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << 0 << false << QList<int>{}
                            << QByteArrayList{} << "" << true;
  // With two lengths it is unclear where the next answer begins, so the stream is refused instead
  // of one being picked.
  QTest::newRow("two different lengths")
      << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok!") << 0 << false
      << QList<int>{} << QByteArrayList{} << "" << true;
  QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 0
                                  << false << QList<int>{} << QByteArrayList{} << "" << true;
  // After the two bytes "ok" a line end has to follow; XX in its place means that the chunk
  // framing is lost.
  QTest::newRow("chunk without its end")
      << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX0\r\n\r\n") << 0 << false
      << QList<int>{} << QByteArrayList{} << "" << true;
}

void TestHttpResponseReader::answers() {
  QFETCH(QByteArray, stream);
  QFETCH(int, piece);
  QFETCH(bool, ends);
  QFETCH(QList<int>, statuses);
  QFETCH(QByteArrayList, bodies);
  QFETCH(QString, kept);
  QFETCH(bool, broken);

  HttpResponseReader reader(1024 * 1024);
  QList<HttpResponseReader::Response> got;
  const qsizetype step = piece > 0 ? piece : stream.size();
  for (qsizetype at = 0; at < stream.size(); at += step) {
    // sliced() must stay within the array, so the last piece is cut short: 10 bytes in steps of 3
    // give 3, 3, 3 and 1. One piece can complete several answers, hence the loop over next() after
    // each.
    reader.feed(QByteArrayView(stream).sliced(at, std::min(step, stream.size() - at)));
    while (auto r = reader.next()) got << *r;
  }
  // An answer whose body runs to the end of the stream is complete only now, as in the row with
  // <a/>.
  if (ends)
    if (auto r = reader.finish()) got << *r;
  QCOMPARE(reader.broken(), broken);
  QList<int> gotStatuses;
  QByteArrayList gotBodies;
  QString gotKept;
  for (const auto &r : got) {
    gotStatuses << r.status;
    gotBodies << r.body;
    gotKept += r.keepAlive ? u'k' : u'c';
  }
  QCOMPARE(gotStatuses, statuses);
  QCOMPARE(gotBodies, bodies);
  QCOMPARE(gotKept, kept);
}

void TestHttpResponseReader::bodiesPastTheBound_data() {
  QTest::addColumn<QByteArray>("stream");
  QTest::addColumn<int>("piece");
  QTest::addColumn<bool>("refused");
  QTest::addColumn<qint64>("size");  // the size the refusal names
  // A reader bound at 16 bytes.
  QTest::newRow("length at the bound") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n0123456789abcdef")
                                       << 0 << false << qint64(0);
  // 2147483648 is 2^31, one more than a signed 32-bit number holds, so sizes need 64 bits. The
  // header alone is enough to refuse it.
  QTest::newRow("declared length past it, no body yet")
      << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n") << 0 << true << qint64(2147483648LL);
  QTest::newRow("chunk size past it") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n")
                                      << 0 << true << qint64(0x80000000LL);
  // Each chunk has 10 bytes (hexadecimal a) and would fit, but the second size line brings the sum
  // to 20 of 16 allowed. It is refused before its data arrives.
  QTest::newRow("chunks that add up past it")
      << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\na\r\n") << 4 << true
      << qint64(20);
  QTest::newRow("chunks at the bound")
      << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n8\r\n89abcdef\r\n0\r\n\r\n")
      << 3 << false << qint64(0);
  // No size is declared, so the bytes are counted as they come. The header takes 19 bytes: seven
  // pieces of 5 bring 16 body bytes, just within the bound, and the last byte makes 17.
  QTest::newRow("until the end, past it")
      << QByteArray("HTTP/1.1 200 OK\r\n\r\n0123456789abcdefg") << 5 << true << qint64(17);
}

void TestHttpResponseReader::bodiesPastTheBound() {
  QFETCH(QByteArray, stream);
  QFETCH(int, piece);
  QFETCH(bool, refused);
  QFETCH(qint64, size);
  HttpResponseReader reader(16);
  int answers = 0;
  const qsizetype step = piece > 0 ? piece : stream.size();
  for (qsizetype at = 0; at < stream.size(); at += step) {
    reader.feed(QByteArrayView(stream).sliced(at, std::min(step, stream.size() - at)));
    while (reader.next()) ++answers;
  }
  QCOMPARE(reader.tooLarge(), refused);
  // The size stays 0 as long as nothing was refused.
  QCOMPARE(reader.refusedSize(), size);
  if (refused) {
    // Too large counts as broken as well, so a caller that checks broken() alone also stops.
    QVERIFY(reader.broken());
    QCOMPARE(answers, 0);
    // Nothing more is taken in.
    reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
    QVERIFY(!reader.next());
  } else {
    QCOMPARE(answers, 1);
  }
}

void TestHttpResponseReader::boundHeldWhenTheStreamEnds() {
  // A body framed by the end of the stream, past the bound in the last
  // bytes that came: refused, not handed out as an empty answer.
  HttpResponseReader reader(16);
  reader.feed("HTTP/1.1 200 OK\r\n\r\n");
  QVERIFY(!reader.next());
  reader.feed("0123456789abcdefg");
  // next() is not asked after the last bytes, so finish() has to check the bound itself.
  QVERIFY(!reader.finish());
  QVERIFY(reader.tooLarge());
  QCOMPARE(reader.refusedSize(), qint64(17));
}

QTEST_GUILESS_MAIN(TestHttpResponseReader)
#include "tst_httpresponsereader.moc"
