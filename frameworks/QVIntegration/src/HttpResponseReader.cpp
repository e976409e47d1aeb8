#include "QVIntegration/HttpResponseReader.h"

#include <QList>

namespace {
// A header section larger than this is no answer of a service a plug-in asks.
constexpr qsizetype kMaxHead = 64 * 1024;
// A body of unknown length is kept in pieces of this size, joined once it is
// whole: one refused at the bound has cost its size, not also the copies of
// a buffer grown again and again.
constexpr qsizetype kPiece = 256 * 1024;

bool hasToken(const QByteArray &value, const char *token) {
  for (const QByteArray &part : value.split(','))
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  return false;
}
}  // namespace

void HttpResponseReader::feed(QByteArrayView bytes) {
  if (broken()) return;
  buf_.append(bytes.data(), bytes.size());
}

void HttpResponseReader::compact() {
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 64 * 1024 && pos_ > buf_.size() / 2) {
    buf_.remove(0, pos_);
    pos_ = 0;
  }
}

bool HttpResponseReader::fits(qint64 bodySize) {
  if (bodySize <= maxBody_) return true;
  refusedSize_ = bodySize;
  state_ = State::TooLarge;
  // What came is dropped at once, not kept until the reader goes.
  buf_.clear();
  pos_ = 0;
  current_ = Response();
  pieces_.clear();
  return false;
}

void HttpResponseReader::take(qint64 n) {
  const char *data = buf_.constData() + pos_;
  pos_ += n;
  bodySize_ += n;
  if (state_ == State::Fixed) {
    // Its buffer was made at the declared length.
    current_.body.append(data, n);
    return;
  }
  if (n >= kPiece) {
    pieces_.append(QByteArray(data, n));
    return;
  }
  if (pieces_.isEmpty() || pieces_.last().capacity() - pieces_.last().size() < n) {
    pieces_.append(QByteArray());
    pieces_.last().reserve(kPiece);
  }
  pieces_.last().append(data, n);
}

bool HttpResponseReader::takeRemaining() {
  const qint64 n = std::min<qint64>(remaining_, buf_.size() - pos_);
  take(n);
  remaining_ -= n;
  if (remaining_ == 0) return true;
  compact();
  return false;
}

HttpResponseReader::Response HttpResponseReader::complete() {
  Response done = std::move(current_);
  current_ = Response();
  if (pieces_.size() == 1)
    done.body = std::move(pieces_.first());
  else if (!pieces_.isEmpty())
    done.body = pieces_.join();
  pieces_.clear();
  bodySize_ = 0;
  state_ = State::Head;
  return done;
}

// The status line and headers; false while they are incomplete.
bool HttpResponseReader::readHead() {
  const qsizetype end = buf_.indexOf("\r\n\r\n", pos_);
  if (end < 0) {
    if (buf_.size() - pos_ > kMaxHead) state_ = State::Broken;
    return false;
  }
  if (end - pos_ > kMaxHead) {
    state_ = State::Broken;
    return false;
  }
  const QList<QByteArray> lines = buf_.mid(pos_, end - pos_).split('\n');
  pos_ = end + 4;
  const QByteArray statusLine = lines.value(0).trimmed();
  // "HTTP/1.1 200 OK"
  if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ') {
    state_ = State::Broken;
    return false;
  }
  bool ok = false;
  const int status = statusLine.mid(9, 3).toInt(&ok);
  if (!ok || status < 100 || status > 999) {
    state_ = State::Broken;
    return false;
  }
  const bool http10 = statusLine.at(7) == '0';
  std::optional<qint64> length;
  bool chunked = false, close = false, keepAlive = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray &line = lines.at(i);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      const qint64 n = value.toLongLong(&ok);
      // Two different lengths leave the framing open to doubt.
      if (!ok || n < 0 || (length && *length != n)) {
        state_ = State::Broken;
        return false;
      }
      length = n;
    } else if (name == "transfer-encoding") {
      chunked = value.trimmed().toLower().endsWith("chunked");
    } else if (name == "connection") {
      if (hasToken(value, "close")) close = true;
      if (hasToken(value, "keep-alive")) keepAlive = true;
    }
  }
  current_ = Response();
  pieces_.clear();
  bodySize_ = 0;
  current_.status = status;
  // HTTP/1.0 closes unless it says otherwise.
  current_.keepAlive = !close && (!http10 || keepAlive);
  if (status < 200) {
    // An interim answer; the real one follows.
    state_ = State::Head;
    return true;
  }
  if (status == 204 || status == 304) {
    remaining_ = 0;
    state_ = State::Fixed;
  } else if (chunked) {
    state_ = State::ChunkSize;
  } else if (length) {
    // Refused on its declared length, before any of it is read.
    if (!fits(*length)) return false;
    remaining_ = *length;
    current_.body.reserve(qsizetype(*length));
    state_ = State::Fixed;
  } else {
    current_.keepAlive = false;
    state_ = State::UntilClose;
  }
  return true;
}

std::optional<HttpResponseReader::Response> HttpResponseReader::next() {
  for (;;) {
    switch (state_) {
    case State::Broken:
    case State::TooLarge: return std::nullopt;
    case State::Head:
      if (pos_ >= buf_.size() || !readHead()) {
        compact();
        return std::nullopt;
      }
      break;
    case State::Fixed: {
      if (!takeRemaining()) return std::nullopt;
      Response done = complete();
      compact();
      return done;
    }
    case State::ChunkSize: {
      const qsizetype eol = buf_.indexOf("\r\n", pos_);
      if (eol < 0) {
        if (buf_.size() - pos_ > 1024) state_ = State::Broken;
        compact();
        return std::nullopt;
      }
      QByteArray size = buf_.mid(pos_, eol - pos_);
      const qsizetype ext = size.indexOf(';');
      if (ext >= 0) size.truncate(ext);
      bool ok = false;
      remaining_ = size.trimmed().toLongLong(&ok, 16);
      if (!ok || remaining_ < 0) {
        state_ = State::Broken;
        return std::nullopt;
      }
      // A chunk's size is judged before it comes.
      if (!fits(remaining_ > maxBody_ ? remaining_ : bodySize_ + remaining_)) return std::nullopt;
      pos_ = eol + 2;
      state_ = remaining_ == 0 ? State::Trailer : State::ChunkData;
      break;
    }
    case State::ChunkData: {
      // Taken as it comes, not held until the chunk is whole.
      if (!takeRemaining()) return std::nullopt;
      state_ = State::ChunkEnd;
      break;
    }
    case State::ChunkEnd: {
      // The CRLF that closes a chunk's data.
      if (buf_.size() - pos_ < 2) {
        compact();
        return std::nullopt;
      }
      if (buf_.at(pos_) != '\r' || buf_.at(pos_ + 1) != '\n') {
        state_ = State::Broken;
        return std::nullopt;
      }
      pos_ += 2;
      state_ = State::ChunkSize;
      break;
    }
    case State::Trailer: {
      // Trailer lines, up to an empty one.
      const qsizetype eol = buf_.indexOf("\r\n", pos_);
      if (eol < 0) {
        if (buf_.size() - pos_ > kMaxHead) state_ = State::Broken;
        compact();
        return std::nullopt;
      }
      const bool last = eol == pos_;
      pos_ = eol + 2;
      if (last) {
        Response done = complete();
        compact();
        return done;
      }
      break;
    }
    case State::UntilClose:
      if (!fits(bodySize_ + (buf_.size() - pos_))) return std::nullopt;
      take(buf_.size() - pos_);
      compact();
      return std::nullopt;
    }
  }
}

std::optional<HttpResponseReader::Response> HttpResponseReader::finish() {
  if (state_ != State::UntilClose) return std::nullopt;
  next();
  // What came last passed the bound.
  if (state_ != State::UntilClose) return std::nullopt;
  return complete();
}
