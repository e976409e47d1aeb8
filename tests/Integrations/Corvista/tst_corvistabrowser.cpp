// Browser sign-in from end to end: the settings view opens the authorise
// page in headless Chromium, which follows the identity service's redirect
// to the view's loopback listener; the view then shows the signed-in user.
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include "CorvistaTestSupport.h"
#include "CorvistaView.h"
#include "platform/Workspace.h"
#include "tests/common/RequireService.h"
#include "tests/platform/fakes/FakeWorkspace.h"

using namespace CorvistaPeer;
using namespace CorvistaTest;

namespace {
// Opens URLs with headless Chromium, as the desktop would open them with
// the user's browser.
class ChromiumWorkspace : public FakeWorkspace {
public:
  ChromiumWorkspace(QString program, QString profile) : program_(std::move(program)), profile_(std::move(profile)) {}
  // A Chromium still running is killed and given up to five seconds to end before its QProcess is
  // deleted. In the test this object is declared after the profile directory and the peer, so it
  // is destroyed before them and no browser outlives the directory it writes to.
  ~ChromiumWorkspace() override {
    for (QProcess *p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
      delete p;
    }
  }
  // The base class records the URL first, which is what opened() later reports. The start is not
  // waited for, so true means only that the launch was requested.
  bool openURL(const QUrl &url) override {
    FakeWorkspace::openURL(url);
    auto *p = new QProcess;
    // Standard error joins the dumped page in one stream, so the warning printed on a mismatch
    // also shows what Chromium complained about.
    p->setProcessChannelMode(QProcess::MergedChannels);
    // The throw-away profile trusts the peer's throw-away certificate.
    p->start(program_, {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--no-default-browser-check", "--disable-background-networking", "--disable-dev-shm-usage",
                        "--ignore-certificate-errors", "--user-data-dir=" + profile_, "--dump-dom",
                        QString::fromLatin1(url.toEncoded())});
    processes_ << p;
    return true;
  }
  // Reading empties the process buffers, so a second call returns only what arrived since. The
  // test therefore keeps the result in a variable.
  QByteArray output() const {
    QByteArray all;
    for (QProcess *p : processes_) all += p->readAll();
    return all;
  }
  // With no process started the answer is false, so waiting on this cannot succeed before a URL
  // was opened.
  bool finished() const {
    for (QProcess *p : processes_)
      if (p->state() != QProcess::NotRunning) return false;
    return !processes_.isEmpty();
  }

private:
  QString program_, profile_;
  QList<QProcess *> processes_;
};
}  // namespace

class TestCorvistaBrowser : public QObject {
  Q_OBJECT
private slots:
  void signInWithChromium();
};

void TestCorvistaBrowser::signInWithChromium() {
  QString chromium = QStandardPaths::findExecutable("chromium");
  // The program goes by either name, depending on the distribution.
  if (chromium.isEmpty()) chromium = QStandardPaths::findExecutable("chromium-browser");
  ORVALLE_REQUIRE_SERVICE(!chromium.isEmpty(), "chromium (package chromium)");
  Environment env;
  QTemporaryDir certs, profile;
  DynamicsPeer peer;
  ORVALLE_REQUIRE_SERVICE(startPeer(peer, true, &certs), "the https peer (the openssl program is needed)");
  env.useEndpointsOf(peer);
  ChromiumWorkspace browser(chromium, profile.path());
  Workspace::setShared(&browser);

  const QString id = QStringLiteral("3C4D5E6F-7A8B-4C9D-8E0F-1A2B3C4D5E6F");
  CorvistaView view(id, true);
  // Port 0 lets the system choose a free port, so a fixed port already in use cannot disturb the
  // run.
  view.setRedirectPort(0);
  view.show();
  view.ServerURLBox->setText(peer.baseUrl());
  view.RequestAuthButton->click();
  // Checked without waiting: the click itself must open the page, and only once.
  QCOMPARE(browser.opened().size(), 1);
  QTRY_COMPARE_WITH_TIMEOUT(view.AuthStatusLbl->text(), QStringLiteral("Authorized (Jane Doe, jane@org.example)"),
                            90000);
  // The status can change while Chromium is still writing its dump, so the page is read only after
  // the process has ended.
  QTRY_VERIFY_WITH_TIMEOUT(browser.finished(), 60000);
  const QByteArray page = browser.output();
  if (!page.contains("Authorisation received")) qWarning("%s", page.constData());
  QVERIFY(page.contains("Authorisation received"));
  // The token must be in the credential store before SaveButtonClick is called below.
  QVERIFY(env.credentials.read(CredentialNames::dynamics(id)));
  // The browser really went through the authorise page.
  bool authorised = false;
  // The user agent tells Chromium's request apart from one made by the test's or the view's own
  // network code.
  for (const HttpRequest &r : peer.server().requests())
    if (r.path.endsWith("/authorize") && r.headers.value("user-agent").contains("Chrome")) authorised = true;
  QVERIFY(authorised);
  QVERIFY(view.SaveButtonClick());
  Workspace::setShared(nullptr);
}

QTEST_MAIN(TestCorvistaBrowser)
#include "tst_corvistabrowser.moc"
