#include "PacketReader.h"

#include "PacketScan.h"

#include <QXmlStreamReader>
#include <cstring>
#include <utility>
#include <vector>

namespace PacketReader {

// ---- the plain form --------------------------------------------------------

namespace {

// Classes of the bytes, looked up once per byte.
enum : quint8 { kSpace = 1, kNameStart = 2, kNameChar = 4, kOrdinary = 8 };
struct ByteClasses {
  quint8 of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      if (c == ' ' || c == '\t' || c == '\n') of[c] |= kSpace;
      if (start) of[c] |= kNameStart;
      if (start || (c >= '0' && c <= '9') || c == '-' || c == '.') of[c] |= kNameChar;
      // Text bytes that need no look at all: printable ASCII but the
      // markup characters and the "]" of a "]]>".
      if (c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != ']') of[c] |= kOrdinary;
    }
  }
};
constexpr ByteClasses kClasses;
inline bool is(char c, quint8 cls) { return kClasses.of[quint8(c)] & cls; }
inline bool isSpace(char c) { return is(c, kSpace); }

// Characters the plain form carries. Narrower than XML's own set: C1
// controls, DEL and the noncharacters are left to the full reader.
bool isPlainChar(char32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c < 0x7F) return true;
  if (c < 0xA0) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;
  return c <= 0x10FFFF;
}

// Length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above)
// of a plain character; 0 for anything else.
int plainUtf8Length(const unsigned char *p, const unsigned char *end) {
  const qsizetype left = end - p;
  auto cont = [&](int i) { return i < left && (p[i] & 0xC0) == 0x80; };
  const unsigned char c = p[0];
  char32_t u = 0;
  int n = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    u = char32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    u = char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    if (u < 0x800) return 0;  // overlong
    n = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    u = char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    if (u < 0x10000) return 0;  // overlong
    n = 4;
  } else {
    return 0;
  }
  return isPlainChar(u) ? n : 0;
}

// ascii: the bytes are known to be ASCII (the cheaper conversion).
void appendUtf8(QString &out, const unsigned char *b, const unsigned char *e, bool ascii) {
  if (e <= b) return;
  const char *bytes = reinterpret_cast<const char *>(b);
  QString part = ascii ? QString::fromLatin1(bytes, e - b) : QString::fromUtf8(bytes, e - b);
  if (out.isNull())
    out = std::move(part);
  else
    out += part;
}

void appendChar(QString &out, char32_t c) {
  if (c < 0x10000) {
    out.append(QChar(char16_t(c)));
  } else {
    out.append(QChar(QChar::highSurrogate(c)));
    out.append(QChar(QChar::lowSurrogate(c)));
  }
}

// The character of the reference between '&' and ';' (exclusive); 0 when
// it is not one of the predefined entities or a plain character reference.
char32_t referenced(const unsigned char *b, const unsigned char *e) {
  const qsizetype n = e - b;
  auto is = [&](const char *name) { return n == qsizetype(std::strlen(name)) && std::memcmp(b, name, n) == 0; };
  if (n >= 2 && b[0] == '#') {
    char32_t v = 0;
    if (b[1] == 'x') {
      if (n < 3 || n > 8) return 0;
      for (const unsigned char *q = b + 2; q < e; ++q) {
        int d;
        if (*q >= '0' && *q <= '9') d = *q - '0';
        else if (*q >= 'a' && *q <= 'f') d = *q - 'a' + 10;
        else if (*q >= 'A' && *q <= 'F') d = *q - 'A' + 10;
        else return 0;
        v = v * 16 + char32_t(d);
      }
    } else {
      if (n > 8) return 0;
      for (const unsigned char *q = b + 1; q < e; ++q) {
        if (*q < '0' || *q > '9') return 0;
        v = v * 10 + char32_t(*q - '0');
      }
    }
    return isPlainChar(v) ? v : 0;
  }
  if (is("amp")) return '&';
  if (is("lt")) return '<';
  if (is("gt")) return '>';
  if (is("quot")) return '"';
  if (is("apos")) return '\'';
  return 0;
}

// Checks the character data of [b, e) and, with Decode, appends its text
// to out. False when it is not plain: a literal carriage return (a reader
// would turn it into a line feed), a literal tab or line feed in an
// attribute (normalised to a space), "<" in an attribute, "]]>", any other
// reference, a character outside the plain set. *verbatim: ASCII without
// references (the bytes are the text).
template <bool Decode>
bool scanText(const char *begin, const char *end, bool inAttribute, QString *out, bool *verbatim) {
  const auto *b = reinterpret_cast<const unsigned char *>(begin);
  const auto *e = reinterpret_cast<const unsigned char *>(end);
  const unsigned char *run = b;  // start of what is not yet appended
  const unsigned char *p = b;
  bool ascii = true;               // so far, in the run
  bool allAscii = true, references = false;
  while (p < e) {
    const unsigned char c = *p;
    if (kClasses.of[c] & kOrdinary) {
      ++p;
    } else if (c >= 0x80) {
      const int n = plainUtf8Length(p, e);
      if (!n) return false;
      p += n;
      ascii = allAscii = false;
    } else if (c < 0x20 || c == 0x7F) {
      if (inAttribute || (c != '\n' && c != '\t')) return false;
      ++p;
    } else if (c == '&') {
      const auto *semi = static_cast<const unsigned char *>(std::memchr(p + 1, ';', std::min<qsizetype>(e - p - 1, 10)));
      if (!semi) return false;
      const char32_t ch = referenced(p + 1, semi);
      if (!ch) return false;
      references = true;
      if constexpr (Decode) {
        appendUtf8(*out, run, p, ascii);
        appendChar(*out, ch);
      }
      p = semi + 1;
      run = p;
    } else if (c == '<') {
      return false;
    } else if (c == '>' && !inAttribute && p - b >= 2 && p[-1] == ']' && p[-2] == ']') {
      return false;
    } else {
      ++p;
    }
  }
  if constexpr (Decode) appendUtf8(*out, run, e, ascii);
  if (verbatim) *verbatim = allAscii && !references;
  return true;
}

// Element and attribute names repeat in every entity of a list: they share
// one string each.
class NameTable {
public:
  QString get(const char *p, qsizetype n) {
    quint32 h = 2166136261u;
    for (qsizetype i = 0; i < n; ++i) h = (h ^ quint8(p[i])) * 16777619u;
    QString &slot = slots_[h & (kSlots - 1)];
    if (slot.size() != n || slot != QLatin1StringView(p, n)) slot = QString::fromLatin1(p, n);
    return slot;
  }

private:
  static constexpr quint32 kSlots = 256;
  QString slots_[kSlots];
};

using Item = PacketScan::Item;

class Scanner {
public:
  Scanner(const QByteArray &xml, std::vector<Item> &items, qsizetype &count)
      : p_(xml.constData()), end_(xml.constData() + xml.size()), items_(items), count_(count) {}

  bool read(const QString &expectedRoot) {
    count_ = 0;
    // About one item in a dozen bytes of a list: grown once, then kept.
    const size_t expected = size_t(end_ - p_) / 12 + 16;
    if (items_.size() < expected) items_.resize(expected);
    skipSpace();
    qsizetype open[MaxDepth];  // item of the element open at each depth
    qsizetype depth = 0;
    bool root = false;
    while (p_ < end_) {
      if (*p_ != '<') {
        // Character data; none outside the root. Mostly ordinary bytes up to
        // the next tag; anything else is looked at closely.
        if (depth == 0) return false;
        const char *start = p_;
        while (p_ < end_ && is(*p_, kOrdinary)) ++p_;
        bool verbatim = true;
        if (p_ < end_ && *p_ != '<') {
          const char *lt = static_cast<const char *>(std::memchr(p_, '<', end_ - p_));
          if (!lt || !scanText<false>(start, lt, false, nullptr, &verbatim)) return false;
          p_ = lt;
        }
        if (p_ >= end_) return false;
        add(start, p_ - start, Item::Text, verbatim);
        continue;
      }
      ++p_;
      if (p_ >= end_) return false;
      if (*p_ == '/') {
        ++p_;
        if (depth == 0) return false;
        Item &top = items_[size_t(open[depth - 1])];
        if (end_ - p_ < top.len || !PacketScan::sameBytes(p_, top.p, top.len)) return false;
        p_ += top.len;
        skipSpace();
        if (p_ >= end_ || *p_ != '>') return false;
        ++p_;
        top.end = qint32(count_);
        if (--depth == 0) {
          root = true;
          break;
        }
        continue;
      }
      // A start tag: declarations, comments, CDATA and instructions are
      // not plain.
      if (depth >= MaxDepth) return false;
      const char *name = p_;
      quint32 hash = 0;
      const qsizetype nameLen = readName(&hash);
      if (!nameLen) return false;
      if (depth == 0 && !expectedRoot.isEmpty() && expectedRoot != QLatin1StringView(name, nameLen)) return false;
      const qsizetype element = count_;
      add(name, nameLen, Item::Element, true).hash = hash;
      bool empty = false;
      for (;;) {
        const bool spaced = skipSpace();
        if (p_ >= end_) return false;
        if (*p_ == '>') {
          ++p_;
          break;
        }
        if (*p_ == '/') {
          ++p_;
          if (p_ >= end_ || *p_ != '>') return false;
          ++p_;
          empty = true;
          break;
        }
        if (!spaced || !readAttribute(element)) return false;
      }
      if (!empty) {
        open[depth++] = element;
        continue;
      }
      items_[size_t(element)].end = qint32(count_);
      if (depth == 0) {
        root = true;
        break;
      }
    }
    if (!root) return false;
    // Only blanks may follow the root here.
    skipSpace();
    return p_ == end_;
  }

private:
  Item &add(const char *p, qsizetype len, Item::Kind kind, bool verbatim) {
    if (size_t(count_) == items_.size()) items_.resize(items_.size() * 2);
    Item &item = items_[size_t(count_++)];
    item.p = p;
    item.len = qint32(len);
    item.end = 0;
    item.kind = kind;
    item.verbatim = verbatim;
    return item;
  }

  bool skipSpace() {
    const char *start = p_;
    while (p_ < end_ && isSpace(*p_)) ++p_;
    return p_ != start;
  }

  // A plain name (ASCII letters, digits, "_", "-", "."; not beginning with
  // "xml"), followed by what may follow a name in a tag; 0 otherwise.
  // *hash: PacketScan::nameHash of it.
  qsizetype readName(quint32 *hash = nullptr) {
    const char *start = p_;
    if (p_ >= end_ || !is(*p_, kNameStart)) return 0;
    while (p_ < end_ && is(*p_, kNameChar)) ++p_;
    const qsizetype n = p_ - start;
    if (hash) *hash = PacketScan::nameHash(start, n);
    if (p_ >= end_ || !(isSpace(*p_) || *p_ == '>' || *p_ == '/' || *p_ == '=')) return 0;
    if (n >= 3 && (start[0] | 0x20) == 'x' && (start[1] | 0x20) == 'm' && (start[2] | 0x20) == 'l') return 0;
    return n;
  }

  bool readAttribute(qsizetype element) {
    const char *name = p_;
    const qsizetype nameLen = readName();
    if (!nameLen || *p_ == '/' || *p_ == '>') return false;
    skipSpace();
    if (p_ >= end_ || *p_ != '=') return false;
    ++p_;
    skipSpace();
    if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return false;
    const char quote = *p_++;
    const char *close = static_cast<const char *>(std::memchr(p_, quote, end_ - p_));
    if (!close) return false;
    for (size_t i = size_t(element) + 1; i < size_t(count_); i += 2) {
      const Item &a = items_[i];
      if (a.len == nameLen && PacketScan::sameBytes(a.p, name, nameLen)) return false;  // given twice
    }
    bool verbatim = true;
    if (!scanText<false>(p_, close, true, nullptr, &verbatim)) return false;
    add(name, nameLen, Item::AttributeName, true);
    add(p_, close - p_, Item::AttributeValue, verbatim);
    p_ = close + 1;
    return true;
  }

  const char *p_;
  const char *end_;
  std::vector<Item> &items_;
  qsizetype &count_;
};

// The node of the element at items[i]; i moves past it.
PacketNode build(const std::vector<Item> &items, size_t &i, NameTable &names) {
  const Item &element = items[i];
  const size_t end = size_t(element.end);
  PacketNode n;
  n.name = names.get(element.p, element.len);
  ++i;
  for (; i < end && items[i].kind == Item::AttributeName; i += 2) {
    QString value;
    PacketScan::appendDecoded(items[i + 1], value);
    n.attributes.append({names.get(items[i].p, items[i].len), value.isNull() ? QString(QLatin1StringView("")) : value});
  }
  qsizetype children = 0;
  for (size_t j = i; j < end; j = items[j].kind == Item::Element ? size_t(items[j].end) : j + 1)
    if (items[j].kind == Item::Element) ++children;
  if (children) n.children.reserve(children);
  while (i < end) {
    if (items[i].kind == Item::Element) {
      n.children.append(build(items, i, names));
    } else {
      PacketScan::appendDecoded(items[i], n.text);
      ++i;
    }
  }
  if (children && n.text.trimmed().isEmpty()) n.text.clear();
  return n;
}

}  // namespace

std::optional<PacketNode> readPlain(const QByteArray &xml, const QString &expectedRoot) {
  PacketScan scan;
  if (!scan.read(xml, expectedRoot)) return std::nullopt;
  return scan.tree();
}

// ---- the general reader ----------------------------------------------------

std::optional<PacketNode> readFull(const QByteArray &xml, QString *error, const QString &expectedRoot) {
  auto fail = [error](const QString &why) -> std::optional<PacketNode> {
    if (error) *error = why;
    return std::nullopt;
  };
  QXmlStreamReader r(xml);
  // Entities are never resolved from outside the document.
  r.setEntityResolver(nullptr);
  QList<PacketNode> stack;
  std::optional<PacketNode> root;
  while (!r.atEnd()) {
    const auto token = r.readNext();
    switch (token) {
    case QXmlStreamReader::DTD: return fail(QStringLiteral("document type declarations are not accepted"));
    case QXmlStreamReader::EntityReference: return fail(QStringLiteral("entity references are not accepted"));
    case QXmlStreamReader::StartElement: {
      if (root) return fail(QStringLiteral("content after the root element"));
      // Nodes are freed and walked recursively: a hostile nesting depth
      // must not exhaust the stack.
      if (stack.size() >= MaxDepth) return fail(QStringLiteral("elements nested too deeply"));
      if (stack.isEmpty() && !expectedRoot.isEmpty() && r.name() != expectedRoot)
        return fail(QStringLiteral("unexpected root element <%1>").arg(r.name().toString()));
      PacketNode n;
      n.name = r.name().toString();
      for (const QXmlStreamAttribute &a : r.attributes())
        n.attributes.append({a.qualifiedName().toString(), a.value().toString()});
      stack.append(std::move(n));
      break;
    }
    case QXmlStreamReader::Characters:
      if (!stack.isEmpty()) stack.last().text += r.text();
      break;
    case QXmlStreamReader::EndElement: {
      PacketNode n = stack.takeLast();
      if (!n.children.isEmpty() && n.text.trimmed().isEmpty()) n.text.clear();
      if (stack.isEmpty())
        root = std::move(n);
      else
        stack.last().children.append(std::move(n));
      break;
    }
    default: break;  // declaration, comments, processing instructions
    }
  }
  if (r.hasError()) return fail(r.errorString());
  if (!root) return fail(QStringLiteral("no root element"));
  return root;
}

}  // namespace PacketReader

// ---- the scan ----------------------------------------------------------------

bool PacketScan::read(const QByteArray &xml, const QString &expectedRoot) {
  return PacketReader::Scanner(xml, items_, count_).read(expectedRoot);
}

void PacketScan::appendDecoded(const Item &item, QString &out) {
  if (item.len == 0) return;
  if (item.verbatim) {
    // The common case, made in one step.
    if (out.isNull())
      out = QString::fromLatin1(item.p, item.len);
    else
      out.append(QLatin1StringView(item.p, item.len));
    return;
  }
  PacketReader::scanText<true>(item.p, item.p + item.len, item.kind == Item::AttributeValue, &out, nullptr);
}

QString PacketScan::attribute(qsizetype element, QLatin1StringView name) const {
  const size_t end = size_t(at(element).end);
  for (size_t i = size_t(element) + 1; i < end && items_[i].kind == Item::AttributeName; i += 2) {
    const Item &a = items_[i];
    if (a.len == name.size() && std::memcmp(a.p, name.data(), size_t(a.len)) == 0) {
      QString value;
      appendDecoded(items_[i + 1], value);
      return value.isNull() ? QString(QLatin1StringView("")) : value;
    }
  }
  return {};
}

qsizetype PacketScan::contentOf(qsizetype element) const {
  size_t i = size_t(element) + 1;
  const size_t end = size_t(at(element).end);
  while (i < end && items_[i].kind == Item::AttributeName) i += 2;
  return qsizetype(i);
}

qsizetype PacketScan::child(qsizetype element, QLatin1StringView name) const {
  const size_t end = size_t(at(element).end);
  for (size_t i = size_t(contentOf(element)); i < end;) {
    if (items_[i].kind != Item::Element) {
      ++i;
      continue;
    }
    if (nameIs(qsizetype(i), name)) return qsizetype(i);
    i = size_t(items_[i].end);
  }
  return -1;
}

bool PacketScan::hasChildren(qsizetype element) const {
  const size_t end = size_t(at(element).end);
  for (size_t i = size_t(contentOf(element)); i < end; ++i)
    if (items_[i].kind == Item::Element) return true;
  return false;
}

QString PacketScan::leafText(qsizetype element) const {
  // Without child elements there is at most one text item.
  const qsizetype i = contentOf(element);
  return i < at(element).end ? text(at(i)) : QString();
}

QString PacketScan::text(const Item &t) const {
  if (t.verbatim && t.len <= kSharedLength) {
    Shared &slot = shared_[nameHash(t.p, t.len) & (kShared - 1)];
    if (slot.len != t.len || !sameBytes(slot.bytes, t.p, t.len)) {
      slot.text = QString::fromLatin1(t.p, t.len);
      slot.len = t.len;
      std::memcpy(slot.bytes, t.p, size_t(t.len));
    }
    return slot.text;
  }
  QString out;
  appendDecoded(t, out);
  return out;
}

bool PacketScan::leafTextEquals(qsizetype element, const QString &s) const {
  const qsizetype i = contentOf(element);
  if (i >= at(element).end) return s.isEmpty();
  const Item &t = at(i);
  if (t.verbatim) return s.size() == t.len && s == QLatin1StringView(t.p, t.len);
  QString text;
  appendDecoded(t, text);
  return text == s;
}

PacketNode PacketScan::tree() const {
  PacketReader::NameTable names;
  size_t i = 0;
  return PacketReader::build(items_, i, names);
}
