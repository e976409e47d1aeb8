// Every phrase the application hands to the translator is in every shipped
// language table. The phrases are collected from the source tree (the
// literal arguments of the translator's calls and of the small helpers that
// forward to it) and from the vocabularies that reach the translator as data
// (event words, availabilities, call controls, device states).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "QVClientFramework/Availabilities.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/GeneralHelpers.h"
#include "calls/CallActions.h"
#include "telephony/EventsDictionary.h"

namespace {

// Phrases that read the same in every language: product names.
const QSet<QString> kSameInEveryLanguage = {QStringLiteral("Dynamics 365"), QStringLiteral("SysAid")};

// The source folders of the application and its plug-ins.
const QStringList kSourceFolders = {"app",      "browser",   "calls",    "contacts", "frameworks", "Integrations",
                                    "messaging", "platform", "preferences", "presence", "telephony",  "widgets"};

bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The text with comments blanked (strings and character literals kept), so
// that a commented-out call is not collected.
QString withoutComments(const QString &src) {
  QString out = src;
  const qsizetype n = src.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = src.at(i);
    if (c == u'"' || c == u'\'') {
      // A raw string R"(...)" is not used for phrases; skip plain literals.
      for (++i; i < n && src.at(i) != c; ++i)
        if (src.at(i) == u'\\') ++i;
    } else if (c == u'/' && i + 1 < n && src.at(i + 1) == u'/') {
      for (; i < n && src.at(i) != u'\n'; ++i) out[i] = u' ';
    } else if (c == u'/' && i + 1 < n && src.at(i + 1) == u'*') {
      for (; i < n && !(src.at(i) == u'*' && i + 1 < n && src.at(i + 1) == u'/'); ++i)
        if (src.at(i) != u'\n') out[i] = u' ';
      if (i + 1 < n) out[i] = out[i + 1] = u' ';
      ++i;
    }
  }
  return out;
}

// Index just past the bracket that closes the one at `open` (src[open] is
// '(', '{' or '['); -1 when unbalanced.
qsizetype closing(const QString &src, qsizetype open) {
  int depth = 0;
  for (qsizetype i = open; i < src.size(); ++i) {
    const QChar c = src.at(i);
    if (c == u'"' || c == u'\'') {
      for (++i; i < src.size() && src.at(i) != c; ++i)
        if (src.at(i) == u'\\') ++i;
    } else if (c == u'(' || c == u'{' || c == u'[') {
      ++depth;
    } else if (c == u')' || c == u'}' || c == u']') {
      if (--depth == 0) return i + 1;
    }
  }
  return -1;
}

// The top-level comma-separated parts of an argument list's inside.
QStringList splitTopLevel(const QString &inside) {
  QStringList parts;
  int depth = 0;
  qsizetype start = 0;
  for (qsizetype i = 0; i < inside.size(); ++i) {
    const QChar c = inside.at(i);
    if (c == u'"' || c == u'\'') {
      for (++i; i < inside.size() && inside.at(i) != c; ++i)
        if (inside.at(i) == u'\\') ++i;
    } else if (c == u'(' || c == u'{' || c == u'[' || c == u'<') {
      ++depth;
    } else if (c == u')' || c == u'}' || c == u']' || (c == u'>' && depth > 0 && inside.at(i - 1) != u'-')) {
      --depth;
    } else if (c == u',' && depth == 0) {
      parts << inside.mid(start, i - start).trimmed();
      start = i + 1;
    }
  }
  const QString last = inside.mid(start).trimmed();
  if (!last.isEmpty() || !parts.isEmpty()) parts << last;
  return parts;
}

QString unescape(const QString &body) {
  QString out;
  for (qsizetype i = 0; i < body.size(); ++i) {
    if (body.at(i) != u'\\' || i + 1 >= body.size()) {
      out += body.at(i);
      continue;
    }
    const QChar e = body.at(++i);
    out += e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e;
  }
  return out;
}

// All string literals in an expression, adjacent ones joined.
QStringList literalsIn(const QString &expr) {
  static const QRegularExpression run(QStringLiteral(R"re((?:u8?|L)?"((?:[^"\\]|\\.)*)\"(?:\s*(?:u8?|L)?"(?:[^"\\]|\\.)*")*)re"));
  static const QRegularExpression one(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
  QStringList out;
  for (auto m = run.globalMatch(expr); m.hasNext();) {
    QString joined;
    for (auto p = one.globalMatch(m.next().captured(0)); p.hasNext();) joined += unescape(p.next().captured(1));
    out << joined;
  }
  return out;
}

// The phrase(s) an argument expression stands for when it is a literal (in
// one of Qt's string wrappers or bare) or a choice between literals; empty
// for a computed argument.
QStringList phrasesOfArgument(const QString &arg) {
  const QString e = arg.trimmed();
  // A choice: cond ? a : b (a top-level '?' and its ':').
  int depth = 0;
  qsizetype question = -1;
  for (qsizetype i = 0; i < e.size(); ++i) {
    const QChar c = e.at(i);
    if (c == u'"' || c == u'\'') {
      for (++i; i < e.size() && e.at(i) != c; ++i)
        if (e.at(i) == u'\\') ++i;
    } else if (c == u'(' || c == u'{' || c == u'[') {
      ++depth;
    } else if (c == u')' || c == u'}' || c == u']') {
      --depth;
    } else if (depth == 0 && c == u'?' && question < 0) {
      question = i;
    } else if (depth == 0 && c == u':' && question >= 0 && e.mid(i - 1, 3).count(u':') == 1) {
      return phrasesOfArgument(e.mid(question + 1, i - question - 1)) + phrasesOfArgument(e.mid(i + 1));
    }
  }
  static const QRegularExpression literal(QStringLiteral(
      R"re(^(?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromUtf8|QString::fromLatin1|QString)\s*\(\s*)?)re"
      R"re(((?:(?:u8?|L)?"(?:[^"\\]|\\.)*"\s*)+)\)?$)re"));
  const auto m = literal.match(e);
  if (!m.hasMatch()) return {};
  return literalsIn(m.captured(1));
}

struct Translator {
  QString name;   // as called: "Translations::TranslatePhrase", or a helper's name
  int argument;   // which argument is the phrase
  bool qualified; // a qualified name: no check of what precedes it
};

// The positions of calls of `name` in src: the index of the opening '('.
QList<qsizetype> callsOf(const QString &src, const Translator &t) {
  QList<qsizetype> out;
  for (qsizetype at = src.indexOf(t.name); at >= 0; at = src.indexOf(t.name, at + 1)) {
    if (at > 0 && isIdentChar(src.at(at - 1))) continue;
    if (!t.qualified && at > 0) {
      // A member of something else (x.name, x->name, X::name) is another function.
      const QString before = src.mid(qMax<qsizetype>(0, at - 2), qMin<qsizetype>(2, at));
      if (before.endsWith(u'.') || before == u"->" || before == u"::") continue;
    }
    qsizetype p = at + t.name.size();
    if (p < src.size() && isIdentChar(src.at(p))) continue;
    while (p < src.size() && src.at(p).isSpace()) ++p;
    if (p < src.size() && src.at(p) == u'(') out << p;
  }
  return out;
}

QStringList arguments(const QString &src, qsizetype open) {
  const qsizetype end = closing(src, open);
  if (end < 0) return {};
  return splitTopLevel(src.mid(open + 1, end - open - 2));
}

QString lastIdentifier(const QString &parameter) {
  QString p = parameter;
  const qsizetype eq = p.indexOf(u'=');
  if (eq >= 0) p = p.left(eq);
  static const QRegularExpression ident(QStringLiteral(R"((\w+)\s*$)"));
  const auto m = ident.match(p.trimmed());
  return m.hasMatch() ? m.captured(1) : QString();
}

// Whether an argument is just the parameter (perhaps converted to a QString).
bool isJustParameter(const QString &arg, const QString &parameter) {
  static const QRegularExpression converted(QStringLiteral(
      R"(^(?:(?:QString::fromUtf8|QString::fromLatin1|QLatin1String|QLatin1StringView|QString)\s*\(\s*(\w+)\s*\)|(\w+))$)"));
  const auto m = converted.match(arg.trimmed());
  if (!m.hasMatch()) return false;
  return (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)) == parameter;
}

// The file's own helpers that hand one of their parameters straight to a
// translator: functions "name(params) {" and lambdas "name = [..](params) {".
QList<Translator> helpersIn(const QString &src, const QList<Translator> &known) {
  static const QRegularExpression head(QStringLiteral(R"((\w+)\s*(?:=\s*\[[^\]]*\]\s*)?\()"));
  static const QSet<QString> keywords = {"if", "for", "while", "switch", "return", "catch", "sizeof", "connect"};
  QList<Translator> found;
  for (auto it = head.globalMatch(src); it.hasNext();) {
    const auto m = it.next();
    const QString name = m.captured(1);
    if (keywords.contains(name)) continue;
    const qsizetype open = m.capturedEnd(0) - 1;
    const qsizetype end = closing(src, open);
    if (end < 0) continue;
    // After the parameters: qualifiers, a trailing return type, then '{'.
    qsizetype p = end;
    static const QRegularExpression tail(QStringLiteral(R"(^\s*(?:(?:const|override|noexcept|mutable)\s*)*(?:->\s*[\w:<>]+\s*)?\{)"));
    const auto t = tail.match(src.mid(p, 120));
    if (!t.hasMatch()) continue;
    const qsizetype bodyOpen = p + t.capturedLength(0) - 1;
    const qsizetype bodyEnd = closing(src, bodyOpen);
    if (bodyEnd < 0) continue;
    const QString body = src.mid(bodyOpen, bodyEnd - bodyOpen);
    const QStringList params = splitTopLevel(src.mid(open + 1, end - open - 2));
    for (const Translator &k : known) {
      for (qsizetype call : callsOf(body, k)) {
        const QStringList args = arguments(body, call);
        if (k.argument >= args.size()) continue;
        for (int i = 0; i < params.size(); ++i) {
          const QString param = lastIdentifier(params.at(i));
          if (!param.isEmpty() && isJustParameter(args.at(k.argument), param)) found.append({name, i, false});
        }
      }
    }
  }
  return found;
}

// Literal lists a call indexes into: "titles.value(i)" with
// "const QStringList titles = {...}" in the same file.
QStringList listedPhrases(const QString &src, const QString &arg) {
  static const QRegularExpression indexed(QStringLiteral(R"(^(\w+)\s*(?:\.value\(|\.at\(|\[))"));
  const auto m = indexed.match(arg.trimmed());
  if (!m.hasMatch()) return {};
  const QRegularExpression decl(QStringLiteral(R"(\b%1\s*=?\s*\{)").arg(m.captured(1)));
  const auto d = decl.match(src);
  if (!d.hasMatch()) return {};
  const qsizetype open = d.capturedEnd(0) - 1;
  const qsizetype end = closing(src, open);
  return end < 0 ? QStringList() : literalsIn(src.mid(open, end - open));
}

struct Collected {
  QMap<QString, QString> whereFound;  // phrase -> first file:line
};

void collectFromFile(const QString &path, const QString &shown, Collected *out) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QString src = withoutComments(QString::fromUtf8(file.readAll()));
  QList<Translator> translators = {{QStringLiteral("Translations::TranslatePhrase"), 0, true},
                                   {QStringLiteral("Translations::TranslatePhrasePreservedCase"), 0, true},
                                   {QStringLiteral("Translations::Lookup"), 0, true},
                                   {QStringLiteral("TranslationsCustom::TranslatePhrase"), 0, true}};
  // Helpers of helpers, until nothing new turns up.
  for (int round = 0; round < 3; ++round) {
    bool grew = false;
    for (const Translator &h : helpersIn(src, translators)) {
      const bool known = std::any_of(translators.begin(), translators.end(),
                                     [&](const Translator &t) { return t.name == h.name && t.argument == h.argument; });
      if (!known) {
        translators.append(h);
        grew = true;
      }
    }
    if (!grew) break;
  }
  for (const Translator &t : translators) {
    for (qsizetype call : callsOf(src, t)) {
      const QStringList args = arguments(src, call);
      if (t.argument >= args.size()) continue;
      QStringList phrases = phrasesOfArgument(args.at(t.argument));
      if (phrases.isEmpty()) phrases = listedPhrases(src, args.at(t.argument));
      const int line = int(src.left(call).count(u'\n')) + 1;
      for (const QString &p : phrases)
        if (!p.isEmpty() && !out->whereFound.contains(p)) out->whereFound.insert(p, QStringLiteral("%1:%2").arg(shown).arg(line));
    }
  }
}

Collected collectPhrases(const QString &root) {
  Collected out;
  for (const QString &folder : kSourceFolders) {
    QDirIterator it(root + u'/' + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      collectFromFile(path, QDir(root).relativeFilePath(path), &out);
    }
  }
  // Vocabularies the translator receives as data.
  for (const char *vocabulary : {"Events", "Directions", "Calls"})
    for (const auto &entry : EventsDictionary::OrderedEntries(QString::fromLatin1(vocabulary)))
      out.whereFound.insert(entry.second, QStringLiteral("EventsDictionary"));
  const auto availabilities = Availabilities::GetAvailabilities();
  for (const QVariantMap &a : availabilities)
    out.whereFound.insert(a.value(QStringLiteral("Phrase")).toString(), QStringLiteral("Availabilities"));
  for (int c = int(CallControl::Answer); c <= int(CallControl::Cancel); ++c)
    out.whereFound.insert(CallActions::Phrase(CallControl(c)), QStringLiteral("CallActions::Phrase"));
  for (int s = 0; s <= 10; ++s)
    if (const QString state = StringFromDeviceState(s); !state.isEmpty())
      out.whereFound.insert(state, QStringLiteral("StringFromDeviceState"));
  // A call's state, which the preview shows as its first line.
  for (int s = 0; s <= 15; ++s)
    out.whereFound.insert(StringFromConnectionState(s), QStringLiteral("StringFromConnectionState"));
  out.whereFound.insert(ContactSources::SharedAddressBook, QStringLiteral("ContactSources"));
  out.whereFound.remove(QString());
  return out;
}

// The keys of a table file as written, in order (duplicates kept).
QStringList keysAsWritten(const QByteArray &json) {
  QStringList keys;
  static const QRegularExpression key(QStringLiteral(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*:)re"), QRegularExpression::MultilineOption);
  for (auto it = key.globalMatch(QString::fromUtf8(json)); it.hasNext();) keys << unescape(it.next().captured(1));
  return keys;
}

QStringList placeholders(const QString &text) {
  static const QRegularExpression marks(QStringLiteral(R"(%\d|<\d>)"));
  QStringList out;
  for (auto it = marks.globalMatch(text); it.hasNext();) out << it.next().captured(0);
  out.sort();
  return out;
}

}  // namespace

class TestPhraseTables : public QObject {
  Q_OBJECT
private slots:
  void collectorFindsTheFormsTheCodeUses();
  void everyTranslatedPhraseIsInEveryTable_data();
  void everyTranslatedPhraseIsInEveryTable();
  void directionWordsReadAsDirections_data();
  void directionWordsReadAsDirections();
};

// The collector itself: a fixture with each way the code hands a phrase to
// the translator, and ways that must not count.
void TestPhraseTables::collectorFindsTheFormsTheCodeUses() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QDir(dir.path()).mkpath(QStringLiteral("preferences"));
  QFile f(dir.path() + QStringLiteral("/preferences/Sample.cpp"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(R"cpp(
QString tr_(const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); }
QString eventText(const QString &code) {
  for (const auto &[c, text] : OrderedEntries()) if (c == code) return Translations::TranslatePhrase(text);
  return {};
}
void Page::LanguageUpdate() {
  label->setText(Translations::TranslatePhrase(QStringLiteral("Direct")));
  box->setText(StrWithColon(Translations::TranslatePhrasePreservedCase(QStringLiteral("Preserved"))));
  ui->Button->setText(tr_("Through a helper"));
  const auto t = [](const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); };
  t("Through a lambda");
  auto header = [this](int column, const QString &phrase) {
    if (auto x = Translations::Lookup(phrase)) set(column, *x);
  };
  header(2, QStringLiteral("Second argument"));
  ui->Long->setText(t("Joined from "
                      "two pieces"));
  a->setText(Translations::TranslatePhrase(on ? QStringLiteral("Yes branch") : QStringLiteral("No branch")));
  const QStringList titles = {QStringLiteral("Listed one"), QStringLiteral("Listed two")};
  b->setText(Translations::TranslatePhrase(titles.value(i)));
  // tr_("In a comment");
  other.tr_("Member of another object");
  c->setText(Translations::TranslatePhrase(QStringLiteral("%1 items").arg(n)));
  QString plain = QStringLiteral("Not translated");
}
)cpp");
  f.close();
  const Collected c = collectPhrases(dir.path());
  QStringList found = c.whereFound.keys();
  for (const QString &data : {QStringLiteral("EventsDictionary"), QStringLiteral("Availabilities"),
                              QStringLiteral("CallActions::Phrase"), QStringLiteral("StringFromDeviceState"),
                              QStringLiteral("StringFromConnectionState"),
                              QStringLiteral("ContactSources")})
    for (auto it = c.whereFound.begin(); it != c.whereFound.end(); ++it)
      if (it.value() == data) found.removeAll(it.key());
  found.sort();
  QStringList expected = {"Direct",     "Preserved",  "Through a helper",   "Through a lambda",
                          "Second argument", "Joined from two pieces", "Yes branch", "No branch",
                          "Listed one", "Listed two"};
  expected.sort();
  QCOMPARE(found, expected);
  QCOMPARE(c.whereFound.value(QStringLiteral("Direct")), QStringLiteral("preferences/Sample.cpp:8"));
}

void TestPhraseTables::everyTranslatedPhraseIsInEveryTable_data() {
  QTest::addColumn<QString>("language");
  QTest::newRow("German") << "de";
  QTest::newRow("Hebrew") << "he";
}

void TestPhraseTables::everyTranslatedPhraseIsInEveryTable() {
  QFETCH(QString, language);
  const QString root = qEnvironmentVariable("ORVALLE_SOURCE_DIR");
  QVERIFY2(QFileInfo(root + QStringLiteral("/frameworks")).isDir(), "ORVALLE_SOURCE_DIR names no source tree");
  const Collected collected = collectPhrases(root);
  // A collector that finds next to nothing is broken, not a tree in order.
  QVERIFY2(collected.whereFound.size() > 200, qPrintable(QString::number(collected.whereFound.size())));

  const QString tablePath = root + QStringLiteral("/frameworks/Translations/tables/%1.json").arg(language);
  QFile file(tablePath);
  QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(tablePath));
  const QByteArray bytes = file.readAll();
  QJsonParseError error;
  const QJsonObject table = QJsonDocument::fromJson(bytes, &error).object();
  QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));

  // A key written twice (a merge that added the same phrase on both sides)
  // keeps only one of the two texts.
  QStringList duplicates;
  QSet<QString> seen;
  for (const QString &k : keysAsWritten(bytes))
    if (seen.contains(k)) duplicates << k;
    else seen.insert(k);
  QVERIFY2(duplicates.isEmpty(), qPrintable(QStringLiteral("%1.json has keys twice: %2").arg(language, duplicates.join(u", "))));

  QStringList missing, emptyText, wrongMarks;
  for (auto it = collected.whereFound.begin(); it != collected.whereFound.end(); ++it) {
    const QString &phrase = it.key();
    if (kSameInEveryLanguage.contains(phrase)) continue;
    // The translator also finds a key written in another letter case.
    QString text;
    bool found = false;
    if (table.contains(phrase)) {
      text = table.value(phrase).toString();
      found = true;
    } else {
      for (auto t = table.begin(); t != table.end() && !found; ++t)
        if (t.key().compare(phrase, Qt::CaseInsensitive) == 0) {
          text = t.value().toString();
          found = true;
        }
    }
    if (!found)
      missing << QStringLiteral("  \"%1\"  (%2)").arg(phrase, it.value());
    else if (text.trimmed().isEmpty())
      emptyText << QStringLiteral("  \"%1\"").arg(phrase);
    else if (placeholders(text) != placeholders(phrase))
      wrongMarks << QStringLiteral("  \"%1\" -> \"%2\"").arg(phrase, text);
  }
  QString report;
  if (!missing.isEmpty())
    report += QStringLiteral("\n%1 phrases missing from %2.json:\n%3").arg(missing.size()).arg(language, missing.join(u'\n'));
  if (!emptyText.isEmpty()) report += QStringLiteral("\nEmpty texts in %1.json:\n%2").arg(language, emptyText.join(u'\n'));
  if (!wrongMarks.isEmpty())
    report += QStringLiteral("\nPlaceholders differ in %1.json:\n%2").arg(language, wrongMarks.join(u'\n'));
  QVERIFY2(report.isEmpty(), qPrintable(report));
}

// The call directions "In" and "Out" stand beside the switches' "On" and
// "Off" in the same lists: each must read as the direction it names (the
// table's word for incoming or outgoing), never as a switch's word.
void TestPhraseTables::directionWordsReadAsDirections_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("direction");
  QTest::addColumn<QString>("meaning");
  QTest::addColumn<QString>("switchWord");
  for (const char *language : {"de", "he"})
    for (const char *direction : {"In", "Out"})
      for (const char *switchWord : {"On", "Off"})
        QTest::addRow("%s %s vs %s", language, direction, switchWord)
            << language << direction << (qstrcmp(direction, "In") == 0 ? "Incoming" : "Outgoing") << switchWord;
}

void TestPhraseTables::directionWordsReadAsDirections() {
  QFETCH(QString, language);
  QFETCH(QString, direction);
  QFETCH(QString, meaning);
  QFETCH(QString, switchWord);
  const QString root = qEnvironmentVariable("ORVALLE_SOURCE_DIR");
  QFile file(root + QStringLiteral("/frameworks/Translations/tables/%1.json").arg(language));
  QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
  const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
  for (const QString &key : {direction, meaning, switchWord})
    QVERIFY2(table.contains(key), qPrintable(QStringLiteral("%1.json lacks \"%2\"").arg(language, key)));
  const QString said = table.value(direction).toString();
  QVERIFY2(said != table.value(switchWord).toString(),
           qPrintable(QStringLiteral("\"%1\" and \"%2\" both read \"%3\"").arg(direction, switchWord, said)));
  QCOMPARE(said, table.value(meaning).toString());
}

QTEST_GUILESS_MAIN(TestPhraseTables)
#include "tst_phrase_tables.moc"
