// telsim: the telephony simulator as a program.
//
//   telsim --scenario FILE [--port N] [--tls-cert PEM --tls-key PEM [--tls-port N]]
//          [--control-port N] [--quiet]
//   telsim --generate-large N [--users M] [--address-book K] [--out FILE]
//
// Control commands come on standard input and on the control port, one per
// line ("help" lists them); answers go to standard output (or back over the
// control connection). Log lines go to standard error. Ctrl-C stops cleanly.
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include "telsim/ChatFiles.h"
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "telsim/TelSimServer.h"

namespace {

// main() either writes a generated scenario and returns, or checks its options, loads a scenario,
// opens the listeners and runs the event loop until told to quit. The server and both notifiers
// live on the main thread, so clients and typed commands wait until app.exec() runs. Options
// refused along the way end the run through fail(). The loop ends on the server's quitRequested or
// on a signal, which travels through this socket pair: the handler writes to index 1 and a
// notifier reads index 0. The pair is global because a signal handler can't be given an object to
// work on.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls and memory allocation are not allowed but write() is. It
// therefore sends one byte and leaves the quitting to the notifier in main(). The byte's value
// means nothing, and a failed write is ignored because there is nothing to be done about it here.
void onSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// The flush matters when standard output is a pipe: stdio would otherwise keep the answer in its
// buffer, and a program driving the simulator would wait for it.
void out(const QString &text) {
  const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

// Returns the exit status instead of exiting, so that main() can write "return fail(...)" and its
// local objects are still destroyed.
int fail(const QString &text) {
  const QByteArray bytes = ("telsim: " + text + '\n').toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("telsim"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Telephony simulator for Orvalle"));
  parser.addHelpOption();
  const QCommandLineOption scenarioOpt(QStringLiteral("scenario"), QStringLiteral("Scenario file (JSON)."), QStringLiteral("FILE"));
  const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Session port (default 21040)."), QStringLiteral("N"),
                                   QStringLiteral("21040"));
  const QCommandLineOption certOpt(QStringLiteral("tls-cert"), QStringLiteral("TLS certificate (PEM)."), QStringLiteral("PEM"));
  const QCommandLineOption keyOpt(QStringLiteral("tls-key"), QStringLiteral("TLS private key (PEM)."), QStringLiteral("PEM"));
  const QCommandLineOption tlsPortOpt(
      QStringLiteral("tls-port"),
      QStringLiteral("Port of the TLS listener; without it, the session port itself speaks TLS."), QStringLiteral("N"));
  const QCommandLineOption controlOpt(QStringLiteral("control-port"), QStringLiteral("Loopback port of the control channel."),
                                      QStringLiteral("N"));
  const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("No log lines on standard error."));
  const QCommandLineOption largeOpt(QStringLiteral("generate-large"),
                                    QStringLiteral("Write a scenario of N extensions as JSON and exit."), QStringLiteral("N"));
  const QCommandLineOption usersOpt(QStringLiteral("users"), QStringLiteral("Users in the generated scenario (default N/5)."),
                                    QStringLiteral("M"));
  const QCommandLineOption outOpt(QStringLiteral("out"), QStringLiteral("Where --generate-large writes (default stdout)."),
                                  QStringLiteral("FILE"));
  const QCommandLineOption bookOpt(QStringLiteral("address-book"),
                                   QStringLiteral("Contacts in the generated shared address book (default none)."),
                                   QStringLiteral("K"));
  const QCommandLineOption filesPortOpt(QStringLiteral("files-port"),
                                        QStringLiteral("Port of the chat file server (default 21080, -1 none)."), QStringLiteral("N"));
  const QCommandLineOption filesDirOpt(QStringLiteral("files-dir"),
                                       QStringLiteral("Folder the chat file server serves (default: files/ beside the scenario)."),
                                       QStringLiteral("DIR"));
  const QCommandLineOption baseVersionOpt(QStringLiteral("base-version"),
                                          QStringLiteral("The server's base version for this run (e.g. 2.9 or 3.0)."),
                                          QStringLiteral("V"));
  parser.addOptions({scenarioOpt, portOpt, certOpt, keyOpt, tlsPortOpt, controlOpt, quietOpt, largeOpt, usersOpt, outOpt,
                     filesPortOpt, filesDirOpt, baseVersionOpt, bookOpt});
  // Needs every option added beforehand. It ends the process itself on --help or an unknown
  // option, so the code below sees options that parsed.
  parser.process(app);

  // With a negative fallback it goes on to parse even when the option is absent, and
  // parser.value() then yields the option's declared default. That is how --port becomes 21040
  // below.
  auto number = [&](const QCommandLineOption &o, int fallback, bool *ok) {
    if (!parser.isSet(o) && fallback >= 0) return fallback;
    const int v = parser.value(o).toInt(ok);
    return v;
  };

  if (parser.isSet(largeOpt)) {
    bool ok = false;
    const int n = parser.value(largeOpt).toInt(&ok);
    if (!ok || n < 1 || n > 100000) return fail(QStringLiteral("--generate-large needs 1 to 100000"));
    bool okUsers = true;
    // Integer division: 5000 extensions give 1000 users, and fewer than 5 give none. okUsers
    // starts true so that the derived count passes the check.
    const int users = parser.isSet(usersOpt) ? parser.value(usersOpt).toInt(&okUsers) : n / 5;
    if (!okUsers || users < 0) return fail(QStringLiteral("--users needs a number"));
    bool okBook = true;
    const int book = parser.isSet(bookOpt) ? parser.value(bookOpt).toInt(&okBook) : 0;
    if (!okBook || book < 0 || book > 1000000) return fail(QStringLiteral("--address-book needs 0 to 1000000"));
    QJsonObject scenario = TelSim::largeScenario(n, users);
    if (book > 0) scenario = TelSim::withLargeAddressBook(scenario, book);
    const QByteArray json = QJsonDocument(scenario).toJson(QJsonDocument::Indented);
    if (parser.isSet(outOpt)) {
      QFile f(parser.value(outOpt));
      // A short write counts as a failure too, so a full disk noticed here is not reported as
      // success.
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(json) != json.size())
        return fail(QStringLiteral("can't write %1").arg(parser.value(outOpt)));
    } else {
      std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    }
    return 0;
  }

  if (!parser.isSet(scenarioOpt)) return fail(QStringLiteral("--scenario FILE is needed (see --help)"));
  // True when exactly one of the two was given; both or neither go on.
  if (parser.isSet(certOpt) != parser.isSet(keyOpt)) return fail(QStringLiteral("--tls-cert and --tls-key go together"));

  TelSim::ListenOptions options;
  bool ok = true;
  const int port = number(portOpt, -1, &ok);
  if (!ok || port < 0 || port > 65535) return fail(QStringLiteral("--port needs 0 to 65535"));
  // The certificate decides what --port means. With --port 21040 and --tls-port 21041, 21040 stays
  // plain and 21041 speaks TLS; without --tls-port, the plain listener is turned off (-1) and
  // 21040 itself speaks TLS.
  if (parser.isSet(certOpt)) {
    options.tlsCertFile = parser.value(certOpt);
    options.tlsKeyFile = parser.value(keyOpt);
    if (parser.isSet(tlsPortOpt)) {
      const int tlsPort = parser.value(tlsPortOpt).toInt(&ok);
      if (!ok || tlsPort < 0 || tlsPort > 65535) return fail(QStringLiteral("--tls-port needs 0 to 65535"));
      options.plainPort = port;
      options.tlsPort = tlsPort;
    } else {
      options.plainPort = -1;
      options.tlsPort = port;
    }
  } else {
    options.plainPort = port;
  }
  // Without the option, controlPort keeps its -1 and no control channel is opened. 0 is accepted
  // and picks a free port.
  if (parser.isSet(controlOpt)) {
    const int c = parser.value(controlOpt).toInt(&ok);
    if (!ok || c < 0 || c > 65535) return fail(QStringLiteral("--control-port needs 0 to 65535"));
    options.controlPort = c;
  }

  TelSim::TelSimServer server;
  server.setEchoToStderr(!parser.isSet(quietOpt));
  QString error;
  // The scenario comes before the listeners, so a file that can't be loaded ends the run before a
  // port is taken.
  if (!server.loadScenarioFile(parser.value(scenarioOpt), &error)) return fail(error);
  if (!server.listen(options, &error)) return fail(error);
  // Runs after loading, because a scenario replaces the telephone system's whole state. Although
  // the ports are already open, no client has been answered yet, since the event loop starts
  // further down.
  if (parser.isSet(baseVersionOpt)) {
    const QString answer = server.command(QStringLiteral("baseversion ") + parser.value(baseVersionOpt));
    if (!answer.startsWith(QLatin1String("ok"))) return fail(answer);
  }
  // ok is still true from the checks above when the option is absent, so the default port passes.
  // -1 is allowed here, unlike for the other ports, and skips listen() below.
  const int filesPort = parser.isSet(filesPortOpt) ? parser.value(filesPortOpt).toInt(&ok) : 21080;
  if (!ok || filesPort < -1 || filesPort > 65535) return fail(QStringLiteral("--files-port needs -1 to 65535"));
  // A scenario at /tmp/office/day.json gives /tmp/office/files. The path is made absolute from the
  // scenario's place, not from the working directory.
  const QString filesDir = parser.isSet(filesDirOpt)
                               ? parser.value(filesDirOpt)
                               : QFileInfo(parser.value(scenarioOpt)).absoluteDir().filePath(QStringLiteral("files"));
  TelSim::ChatFileServer files(filesDir);
  // --quiet leaves the sink unset and so drops the request lines; the error about a port that
  // can't be opened is still printed.
  if (!parser.isSet(quietOpt)) files.logSink = [](const QString &line) { std::fprintf(stderr, "telsim: %s\n", qPrintable(line)); };
  // Chat photos are an extra: a busy port leaves them out, not the session.
  if (filesPort >= 0 && !files.listen(quint16(filesPort), &error))
    std::fprintf(stderr, "telsim: error %s (chat photos are not served)\n", qPrintable(error));
  QObject::connect(&server, &TelSim::TelSimServer::quitRequested, &app, &QCoreApplication::quit);

  // Ctrl-C and SIGTERM end the event loop from the main thread.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto *sn = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(sn, &QSocketNotifier::activated, &app, [] {
      char c;
      // The byte must be taken out, or the descriptor stays readable and the notifier fires again.
      [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
      QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Lets interrupted system calls that support it resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }

  // Commands on standard input.
  QByteArray stdinBuffer;
  auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
  QObject::connect(input, &QSocketNotifier::activated, &app, [&server, &stdinBuffer, input] {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      // At end of input the descriptor stays readable, so a notifier left enabled would fire
      // without pause and keep a processor busy.
      input->setEnabled(false);  // end of input: the simulator keeps running
      return;
    }
    stdinBuffer.append(chunk, n);
    // A read can bring several lines or part of one. "call 01632960123 2" followed by "01\n" runs
    // as one command for 201, and what follows the last newline stays for the next read.
    for (qsizetype nl; (nl = stdinBuffer.indexOf('\n')) >= 0;) {
      // Decoding waits for the whole line, so a UTF-8 character split between two reads comes out
      // intact. Trimming also removes the "\r" of Windows line ends.
      const QString line = QString::fromUtf8(stdinBuffer.left(nl)).trimmed();
      stdinBuffer.remove(0, nl + 1);
      if (!line.isEmpty()) out(server.command(line));
    }
    // After the loop the buffer holds just a line without its end, so this bounds the memory that
    // input without newlines can take. Complete lines have already run, whatever their length.
    if (stdinBuffer.size() > 64 * 1024) stdinBuffer.clear();
  });

  const int rc = app.exec();
  // Drops the clients and closes the listeners while the application object still exists.
  server.stop();
  return rc;
}
