/*
 * Turns the bytes of one browser connection into events and packet texts, and builds the bytes
 * that go back. ParseHandshake keeps no state: it reads the buffer from its start on each call,
 * and once it answers Upgrade, `consumed` marks where the frames begin. FrameDecoder and
 * PacketCutter do keep state, holding an unfinished frame, message or packet until more input
 * completes it. Errors come back as values: a refused handshake carries its reply, and a decoder
 * failure is a last event after which Feed yields nothing.
 */
#include "browser/WSFraming.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cstring>

namespace WSFraming {

namespace {

// Fixed by RFC 6455. A client computes the same hash and drops the connection when the values
// differ.
const QByteArray kMagic = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

// A status without its own case goes out as 400, so a new one needs a case here. The 426 reply
// names version 13 so that the client learns which one is spoken.
QByteArray refusal(int status) {
  QByteArray line;
  QByteArray extra;
  switch (status) {
  case 403: line = "403 Forbidden"; break;
  case 426:
    line = "426 Upgrade Required";
    extra = "Sec-WebSocket-Version: 13\r\n";
    break;
  default: line = "400 Bad Request"; break;
  }
  return "HTTP/1.1 " + line + "\r\n" + extra + "Connection: close\r\nContent-Length: 0\r\n\r\n";
}

// The reason stays in the result and is not part of the reply sent to the client.
HandshakeResult refused(int status, const QString &reason, qsizetype consumed) {
  HandshakeResult r;
  r.state = HandshakeResult::State::Refused;
  r.status = status;
  r.reply = refusal(status);
  r.reason = reason;
  r.consumed = consumed;
  return r;
}

// Compares whole list elements, so "keep-alive, Upgrade" holds "upgrade" but "upgraded" does not.
bool hasToken(const QByteArray &list, const QByteArray &token) {
  for (const QByteArray &part : list.split(','))
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool validUtf8(const QByteArray &bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion to QString is what runs the decoder, so hasError means something only after it.
  // Stateless makes a sequence cut off at the end count as an error.
  const QString text = decoder(bytes);
  Q_UNUSED(text);
  return !decoder.hasError();
}

bool isExtensionScheme(const QString &scheme) {
  return scheme == QLatin1String("safari-web-extension") || scheme == QLatin1String("chrome-extension") ||
         scheme == QLatin1String("moz-extension");
}

}  // namespace

QByteArray AcceptValue(const QByteArray &key) {
  return QCryptographicHash::hash(key + kMagic, QCryptographicHash::Sha1).toBase64();
}

// Listed origins are compared as whole texts, ignoring case, so an entry without a port does not
// match the same host with one. Blank entries are skipped; otherwise one would match an empty
// Origin header.
bool OriginPolicy::Accepts(const QByteArray &origin, bool present) const {
  if (!present) return true;
  const QString text = QString::fromUtf8(origin).trimmed();
  for (const QString &allowed : allowed_)
    if (!allowed.trimmed().isEmpty() && text.compare(allowed.trimmed(), Qt::CaseInsensitive) == 0) return true;
  const qsizetype colon = text.indexOf(QLatin1String("://"));
  if (colon <= 0) return false;  // "null" and anything without a scheme
  return isExtensionScheme(text.left(colon).toLower());
}

HandshakeResult ParseHandshake(const QByteArray &buffer, const OriginPolicy &policy, qsizetype maxSize) {
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    // A client that never sends the blank line is stopped here, before the buffer can grow without
    // end.
    if (buffer.size() > maxSize) return refused(400, QStringLiteral("handshake too large"), buffer.size());
    return {};
  }
  const qsizetype consumed = end + 4;
  // A whole oversized request can arrive in one read, so the limit is tested again, this time
  // without counting frames that follow the request.
  if (consumed > maxSize) return refused(400, QStringLiteral("handshake too large"), consumed);

  const QList<QByteArray> lines = buffer.left(end).split('\n');
  auto stripCr = [](QByteArray line) {
    if (line.endsWith('\r')) line.chop(1);
    return line;
  };
  const QList<QByteArray> request = stripCr(lines.value(0)).split(' ');
  if (request.size() != 3 || request[0] != "GET" || request[1].isEmpty())
    return refused(400, QStringLiteral("not a GET request"), consumed);
  static const QRegularExpression version(QStringLiteral("^HTTP/1\\.[1-9]$"));
  if (!version.match(QString::fromLatin1(request[2])).hasMatch())
    return refused(400, QStringLiteral("not HTTP/1.1"), consumed);

  QHash<QByteArray, QByteArray> headers;
  QHash<QByteArray, int> counts;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = stripCr(lines[i]);
    const qsizetype colon = line.indexOf(':');
    // A leading blank would continue the previous header's value; such folded lines are refused,
    // not joined.
    if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
      return refused(400, QStringLiteral("malformed header line"), consumed);
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (name.isEmpty() || name.contains(' ')) return refused(400, QStringLiteral("malformed header name"), consumed);
    const QByteArray value = line.mid(colon + 1).trimmed();
    ++counts[name];
    QByteArray &slot = headers[name];
    // Repeated headers become one comma-separated list, which hasToken can search. An empty first
    // value vanishes in the join, which is why counts tracks repeats separately. A version sent
    // twice becomes "13, 13" and is refused with 426.
    slot = slot.isEmpty() ? value : slot + ", " + value;
  }
  if (!headers.contains("host")) return refused(400, QStringLiteral("no Host"), consumed);
  if (!hasToken(headers.value("upgrade"), "websocket")) return refused(400, QStringLiteral("no Upgrade: websocket"), consumed);
  if (!hasToken(headers.value("connection"), "upgrade")) return refused(400, QStringLiteral("no Connection: Upgrade"), consumed);
  if (headers.value("sec-websocket-version") != "13")
    return refused(426, QStringLiteral("WebSocket version is not 13"), consumed);
  const QByteArray key = headers.value("sec-websocket-key");
  const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
  // Sixteen bytes take exactly 24 Base64 characters: 22 of data and two of padding.
  if (counts.value("sec-websocket-key") != 1 || !decoded || decoded.decoded.size() != 16 || key.size() != 24)
    return refused(400, QStringLiteral("bad Sec-WebSocket-Key"), consumed);
  const bool hasOrigin = headers.contains("origin");
  const QByteArray origin = headers.value("origin");
  // Tested last, so a 403 means the request was otherwise well formed.
  if (!policy.Accepts(origin, hasOrigin)) {
    HandshakeResult r = refused(403, QStringLiteral("origin not allowed: %1").arg(QString::fromUtf8(origin).left(200)), consumed);
    r.origin = origin;
    return r;
  }

  HandshakeResult r;
  r.state = HandshakeResult::State::Upgrade;
  r.status = 101;
  r.origin = origin;
  r.consumed = consumed;
  r.reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
            AcceptValue(key) + "\r\n\r\n";
  return r;
}

// Events already in `out` stay ahead of the failure. Clearing buffer_ invalidates Feed's `data`
// pointer, so a caller must leave the loop straight after this.
bool FrameDecoder::fail(QList<Incoming> &out, quint16 code, const QString &reason) {
  Incoming in;
  in.kind = Incoming::Kind::Fail;
  in.code = code;
  in.reason = reason;
  out << in;
  finished_ = true;
  buffer_.clear();
  message_.clear();
  return false;
}

QList<Incoming> FrameDecoder::Feed(const QByteArray &bytes) {
  QList<Incoming> out;
  if (finished_) return out;
  buffer_ += bytes;
  qsizetype pos = 0;
  // Taken after the append, which may move the storage. buffer_ must then stay unchanged while
  // frames are being read.
  const auto *data = reinterpret_cast<const uchar *>(buffer_.constData());
  while (!finished_) {
    const qsizetype avail = buffer_.size() - pos;
    if (avail < 2) break;
    const uchar b0 = data[pos];
    const uchar b1 = data[pos + 1];
    const bool fin = b0 & 0x80;
    const uchar opcode = b0 & 0x0F;
    const bool masked = b1 & 0x80;
    quint64 length = b1 & 0x7F;
    qsizetype header = 2;
    if (b0 & 0x70) {
      fail(out, CloseProtocolError, QStringLiteral("reserved bits set"));
      break;
    }
    const bool control = opcode & 0x08;
    if ((opcode > 2 && opcode < 8) || opcode > 10) {
      fail(out, CloseProtocolError, QStringLiteral("reserved opcode %1").arg(opcode));
      break;
    }
    if (!masked) {
      fail(out, CloseProtocolError, QStringLiteral("unmasked client frame"));
      break;
    }
    // Here length is still the raw 7-bit value, so the markers 126 and 127 also count as too long.
    // The extended length must not be read before this test.
    if (control && (!fin || length > 125)) {
      fail(out, CloseProtocolError, QStringLiteral("bad control frame"));
      break;
    }
    if (length == 126) {
      if (avail < 4) break;
      // Big-endian: bytes 0x01 0x2C give 300.
      length = (quint64(data[pos + 2]) << 8) | data[pos + 3];
      header = 4;
    } else if (length == 127) {
      if (avail < 10) break;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | data[pos + 2 + i];
      header = 10;
      if (length >> 63) {
        fail(out, CloseProtocolError, QStringLiteral("length out of range"));
        break;
      }
    }
    if (!control) {
      if (opcode == 0 && !inMessage_) {
        fail(out, CloseProtocolError, QStringLiteral("continuation without a message"));
        break;
      }
      if (opcode != 0 && inMessage_) {
        fail(out, CloseProtocolError, QStringLiteral("new message inside a fragmented one"));
        break;
      }
      // Refused from the header, before any payload is buffered.
      if (length > quint64(maxMessage_) || quint64(message_.size()) + length > quint64(maxMessage_)) {
        fail(out, CloseTooBig, QStringLiteral("message too big"));
        break;
      }
    }
    // The 4 is the masking key. Nothing has been consumed yet, so the partial frame stays in
    // buffer_ and its header is read again on the next call.
    if (quint64(avail) < quint64(header) + 4 + length) break;
    const uchar *key = data + pos + header;
    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    {
      const uchar *src = key + 4;
      auto *dst = reinterpret_cast<uchar *>(payload.data());
      const qsizetype n = qsizetype(length);
      quint32 k32;
      // Key and payload words are both loaded in memory order, so the XOR pairs the right bytes on
      // any byte order; memcpy allows unaligned addresses. With 10 bytes, two words cover 0 to 7,
      // and the byte loop gives 8 and 9 key bytes 0 and 1.
      memcpy(&k32, key, 4);
      qsizetype i = 0;
      for (; i + 4 <= n; i += 4) {
        quint32 w;
        memcpy(&w, src + i, 4);
        w ^= k32;
        memcpy(dst + i, &w, 4);
      }
      for (; i < n; ++i) dst[i] = src[i] ^ key[i & 3];
    }
    pos += header + 4 + qsizetype(length);

    // This branch leaves message_ and inMessage_ alone, so a ping between two fragments does not
    // disturb the message.
    if (control) {
      Incoming in;
      in.payload = payload;
      if (opcode == 0x9) {
        in.kind = Incoming::Kind::Ping;
      } else if (opcode == 0xA) {
        in.kind = Incoming::Kind::Pong;
      } else {
        in.kind = Incoming::Kind::Close;
        if (payload.size() == 1) {
          fail(out, CloseProtocolError, QStringLiteral("bad close payload"));
          break;
        }
        // Bytes 0x03 0xE8 give 1000. The uchar casts keep a byte of 0x80 or more from being
        // sign-extended into the upper half.
        in.code = payload.size() >= 2 ? quint16((uchar(payload[0]) << 8) | uchar(payload[1])) : 1005;
        if (payload.size() >= 2 && !CloseCodeAllowedOnWire(in.code)) {
          fail(out, CloseProtocolError, QStringLiteral("close code %1 is not allowed").arg(in.code));
          break;
        }
        if (payload.size() >= 2 && !validUtf8(payload.mid(2))) {
          fail(out, CloseInvalidPayload, QStringLiteral("close reason is not UTF-8"));
          break;
        }
        out << in;
        finished_ = true;
        break;
      }
      out << in;
      continue;
    }
    if (opcode == 0x2) {
      fail(out, CloseUnsupportedData, QStringLiteral("binary messages are not supported"));
      break;
    }
    message_ += payload;
    inMessage_ = !fin;
    // UTF-8 is checked only on the joined message, because a character may be split between two
    // fragments.
    if (!fin) continue;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(message_);
    if (decoder.hasError()) {
      fail(out, CloseInvalidPayload, QStringLiteral("text is not UTF-8"));
      break;
    }
    message_.clear();
    Incoming in;
    in.kind = Incoming::Kind::Text;
    in.text = std::move(text);
    out << in;
  }
  // Whole frames are removed in one step after the loop, leaving at most the start of the next
  // one. After a Close or a failure, whatever followed is dropped.
  if (finished_) buffer_.clear();
  else if (pos > 0) buffer_.remove(0, pos);
  return out;
}

QByteArray EncodeFrame(const QByteArray &payload, quint8 opcode) {
  const quint64 n = quint64(payload.size());
  QByteArray frame;
  // Ten is the longest header: two bytes plus a 64-bit length.
  frame.reserve(payload.size() + 10);
  frame.append(char(0x80 | (opcode & 0x0F)));
  if (n < 126) {
    frame.append(char(n));
  } else if (n <= 0xFFFF) {
    // A payload of 300 bytes is written as 126, 0x01, 0x2C.
    frame.append(char(126));
    frame.append(char(n >> 8));
    frame.append(char(n & 0xFF));
  } else {
    frame.append(char(127));
    for (int i = 7; i >= 0; --i) frame.append(char((n >> (8 * i)) & 0xFF));
  }
  frame.append(payload);
  return frame;
}

bool CloseCodeAllowedOnWire(quint16 code) {
  // 1004 is reserved; 1005, 1006 and 1015 stand for "no code" and are never
  // sent; 1012 to 2999 are kept for the protocol and its extensions.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

QByteArray EncodeClose(quint16 code, const QByteArray &reason) {
  if (!CloseCodeAllowedOnWire(code)) code = CloseProtocolError;
  QByteArray payload;
  payload.append(char(code >> 8));
  payload.append(char(code & 0xFF));
  // A control frame holds at most 125 bytes, and the code takes two of them.
  payload.append(reason.left(123));
  return EncodeFrame(payload, 0x8);
}

bool PacketCutter::Append(const QString &text) {
  // Counts UTF-16 units, not bytes. Refused text is not added, and what was pending stays as it
  // was.
  if (cache_.size() + text.size() > maxPending_) return false;
  cache_ += text;
  return true;
}

QStringList PacketCutter::TakePackets() {
  static const QString open = QStringLiteral("<Packet");
  static const QString close = QStringLiteral("</Packet>");
  QStringList packets;
  for (;;) {
    // The tag is matched without its closing bracket, so a root with attributes is found too. When
    // there is no match the text is kept, since the tag's beginning may have arrived without its
    // rest.
    const qsizetype s = cache_.indexOf(open);
    if (s < 0) break;
    // Searching from the opening tag skips a stray closing tag before it. The first closing tag
    // ends the packet, so nested packets are not supported.
    const qsizetype e = cache_.indexOf(close, s);
    if (e < 0) break;
    const qsizetype stop = e + close.size();
    QString packet = cache_.mid(s, stop - s);
    cache_.remove(0, stop);
    if (!packet.isEmpty()) packets << packet;
  }
  return packets;
}

}  // namespace WSFraming
