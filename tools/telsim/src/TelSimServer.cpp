/*
 * Builds and tears down the server's inner state and answers queries about a device. Each query
 * resolves ext and reads the telephone system inside onThread, so the read runs on the server's
 * own thread whichever thread asks.
 */
#include "telsim/TelSimServer.h"

#include "PhoneSystem.h"
#include "TelSimServerPrivate.h"

namespace TelSim {

TelSimServer::TelSimServer(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {
  d->q = this;
  d->phone = new PhoneSystem(this);
  d->wireSinks();
}

TelSimServer::~TelSimServer() {
  for (Client *c : std::as_const(d->clients)) {
    // Cut before the delete, so that no later signal of the socket reaches this server for a freed
    // client.
    if (c->socket) c->socket->disconnect(this);
    delete c;
  }
  d->clients.clear();
  d->reap();
  for (ControlClient *cc : std::as_const(d->controlClients)) {
    if (cc->socket) cc->socket->disconnect(this);
    delete cc;
  }
  d->controlClients.clear();
  d->releasePorts();
}

QVariantMap TelSimServer::device(const QString &ext) const {
  return onThread([&] { return d->phone->devices().fields(d->phone->devices().resolveDevice(ext)); });
}

QList<QVariantMap> TelSimServer::liveLegs(const QString &ext) const {
  return onThread([&] { return d->phone->calls().legsOf(d->phone->devices().resolveDevice(ext)); });
}

int TelSimServer::historyCount(const QString &ext) const {
  return onThread([&] { return d->phone->history().count(d->phone->devices().resolveDevice(ext)); });
}

}  // namespace TelSim
