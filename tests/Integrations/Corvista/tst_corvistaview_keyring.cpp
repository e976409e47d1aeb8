// A Dynamics 365 sign-in through the browser while the desktop's keyring
// does not keep the refresh token at once: its unlock prompt waits past the
// view's wait, then is accepted or dismissed, or the keyring refuses the
// write outright. While the prompt waits the view says the authorisation is
// not confirmed yet (it may still be kept), never that it could not be
// kept; the late answer replaces that line with the truth. The keyring is
// the scripted Secret Service on the test's own session bus, reached
// through the real keychain; the identity service is the loopback peer.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "CorvistaTestSupport.h"
#include "CorvistaView.h"
#include "platform/Workspace.h"
#include "tests/common/FakeSecretService.h"
#include "tests/common/RequireService.h"
#include "tests/platform/fakes/FakeWorkspace.h"

using namespace CorvistaPeer;
using namespace CorvistaTest;

namespace {
const QString kId = QStringLiteral("1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F");
const QString kSignedIn = QStringLiteral("Authorized (Jane Doe, jane@org.example)");
const QString kNotConfirmed =
    QStringLiteral("Status: The credential store has not confirmed the authorisation yet: it may still keep it.");
const QString kUnkept = QStringLiteral("Status: Unable to keep the authorisation in the credential store.");
constexpr int kWait = 30000;
}  // namespace

class TestCorvistaViewKeyring : public QObject {
  Q_OBJECT
  FakeSecretService keyring_;
  QTemporaryDir certDir_;
  std::unique_ptr<DynamicsPeer> peer_;
  QList<QSslCertificate> peerCert_;

private slots:
  void initTestCase() {
    const QString missing = keyring_.start();
    ORVALLE_REQUIRE_SERVICE(missing.isEmpty(), missing);
    peer_ = std::make_unique<DynamicsPeer>();
    ORVALLE_REQUIRE_SERVICE(startPeer(*peer_, true, &certDir_), "the https peer (the openssl program is needed)");
    peerCert_ = QSslCertificate::fromPath(certDir_.path() + "/telsim-cert.pem");
    CredentialStore::setSaveWaitMs(300);
  }
  void cleanupTestCase() { CredentialStore::setSaveWaitMs(0); }
  void init() {
    keyring_.reset();
  }

  void tokenTheKeyringHasNotConfirmed_data() {
    QTest::addColumn<bool>("late");       // the unlock prompt waits past the view's wait
    QTest::addColumn<QString>("answer");  // the user's late answer, or "" for a write refused at once
    QTest::addColumn<QString>("told");    // the status once the keyring has answered
    QTest::addColumn<bool>("kept");       // the keyring then holds the token
    QTest::newRow("late, then kept") << true << "accept" << kSignedIn << true;
    QTest::newRow("late, then dismissed") << true << "dismiss" << kUnkept << false;
    QTest::newRow("refused at once") << false << "" << kUnkept << false;
  }
  void tokenTheKeyringHasNotConfirmed() {
    QFETCH(bool, late);
    QFETCH(QString, answer);
    QFETCH(QString, told);
    QFETCH(bool, kept);
    Environment env;
    CredentialStore::setShared(nullptr);  // the desktop's keyring
    env.useEndpointsOf(*peer_);
    FakeWorkspace workspace;
    Workspace::setShared(&workspace);
    const auto release = qScopeGuard([this] {
      keyring_.answer(QStringLiteral("dismiss"));
      Workspace::setShared(nullptr);
    });
    if (late) {
      keyring_.setLocked(true);
      keyring_.setPrompts(QStringLiteral("hold"));
    } else {
      keyring_.setRefuseWrites(true);
    }
    CorvistaView view(kId, true);
    view.setRedirectPort(0);
    view.view();
    view.ServerURLBox->setText(peer_->baseUrl());
    view.RequestAuthButton->click();
    QCOMPARE(workspace.opened().size(), 1);
    const QString target =
        QString::fromUtf8(redirectLocation(workspace.opened().constFirst(), peerCert_));
    QVERIFY(visitPage(target, 10000).contains("Authorisation received"));
    // To look at the view (on a desktop): ORVALLE_SHOW_MS keeps it up.
    const int showMs = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS");
    if (showMs) view.show();
    if (late) {
      QTRY_COMPARE_WITH_TIMEOUT(view.AuthStatusLbl->text(), kNotConfirmed, kWait);
      if (showMs) QTest::qWait(showMs);
      QTRY_VERIFY_WITH_TIMEOUT(keyring_.held() > 0, kWait);
      keyring_.answer(answer);
    }
    QTRY_COMPARE_WITH_TIMEOUT(view.AuthStatusLbl->text(), told, kWait);
    if (showMs) QTest::qWait(showMs);
    keyring_.setLocked(false);
    QCOMPARE(keyring_.peek(CredentialNames::dynamics(kId), QStringLiteral("Orvalle")).startsWith(QLatin1String("RT")),
             kept);
  }
};

QTEST_MAIN(TestCorvistaViewKeyring)
#include "tst_corvistaview_keyring.moc"
