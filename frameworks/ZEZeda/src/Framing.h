#pragma once
// Length-prefixed framing of the session protocol: a 4-byte big-endian
// length followed by that many bytes of XML. A length of 0 or above the
// limit is refused from the header alone, so an oversized frame is never
// buffered.
#include <QByteArray>
#include <QString>

namespace Framing {

inline constexpr quint32 MaxFrameSize = 1024 * 1024;

// The frame for a payload (empty when the payload is empty or too large).
QByteArray frame(const QByteArray &payload);

class Reader {
public:
  enum class Status { NeedMore, Frame, Error };

  void append(const QByteArray &bytes);
  // Takes the next complete frame into *payload. After Error the reader
  // stays in error until clear(); *error says why.
  Status next(QByteArray *payload, QString *error = nullptr);
  void clear();
  qsizetype buffered() const { return buffer_.size() - start_; }

private:
  QByteArray buffer_;
  qsizetype start_ = 0;  // where the next frame begins in buffer_
  QString error_;
};

// Text of a received document fit for a log line: cut short, with the
// content of secret-bearing elements blanked out.
QString redactedForLog(const QByteArray &payload, qsizetype maxChars = 200);

}  // namespace Framing
