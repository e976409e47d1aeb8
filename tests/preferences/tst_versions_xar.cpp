// The package reader on archives the test builds (sound, truncated and
// hostile), the versions table's records and texts, the installers on
// temporary folders, and clearing all settings.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <sys/stat.h>
#include <zlib.h>

#include "PrefsFixture.h"
#include "tests/common/TerminalCapture.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/BundleInfo.h"
#include "platform/Workspace.h"
#include "preferences/PluginInstaller.h"
#include "preferences/PreferencesVersions.h"
#include "preferences/PreferencesWindow.h"
#include "CorvistaExports.h"
#include "preferences/PropertyList.h"
#include "preferences/XarReader.h"
#include "tests/common/PeakMemory.h"
#include "tests/platform/fakes/FakeWorkspace.h"

using namespace PrefsFixture;

namespace {
// Returns a complete zlib stream at level 9. compressBound gives the largest size the result can
// take, compress2 overwrites size with the bytes it really wrote, and the resize cuts the
// uninitialised tail off.
QByteArray zlibCompress(const QByteArray &data) {
  uLongf size = compressBound(uLong(data.size()));
  QByteArray out(int(size), Qt::Uninitialized);
  compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
            uLong(data.size()), 9);
  out.resize(int(size));
  return out;
}

// Builds a small property list in UTF-8. Both values go in through one arg call, which substitutes
// in a single pass, so a percent sign inside a value, as in 2%2E5, is not taken for a placeholder.
// The values are not escaped for XML. The Builds array is there for propertyListValues, which
// checks how an integer and a boolean come back.
QByteArray plist(const QString &id, const QString &version) {
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleIdentifier</key><string>%1</string>"
                        "<key>CFBundleShortVersionString</key><string>%2</string>"
                        "<key>Builds</key><array><integer>7</integer><true/></array></dict></plist>\n")
      .arg(id, version)
      .toUtf8();
}

// One file of an archive as the test writes it; the fields override what
// the table of contents says about it.
struct Member {
  // The overrides come last and default to empty, so a row names just what it falsifies:
  // {"Info.plist", good, true, "", "999999"} keeps the real size and lies about the offset.
  Member(QString p, QByteArray d, bool c = true, QString s = {}, QString o = {}, QString l = {})
      : path(std::move(p)), data(std::move(d)), compressed(c), size(std::move(s)), offset(std::move(o)),
        length(std::move(l)) {}
  QString path;  // "folder/name" puts it inside a folder entry
  QByteArray data;
  bool compressed;
  QString size;    // "" = the real size; "-" = leave data/size out
  QString offset;  // "" = the real offset
  QString length;  // "" = the real length
};

// An archive whose table of contents is the given text, with an empty heap.
QByteArray xarWithToc(const QByteArray &tocBytes) {
  // The header is 28 bytes, big-endian: the magic at 0, the header's own size at 4, the format
  // version at 6, the compressed table length at 8 and the uncompressed length at 16. Bytes 24 to
  // 27 stay zero. Both lengths are truthful here, so a refusal comes from the text of the table
  // and not from its framing.
  const QByteArray tocCompressed = zlibCompress(tocBytes);
  QByteArray header(28, '\0');
  memcpy(header.data(), "xar!", 4);
  qToBigEndian<quint16>(28, header.data() + 4);
  qToBigEndian<quint16>(1, header.data() + 6);
  qToBigEndian<quint64>(quint64(tocCompressed.size()), header.data() + 8);
  qToBigEndian<quint64>(quint64(tocBytes.size()), header.data() + 16);
  return header + tocCompressed;
}

// Nine levels of ten references each: a few hundred bytes that expand to
// gigabytes.
QByteArray entityDeclarations() {
  // e0 is 18 characters long and each level multiplies by ten, so &e9; stands for 10^9 copies of
  // it, about 18 GB. The references are written out and not expanded here, which keeps the
  // declarations themselves small.
  QByteArray out = "<!ENTITY e0 \"laughter laughter \">";
  for (int level = 1; level < 10; ++level) {
    out += "<!ENTITY e" + QByteArray::number(level) + " \"";
    for (int i = 0; i < 10; ++i) out += "&e" + QByteArray::number(level - 1) + ";";
    out += "\">";
  }
  return out;
}

// Writes header, compressed table and heap in that order. The overrides of a Member change what
// the table says and leave the stored bytes as they are, so a row can make the two disagree. File
// names go into the XML unescaped. An empty list gives a well-formed table without any file.
QByteArray makeXar(const QList<Member> &members, bool corruptToc = false) {
  QByteArray heap;
  QString toc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar><toc>");
  int id = 1;
  for (const Member &m : members) {
    // The stored form is what length and offset describe, while size describes the data after
    // unpacking. For an uncompressed member the two are equal unless overridden.
    const QByteArray stored = m.compressed ? zlibCompress(m.data) : m.data;
    const QStringList parts = m.path.split(QLatin1Char('/'));
    // All parts but the last become folder entries left open around the file: a/b/Info.plist opens
    // two, and the loop near the end of the body closes the same two. Each member opens its own
    // folders, so two members in one folder give two entries of the same name.
    for (int i = 0; i + 1 < parts.size(); ++i)
      toc += QStringLiteral("<file id=\"%1\"><name>%2</name><type>directory</type>").arg(id++).arg(parts.at(i));
    toc += QStringLiteral("<file id=\"%1\"><name>%2</name><type>file</type><data>").arg(id++).arg(parts.last());
    // Offsets count from the start of the heap, not of the archive. The heap's size is read before
    // this member's bytes are added at the end of the loop, so the first member gets 0 and the
    // second gets the stored length of the first.
    toc += QStringLiteral("<offset>%1</offset>").arg(m.offset.isEmpty() ? QString::number(heap.size()) : m.offset);
    toc += QStringLiteral("<length>%1</length>").arg(m.length.isEmpty() ? QString::number(stored.size()) : m.length);
    // The dash drops the size element altogether, which is a different case from a size of 0 or
    // one that is no number.
    if (m.size != QLatin1String("-"))
      toc += QStringLiteral("<size>%1</size>").arg(m.size.isEmpty() ? QString::number(m.data.size()) : m.size);
    toc += m.compressed ? QStringLiteral("<encoding style=\"application/x-gzip\"/>")
                        : QStringLiteral("<encoding style=\"application/octet-stream\"/>");
    toc += QStringLiteral("</data></file>");
    for (int i = 0; i + 1 < parts.size(); ++i) toc += QStringLiteral("</file>");
    heap += stored;
  }
  toc += QStringLiteral("</toc></xar>\n");
  const QByteArray tocBytes = toc.toUtf8();
  QByteArray tocCompressed = zlibCompress(tocBytes);
  // XOR with a value other than zero changes the byte whatever it was. The length stays the same,
  // so the header still matches and the damage shows when the table is unpacked.
  if (corruptToc) tocCompressed[tocCompressed.size() / 2] = char(tocCompressed[tocCompressed.size() / 2] ^ 0x5a);
  QByteArray header(28, '\0');
  memcpy(header.data(), "xar!", 4);
  qToBigEndian<quint16>(28, header.data() + 4);
  qToBigEndian<quint16>(1, header.data() + 6);
  qToBigEndian<quint64>(quint64(tocCompressed.size()), header.data() + 8);
  qToBigEndian<quint64>(quint64(tocBytes.size()), header.data() + 16);
  return header + tocCompressed + heap;
}

// Makes the missing parent folders, so a name may contain slashes, and replaces a file that is
// already there. The bytes are on disk on return, because f closes as it goes out of scope. The
// returned path lies inside dir and goes away with it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
  const QString path = dir.filePath(name);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return path;
}

// A bundle here is no more than a folder with Contents/Info.plist in it; the info bytes alone
// decide what the versions table can learn about it.
void makeBundle(const QTemporaryDir &dir, const QString &folder, const QString &name, const QByteArray &info) {
  writeFile(dir, folder + QLatin1Char('/') + name + QStringLiteral("/Contents/Info.plist"), info);
}
}  // namespace

// Qt Test calls init and cleanup around each slot and around each row of a slot with a _data
// function, so rows do not share a Fixture. The slots run in the order declared, which matters for
// those that ask for the installed extension's version, since that depends on copies made earlier
// in the same process.
class VersionsXarTest : public QObject {
  Q_OBJECT
private slots:
  void init() { f = std::make_unique<Fixture>(); }
  // Runs after a failed check as well, so the process-wide overrides are undone here and not at
  // the end of each test. The shared workspace and the terminate hook refer to locals of the test
  // that has just returned; clearing them keeps the next test from reaching through them.
  void cleanup() {
    BundleInfo::resetForTesting();
    VersionsModel::setFoldersForTesting({});
    PluginInstaller::setAddressBookPlugInFolderForTesting({});
    Workspace::setShared(nullptr);
    PreferencesHooks::SetTerminate(nullptr);
    f.reset();
  }

  void plistFromArchive_data();
  void plistFromArchive();
  void damagedArchivesOpenNothing_data();
  void damagedArchivesOpenNothing();
  void propertyListValues();
  void hostileArchivesRefused_data();
  void hostileArchivesRefused();
  void hostilePropertyListsRefused_data();
  void hostilePropertyListsRefused();

  void reinstallText_data();
  void reinstallText();
  void recordsFromShippedFolders();
  void installedExtensionVersion();
  void versionsPageNamesOurPluginsAndOffersOnlyWhatIsShipped();

  void addressBookPlugInCopiedAndReplaced();
  void installerFailuresAreLogged();
  void installerCopiesFilesAndFoldersOnly();
  void extensionGoesToAPrivateFolder();
  void clearSettingsKeepsOnlyWindowPosition();

private:
  std::unique_ptr<Fixture> f;
};

void VersionsXarTest::plistFromArchive_data() {
  QTest::addColumn<QByteArray>("archive");
  QTest::addColumn<QString>("version");  // "" = nothing read
  // The two lists differ in version alone, so the version read back tells which entry of an
  // archive was used.
  const QByteArray good = plist(QStringLiteral("com.QV.Skerrow"), QStringLiteral("2.0"));
  const QByteArray other = plist(QStringLiteral("com.QV.Skerrow"), QStringLiteral("3.1"));
  QTest::newRow("plain") << makeXar({{"Info.plist", good}}) << "2.0";
  QTest::newRow("stored uncompressed") << makeXar({{"Info.plist", good, false}}) << "2.0";
  QTest::newRow("inside a folder, after other files")
      << makeXar({{"Skerrow.safariextension/global.js", "alert(1)"}, {"Skerrow.safariextension/Info.plist", good}}) << "2.0";
  // The first entry is the 3.1 list declared as 0 bytes, the second the 2.0 list. Reading 2.0
  // shows that an entry declared empty does not end the search.
  QTest::newRow("size 0 skipped to the next") << makeXar({{"Info.plist", other, true, "0"}, {"x/Info.plist", good}}) << "2.0";
  QTest::newRow("size not a number") << makeXar({{"Info.plist", good, true, "abc"}}) << "";
  QTest::newRow("size missing") << makeXar({{"Info.plist", good, true, "-"}}) << "";
  QTest::newRow("size negative") << makeXar({{"Info.plist", good, true, "-5"}}) << "";
  QTest::newRow("size larger than the data") << makeXar({{"Info.plist", good, true, "4000"}}) << "";
  QTest::newRow("offset beyond the file") << makeXar({{"Info.plist", good, true, "", "999999"}}) << "";
  // The number fits a signed 64-bit integer but lies just 807 below its maximum, so it parses, and
  // adding a heap start or a length to it can overflow. The same value is used as a length in the
  // next row.
  QTest::newRow("huge offset") << makeXar({{"Info.plist", good, true, "", "9223372036854775000"}}) << "";
  QTest::newRow("huge length") << makeXar({{"Info.plist", good, true, "", "", "9223372036854775000"}}) << "";
  // A stored length far beyond the declared size, within the file.
  QTest::newRow("length beyond the size") << makeXar({{"Info.plist", good + QByteArray(8192, ' '), false, "300"}}) << "";
  // A compressed bomb: 200 MB of zeros declared as such, and the same data
  // declared small.
  const QByteArray zeros(200 * 1024 * 1024, '\0');
  QTest::newRow("bomb declared large") << makeXar({{"Info.plist", zeros}}) << "";
  QTest::newRow("bomb declared small") << makeXar({{"Info.plist", zeros, true, "300"}}) << "";
  QByteArray truncated = makeXar({{"Info.plist", good}});
  // The heap is the last part of the archive, so the ten bytes come off the stored list. Header
  // and table stay whole, and the declared length now runs past the end of the file.
  truncated.chop(10);
  QTest::newRow("truncated heap") << truncated << "";
  // The version is written as 2%2E5, and %2E is the escape for a full stop, hence 2.5.
  QTest::newRow("percent escapes decoded")
      << makeXar({{"Info.plist", plist(QStringLiteral("com.QV.Skerrow"), QStringLiteral("2%2E5"))}}) << "2.5";
}

void VersionsXarTest::plistFromArchive() {
  QFETCH(QByteArray, archive);
  QFETCH(QString, version);
  QTemporaryDir dir;
  const QString path = writeFile(dir, QStringLiteral("Skerrow.safariextz"), archive);
  const QVariant read = XarReader::plistFromXAR(path);
  // For a refused archive the result has to be an invalid QVariant. An empty map would be valid
  // and fail the check.
  if (version.isEmpty()) {
    QVERIFY(!read.isValid());
    return;
  }
  QCOMPARE(read.toMap().value(QStringLiteral("CFBundleShortVersionString")).toString(), version);
  QCOMPARE(read.toMap().value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.QV.Skerrow"));
}

void VersionsXarTest::damagedArchivesOpenNothing_data() {
  QTest::addColumn<QByteArray>("archive");
  const QByteArray good = makeXar({{"Info.plist", plist("a.b", "1")}});
  QTest::newRow("empty file") << QByteArray();
  // Longer than the 28 header bytes, so it has to be refused for its first bytes and not for being
  // too short.
  QTest::newRow("not an archive") << QByteArray("PK\x03\x04 not a xar archive at all, but long enough");
  QTest::newRow("header only") << good.left(28);
  // Leaves 12 bytes of the compressed table behind an intact header that promises more.
  QTest::newRow("table cut short") << good.left(40);
  QTest::newRow("corrupt table") << makeXar({{"Info.plist", plist("a.b", "1")}}, true);
  QByteArray huge = good;
  // Offset 8 holds the compressed table length. 2^62 is a positive signed number far beyond the
  // file, so the length has to be held against the file's size before anything is allocated or
  // read by it.
  qToBigEndian<quint64>(quint64(1) << 62, huge.data() + 8);
  QTest::newRow("huge table length") << huge;
  QByteArray lying = good;
  // Offset 16 holds the unpacked table length. It claims 2^40 bytes, 1 TiB, for a table of a few
  // hundred, while the compressed bytes stay sound.
  qToBigEndian<quint64>(quint64(1) << 40, lying.data() + 16);
  QTest::newRow("table size not as declared") << lying;
  QByteArray shortHeader = good;
  // A header size of 4 would end the header before the two table lengths at offsets 8 and 16.
  qToBigEndian<quint16>(4, shortHeader.data() + 4);
  QTest::newRow("header size too small") << shortHeader;
  // The table is well-formed but lists nothing, and open counts that as a failure too.
  QTest::newRow("no files") << makeXar({});
}

void VersionsXarTest::damagedArchivesOpenNothing() {
  QFETCH(QByteArray, archive);
  QTemporaryDir dir;
  const QString path = writeFile(dir, QStringLiteral("bad.safariextz"), archive);
  XarReader reader;
  QVERIFY(!reader.open(path));
  QVERIFY(!reader.error().isEmpty());
  QVERIFY(!XarReader::plistFromXAR(path).isValid());
}

void VersionsXarTest::propertyListValues() {
  const QVariantMap map = PropertyList::parse(plist("org.example.x", "4.2")).toMap();
  // An integer has to arrive as qlonglong and the true element as a bool, in the order written.
  QCOMPARE(map.value("Builds").toList(), (QVariantList{qlonglong(7), true}));
  // A list that breaks off gives an invalid value, not the part read so far.
  QVERIFY(!PropertyList::parse("<plist><dict><key>a</key>").isValid());
  // No entity from outside is read.
  const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                              "<plist><dict><key>k</key><string>&x;</string></dict></plist>";
  // The password file normally has a line for root, so that word in the value would show that the
  // entity had been loaded. The check holds as well when the whole list is refused.
  QVERIFY(!PropertyList::parse(external).toMap().value("k").toString().contains(QLatin1String("root")));
}

// Archives that grow when read: refused with the reason, before anything
// large is built.
void VersionsXarTest::hostileArchivesRefused_data() {
  QTest::addColumn<QByteArray>("archive");
  QTest::addColumn<QString>("reason");
  const QByteArray xml = "<?xml version=\"1.0\"?>\n";
  // The reference stands in a file name, so a reader that expanded entities would build the whole
  // text just to list the files.
  QTest::newRow("entity bomb in the table")
      << xarWithToc(xml + "<!DOCTYPE xar [" + entityDeclarations() + "]><xar><toc><file id=\"1\"><name>&e9;</name>"
                    "<data><offset>0</offset><length>0</length><size>0</size></data></file></toc></xar>")
      << "document type";
  // No entity is declared or used here; the document type alone is reason enough to refuse a
  // table.
  QTest::newRow("document type from outside")
      << xarWithToc(xml + "<!DOCTYPE xar SYSTEM \"file:///etc/passwd\"><xar><toc><file id=\"1\"><name>a</name>"
                    "</file></toc></xar>")
      << "document type";
  // 0x8e opens a two-byte character in EUC-JP and 0xff cannot follow it. The table must be
  // refused, not read with replacement characters.
  QTest::newRow("bytes not in the encoding it declares")
      << xarWithToc("<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n<xar><toc><file id=\"1\"><name>\x8e\xff\xff</name>"
                    "</file></toc></xar>")
      << "not well-formed";
  QByteArray many = xml + "<xar><toc>";
  // Each entry is also an element, so the expected text requires the limit on files to be reached
  // before the one on elements.
  for (int i = 0; i < 600000; ++i) many += "<file/>";
  many += "</toc></xar>";
  QTest::newRow("600,000 entries") << xarWithToc(many) << "more than 10000 files";
  QByteArray large = xml + "<xar><toc>";
  // Five files of 60,000,000 bytes make 300,000,000 together. Offset and length are 0 and the heap
  // is empty, so the declared sizes are all there is to refuse.
  for (int i = 0; i < 5; ++i)
    large += "<file><name>part" + QByteArray::number(i) + "</name><data><offset>0</offset><length>0</length>"
             "<size>60000000</size></data></file>";
  large += "</toc></xar>";
  QTest::newRow("300 MB declared in all") << xarWithToc(large) << "bytes in all";
  // Tables that are all elements: small archives, a tree of them is not.
  QByteArray empties = xml + "<xar><toc>";
  // Four bytes for each <a/>, and 16 that cover the 12 characters of the closing tags, so the
  // million appends do not reallocate.
  empties.reserve(empties.size() + 4 * 1000000 + 16);
  for (int i = 0; i < 1000000; ++i) empties += "<a/>";
  empties += "</toc></xar>";
  QTest::newRow("a million empty elements")
      << xarWithToc(empties) << QStringLiteral("more than %1 elements").arg(XarReader::MaxElements);
  // The attribute names are numbered because XML forbids the same attribute twice on one element;
  // repeated names would be refused as not well-formed before the limit counted.
  QByteArray wide = xml + "<xar><toc><file id=\"1\"";
  for (int i = 0; i < 20000; ++i) wide += " a" + QByteArray::number(i) + "=\"\"";
  wide += "><name>a</name></file></toc></xar>";
  QTest::newRow("20,000 attributes on one element")
      << xarWithToc(wide)
      << QStringLiteral("more than %1 attributes on one element").arg(XarReader::MaxAttributesPerElement);
  // One attribute per element keeps clear of the limit per element, so the total is what trips. It
  // has to do so before the count of elements does.
  QByteArray spread = xml + "<xar><toc>";
  for (int i = 0; i < 100000; ++i) spread += "<a b=\"1\"/>";
  spread += "</toc></xar>";
  QTest::newRow("100,000 attributes in all")
      << xarWithToc(spread) << QStringLiteral("more than %1 attributes").arg(XarReader::MaxAttributes);
}

void VersionsXarTest::hostileArchivesRefused() {
  QFETCH(QByteArray, archive);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  const QString path = writeFile(dir, QStringLiteral("hostile.safariextz"), archive);
  XarReader reader;
  // The parser's own messages stay off the terminal; the reason says it.
  TerminalCapture terminal;
  const PeakMemory::Window memory;
  QVERIFY(!reader.open(path));
  // Refused before a tree: the peak stays near the table's own bytes.
  if (PeakMemory::kMeaningful)
    QVERIFY2(memory.growthMiB() < 48, qPrintable(QString::number(memory.growthMiB())));
  QVERIFY2(reader.error().contains(reason), qPrintable(reader.error()));
  // A refused table leaves no partial list behind, even where the limit was reached after
  // thousands of entries.
  QVERIFY(reader.files().isEmpty());
  QString error;
  // The static call must hand on the same reason, since its callers have no reader to ask.
  QVERIFY(!XarReader::plistFromXAR(path, &error).isValid());
  QVERIFY2(error.contains(reason), qPrintable(error));
  // Read last, so it covers both the reader and the static call.
  QCOMPARE(terminal.taken(), QString());
}

// Property lists, on their own and inside an archive: entities declared in
// the list are refused, the usual external document type is read without
// being loaded, and the count of values and the text are bounded.
void VersionsXarTest::hostilePropertyListsRefused_data() {
  QTest::addColumn<QByteArray>("list");
  QTest::addColumn<QString>("reason");  // "" = read, version 2.0
  QTest::addColumn<bool>("packable");   // small enough to be taken from an archive
  const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const QByteArray body = "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.QV.Skerrow</string>"
                          "<key>CFBundleShortVersionString</key><string>2.0</string>";
  // This is the document type that ordinary property lists carry. Refusing every document type, as
  // the table of contents does, would reject them, so this row must be read.
  QTest::newRow("usual document type") << xml + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">" + body + "</dict></plist>"
                                       << "" << true;
  // 0x81 opens a two-byte character in Shift_JIS and a space cannot be its second byte.
  QTest::newRow("bytes not in the encoding it declares")
      << "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n" + body + "<key>x</key><string>\x81\x20\xff\xff</string></dict></plist>"
      << "not well-formed" << true;
  QTest::newRow("entity bomb")
      << xml + "<!DOCTYPE plist [" + entityDeclarations() + "]>" + body + "<key>x</key><string>&e9;</string></dict></plist>"
      << "document type" << true;
  // The entity is harmless, a single letter. The row shows that declarations in square brackets
  // are refused even behind the usual public identifier.
  QTest::newRow("declarations after an external document type")
      << xml + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\" [<!ENTITY a \"b\">]>" + body +
             "<key>x</key><string>&a;</string></dict></plist>"
      << "document type" << true;
  QByteArray many = xml + body + "<key>many</key><array>";
  for (int i = 0; i < 150000; ++i) many += "<true/>";
  many += "</array></dict></plist>";
  QTest::newRow("150,000 values") << many << "more than 100000 values" << true;
  QByteArray text = xml + body + "<key>long</key><array>";
  // Nine strings of 1 MiB are 18 MiB once held as UTF-16. Few values are involved, so the limit on
  // text is what has to trip, not the one on values.
  const QByteArray chunk(1024 * 1024, 'x');
  for (int i = 0; i < 9; ++i) text += "<string>" + chunk + "</string>";
  text += "</array></dict></plist>";
  QTest::newRow("9 MiB of text, 18 MiB decoded") << text << "bytes of text" << false;
}

void VersionsXarTest::hostilePropertyListsRefused() {
  QFETCH(QByteArray, list);
  QFETCH(QString, reason);
  QFETCH(bool, packable);
  QString error;
  TerminalCapture terminal;
  // The same bytes are read twice, on their own and packed, so that both ways in keep the same
  // limits.
  const QVariant alone = PropertyList::parse(list, &error);
  QTemporaryDir dir;
  const QString path = writeFile(dir, QStringLiteral("Skerrow.safariextz"), makeXar({{"Info.plist", list}}));
  QString archiveError;
  const QVariant packed = XarReader::plistFromXAR(path, &archiveError);
  QCOMPARE(terminal.taken(), QString());
  if (reason.isEmpty()) {
    QCOMPARE(alone.toMap().value("CFBundleShortVersionString").toString(), QStringLiteral("2.0"));
    QCOMPARE(packed.toMap().value("CFBundleShortVersionString").toString(), QStringLiteral("2.0"));
    return;
  }
  QVERIFY(!alone.isValid());
  QVERIFY2(error.contains(reason), qPrintable(error));
  QVERIFY(!packed.isValid());
  // The archive's error names the file and then carries the list's own reason. Where packable is
  // false the archive may be refused on other grounds, so its text is not compared.
  if (packable)
    QVERIFY2(archiveError.contains("Info.plist refused: ") && archiveError.contains(reason), qPrintable(archiveError));
}

void VersionsXarTest::reinstallText_data() {
  QTest::addColumn<QVariantMap>("record");
  QTest::addColumn<QString>("text");
  // A record as for the shipped extension at 2.0; the rows vary the installed version, which
  // decides the text.
  const auto ext = [](const char *installed) {
    return QVariantMap{{"bundleID", "Skerrow"}, {"bundleVersion", "2.0"}, {"bundleReinstall", true}, {"installedVersion", installed}};
  };
  QTest::newRow("older installed") << ext("1.5") << "[Update]";
  QTest::newRow("same installed") << ext("2.0") << "[Reinstall]";
  // Versions are compared by their numbers and not as text: 2 and 2.0 are equal, so this is no
  // update.
  QTest::newRow("same, other spelling") << ext("2") << "[Reinstall]";
  QTest::newRow("newer installed") << ext("2.1") << "[Downgrade]";
  // The version 0 stands for not installed, the same value installedSafariExtensionVersion gives
  // when there is no copy.
  QTest::newRow("not installed") << ext("0") << "[Install]";
  // Without an installed version there is nothing to compare, so bundleReinstall alone decides
  // between [Reinstall] and no text.
  QTest::newRow("bundle that may be reinstalled")
      << QVariantMap{{"bundleID", "Fennick"}, {"bundleVersion", "1.0"}, {"bundleReinstall", true}} << "[Reinstall]";
  QTest::newRow("framework") << QVariantMap{{"bundleID", "ZEZeda"}, {"bundleVersion", "1.0"}, {"bundleReinstall", false}} << "";
}

void VersionsXarTest::reinstallText() {
  QFETCH(QVariantMap, record);
  QFETCH(QString, text);
  QCOMPARE(VersionsModel::ReinstallText(record), text);
}

void VersionsXarTest::recordsFromShippedFolders() {
  QTemporaryDir dir;
  // A null version leaves the key out, which is not the same as an empty string in it.
  const auto info = [](const char *id, const char *version, bool reinstall) {
    QString body = QStringLiteral("<plist><dict><key>CFBundleIdentifier</key><string>%1</string>").arg(QLatin1String(id));
    if (version) body += QStringLiteral("<key>CFBundleShortVersionString</key><string>%1</string>").arg(QLatin1String(version));
    if (reinstall) body += QStringLiteral("<key>QVCanReinstall</key><true/>");
    return (body + QStringLiteral("</dict></plist>")).toUtf8();
  };
  makeBundle(dir, QStringLiteral("res"), QStringLiteral("Fennick.bundle"), info("com.QV.Fennick", "1.4", true));
  // This and New.framework share one identifier under different folder names. They have to end up
  // as one row, called Shared after the last part of the identifier and not after the folder.
  makeBundle(dir, QStringLiteral("res"), QStringLiteral("Old.framework"), info("org.orvalle.Shared", "1.0", false));
  // Without a version the row has to show 1.0.
  makeBundle(dir, QStringLiteral("res"), QStringLiteral("NoVersion.bundle"), info("org.orvalle.Plain", nullptr, false));
  // The extension is matched with its case, so the capital B keeps this bundle out of the table;
  // Case is missing from the expected names.
  makeBundle(dir, QStringLiteral("res"), QStringLiteral("Wrong.Bundle"), info("org.orvalle.Case", "9", false));
  // The name fits but it is a regular file, so it must give no row.
  writeFile(dir, QStringLiteral("res/NotABundle.bundle"), "just a file");
  writeFile(dir, QStringLiteral("res/Skerrow.safariextz"), makeXar({{"Info.plist", plist("com.QV.Skerrow", "2.0")}}));
  makeBundle(dir, QStringLiteral("frameworks"), QStringLiteral("New.framework"), info("org.orvalle.Shared", "2.0", false));
  VersionsModel::setFoldersForTesting({dir.filePath(QStringLiteral("res")), dir.filePath(QStringLiteral("frameworks"))});
  VersionsModel model;
  model.GetVersions();
  // The map sorts by name, so the checks do not depend on the order of the model's rows. Column 0
  // is the name, 1 the version and 2 the text of ReinstallText.
  QMap<QString, QStringList> rows;
  for (int r = 0; r < model.rowCount(); ++r)
    rows.insert(model.index(r, 0).data().toString(), {model.index(r, 1).data().toString(), model.index(r, 2).data().toString()});
  QCOMPARE(rows.keys(), (QStringList{"Fennick", "Plain", "Shared", "Skerrow"}));
  QCOMPARE(rows.value("Fennick"), (QStringList{"1.4", "[Reinstall]"}));
  QCOMPARE(rows.value("Plain"), (QStringList{"1.0", ""}));
  QCOMPARE(rows.value("Shared"), (QStringList{"2.0", ""}));  // the later folder's record replaces the earlier
  // No earlier slot has copied the extension, so its installed version is 0 and the text is
  // [Install].
  QCOMPARE(rows.value("Skerrow"), (QStringList{"2.0", "[Install]"}));
}

void VersionsXarTest::installedExtensionVersion() {
  // What the browser list of another system would say is not read: the
  // installed version is that of the copy this run made.
  QTemporaryDir home, res;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  // A failed check returns from the function at once; the guard puts HOME back on that way out
  // too, so later tests do not run with a deleted folder as home.
  const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
  writeFile(home, QStringLiteral("Library/Safari/Extensions/Extensions.plist"),
            "<plist><dict><key>Installed Extensions</key><array>"
            "<dict><key>Bundle Identifier</key><string>com.QV.Skerrow</string><key>Archive File Name</key><string>S.safariextz</string></dict>"
            "</array></dict></plist>");
  // A sound archive at 1.5 that the list above points to. Were either consulted, the next check
  // would see 1.5 instead of 0.
  writeFile(home, QStringLiteral("Library/Safari/Extensions/S.safariextz"), makeXar({{"Info.plist", plist("com.QV.Skerrow", "1.5")}}));
  QCOMPARE(VersionsModel::installedSafariExtensionVersion(), QStringLiteral("0"));

  writeFile(res, QStringLiteral("Skerrow.safariextz"), makeXar({{"Info.plist", plist("com.QV.Skerrow", "2.5")}}));
  BundleInfo::setResourceDirectoryForTesting(res.path());
  FakeWorkspace workspace;
  Workspace::setShared(&workspace);
  // The fake has no Safari registered, and the copy still has to succeed.
  QVERIFY(PluginInstaller::CopyAcrossSafariExtension());
  QCOMPARE(VersionsModel::installedSafariExtensionVersion(), QStringLiteral("2.5"));
}

void VersionsXarTest::versionsPageNamesOurPluginsAndOffersOnlyWhatIsShipped() {
  QTemporaryDir res;
  BundleInfo::setResourceDirectoryForTesting(res.path());
  // The folder comes from the environment of the run; the check for Corvista and Helvane below
  // fails if they are not found in it.
  VersionsModel::setFoldersForTesting({qEnvironmentVariable("ORVALLE_PLUGIN_DIR")});
  PreferencesWindow w;
  w.showWindow();
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Versions);
  auto *page = qobject_cast<PreferencesVersions *>(w.SubView());
  QVERIFY(page);
  QMap<QString, QString> rows;
  for (int r = 0; r < page->Model()->rowCount(); ++r)
    rows.insert(page->Model()->index(r, 0).data().toString(), page->Model()->index(r, 1).data().toString());
  QVERIFY2(rows.contains(QStringLiteral("Corvista")) && rows.contains(QStringLiteral("Helvane")),
           qPrintable(rows.keys().join(u", ")));
  QCOMPARE(rows.value(QStringLiteral("Corvista")), CorvistaSettings::VersionString());
  QCOMPARE(rows.value(QStringLiteral("Helvane")), QStringLiteral("1"));  // as its version string says
  // A row must not show the lib prefix that library files carry on disk.
  for (const QString &name : rows.keys()) QVERIFY2(!name.startsWith(u"lib"), qPrintable(name));

  // Nothing shipped: the install buttons are off and say why.
  auto *extension = page->findChild<QPushButton *>(QStringLiteral("ReInstallSafariPlugin"));
  auto *addressBook = page->findChild<QPushButton *>(QStringLiteral("ReInstallABPlugin"));
  for (QPushButton *b : {extension, addressBook}) {
    QVERIFY(!b->isEnabled());
    QCOMPARE(b->toolTip(), QStringLiteral("This build does not include it."));
  }

  // Shipped: on, and a click tells how it went.
  writeFile(res, QStringLiteral("Fennick.bundle/Contents/Info.plist"), "<plist><dict/></plist>");
  QTemporaryDir target;
  PluginInstaller::setAddressBookPlugInFolderForTesting(target.filePath(QStringLiteral("Plug-Ins")));
  // The page is opened again because the resources have changed since it was built. Page and
  // button are looked up afresh, as the earlier pointers need not survive the switch.
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Versions);
  page = qobject_cast<PreferencesVersions *>(w.SubView());
  addressBook = page->findChild<QPushButton *>(QStringLiteral("ReInstallABPlugin"));
  QVERIFY(addressBook->isEnabled());
  QCOMPARE(addressBook->toolTip(), QString());
  QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("ReInstallSafariPlugin"))->isEnabled());
  QTest::mouseClick(addressBook, Qt::LeftButton);
  // The answer may come after the click has returned, so this keeps the event loop running until
  // the alert is there or the wait runs out.
  QTRY_COMPARE(f->alerts.alerts().size(), 1);
  QCOMPARE(f->alerts.alerts().first().informativeText, QStringLiteral("Install Success!"));
  QVERIFY(QFileInfo(target.filePath(QStringLiteral("Plug-Ins/Fennick.bundle"))).isDir());
}

void VersionsXarTest::addressBookPlugInCopiedAndReplaced() {
  QTemporaryDir res, home;
  writeFile(res, QStringLiteral("Fennick.bundle/Contents/Info.plist"), "<plist><dict/></plist>");
  writeFile(res, QStringLiteral("Fennick.bundle/Contents/MacOS/old-only"), "1");
  BundleInfo::setResourceDirectoryForTesting(res.path());
  const QString folder = home.filePath(QStringLiteral("data/Address Book Plug-Ins"));
  PluginInstaller::setAddressBookPlugInFolderForTesting(folder);
  QVERIFY(PluginInstaller::CopyAcrossAddressBookBundle());
  QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Fennick.bundle/Contents/MacOS/old-only")));
  // The second copy must replace the bundle and not merge into it: old-only is gone from the
  // source and has to go from the target as well.
  QFile::remove(res.filePath(QStringLiteral("Fennick.bundle/Contents/MacOS/old-only")));
  writeFile(res, QStringLiteral("Fennick.bundle/Contents/MacOS/new"), "2");
  QVERIFY(PluginInstaller::CopyAcrossAddressBookBundle());
  QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Fennick.bundle/Contents/MacOS/old-only")));
  QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Fennick.bundle/Contents/MacOS/new")));
  // Hidden entries are listed too, so a temporary or set-aside folder left by the replacement
  // would show up here.
  QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Fennick.bundle"});
  QVERIFY(f->log.taken().isEmpty());
}

void VersionsXarTest::installerFailuresAreLogged() {
  QTemporaryDir res, home;
  BundleInfo::setResourceDirectoryForTesting(res.path());
  QVERIFY(!PluginInstaller::CopyAcrossAddressBookBundle());
  QVERIFY(!PluginInstaller::CopyAcrossSafariExtension());
  // Now there is something to copy, so the next failure can come from the destination alone.
  writeFile(res, QStringLiteral("Fennick.bundle/Info.plist"), "x");
  // A folder below a regular file cannot be made, whoever runs the test.
  const QString blocker = writeFile(home, QStringLiteral("file"), "x");
  PluginInstaller::setAddressBookPlugInFolderForTesting(blocker + QStringLiteral("/Plug-Ins"));
  QVERIFY(!PluginInstaller::CopyAcrossAddressBookBundle());
  // The list is compared whole and in order: each of the three failed calls adds exactly one line.
  QCOMPARE(f->log.taken(), (QList<QPair<QString, QString>>{
                               {"Address Book Plug In", "Address book plug-in not found."},
                               {"File Copy Error", "Browser extension not found."},
                               {"File Copy Error", "Failed to create destination directory."}}));
}

// A FIFO inside the bundle (which blocked the copy for ever) and links are
// left out; a bundle that is itself a link is refused, with a log line.
void VersionsXarTest::installerCopiesFilesAndFoldersOnly() {
  QTemporaryDir res, home, elsewhere;
  BundleInfo::setResourceDirectoryForTesting(res.path());
  writeFile(res, QStringLiteral("Fennick.bundle/Contents/Info.plist"), "plist");
  const QString bundle = res.filePath(QStringLiteral("Fennick.bundle/Contents"));
  // Opening a FIFO to read waits until someone writes, and nobody does here, so a copy that opened
  // it would hang the test.
  QCOMPARE(::mkfifo(QFile::encodeName(bundle + QStringLiteral("/pipe")).constData(), 0600), 0);
  writeFile(elsewhere, QStringLiteral("secret.txt"), "not part of the bundle");
  QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("secret.txt")), bundle + QStringLiteral("/secret.txt")));
  const QString folder = home.filePath(QStringLiteral("Plug-Ins"));
  PluginInstaller::setAddressBookPlugInFolderForTesting(folder);
  QVERIFY(PluginInstaller::CopyAcrossAddressBookBundle());
  const QString copied = folder + QStringLiteral("/Fennick.bundle/Contents");
  QFile info(copied + QStringLiteral("/Info.plist"));
  QVERIFY(info.open(QIODevice::ReadOnly));
  QCOMPARE(info.readAll(), QByteArray("plist"));
  QVERIFY(!QFileInfo::exists(copied + QStringLiteral("/pipe")));
  // exists follows links and the target is still in place, so a copied link would be found here
  // just like a copied file.
  QVERIFY(!QFileInfo(copied + QStringLiteral("/secret.txt")).exists());

  // The bundle itself a link to a folder outside: refused.
  QVERIFY(QDir(res.filePath(QStringLiteral("Fennick.bundle"))).removeRecursively());
  writeFile(elsewhere, QStringLiteral("Other.bundle/Info.plist"), "other");
  QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("Other.bundle")), res.filePath(QStringLiteral("Fennick.bundle"))));
  // Drops the lines logged so far, so that the single line expected below belongs to the refusal.
  f->log.taken();
  QVERIFY(!PluginInstaller::CopyAcrossAddressBookBundle());
  // The source has to be checked before the old copy is removed; otherwise a refused bundle would
  // cost the user the one already installed.
  QFile kept(copied + QStringLiteral("/Info.plist"));
  QVERIFY(kept.open(QIODevice::ReadOnly));
  QCOMPARE(kept.readAll(), QByteArray("plist"));  // the earlier copy stays
  const auto lines = f->log.taken();
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines.first().second.contains("neither a regular file nor a folder"), qPrintable(lines.first().second));
  PluginInstaller::setAddressBookPlugInFolderForTesting(QString());
}

void VersionsXarTest::extensionGoesToAPrivateFolder() {
  QTemporaryDir res;
  writeFile(res, QStringLiteral("Skerrow.safariextz"), makeXar({{"Info.plist", plist("com.QV.Skerrow", "2.0")}}));
  BundleInfo::setResourceDirectoryForTesting(res.path());
  FakeWorkspace workspace;
  workspace.addProgram(QStringLiteral("Safari"), QStringLiteral("/usr/bin/safari-stand-in"));
  Workspace::setShared(&workspace);
  QVERIFY(PluginInstaller::CopyAcrossSafariExtension());
  const QString folder = PluginInstaller::LastExtensionFolder();
  QVERIFY(!folder.isEmpty());
  QVERIFY(folder != QDir::tempPath());
  // Neither the group nor others may read or write the folder. Its place directly in the temporary
  // directory would expose the copy to other users, so the archive gets a folder of its own.
  QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
           QFile::Permissions());
  const QString copied = folder + QStringLiteral("/Skerrow.safariextz");
  QVERIFY(QFileInfo::exists(copied));
  QCOMPARE(workspace.launches().size(), 1);
  // The browser is handed the copy, not the archive in the resources, as its single argument.
  QCOMPARE(workspace.launches().first().arguments, QStringList{copied});
}

void VersionsXarTest::clearSettingsKeepsOnlyWindowPosition() {
  bool terminated = false;
  // The hook takes the place of ending the program, which would end the test run. It holds a
  // reference to a local, and cleanup drops it.
  PreferencesHooks::SetTerminate([&terminated] { terminated = true; });
  f->defaults.setObject(SettingsKey::WindowPosition, QStringLiteral("{10, 20}"));
  f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx"));
  // Credentials of an integration are stored under its ID, so this entry is what connects ID1 to
  // the two credentials below.
  f->defaults.setObject(SettingsKey::Integrations, QVariantList{entry(kDesk, QStringLiteral("ID1"))});
  f->credentials.store(CredentialNames::telephonyLogin(), QStringLiteral("pw"));
  f->credentials.store(CredentialNames::sysaid(QStringLiteral("ID1")), QStringLiteral("s"));
  f->credentials.store(CredentialNames::dynamics(QStringLiteral("ID1")), QStringLiteral("d"));

  PreferencesVersions page(true);
  page.show();
  auto *clear = page.findChild<QPushButton *>(QStringLiteral("ClearSettings"));
  QVERIFY(clear->isVisible());
  f->alerts.setAnswer(AlertPresenter::AlternateReturn);  // Cancel
  QTest::mouseClick(clear, Qt::LeftButton);
  QTRY_COMPARE(f->alerts.alerts().size(), 1);
  QCOMPARE(f->alerts.alerts().first().messageText, QStringLiteral("Are you sure?"));
  QVERIFY(!terminated);
  // After Cancel the position, the server and the integrations must all still be there.
  QCOMPARE(f->defaults.allKeys().size(), 3);

  f->alerts.setAnswer(AlertPresenter::DefaultReturn);
  QTest::mouseClick(clear, Qt::LeftButton);
  // The checks below run as soon as the hook has fired, so the settings and credentials must be
  // cleared by then.
  QTRY_VERIFY(terminated);
  QCOMPARE(f->defaults.allKeys(), QStringList{SettingsKey::WindowPosition});
  QCOMPARE(f->defaults.stringForKey(SettingsKey::WindowPosition), QStringLiteral("{10, 20}"));
  QVERIFY(!f->credentials.read(CredentialNames::telephonyLogin()));
  QVERIFY(!f->credentials.read(CredentialNames::sysaid(QStringLiteral("ID1"))));
  QVERIFY(!f->credentials.read(CredentialNames::dynamics(QStringLiteral("ID1"))));

  // The constructor's flag decides whether the button can be seen; with false it still exists, so
  // findChild returns it, but it stays hidden.
  PreferencesVersions plain(false);
  plain.show();
  QVERIFY(!plain.findChild<QPushButton *>(QStringLiteral("ClearSettings"))->isVisible());
}

// The class with Q_OBJECT is defined in this source and not in a header, so the moc output has to
// be included after it.
QTEST_MAIN(VersionsXarTest)
#include "tst_versions_xar.moc"
