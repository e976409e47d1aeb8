#pragma once
// Splits the byte stream of one HTTP/1.1 connection into its answers, in
// order: status line, headers, then a body framed by Content-Length, by
// chunks, or by the end of the stream. Interim (1xx) answers are skipped.
// A body larger than the reader's bound is refused as soon as its declared
// length, a chunk's size or the bytes that came say so: nothing more of the
// stream is read.
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <optional>

class HttpResponseReader {
public:
  struct Response {
    int status = 0;
    QByteArray body;
    bool keepAlive = true;  // the connection may carry the next answer
  };

  // maxBody: the largest body taken, in bytes; each client names its own.
  explicit HttpResponseReader(qint64 maxBody) : maxBody_(maxBody) {}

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
  enum class State { Head, Fixed, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose, Broken, TooLarge };
  bool readHead();
  // Refuses the answer when its body would pass the bound; false then.
  bool fits(qint64 bodySize);
  // Moves n bytes of the stream into the answer's body.
  void take(qint64 n);
  // Takes what came of the remaining_ bytes; true once all of them have.
  bool takeRemaining();
  // The answer now whole; the reader waits for the next.
  Response complete();
  void compact();

  QByteArray buf_;
  qsizetype pos_ = 0;
  State state_ = State::Head;
  Response current_;
  QByteArrayList pieces_;  // the body, when its length was not declared
  qint64 bodySize_ = 0;
  qint64 remaining_ = 0;
  qint64 maxBody_;
  qint64 refusedSize_ = 0;
};
