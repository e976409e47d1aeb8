/*
 * Checks the text, version, UUID, Base64 and TLS cipher helpers and the functions that name model
 * states. Qt Test runs a slot once for each row that the slot of the same name ending in _data
 * adds; the slot fetches the columns by name and compares the helper's result with the expected
 * one. The tests share no state, so they can run alone or in any order. The cipher test also needs
 * a TLS backend at run time.
 */
#include <QRegularExpression>
#include <QSet>
#include <QSslCipher>
#include <QSslSocket>
#include <QtTest>

#include "tests/common/RequireService.h"

#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Model.h"

class TestHelpers : public QObject {
  Q_OBJECT
private slots:
  void numbersOnly_data();
  void numbersOnly();
  void sameOrNewer_data();
  void sameOrNewer();
  void generateUUID();
  void containsString_data();
  void containsString();
  void base64_data();
  void base64();
  void invalidBase64GivesEmpty();
  void stateNamesAreDistinct();
  void cipherSuitesAreForwardSecret();
};

void TestHelpers::numbersOnly_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("digits");
  // The plus sign, blanks, brackets and hyphen go, but the bracketed 0 stays, which gives 44, 0,
  // 20, 7946, 0018 run together.
  QTest::newRow("formatted") << "+44 (0)20 7946-0018" << "4402079460018";
  QTest::newRow("none") << "abc" << "";
  QTest::newRow("empty") << "" << "";
  // QChar::isDigit() accepts these three Arabic-Indic digits too, so a filter built on it would
  // fail here.
  QTest::newRow("other scripts' digits are not ASCII") << QStringLiteral("١٢٣4") << "4";
  QTest::newRow("leading zeros kept") << "0044" << "0044";
}

void TestHelpers::numbersOnly() {
  QFETCH(QString, text);
  QFETCH(QString, digits);
  QCOMPARE(GeneralHelpers::NumbersOnly(text), digits);
}

void TestHelpers::sameOrNewer_data() {
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("min");
  QTest::addColumn<bool>("result");
  QTest::newRow("equal") << "3.0" << "3.0" << true;
  // Parts are compared as numbers: 2 equals 2, then 10 beats 9. Compared as text, "10" would sort
  // before "9".
  QTest::newRow("numeric not lexical") << "2.10" << "2.9" << true;
  QTest::newRow("older numeric") << "2.9" << "2.10" << false;
  QTest::newRow("missing part is 0") << "2" << "2.0" << true;
  QTest::newRow("missing part is 0, reversed") << "2.0" << "2" << true;
  QTest::newRow("longer is newer") << "3.0.1" << "3.0" << true;
  QTest::newRow("shorter is older") << "3.0" << "3.0.1" << false;
  QTest::newRow("unknown server") << "0.0" << "3.0" << false;
  QTest::newRow("newer major") << "4.1" << "3.9" << true;
  // The x counts as 0, so this is 3.0 against 3.0. The next row sets the same 0 against 1 and
  // fails the minimum.
  QTest::newRow("non-numeric part counts 0") << "3.x" << "3.0" << true;
  QTest::newRow("non-numeric against 1") << "3.x" << "3.1" << false;
  // QString::toInt() gives 0 for "2beta", which would make this 3.0 against 3.2, so the leading
  // digits have to be read on their own.
  QTest::newRow("leading digits of a part") << "3.2beta" << "3.2" << true;
  QTest::newRow("empty version") << "" << "0.1" << false;
  QTest::newRow("empty minimum") << "1.0" << "" << true;
  QTest::newRow("blanks around parts") << " 3 . 1 " << "3.1" << true;
}

void TestHelpers::sameOrNewer() {
  QFETCH(QString, version);
  QFETCH(QString, min);
  QFETCH(bool, result);
  QCOMPARE(GeneralHelpers::SameOrNewer(version, min), result);
}

void TestHelpers::generateUUID() {
  // Upper case without braces is the required form; QUuid::toString() by default gives lower case
  // in braces.
  static const QRegularExpression form(
      QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
  QSet<QString> seen;
  for (int i = 0; i < 1000; ++i) {
    const QString id = GeneralHelpers::GenerateUUID();
    // 32 hex digits and 4 hyphens. The length also rules out a trailing newline, which $ alone
    // would let through.
    QCOMPARE(id.size(), 36);
    QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
    seen.insert(id);
  }
  // A set drops duplicates, so one repeated id would leave 999.
  QCOMPARE(seen.size(), 1000);
}

void TestHelpers::containsString_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("search");
  QTest::addColumn<bool>("result");
  QTest::newRow("case-insensitive") << "Sales Department" << "sALES" << true;
  QTest::newRow("absent") << "Sales" << "Support" << false;
  QTest::newRow("empty search") << "Sales" << "" << true;
  QTest::newRow("empty text") << "" << "a" << false;
  // Case is ignored beyond ASCII as well: ë has to match Ë.
  QTest::newRow("accented") << QStringLiteral("Zoë") << QStringLiteral("ZOË") << true;
}

void TestHelpers::containsString() {
  QFETCH(QString, text);
  QFETCH(QString, search);
  QFETCH(bool, result);
  QCOMPARE(GeneralHelpers::ContainsString(text, search), result);
}

void TestHelpers::base64_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("encoded");
  QTest::newRow("ascii") << "user:pass" << "dXNlcjpwYXNz";
  QTest::newRow("padding") << "a" << "YQ==";
  // é is two bytes in UTF-8, hence one padding sign; a Latin-1 conversion would encode one byte
  // and end in two.
  QTest::newRow("utf-8") << QStringLiteral("é") << "w6k=";
  QTest::newRow("empty") << "" << "";
}

void TestHelpers::base64() {
  QFETCH(QString, text);
  QFETCH(QString, encoded);
  // Each direction is held against the fixed text, since a plain round trip would hide an error
  // made alike in both.
  QCOMPARE(GeneralHelpers::base64String(text), encoded);
  QCOMPARE(GeneralHelpers::stringFromBase64(encoded), text);
}

void TestHelpers::invalidBase64GivesEmpty() {
  // Qt's default decoding skips characters outside the alphabet and returns bytes for the rest, so
  // the helper has to detect the error itself.
  QCOMPARE(GeneralHelpers::stringFromBase64(QStringLiteral("not base64!")), QString());
}

void TestHelpers::stateNamesAreDistinct() {
  QSet<QString> device;
  for (int s = 1; s <= 10; ++s) {
    const QString name = StringFromDeviceState(s);
    QVERIFY2(!name.isEmpty(), qPrintable(QString::number(s)));
    QVERIFY2(!device.contains(name), qPrintable(name));
    device.insert(name);
  }
  // The values on either side of 1 to 10 have no name and give an empty string.
  QCOMPARE(StringFromDeviceState(0), QString());
  QCOMPARE(StringFromDeviceState(11), QString());

  QSet<QString> connection;
  for (int s = 0; s <= 14; ++s) {
    const QString name = StringFromConnectionState(s);
    QVERIFY(!name.isEmpty());
    QVERIFY2(!connection.contains(name), qPrintable(name));
    connection.insert(name);
  }
  // An unlisted connection state falls back to the name of ConnectionUnknown, unlike an unlisted
  // device state.
  QCOMPARE(StringFromConnectionState(99), StringFromConnectionState(ConnectionUnknown));
  QCOMPARE(StringFromEventType(2), QStringLiteral("Ended"));
  QVERIFY(StringFromEventType(1) != StringFromEventType(2));
}

void TestHelpers::cipherSuitesAreForwardSecret() {
  // Stands before the first use of the suites, as Qt has no ciphers to offer without a backend.
  ORVALLE_REQUIRE_SERVICE(QSslSocket::supportsSsl(), "a TLS backend for Qt (OpenSSL 3)");
  const QList<QSslCipher> suites = GeneralHelpers::CipherSuites();
  QVERIFY(!suites.isEmpty());
  for (const QSslCipher &c : suites) {
    // TLS 1.3 suite names give only the cipher and hash, because the key exchange is negotiated
    // apart from them. These suites are therefore accepted by name, while the others must show
    // ECDH as their key exchange.
    const bool tls13 = c.name().startsWith(QLatin1String("TLS_"));
    QVERIFY2(tls13 || c.keyExchangeMethod().contains(QLatin1String("ECDH")), qPrintable(c.name()));
    QVERIFY2(!c.name().contains(QLatin1String("CBC")) && !c.name().contains(QLatin1String("RC4")),
             qPrintable(c.name()));
  }
}

// A QCoreApplication is enough, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
