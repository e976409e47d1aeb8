#pragma once
// Splits the byte stream of one HTTP/1.1 connection into its answers, in
// order: status line, headers, then a body framed by Content-Length, by
// chunks, or by the end of the stream. Interim (1xx) answers are skipped.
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

  void feed(QByteArrayView bytes);
  // The next complete answer, if there is one.
  std::optional<Response> next();
  // The stream has ended: an answer framed by the end of the stream is
  // complete now.
  std::optional<Response> finish();
  // The stream is no HTTP; nothing more is read from it.
  bool broken() const { return state_ == State::Broken; }
  // Bytes of an answer not yet complete have come.
  bool partial() const { return state_ != State::Head || pos_ < buf_.size(); }

private:
  enum class State { Head, Fixed, ChunkSize, ChunkData, Trailer, UntilClose, Broken };
  bool readHead();
  void compact();

  QByteArray buf_;
  qsizetype pos_ = 0;
  State state_ = State::Head;
  Response current_;
  qint64 remaining_ = 0;
};

}  // namespace Helvane
