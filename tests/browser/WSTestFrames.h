/*
 * Builds a complete WebSocket frame in memory; the arguments aren't checked, so frames that break
 * the protocol can be built too.
 */
#pragma once
// Client frames for the tests: masked, as browsers send them.
#include <QByteArray>
#include <QtEndian>

namespace WSTest {

inline QByteArray clientFrame(const QByteArray &payload, quint8 opcode = 0x1, bool fin = true, bool mask = true,
                              quint8 rsv = 0) {
  QByteArray f;
  // Keep rsv within 0 to 7: a higher value would spill into the FIN bit.
  f.append(char((fin ? 0x80 : 0) | (rsv << 4) | (opcode & 0x0F)));
  const quint64 n = quint64(payload.size());
  const char m = mask ? char(0x80) : char(0);
  if (n < 126) {
    f.append(char(m | char(n)));
  } else if (n <= 0xFFFF) {
    // 300 bytes, for example, gives 126, then 0x01 0x2C, high byte first.
    f.append(char(m | 126));
    f.append(char(n >> 8));
    f.append(char(n & 0xFF));
  } else {
    f.append(char(m | 127));
    for (int i = 7; i >= 0; --i) f.append(char((n >> (8 * i)) & 0xFF));
  }
  const char key[4] = {0x37, char(0xFA), 0x21, 0x3D};
  if (mask) {
    f.append(key, 4);
    // The key repeats every four payload bytes, starting at the payload's first.
    for (qsizetype i = 0; i < payload.size(); ++i) f.append(char(payload[i] ^ key[i % 4]));
  } else {
    f.append(payload);
  }
  return f;
}

inline QByteArray text(const char *s) { return clientFrame(QByteArray(s)); }

}  // namespace WSTest
