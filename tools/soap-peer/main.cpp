// soap-peer: the scripted SysAid SOAP peer for manual runs. Makes a
// throw-away authority in a folder, serves HTTPS on 127.0.0.1 and prints
// what to enter in the SysAid settings.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "SoapPeer.h"
#include "TestAuthority.h"

using namespace SoapPeerTools;

// Makes the authority, sets the peer up, listens and then serves from the event loop. The peer
// lives on the main thread, with no SoapPeerHost, since nothing here blocks it once exec() runs.
// Settings come before listen(), so the first request already meets them. Failures print to stderr
// and return 1.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser cli;
  cli.setApplicationDescription(QStringLiteral("A scripted SysAid SOAP peer on 127.0.0.1 for manual runs."));
  cli.addHelpOption();
  cli.addOption({QStringLiteral("port"), QStringLiteral("Port to listen on (default 21090)."), QStringLiteral("port"),
                 QStringLiteral("21090")});
  cli.addOption({QStringLiteral("dir"), QStringLiteral("Folder for the throw-away authority (default: a folder in /tmp)."),
                 QStringLiteral("dir")});
  cli.addOption({QStringLiteral("users"),
                 QStringLiteral("JSON file: an array of {id, userName, firstName, lastName, phone, cellphone}."),
                 QStringLiteral("file")});
  cli.addOption({QStringLiteral("account"), QStringLiteral("Account id (default ALDERBY)."), QStringLiteral("id"),
                 QStringLiteral("ALDERBY")});
  cli.addOption({QStringLiteral("user"), QStringLiteral("Login user (default agent)."), QStringLiteral("name"),
                 QStringLiteral("agent")});
  cli.addOption({QStringLiteral("password"), QStringLiteral("Login password (default secret)."),
                 QStringLiteral("password"), QStringLiteral("secret")});
  cli.addOption({QStringLiteral("lock-after"),
                 QStringLiteral("Lock the account after this many failed logins in a row (default: never)."),
                 QStringLiteral("n"), QStringLiteral("0")});
  cli.addOption({QStringLiteral("verbose"), QStringLiteral("Print each request's operation as it arrives.")});
  // Ends the program itself for --help or an unknown option.
  cli.process(app);
  QTextStream out(stdout), err(stderr);

  QString dir = cli.value(QStringLiteral("dir"));
  // A fixed name, so the next run overwrites these files with a new authority, and a client has to
  // load the new caFile.
  if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("orvalle-soap-peer"));
  // If this fails, makeTestAuthority reports it, as it cannot write its first file.
  QDir().mkpath(dir);
  const TestAuthority authority = makeTestAuthority(dir);
  if (!authority.ok()) {
    err << "soap-peer: " << authority.error << Qt::endl;
    return 1;
  }

  SoapPeer peer;
  peer.setCredentials(cli.value(QStringLiteral("account")), cli.value(QStringLiteral("user")),
                      cli.value(QStringLiteral("password")));
  if (cli.isSet(QStringLiteral("users"))) {
    QFile f(cli.value(QStringLiteral("users")));
    if (!f.open(QIODevice::ReadOnly)) {
      err << "soap-peer: cannot read " << f.fileName() << Qt::endl;
      return 1;
    }
    QList<SoapUser> users;
    // Text that is not a JSON array gives no users at all, without an error.
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array()) {
      // Values must be JSON strings: an id written as the number 7 becomes a null string. A
      // missing firstName or lastName is null too, and its element is then left out of the answer.
      const QJsonObject o = v.toObject();
      users.append({o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("userName")).toString(),
                    o.value(QStringLiteral("firstName")).toString(), o.value(QStringLiteral("lastName")).toString(),
                    o.value(QStringLiteral("phone")).toString(), o.value(QStringLiteral("cellphone")).toString()});
    }
    peer.setUsers(users);
  }
  if (cli.isSet(QStringLiteral("verbose")))
    peer.setScript([&peer](const SoapRequest &r, int index) -> std::optional<ScriptedReply> {
      // The script runs before answer() counts the login, hence the + 1: the first login prints 1.
      // The refused count does not yet include this request. Calling the peer from here works
      // because scripts run without its lock.
      QTextStream(stdout) << "request " << index << ": " << r.operation
                          << (r.operation == u"login" ? QStringLiteral(" (logins so far: %1, refused: %2)")
                                                            .arg(peer.loginCount() + 1)
                                                            .arg(peer.failedLoginCount())
                                                      : QString())
                          << Qt::endl;
      // Leaves the request to the built-in answer, so this only watches.
      return std::nullopt;
    });
  // Text that is no number gives 0, which means never.
  peer.setLockAfterFailedLogins(cli.value(QStringLiteral("lock-after")).toInt());
  // Port 0 picks a free one, which is why the lines below print peer.port() and not the option.
  if (!peer.listen(authority.certFile, authority.keyFile, quint16(cli.value(QStringLiteral("port")).toUInt()))) {
    err << "soap-peer: " << peer.errorString() << Qt::endl;
    return 1;
  }
  out << "SysAid SOAP peer on https://127.0.0.1:" << peer.port() << "/sysaid\n"
      << "  Account Url: https://127.0.0.1:" << peer.port() << "/sysaid\n"
      << "  Account Id:  " << cli.value(QStringLiteral("account")) << "\n"
      << "  Username:    " << cli.value(QStringLiteral("user")) << "\n"
      << "  Password:    " << cli.value(QStringLiteral("password")) << "\n"
      << "Start the client with ORVALLE_SYSAID_CA_FILE=" << authority.caFile << " so that it trusts the peer.\n"
      << "Users: ";
  QStringList names;
  for (const SoapUser &u : SoapPeer::defaultUsers()) names << u.userName;
  // Shows the file's path when one was given, otherwise the built-in names. Qt::endl flushes,
  // without which the text could stay in the buffer while exec() runs.
  out << (cli.isSet(QStringLiteral("users")) ? cli.value(QStringLiteral("users")) : names.join(QStringLiteral(", ")))
      << Qt::endl;
  return app.exec();
}
