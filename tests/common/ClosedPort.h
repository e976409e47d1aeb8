#pragma once
// A loopback port nothing listens on, for a default address a test must not
// reach: a port the system just handed out and took back, never a fixed
// one that a program of the machine (scripts/run's simulator) may hold.
#include <QHostAddress>
#include <QTcpServer>

inline quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}
