/*
 * Translates between a rich text document and a compact markup that knows bold, italic and
 * underline. Outgoing text is written as HTML by ExportHtml, and MarkupFromHtml then swaps the
 * known elements for # tags and strips the rest. Incoming markup goes through convert, which
 * yields HTML or plain text in one pass. Character references stay encoded in the markup and are
 * decoded in convert. ExportHtml and MarkupFromHtml depend on each other's exact spelling of tags,
 * class names and line breaks, so change them together.
 */
#include "messaging/MessageMarkup.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace MessageMarkup {

namespace {
// Works character by character, so the & of a reference just written is not escaped again: "a<b"
// becomes "a&lt;b".
QString escaped(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
    case '&': out += QLatin1String("&amp;"); break;
    case '<': out += QLatin1String("&lt;"); break;
    case '>': out += QLatin1String("&gt;"); break;
    case '"': out += QLatin1String("&quot;"); break;
    // A line break typed within a paragraph (Shift+Return) is written as
    // the line break it is: an element here would be stripped with the rest.
    case QChar::LineSeparator: out += QLatin1Char('\n'); break;
    default: out += c;
    }
  }
  return out;
}

// One reference at text[at] ('&'): its character and length, or 0.
qsizetype readReference(QStringView text, qsizetype at, QString *out) {
  const qsizetype semi = text.indexOf(QLatin1Char(';'), at + 1);
  // The longest valid number without leading zeros, "&#x10FFFF;", has its semicolon 9 places on.
  // The limit keeps a lone & from pairing with a semicolon much further along; the caller then
  // treats it as ordinary text.
  if (semi < 0 || semi - at > 10) return 0;
  const QStringView name = text.mid(at + 1, semi - at - 1);
  if (name == QLatin1String("amp")) *out = QStringLiteral("&");
  else if (name == QLatin1String("lt")) *out = QStringLiteral("<");
  else if (name == QLatin1String("gt")) *out = QStringLiteral(">");
  else if (name == QLatin1String("quot")) *out = QStringLiteral("\"");
  else if (name == QLatin1String("apos")) *out = QStringLiteral("'");
  else if (name == QLatin1String("nbsp")) *out = QString(QChar(0xA0));
  else if (name.size() >= 2 && name.at(0) == QLatin1Char('#')) {
    bool ok = false;
    // "&#x41;" and "&#65;" both give "A".
    const bool hex = name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X');
    const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
    // Zero, values beyond Unicode and lone surrogates are refused, so such a reference stays in
    // the text as written.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    const char32_t cp = code;
    *out = QString::fromUcs4(&cp, 1);
  } else {
    return 0;
  }
  // The length counts the & and the semicolon: 4 for "&lt;".
  return semi - at + 1;
}

// The order must match the replacement array in HtmlFromMarkup, which is read with the same index.
// Each name is five characters long, which tagAt and the step in convert rely on.
const char *const kTagNames[6] = {"#BD1#", "#BD0#", "#IT1#", "#IT0#", "#UL1#", "#UL0#"};

// The tag at text[at] ('#'): its index, or -1.
int tagAt(QStringView text, qsizetype at) {
  // The length test comes first and keeps the read four places on within the text.
  if (at + 5 > text.size() || text.at(at + 4) != QLatin1Char('#')) return -1;
  const QStringView t = text.mid(at, 5);
  for (int i = 0; i < 6; ++i)
    if (t == QLatin1String(kTagNames[i])) return i;
  return -1;
}

// One pass over the markup: tags become `tags[i]` (or nothing), references
// their character; with `escape`, the text is HTML-escaped.
QString convert(const QString &markup, const char *const *tags, bool escape) {
  QString out;
  out.reserve(markup.size() + 16);
  const QStringView text(markup);
  QString ref;
  // Decoded characters go straight to the output and are not scanned again: "&amp;lt;" becomes the
  // plain text "&lt;" and not "<".
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('#')) {
      const int tag = tagAt(text, i);
      if (tag >= 0) {
        // Without a tag table the tag vanishes, which is how plain text is made.
        if (tags) out += QLatin1String(tags[tag]);
        i += 5;
        continue;
      }
    } else if (c == QLatin1Char('&')) {
      const qsizetype n = readReference(text, i, &ref);
      if (n > 0) {
        // Decoding and then escaping keeps "&lt;" as it is; escaping the raw text would give
        // "&amp;lt;".
        out += escape ? ref.toHtmlEscaped() : ref;
        i += n;
        continue;
      }
    }
    // An & or # that started no reference or tag also arrives here and is kept as a character.
    if (escape) {
      switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\r':
        out += QLatin1String("<br>");
        // Skips the second half of a CR LF pair, so it makes one break and not two.
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        break;
      case '\n': out += QLatin1String("<br>"); break;
      default: out += c;
      }
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

}  // namespace

QString ExportHtml(const QTextDocument &document) {
  // Span classes by decoration: 1 underline, 2 strike-through, 3 both.
  QString body;
  bool first = true;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    // This newline is what separates paragraphs in the markup once the p elements are stripped.
    if (!first) body += QLatin1Char('\n');
    first = false;
    QString para;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      const QTextCharFormat fmt = f.charFormat();
      QString run = escaped(f.text());
      // Underline and strike-through together give 1 | 2 = 3, the class s3.
      const int cls = (fmt.fontUnderline() ? 1 : 0) | (fmt.fontStrikeOut() ? 2 : 0);
      // The text is filled in last, so a "%1" typed by the user is not taken for a placeholder.
      if (cls) run = QStringLiteral("<span class=\"s%1\">%2</span>").arg(cls).arg(run);
      if (fmt.fontItalic()) run = QStringLiteral("<i>") + run + QStringLiteral("</i>");
      if (fmt.fontWeight() >= QFont::DemiBold) run = QStringLiteral("<b>") + run + QStringLiteral("</b>");
      para += run;
    }
    // The break gives an empty paragraph height in HTML; stripped later, it leaves an empty line
    // in the markup.
    if (para.isEmpty()) para = QStringLiteral("<br>");
    body += QStringLiteral("<p class=\"p1\">") + para + QStringLiteral("</p>");
  }
  return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<style type=\"text/css\">\n"
                        "p.p1 {margin: 0.0px 0.0px 0.0px 0.0px}\n"
                        "span.s1 {text-decoration: underline}\n"
                        "span.s2 {text-decoration: line-through}\n"
                        "span.s3 {text-decoration: underline line-through}\n"
                        "</style>\n</head>\n<body>\n") +
         body + QStringLiteral("\n</body>\n</html>\n");
}

QString MarkupFromHtml(const QString &document) {
  QStringList underlining;
  // Reads the style rules s1, s2 and so on up to the first missing number and notes which
  // underline. ExportHtml's sheet gives s1 and s3; s2 is strike-through alone, which the markup
  // cannot express.
  for (long n = 1;; ++n) {
    const QString rule = QStringLiteral("span.s%1").arg(n);
    const qsizetype at = document.indexOf(rule);
    if (at < 0) break;
    const qsizetype close = document.indexOf(QLatin1Char('}'), at);
    const QString text = close < 0 ? document.mid(at) : document.mid(at, close - at);
    if (text.contains(QLatin1String("underline"))) underlining.append(QStringLiteral("s%1").arg(n));
  }
  const qsizetype open = document.indexOf(QLatin1String("<body>"));
  if (open < 0) return {};
  // Seven characters are "<body>" and the newline after it; the newline before "</body>" is cut
  // off below.
  QString text = document.mid(open + 7);
  const qsizetype end = text.indexOf(QLatin1String("</body>"));
  if (end < 2) return {};
  text = text.left(end - 1);

  text.replace(QLatin1String("<b>"), QLatin1String("#BD1#"));
  text.replace(QLatin1String("</b>"), QLatin1String("#BD0#"));
  text.replace(QLatin1String("<i>"), QLatin1String("#IT1#"));
  text.replace(QLatin1String("</i>"), QLatin1String("#IT0#"));
  for (const QString &cls : std::as_const(underlining)) {
    const QString tag = QStringLiteral("<span class=\"%1\">").arg(cls);
    for (qsizetype at = text.indexOf(tag); at >= 0; at = text.indexOf(tag)) {
      const qsizetype close = text.indexOf(QLatin1String("</span>"), at);
      // The closing tag is replaced first because it lies further along; shortening the opening
      // tag first would move it away from the position found.
      if (close >= 0) text.replace(close, 7, QLatin1String("#UL0#"));
      text.replace(at, tag.size(), QLatin1String("#UL1#"));
    }
  }
  // Runs after the swaps and removes what is left, such as p, br and strike-through spans. A typed
  // "<" is still "&lt;" at this point and survives.
  static const QRegularExpression element(QStringLiteral("\\<.+?\\>"), QRegularExpression::CaseInsensitiveOption);
  text.remove(element);
  return text;
}

// A bold "Hi" is exported as "<b>Hi</b>" inside a paragraph and ends up as "#BD1#Hi#BD0#".
QString MarkupFromAttributedString(const QTextDocument &document) { return MarkupFromHtml(ExportHtml(document)); }

QString HtmlFromMarkup(const QString &markup) {
  static const char *const replacement[6] = {"<b>", "</b>", "<i>", "</i>", "<u>", "</u>"};
  return convert(markup, replacement, true);
}

// Line breaks are kept as they are, so a caller that needs one line has to fold them itself.
QString PlainFromMarkup(const QString &markup) { return convert(markup, nullptr, false); }

}  // namespace MessageMarkup
