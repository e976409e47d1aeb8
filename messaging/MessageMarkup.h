#pragma once
// The server's in-band message markup: plain text with "#BD1#"/"#BD0#"
// (bold), "#IT1#"/"#IT0#" (italic) and "#UL1#"/"#UL0#" (underline) around
// styled runs. Styled entry text goes out through an HTML export of the
// document; received markup comes back as escaped rich text, so a server
// text can never add elements of its own.
#include <QString>

class QTextDocument;

namespace MessageMarkup {
// The HTML document the conversion reads: a style sheet with one
// "span.sN" rule per underline/strike-through combination, "<body>\n",
// one <p> per paragraph (joined by "\n"), "\n</body>"; bold in <b>, italic
// in <i>, underline in <span class="sN">; text HTML-escaped.
QString ExportHtml(const QTextDocument &document);
// The markup of an exported document; empty when there is nothing but tags.
QString MarkupFromHtml(const QString &html);
QString MarkupFromAttributedString(const QTextDocument &document);

// Received markup as rich text for a text view: character references the
// sender's exporter wrote are read back, everything is escaped, then the
// six tags become <b>, <i>, <u>; line breaks become <br>.
QString HtmlFromMarkup(const QString &markup);
// The plain text of received markup (tags dropped, references read back).
QString PlainFromMarkup(const QString &markup);
}  // namespace MessageMarkup
