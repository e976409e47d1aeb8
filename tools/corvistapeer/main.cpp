// The Dynamics 365 stand-in for manual runs: identity service and Web API on
// one loopback port, with the shipped fixtures.
//
//   corvista-peer [--port N] [--tls CERTDIR] [--fixtures DIR] [--page-size N]
//                 [--refresh-token RT] [--strict] [--drip-ms N] [--slow-token-ms N]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <csignal>

#include "corvistapeer/DynamicsPeer.h"
#include "telsim/TestCertificate.h"

// The set-up runs in a fixed order: fixtures, then behaviour switches, then certificate, then
// start(), so the first request already meets a fully configured peer. The addresses are printed
// last, because with port 0 the real port is known only once the server listens. A failed fixture
// load, certificate or listen ends with exit code 1.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Dynamics 365 identity service and Web API stand-in on 127.0.0.1"));
  parser.addHelpOption();
  parser.addOption({QStringLiteral("port"), QStringLiteral("Port (0: any)."), QStringLiteral("N"), QStringLiteral("21090")});
  parser.addOption({QStringLiteral("tls"), QStringLiteral("Serve https with a throw-away certificate written to DIR."),
                    QStringLiteral("DIR")});
  parser.addOption({QStringLiteral("fixtures"), QStringLiteral("Folder of accounts/contacts/leads/systemusers.json."),
                    QStringLiteral("DIR"), CorvistaPeer::DynamicsPeer::defaultFixtureFolder()});
  parser.addOption({QStringLiteral("page-size"), QStringLiteral("Records per page."), QStringLiteral("N"), QStringLiteral("2")});
  parser.addOption({QStringLiteral("refresh-token"), QStringLiteral("A refresh token the peer accepts from the start."),
                    QStringLiteral("RT")});
  parser.addOption({QStringLiteral("strict"),
                    QStringLiteral("Rotate refresh tokens and refuse (and revoke the chain on) reuse; short-lived access "
                                   "tokens, so that every use renews.")});
  parser.addOption({QStringLiteral("drip-ms"),
                    QStringLiteral("Every entity set answers one byte every N ms (an organisation at the end of a very "
                                   "slow line)."),
                    QStringLiteral("N")});
  parser.addOption({QStringLiteral("slow-token-ms"), QStringLiteral("Refresh answers come N ms late."),
                    QStringLiteral("N")});
  // Ends the process itself on --help or an unknown option, so the code below only sees a
  // well-formed command line.
  parser.process(app);
  QTextStream out(stdout);

  CorvistaPeer::DynamicsPeer peer;
  if (!peer.loadFixtures(parser.value(QStringLiteral("fixtures")))) {
    QTextStream(stderr) << "cannot read the fixtures in " << parser.value(QStringLiteral("fixtures")) << "\n";
    return 1;
  }
  // Text that is no number becomes 0, which data() reads as "no limit": the whole set then comes
  // as one page.
  peer.setPageSize(parser.value(QStringLiteral("page-size")).toInt());
  if (parser.isSet(QStringLiteral("refresh-token"))) peer.addRefreshToken(parser.value(QStringLiteral("refresh-token")));
  // Revoking on reuse works only together with rotation, since strictRefresh() does nothing unless
  // rotation is on. The 30 seconds are only announced to the client as expires_in; the peer itself
  // runs no clock on its access tokens.
  if (parser.isSet(QStringLiteral("strict"))) {
    peer.setRotateRefreshTokens(true);
    peer.setRevokeChainOnReuse(true);
    peer.setAccessTokenLifetime(30);
  }

  if (parser.isSet(QStringLiteral("drip-ms")))
    peer.setDrippingEntitySets({QStringLiteral("accounts"), QStringLiteral("contacts"), QStringLiteral("leads"),
                                QStringLiteral("systemusers")},
                               parser.value(QStringLiteral("drip-ms")).toInt());
  if (parser.isSet(QStringLiteral("slow-token-ms")))
    peer.setRefreshAnswerDelayMs(parser.value(QStringLiteral("slow-token-ms")).toInt());

  // These stay null without --tls, and a null certificate is what makes the server speak plain
  // http.
  QSslCertificate cert;
  QSslKey key;
  QString certFile;
  if (parser.isSet(QStringLiteral("tls"))) {
    const QString dir = parser.value(QStringLiteral("tls"));
    QDir().mkpath(dir);
    const TelSim::TestCertificate t = TelSim::makeTestCertificate(dir);
    if (!t.ok()) {
      QTextStream(stderr) << t.error << "\n";
      return 1;
    }
    QFile k(t.keyFile);
    k.open(QIODevice::ReadOnly);
    // The key type is fixed here, so it has to match the kind of key that makeTestCertificate()
    // writes.
    key = QSslKey(k.readAll(), QSsl::Ec);
    cert = t.certificate;
    certFile = t.certFile;
  }
  if (!peer.start(static_cast<quint16>(parser.value(QStringLiteral("port")).toUInt()), cert, key)) {
    QTextStream(stderr) << "cannot listen on 127.0.0.1:" << parser.value(QStringLiteral("port")) << "\n";
    return 1;
  }
  out << "organisation address: " << peer.baseUrl() << "\n"
      << "CORVISTA_AUTH_URL=" << peer.authorizeUrl() << "\n"
      << "CORVISTA_TOKEN_URL=" << peer.tokenUrl() << "\n";
  // Only filled for --tls, where a client needs this file to accept the certificate.
  if (!certFile.isEmpty()) out << "ORVALLE_EXTRA_CA_FILE=" << certFile << "\n";
  // exec() blocks from here on, and a redirected stdout would otherwise keep the addresses in its
  // buffer.
  out.flush();
  std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
  std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
  return app.exec();
}
