#pragma once
// The telephony server's address as the user writes it.
#include <QString>

namespace SessionAddress {

inline constexpr quint16 DefaultPort = 21040;

struct Address {
  QString host;
  quint16 port = DefaultPort;
  bool valid = false;
  QString error;  // why it is not valid
};

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address (which
// takes the default port). Surrounding white space is ignored.
Address parse(const QString &server);

}  // namespace SessionAddress
