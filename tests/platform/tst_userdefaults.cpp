/*
 * Puts the INI store and the in-memory store through shared checks of types, defaults, removal and
 * concurrent use, then tests the INI store on files it did not write itself: written by hand,
 * damaged or read-only. Every test row starts with its own empty temporary folder. A restart is
 * imitated by letting one store go out of scope and opening another on the same path, so the
 * braces around the first store are part of the test.
 */
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/UserDefaults.h"
#include "tests/common/TerminalCapture.h"

// Both stores must behave alike; the INI store must also keep every type
// across a restart (a new object on the same file).
class TestUserDefaults : public QObject {
  Q_OBJECT
private slots:
  void init();
  void valuesSurviveRestartWithTheirTypes_data();
  void valuesSurviveRestartWithTheirTypes();
  void memoryStoreKeepsTypes_data() { valuesSurviveRestartWithTheirTypes_data(); }
  void memoryStoreKeepsTypes();
  void absentIsDistinctFromFalsyValues_data();
  void absentIsDistinctFromFalsyValues();
  void typedGetters_data();
  void typedGetters();
  void removeAndClear_data();
  void removeAndClear();
  void defaultFileHonoursXdgConfigHome();
  void handWrittenIniIsReadable();
  void concurrentReadersAndWriters_data();
  void concurrentReadersAndWriters();
  void unreadableFileIsMovedAside_data();
  void unreadableFileIsMovedAside();
  void readOnlyFileStaysReadOnly();

private:
  // Owns the folder of the current row; replacing it deletes the previous folder with its files.
  std::unique_ptr<QTemporaryDir> dir_;
  // The store subfolder does not exist at first, so a test that writes the file itself has to
  // create it beforehand.
  QString path() const { return dir_->filePath(QStringLiteral("store/Orvalle.ini")); }
  // Any kind other than "memory" gives the INI store, so a misspelt row name would not be noticed.
  std::unique_ptr<UserDefaults> makeStore(const QString &kind) {
    if (kind == u"memory") return std::make_unique<MemoryUserDefaults>();
    return std::make_unique<SettingsUserDefaults>(path());
  }
};

// QtTest calls this before every data row as well as every plain test, so no row sees a file left
// by another.
void TestUserDefaults::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
}

// These rows also feed memoryStoreKeepsTypes, so a value added here is checked against both
// stores.
void TestUserDefaults::valuesSurviveRestartWithTheirTypes_data() {
  QTest::addColumn<QVariant>("value");
  QVariantMap nested{{QStringLiteral("Number"), 42},
                     {QStringLiteral("Flag"), true},
                     {QStringLiteral("Name"), QStringLiteral("Anna")},
                     {QStringLiteral("List"), QVariantList{1, QStringLiteral("two"), false}}};
  QTest::newRow("bool true") << QVariant(true);
  QTest::newRow("bool false") << QVariant(false);
  QTest::newRow("int") << QVariant(7);
  QTest::newRow("int zero") << QVariant(0);
  // 2 to the power 40 does not fit in 32 bits, so a store that narrowed integers would lose the
  // value.
  QTest::newRow("qint64") << QVariant(qint64(1) << 40);
  QTest::newRow("double") << QVariant(2.5);
  QTest::newRow("string") << QVariant(QStringLiteral("host.example:5060"));
  QTest::newRow("empty string") << QVariant(QString(""));
  // Must come back as a string; a reader that guessed types from the text would return a bool.
  QTest::newRow("string that looks like a bool") << QVariant(QStringLiteral("true"));
  // In QSettings' INI format a leading @ marks an encoded value such as @Variant(...), so plain
  // text that starts this way must not be decoded when it is read.
  QTest::newRow("string with @") << QVariant(QStringLiteral("@Variant(x)"));
  QTest::newRow("unicode string") << QVariant(QString::fromUtf8("Zürich – עברית"));
  // The comma belongs to the second element; splitting on it would give three elements instead of
  // two.
  QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b,c")});
  // A list of one is easily written like a plain value; it has to come back as a list and not as
  // the int 5.
  QTest::newRow("one-element list") << QVariant(QVariantList{5});
  QTest::newRow("empty list") << QVariant(QVariantList{});
  QTest::newRow("list of maps") << QVariant(QVariantList{nested, nested});
  QTest::newRow("map") << QVariant(nested);
  QTest::newRow("empty map") << QVariant(QVariantMap{});
  // The explicit length of 3 is needed because the first byte is NUL, where a C string would end.
  QTest::newRow("bytes") << QVariant(QByteArray("\x00\x01\xff", 3));
  QTest::newRow("date") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC));
}

void TestUserDefaults::valuesSurviveRestartWithTheirTypes() {
  QFETCH(QVariant, value);
  {
    // There is no call to synchronize, so the value has to be available to the next store by the
    // time this one is destroyed.
    SettingsUserDefaults store(path());
    store.setObject(QStringLiteral("Key"), value);
    QCOMPARE(store.objectForKey(QStringLiteral("Key")), value);
  }
  SettingsUserDefaults reopened(path());
  const QVariant back = reopened.objectForKey(QStringLiteral("Key"));
  // The type is compared separately because QVariant equality converts between numeric types: an
  // int 7 equals a qint64 7.
  QCOMPARE(back.typeId(), value.typeId());
  QCOMPARE(back, value);
}

void TestUserDefaults::memoryStoreKeepsTypes() {
  QFETCH(QVariant, value);
  MemoryUserDefaults store;
  store.setObject(QStringLiteral("Key"), value);
  QCOMPARE(store.objectForKey(QStringLiteral("Key")).typeId(), value.typeId());
  QCOMPARE(store.objectForKey(QStringLiteral("Key")), value);
}

// removeAndClear and concurrentReadersAndWriters take their rows from here too.
void TestUserDefaults::absentIsDistinctFromFalsyValues_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("ini") << QStringLiteral("ini");
  QTest::newRow("memory") << QStringLiteral("memory");
}

void TestUserDefaults::absentIsDistinctFromFalsyValues() {
  QFETCH(QString, kind);
  auto store = makeStore(kind);
  QVERIFY(!store->hasKey(QStringLiteral("Missing")));
  QVERIFY(!store->objectForKey(QStringLiteral("Missing")).isValid());
  QCOMPARE(store->boolForKey(QStringLiteral("Missing"), true), true);
  QCOMPARE(store->integerForKey(QStringLiteral("Missing"), 1), qint64(1));
  QCOMPARE(store->stringForKey(QStringLiteral("Missing"), QStringLiteral("x")), QStringLiteral("x"));

  // From here on the values are present but falsy, and the defaults passed below differ from them.
  // A getter that took 0 for absent would return 9 for "Zero" and fail.
  store->setBool(QStringLiteral("False"), false);
  store->setInteger(QStringLiteral("Zero"), 0);
  store->setString(QStringLiteral("Empty"), QString(""));
  QVERIFY(store->hasKey(QStringLiteral("False")));
  QVERIFY(store->hasKey(QStringLiteral("Zero")));
  QVERIFY(store->hasKey(QStringLiteral("Empty")));
  QCOMPARE(store->boolForKey(QStringLiteral("False"), true), false);
  QCOMPARE(store->integerForKey(QStringLiteral("Zero"), 9), qint64(0));
  QCOMPARE(store->stringForKey(QStringLiteral("Empty"), QStringLiteral("x")), QString(""));

  // Storing nothing is a removal, not an entry that reads back as absent.
  store->setObject(QStringLiteral("Zero"), QVariant());
  QVERIFY(!store->allKeys().contains(QStringLiteral("Zero")));
}

// An expected -1 or "x" is the default that typedGetters passes in, meaning the stored value has
// no such form. The text "YES", for instance, counts as true but is no number, so its integer is
// -1.
void TestUserDefaults::typedGetters_data() {
  QTest::addColumn<QVariant>("stored");
  QTest::addColumn<bool>("asBool");
  QTest::addColumn<qint64>("asInteger");
  QTest::addColumn<QString>("asString");
  QTest::addColumn<int>("arraySize");
  QTest::addColumn<int>("dictionarySize");

  QTest::newRow("bool") << QVariant(true) << true << qint64(1) << QStringLiteral("true") << 0 << 0;
  QTest::newRow("int") << QVariant(2) << true << qint64(2) << QStringLiteral("2") << 0 << 0;
  QTest::newRow("text YES") << QVariant(QStringLiteral("YES")) << true << qint64(-1) << QStringLiteral("YES") << 0 << 0;
  QTest::newRow("text no") << QVariant(QStringLiteral("no")) << false << qint64(-1) << QStringLiteral("no") << 0 << 0;
  // Text made of digits converts both ways: "12" gives the integer 12 and, not being zero, true.
  QTest::newRow("text number") << QVariant(QStringLiteral("12")) << true << qint64(12) << QStringLiteral("12") << 0 << 0;
  QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << false << qint64(0) << QStringLiteral("0") << 0 << 0;
  QTest::newRow("text word") << QVariant(QStringLiteral("maybe")) << true << qint64(-1) << QStringLiteral("maybe") << 0 << 0;
  QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}) << true
                               << qint64(-1) << QStringLiteral("x") << 2 << 0;
  QTest::newRow("map") << QVariant(QVariantMap{{QStringLiteral("a"), 1}}) << true << qint64(-1)
                       << QStringLiteral("x") << 0 << 1;
}

void TestUserDefaults::typedGetters() {
  QFETCH(QVariant, stored);
  QFETCH(bool, asBool);
  QFETCH(qint64, asInteger);
  QFETCH(QString, asString);
  QFETCH(int, arraySize);
  QFETCH(int, dictionarySize);
  SettingsUserDefaults store(path());
  store.setObject(QStringLiteral("K"), stored);
  // The default is true, so the rows that expect false, "no" and "0", are the ones that prove the
  // text was interpreted.
  QCOMPARE(store.boolForKey(QStringLiteral("K"), true), asBool);
  QCOMPARE(store.integerForKey(QStringLiteral("K"), -1), asInteger);
  QCOMPARE(store.stringForKey(QStringLiteral("K"), QStringLiteral("x")), asString);
  // A value that is not a list gives an empty one, hence the size 0 in the other rows; the same
  // holds for the dictionary below.
  QCOMPARE(store.arrayForKey(QStringLiteral("K")).size(), arraySize);
  QCOMPARE(store.stringArrayForKey(QStringLiteral("K")).size(), arraySize);
  QCOMPARE(store.dictionaryForKey(QStringLiteral("K")).size(), dictionarySize);
}

void TestUserDefaults::removeAndClear_data() { absentIsDistinctFromFalsyValues_data(); }

void TestUserDefaults::removeAndClear() {
  QFETCH(QString, kind);
  {
    auto store = makeStore(kind);
    store->setString(QStringLiteral("A"), QStringLiteral("1"));
    store->setString(QStringLiteral("B"), QStringLiteral("2"));
    store->setObject(QStringLiteral("C"), QVariantMap{{QStringLiteral("x"), 1}});
    // The map under "C" counts as one key; its inner "x" is not listed.
    QCOMPARE(store->allKeys().size(), 3);
    store->removeObjectForKey(QStringLiteral("A"));
    QVERIFY(!store->hasKey(QStringLiteral("A")));
    QCOMPARE(store->allKeys().size(), 2);
    store->synchronize();
    // The memory store has no file to reopen, so it is cleared in place and the test ends here.
    if (kind == u"memory") {
      store->removePersistentDomain();
      QVERIFY(store->allKeys().isEmpty());
      return;
    }
  }
  SettingsUserDefaults reopened(path());
  QCOMPARE(reopened.allKeys().size(), 2);
  QVERIFY(!reopened.hasKey(QStringLiteral("A")));
  reopened.removePersistentDomain();
  QVERIFY(reopened.allKeys().isEmpty());
  // The store that did the clearing is still alive and was not synchronized, so the removal must
  // be visible to a new store straight away.
  SettingsUserDefaults again(path());
  QVERIFY(again.allKeys().isEmpty());
}

void TestUserDefaults::defaultFileHonoursXdgConfigHome() {
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  // Set before the store is made, because the constructor without a path derives the file's place
  // from this variable.
  qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());
  {
    SettingsUserDefaults store;
    QCOMPARE(store.filePath(), dir_->filePath(QStringLiteral("Orvalle/Orvalle.ini")));
    store.setBool(QStringLiteral("QVINIT"), true);
    store.synchronize();
    QVERIFY(QFile::exists(store.filePath()));
    // Owner-only, whatever the umask, also after the store rewrote it.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    // QFile::permissions also reports flags for the current user; the mask drops those and
    // compares the owner's read and write bits together with everything for group and others.
    const QFile::Permissions ownerRw = QFile::ReadOwner | QFile::WriteOwner;
    QCOMPARE(QFile::permissions(store.filePath()) & (others | ownerRw), ownerRw);
    // The changed value gives the second synchronize something to write, so the permissions are
    // checked after a rewrite too.
    store.setBool(QStringLiteral("QVINIT"), false);
    store.synchronize();
    QCOMPARE(QFile::permissions(store.filePath()) & (others | ownerRw), ownerRw);
    QCOMPARE(QFile::permissions(QFileInfo(store.filePath()).absolutePath()) & others, QFile::Permissions());
  }
  qputenv("XDG_CONFIG_HOME", old);
}

void TestUserDefaults::handWrittenIniIsReadable() {
  // What a script writes to prepare a fresh store.
  QDir().mkpath(QFileInfo(path()).absolutePath());
  QFile f(path());
  QVERIFY(f.open(QIODevice::WriteOnly));
  // Keys in the General section are read back without a section prefix. The file holds plain text,
  // so 2 and true reach the typed getters by conversion.
  f.write("[General]\nQVMainServer=127.0.0.1:5060\nQVLogIn=2\nQVShowPreview=true\n");
  f.close();
  SettingsUserDefaults store(path());
  QCOMPARE(store.stringForKey(QStringLiteral("QVMainServer")), QStringLiteral("127.0.0.1:5060"));
  QCOMPARE(store.integerForKey(QStringLiteral("QVLogIn")), qint64(2));
  QCOMPARE(store.boolForKey(QStringLiteral("QVShowPreview")), true);
}

void TestUserDefaults::concurrentReadersAndWriters_data() { absentIsDistinctFromFalsyValues_data(); }

void TestUserDefaults::concurrentReadersAndWriters() {
  QFETCH(QString, kind);
  constexpr int kThreads = 6;
  constexpr int kWrites = 300;
  {
    auto store = makeStore(kind);
    std::atomic<int> badReads{0};
    std::vector<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it. The store and the counter are captured by
      // reference and outlive the threads, which are joined in this same block.
      threads.push_back(QThread::create([&, t] {
        for (int i = 0; i < kWrites; ++i) {
          // The thread number keeps the keys of different threads apart, and i % 20 makes each
          // thread write its 20 keys 15 times over.
          const QString key = QStringLiteral("T%1/K%2").arg(t).arg(i % 20);
          store->setObject(key, QVariantMap{{QStringLiteral("i"), i}, {QStringLiteral("t"), t}});
          const QVariantMap back = store->dictionaryForKey(key);
          // Only this thread writes this key, so it reads its own write.
          if (back.value(QStringLiteral("i")).toInt() != i) ++badReads;
          // Reads a key that the neighbouring thread may be writing at that moment. The result is
          // not checked, as it may be absent or any of that thread's values.
          store->objectForKey(QStringLiteral("T%1/K%2").arg((t + 1) % kThreads).arg(i % 20));
          if (i % 50 == 0) store->allKeys();
        }
      }));
      threads.back()->start();
    }
    for (QThread *th : threads) {
      QVERIFY(th->wait(60000));
      delete th;
    }
    QCOMPARE(badReads.load(), 0);
    // 6 threads with 20 keys each make 120 entries; fewer would mean that one thread's write had
    // lost another's.
    QCOMPARE(store->allKeys().size(), kThreads * 20);
    if (kind == u"memory") return;
  }
  SettingsUserDefaults reopened(path());
  QCOMPARE(reopened.allKeys().size(), kThreads * 20);
  // K19 is last written at i = 299, since 299 % 20 is 19. Reading 279 here would mean that the
  // file kept an older write.
  for (int t = 0; t < kThreads; ++t)
    QCOMPARE(reopened.dictionaryForKey(QStringLiteral("T%1/K19").arg(t)).value(QStringLiteral("i")).toInt(),
             kWrites - 1);
}

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"

// A file that cannot be read as settings is kept aside with its bytes, the
// store starts empty and says so; the next save never overwrites it.
void TestUserDefaults::unreadableFileIsMovedAside_data() {
  // damaged says whether the store must put the file aside; the row with false is the control.
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("damaged");
  QByteArray random(4096, Qt::Uninitialized);
  quint32 x = 2463534242u;  // a fixed xorshift sequence: the same bytes every run
  // Takes the low eight bits after each step. The start value must not be zero, because xorshift
  // would then yield nothing but zeros.
  for (char &c : random) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x & 0xff);
  }
  QTest::newRow("random bytes") << random << true;
  const QString valid = QStringLiteral("[General]\nQVMainServer=pbx.example\nQVMainExtension=201\n");
  // FF FE is the little-endian byte order mark. The settings themselves are valid, but in this
  // encoding the file still counts as damaged.
  QByteArray utf16("\xff\xfe");
  utf16 += QByteArray(reinterpret_cast<const char *>(valid.utf16()), valid.size() * 2);
  QTest::newRow("UTF-16 with valid settings") << utf16 << true;
  // The NUL is appended on its own because a QByteArray made from a literal would stop at it.
  QTest::newRow("a NUL inside") << QByteArray("[General]\nQVMainServer=pbx") + '\0' + QByteArray(".example\n") << true;
  // F6 is ö in Latin-1 but malformed as UTF-8; the next row spells the same name with C3 B6, its
  // proper UTF-8 form.
  QTest::newRow("Latin-1 text") << QByteArray("[General]\nQVMainUsername=J\xf6rg\n") << true;
  QTest::newRow("sound UTF-8") << QByteArray("[General]\nQVMainUsername=J\xc3\xb6rg\n") << false;
}

void TestUserDefaults::unreadableFileIsMovedAside() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, damaged);
  QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
  {
    QFile f(path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  {
    // The terminal is told once, as the preferences are: the file is gone
    // from where the user keeps it.
    TerminalCapture terminal;
    QVERIFY(terminal.ok);
    // The capture is already running when the store is made, so anything printed from construction
    // onwards is counted.
    SettingsUserDefaults store(path());
    QCOMPARE(!store.loadNotice().isEmpty(), damaged);
    QCOMPARE(!store.damagedCopyPath().isEmpty(), damaged);
    // Asked for once more before the output is taken, so a message printed on every call would be
    // counted more than once.
    store.loadNotice();
    const QString told = terminal.taken();
    QCOMPARE(told.count(QStringLiteral("The settings file could not be read")), damaged ? 1 : 0);
    if (damaged) QVERIFY2(told.contains(store.damagedCopyPath()), qPrintable(told));
    if (!damaged) {
      QCOMPARE(store.stringForKey(QStringLiteral("QVMainUsername")), QString::fromUtf8("J\xc3\xb6rg"));
      return;
    }
    QVERIFY2(store.loadNotice().contains(store.damagedCopyPath()), qPrintable(store.loadNotice()));
    QVERIFY(QFileInfo(store.damagedCopyPath()).fileName().startsWith(QStringLiteral("Orvalle.ini.damaged-")));
    QVERIFY(store.allKeys().isEmpty());
    // Saves under the original name while the damaged copy lies beside it; the checks after this
    // block show that both survive.
    store.setString(QStringLiteral("QVMainServer"), QStringLiteral("pbx.example"));
    store.synchronize();
  }
  const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("Orvalle.ini.damaged-*")});
  // Two matches would mean that the save had put a file aside again.
  QCOMPARE(aside.size(), 1);
  QFile kept(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.first());
  QVERIFY(kept.open(QIODevice::ReadOnly));
  QCOMPARE(kept.readAll(), bytes);
  TerminalCapture terminal;
  // The file is sound by now, so this store must neither give a notice nor print anything.
  SettingsUserDefaults again(path());
  QVERIFY(again.loadNotice().isEmpty());
  QCOMPARE(terminal.taken(), QString());
  QCOMPARE(again.stringForKey(QStringLiteral("QVMainServer")), QStringLiteral("pbx.example"));
}

// A file its owner made read-only is read, stays read-only and unchanged
// (also for root, who may write any file), and the store says it cannot
// save.
void TestUserDefaults::readOnlyFileStaysReadOnly() {
  QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
  const QByteArray text = "[General]\nQVMainServer=pbx.example\n";
  {
    QFile f(path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Group read is granted here so that the check at the end can see it taken away.
  QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup));
  {
    SettingsUserDefaults store(path());
    QCOMPARE(store.stringForKey(QStringLiteral("QVMainServer")), QStringLiteral("pbx.example"));
    QVERIFY(!store.isSavable());
    QVERIFY2(store.loadNotice().contains(QStringLiteral("read-only")), qPrintable(store.loadNotice()));
    QCOMPARE(store.filePath(), path());
    // Tries to change the value; neither synchronize nor the store's destruction may let it reach
    // the file, which is compared with the original text below.
    store.setString(QStringLiteral("QVMainServer"), QStringLiteral("other.example"));
    store.synchronize();
  }
  QVERIFY(!(QFile::permissions(path()) & QFile::WriteOwner));
  QVERIFY(!(QFile::permissions(path()) & QFile::ReadGroup));  // others' rights are still taken away
  QFile f(path());
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), text);
}
