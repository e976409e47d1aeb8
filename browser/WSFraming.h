#pragma once
// WebSocket wire format (RFC 6455) of the browser bridge: the opening
// handshake, the client-frame decoder with message reassembly and the
// server-frame writer. Pure functions over byte buffers, so that they test
// without sockets.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace WSFraming {

inline constexpr qsizetype kMaxHandshake = 8 * 1024;
inline constexpr qsizetype kMaxMessage = 1024 * 1024;
inline constexpr qsizetype kMaxPendingOutput = 4 * 1024 * 1024;

// Close codes we send.
enum CloseCode : quint16 {
  CloseNormal = 1000,
  CloseProtocolError = 1002,
  CloseUnsupportedData = 1003,
  CloseInvalidPayload = 1007,
  CloseTooBig = 1009,
};

// Base64(SHA-1(key + RFC magic)).
QByteArray AcceptValue(const QByteArray &key);

// Which browser pages may talk to the bridge. A request without Origin comes
// from a local program and is accepted; browser extensions are accepted by
// scheme; web origins only when listed exactly.
class OriginPolicy {
public:
  explicit OriginPolicy(QStringList allowedOrigins = {}) : allowed_(std::move(allowedOrigins)) {}
  bool Accepts(const QByteArray &origin, bool present) const;

private:
  QStringList allowed_;
};

struct HandshakeResult {
  enum class State { NeedMore, Upgrade, Refused };
  State state = State::NeedMore;
  int status = 0;        // 101, 400, 403, 426
  QByteArray reply;      // bytes to send
  QByteArray origin;     // as sent, empty when absent
  QString reason;        // why a request was refused (for the log)
  qsizetype consumed = 0;  // bytes of the request (frames may follow)
};

// Reads the opening handshake from the start of buffer.
HandshakeResult ParseHandshake(const QByteArray &buffer, const OriginPolicy &policy,
                               qsizetype maxSize = kMaxHandshake);

// One event out of the client's byte stream.
struct Incoming {
  enum class Kind { Text, Ping, Pong, Close, Fail };
  Kind kind = Kind::Text;
  QString text;          // Text: the whole message
  QByteArray payload;    // Ping/Pong payload; Close: code and reason as sent
  quint16 code = 0;      // Close: the peer's code (1005 when none); Fail: ours
  QString reason;        // Fail: why
};

// Decodes masked client frames. Fragments are reassembled (control frames
// may come between them); the whole message must be valid UTF-8. After a
// Fail or a Close nothing more is decoded.
class FrameDecoder {
public:
  explicit FrameDecoder(qsizetype maxMessage = kMaxMessage) : maxMessage_(maxMessage) {}
  QList<Incoming> Feed(const QByteArray &bytes);
  qsizetype Buffered() const { return buffer_.size(); }
  bool Finished() const { return finished_; }

private:
  bool fail(QList<Incoming> &out, quint16 code, const QString &reason);
  qsizetype maxMessage_;
  QByteArray buffer_;
  QByteArray message_;      // fragments so far
  bool inMessage_ = false;  // a text message awaits continuation frames
  bool finished_ = false;
};

// A server frame: FIN set, never masked, minimal length code.
QByteArray EncodeFrame(const QByteArray &payload, quint8 opcode = 0x1);
inline QByteArray EncodeText(const QString &text) { return EncodeFrame(text.toUtf8(), 0x1); }
// Whether a close code may travel in a Close frame (either way).
bool CloseCodeAllowedOnWire(quint16 code);
// A close frame; a code that may not be sent becomes 1002.
QByteArray EncodeClose(quint16 code, const QByteArray &reason = {});

// Cuts "<Packet" … "</Packet>" texts out of the received text. Text before a
// packet is dropped with it; an unfinished packet waits for more text.
class PacketCutter {
public:
  explicit PacketCutter(qsizetype maxPending = kMaxMessage) : maxPending_(maxPending) {}
  // False when the text kept back would pass the limit.
  bool Append(const QString &text);
  QStringList TakePackets();
  const QString &Pending() const { return cache_; }

private:
  qsizetype maxPending_;
  QString cache_;
};

}  // namespace WSFraming
