// The addresses the contact windows open, number normalising, durations
// and direction words.
#include <QtTest>

#include "contacts/ContactText.h"

// Checks how contact text becomes addresses to open, dialable numbers, durations and direction
// labels. Qt Test pairs a slot with the slot of the same name ending in _data: the latter fills a
// table, and the former runs once for each row, fetching columns by name. Slots without a table
// build their input in place. In the two address tables an invalid URL is turned into an empty
// string before comparing, so one text column covers both accepted and refused input.
class TestContactsText : public QObject {
  Q_OBJECT
private slots:
  void webSite_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("opened");  // "" = refused
    QTest::newRow("bare host") << "www.example.com" << "http://www.example.com";
    QTest::newRow("https kept") << "https://example.com/a?b=1" << "https://example.com/a?b=1";
    QTest::newRow("http kept") << "http://example.com" << "http://example.com";
    // QUrl stores the scheme in lower case, so the expected text differs from the input although
    // the address is accepted.
    QTest::newRow("upper-case scheme") << "HTTPS://example.com" << "https://example.com";
    QTest::newRow("blanks trimmed") << "  example.org  " << "http://example.org";
    // A plain search for "http" in the text would take this as already having a scheme; the prefix
    // must still be added.
    QTest::newRow("contains http but no scheme") << "myhttpsite.example" << "http://myhttpsite.example";
    QTest::newRow("javascript") << "javascript://alert(1)" << "";
    QTest::newRow("file") << "file:///etc/passwd" << "";
    QTest::newRow("ftp") << "ftp://example.com" << "";
    QTest::newRow("scheme without host") << "http://" << "";
    QTest::newRow("empty") << "" << "";
  }
  void webSite() {
    QFETCH(QString, text);
    QFETCH(QString, opened);
    const QUrl url = ContactText::WebSiteUrl(text);
    QCOMPARE(url.isValid() ? url.toString() : QString(), opened);
  }

  void mail_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened");
    QTest::newRow("one address") << "janne.pellow@alderby.example" << "mailto:janne.pellow@alderby.example";
    QTest::newRow("trimmed") << " a@b.example " << "mailto:a@b.example";
    QTest::newRow("two addresses") << "a@b.example,c@d.example" << "";
    // In a mailto URL, text after "?" sets header fields, so letting this through would add a bcc
    // recipient to the mail.
    QTest::newRow("a header") << "a@b.example?bcc=c@d.example" << "";
    QTest::newRow("a body") << "a@b.example&body=x" << "";
    QTest::newRow("no domain") << "jane@" << "";
    QTest::newRow("no at") << "jane" << "";
    QTest::newRow("blank inside") << "ja ne@b.example" << "";
  }
  void mail() {
    QFETCH(QString, address);
    QFETCH(QString, opened);
    const QUrl url = ContactText::MailUrl(address);
    // Full encoding shows the URL as it is handed on; the default form may decode some escapes and
    // so hide a difference.
    QCOMPARE(url.isValid() ? url.toString(QUrl::FullyEncoded) : QString(), opened);
  }

  void mapSearch() {
    // The "&" must be escaped inside the query value. Left raw, it would end "near" at "SW1A 1AA"
    // and start a second item, x=1.
    const QUrl url = ContactText::MapSearchUrl(QStringLiteral("maps.example"), QStringLiteral("SW1A 1AA&x=1"));
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.host(), QStringLiteral("maps.example"));
    QCOMPARE(url.path(), QStringLiteral("/maps"));
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("near"), QUrl::FullyDecoded), QStringLiteral("SW1A 1AA&x=1"));
    // A search text of blanks alone counts as nothing to look for and gives an invalid URL.
    QVERIFY(!ContactText::MapSearchUrl(QStringLiteral("maps.example"), QStringLiteral(" ")).isValid());
  }

  void normalisedNumber_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("blanks") << "01632 960100" << "01632960100";
    QTest::newRow("plus kept") << "+44 1632 960100" << "+441632960100";
    QTest::newRow("brackets and dashes") << "(01632) 960-100" << "01632960100";
    // The comma survives along with digits and the leading plus, while blanks, brackets, dashes
    // and letters go.
    QTest::newRow("comma kept") << "201,5" << "201,5";
    QTest::newRow("letters dropped") << "ext. 201" << "201";
  }
  void normalisedNumber() {
    QFETCH(QString, number);
    QFETCH(QString, normalised);
    QCOMPARE(ContactText::NormalisedNumber(number), normalised);
  }

  void shortDuration_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0s";
    QTest::newRow("59") << qint64(59) << "59s";
    QTest::newRow("60") << qint64(60) << "1m 0s";
    QTest::newRow("75") << qint64(75) << "1m 15s";
    // Minutes don't roll over into hours in the short form: 3725 is 62 * 60 + 5, hence "62m 5s".
    QTest::newRow("3600") << qint64(3600) << "60m 0s";
    QTest::newRow("3725") << qint64(3725) << "62m 5s";
  }
  void shortDuration() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    // No unit texts from the translation service: the fallback units.
    QCOMPARE(ContactText::ShortDuration(seconds, {}), text);
  }

  void longDuration_data() {
    // Seconds arrive as text here, so an empty value is possible; it gives the same dash as zero.
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "" << "-";
    QTest::newRow("0") << "0" << "-";
    QTest::newRow("1") << "1" << "1 sec";
    QTest::newRow("59") << "59" << "59 secs";
    // Zero takes the plural and stays visible after a minute, while exactly 1 takes the singular
    // in either place.
    QTest::newRow("60") << "60" << "1 min, 0 secs";
    QTest::newRow("61") << "61" << "1 min, 1 sec";
    QTest::newRow("3599") << "3599" << "59 mins, 59 secs";
  }
  void longDuration() {
    QFETCH(QString, seconds);
    QFETCH(QString, text);
    QCOMPARE(ContactText::LongDuration(seconds), text);
  }
  void longDurationHours() {
    const QStringList u = ContactText::DurationUnits();
    // 3661 is 3600 + 60 + 1, one of each unit. From an hour up, the units come from DurationUnits,
    // which must hold at least three entries, and each follows its number directly, so any space
    // has to be part of the unit.
    QCOMPARE(ContactText::LongDuration(QStringLiteral("3661")), QStringLiteral("1%1 1%2 1%3").arg(u[0], u[1], u[2]));
  }

  void direction_data() {
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("missed");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("image");
    QTest::newRow("in") << "I" << "False" << "In" << "DirectionIn";
    QTest::newRow("out") << "O" << "False" << "Out" << "DirectionOut";
    QTest::newRow("missed in") << "I" << "True" << "Missed" << "DirectionMissed";
    // The missed flag is text and is matched whatever its case.
    QTest::newRow("missed in, lower case") << "I" << "true" << "Missed" << "DirectionMissed";
    QTest::newRow("missed in, capitals") << "I" << "TRUE" << "Missed" << "DirectionMissed";
    QTest::newRow("missed out") << "O" << "True" << "No ans" << "DirectionNoAns";
    // Without a direction the missed flag has no effect, and both word and image stay empty.
    QTest::newRow("no direction") << "" << "True" << "" << "";
  }
  void direction() {
    QFETCH(QString, direction);
    QFETCH(QString, missed);
    QFETCH(QString, word);
    QFETCH(QString, image);
    QCOMPARE(ContactText::DirectionWord(direction, missed), word);
    // The image is looked up from the expected word, so this check doesn't depend on what
    // DirectionWord returned.
    QCOMPARE(ContactText::DirectionImageName(word), image);
  }

  void nilValues() {
    ContactPtr c = Contact::New();
    // The text "(NIL)", a null QVariant and a field that was not set must all read as an empty
    // string.
    c->setValue(QStringLiteral("Company"), QStringLiteral("(NIL)"));
    c->setValue(QStringLiteral("Town"), QVariant());
    c->setValue(QStringLiteral("TelephoneNumberTwo"), QStringLiteral("123"));
    c->setValue(QStringLiteral("TelephoneNumberThree"), QStringLiteral("456"));
    c->setValue(QStringLiteral("TelephoneNumberOne"), QStringLiteral("(NIL)"));
    QCOMPARE(ContactText::valueOf(c, QStringLiteral("Company")), QString());
    QCOMPARE(ContactText::valueOf(c, QStringLiteral("Town")), QString());
    QCOMPARE(ContactText::valueOf(c, QStringLiteral("Email")), QString());
    // Number one holds "(NIL)" and is skipped without leaving a separator in front.
    QCOMPARE(ContactText::JoinedNumbers(c), QStringLiteral("123 , 456"));
    c->setValue(QStringLiteral("TelephoneNumberTwo"), QString());
    QCOMPARE(ContactText::JoinedNumbers(c), QStringLiteral("456"));
  }
};

QTEST_MAIN(TestContactsText)
#include "tst_contacts_text.moc"
