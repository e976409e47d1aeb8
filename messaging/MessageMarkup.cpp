#include "messaging/MessageMarkup.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace MessageMarkup {

namespace {
QString escaped(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
    case '&': out += QLatin1String("&amp;"); break;
    case '<': out += QLatin1String("&lt;"); break;
    case '>': out += QLatin1String("&gt;"); break;
    case '"': out += QLatin1String("&quot;"); break;
    case QChar::LineSeparator: out += QLatin1String("<br>"); break;
    default: out += c;
    }
  }
  return out;
}

QString decodeReferences(const QString &text) {
  static const QRegularExpression ref(QStringLiteral("&(#[0-9]{1,7}|#x[0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos|nbsp);"));
  QString out;
  qsizetype last = 0;
  auto it = ref.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    const QString name = m.captured(1);
    if (name == QLatin1String("amp")) out += QLatin1Char('&');
    else if (name == QLatin1String("lt")) out += QLatin1Char('<');
    else if (name == QLatin1String("gt")) out += QLatin1Char('>');
    else if (name == QLatin1String("quot")) out += QLatin1Char('"');
    else if (name == QLatin1String("apos")) out += QLatin1Char('\'');
    else if (name == QLatin1String("nbsp")) out += QChar(0xA0);
    else {
      bool ok = false;
      const uint code = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
      if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
        const char32_t cp = code;
        out += QString::fromUcs4(&cp, 1);
      } else {
        out += m.captured(0);
      }
    }
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

const QString kTags[6] = {QStringLiteral("#BD1#"), QStringLiteral("#BD0#"), QStringLiteral("#IT1#"),
                          QStringLiteral("#IT0#"), QStringLiteral("#UL1#"), QStringLiteral("#UL0#")};
}  // namespace

QString ExportHtml(const QTextDocument &document) {
  // Span classes by decoration: 1 underline, 2 strike-through, 3 both.
  QString body;
  bool first = true;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!first) body += QLatin1Char('\n');
    first = false;
    QString para;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      const QTextCharFormat fmt = f.charFormat();
      QString run = escaped(f.text());
      const int cls = (fmt.fontUnderline() ? 1 : 0) | (fmt.fontStrikeOut() ? 2 : 0);
      if (cls) run = QStringLiteral("<span class=\"s%1\">%2</span>").arg(cls).arg(run);
      if (fmt.fontItalic()) run = QStringLiteral("<i>") + run + QStringLiteral("</i>");
      if (fmt.fontWeight() >= QFont::DemiBold) run = QStringLiteral("<b>") + run + QStringLiteral("</b>");
      para += run;
    }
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
      if (close >= 0) text.replace(close, 7, QLatin1String("#UL0#"));
      text.replace(at, tag.size(), QLatin1String("#UL1#"));
    }
  }
  static const QRegularExpression element(QStringLiteral("\\<.+?\\>"), QRegularExpression::CaseInsensitiveOption);
  text.remove(element);
  return text;
}

QString MarkupFromAttributedString(const QTextDocument &document) { return MarkupFromHtml(ExportHtml(document)); }

QString HtmlFromMarkup(const QString &markup) {
  QString html = decodeReferences(markup).toHtmlEscaped();
  static const char *const replacement[6] = {"<b>", "</b>", "<i>", "</i>", "<u>", "</u>"};
  for (int i = 0; i < 6; ++i) html.replace(kTags[i], QLatin1String(replacement[i]));
  html.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
  html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
  html.replace(QLatin1Char('\r'), QLatin1String("<br>"));
  return html;
}

QString PlainFromMarkup(const QString &markup) {
  QString text = markup;
  for (const QString &tag : kTags) text.remove(tag);
  return decodeReferences(text);
}

}  // namespace MessageMarkup
