#pragma once
// Splits the byte stream of one HTTP/1.1 connection into its answers, in
// order: status line, headers, then a body framed by Content-Length, by
// chunks, or by the end of the stream. Interim (1xx) answers are skipped.
// A body larger than the reader's bound is refused as soon as its declared
// length, a chunk's size or the bytes that came say so: nothing more of the
// stream is read.
#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace Helvane {

class HttpResponseReader {
public:
  struct Response {
    int status = 0;
    QByteArray body;
    bool keepAlive = true;  // the connection may carry the next answer
  };

  // Far above any answer of a SOAP service (a select naming 300,000 users
  // is about 7 MiB) and far below what hurts a desktop mid-call.
  static constexpr qint64 DefaultMaxBody = 8 * 1024 * 1024;
  explicit HttpResponseReader(qint64 maxBody = DefaultMaxBody) : maxBody_(maxBody) {}

  void feed(QByteArrayView bytes);
  // The next complete answer, if there is one.
  std::optional<Response> next();
  // The stream has ended: an answer framed by the end of the stream is
  // complete now.
  std::optional<Response> finish();
  // The stream is no HTTP; nothing more is read from it.
  bool broken() const { return state_ == State::Broken || state_ == State::TooLarge; }
  // The answer's body passed the bound; the size declared or seen so far.
  bool tooLarge() const { return state_ == State::TooLarge; }
  qint64 refusedSize() const { return refusedSize_; }
  qint64 maxBody() const { return maxBody_; }
  // Bytes of an answer not yet complete have come.
  bool partial() const { return state_ != State::Head || pos_ < buf_.size(); }

private:
  enum class State { Head, Fixed, ChunkSize, ChunkData, Trailer, UntilClose, Broken, TooLarge };
  bool readHead();
  // Refuses the answer when its body would pass the bound; false then.
  bool fits(qint64 bodySize);
  void compact();

  QByteArray buf_;
  qsizetype pos_ = 0;
  State state_ = State::Head;
  Response current_;
  qint64 remaining_ = 0;
  qint64 maxBody_;
  qint64 refusedSize_ = 0;
};

}  // namespace Helvane
