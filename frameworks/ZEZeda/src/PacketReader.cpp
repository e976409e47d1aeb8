#include "PacketReader.h"

#include <QXmlStreamReader>
#include <cstring>
#include <utility>
#include <vector>

namespace PacketReader {

// ---- the plain form --------------------------------------------------------

namespace {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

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

// Appends the character data of [b, e) to out. False when it is not plain:
// a literal carriage return (a reader would turn it into a line feed), a
// literal tab or line feed in an attribute (normalised to a space), "<" in
// an attribute, "]]>", any other reference, a character outside the plain set.
bool appendText(const char *begin, const char *end, bool inAttribute, QString &out) {
  const auto *b = reinterpret_cast<const unsigned char *>(begin);
  const auto *e = reinterpret_cast<const unsigned char *>(end);
  const unsigned char *run = b;  // start of what is not yet appended
  const unsigned char *p = b;
  bool ascii = true;               // so far, in the text of this call
  while (p < e) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      const int n = plainUtf8Length(p, e);
      if (!n) return false;
      p += n;
      ascii = false;
    } else if (c < 0x20 || c == 0x7F) {
      if (inAttribute || (c != '\n' && c != '\t')) return false;
      ++p;
    } else if (c == '&') {
      const auto *semi = static_cast<const unsigned char *>(std::memchr(p + 1, ';', std::min<qsizetype>(e - p - 1, 10)));
      if (!semi) return false;
      const char32_t ch = referenced(p + 1, semi);
      if (!ch) return false;
      appendUtf8(out, run, p, ascii);
      appendChar(out, ch);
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
  appendUtf8(out, run, e, ascii);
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

class PlainReader {
public:
  PlainReader(const QByteArray &xml) : p_(xml.constData()), end_(xml.constData() + xml.size()) {}

  std::optional<PacketNode> read(const QString &expectedRoot) {
    skipSpace();
    std::vector<Open> open;
    open.reserve(MaxDepth);
    // Children of the element open at each depth, gathered before they go
    // into their parent's list at its exact size.
    std::vector<std::vector<PacketNode>> kids(MaxDepth);
    std::optional<PacketNode> root;
    while (p_ < end_) {
      if (*p_ != '<') {
        // Character data; none outside the root.
        if (open.empty()) return std::nullopt;
        const char *lt = static_cast<const char *>(std::memchr(p_, '<', end_ - p_));
        if (!lt) return std::nullopt;
        if (!appendText(p_, lt, false, open.back().node.text)) return std::nullopt;
        p_ = lt;
        continue;
      }
      ++p_;
      if (p_ >= end_) return std::nullopt;
      if (*p_ == '/') {
        ++p_;
        if (open.empty()) return std::nullopt;
        const Open &top = open.back();
        if (end_ - p_ < top.rawLen || std::memcmp(p_, top.rawName, size_t(top.rawLen)) != 0) return std::nullopt;
        p_ += top.rawLen;
        skipSpace();
        if (p_ >= end_ || *p_ != '>') return std::nullopt;
        ++p_;
        PacketNode done = close(open, kids);
        if (open.empty()) {
          root = std::move(done);
          break;
        }
        kids[open.size() - 1].push_back(std::move(done));
        continue;
      }
      // A start tag: declarations, comments, CDATA and instructions are
      // not plain.
      if (open.size() >= size_t(MaxDepth)) return std::nullopt;
      const char *name = p_;
      const qsizetype nameLen = readName();
      if (!nameLen) return std::nullopt;
      Open o;
      o.node.name = names_.get(name, nameLen);
      o.rawName = name;
      o.rawLen = nameLen;
      if (open.empty() && !expectedRoot.isEmpty() && o.node.name != expectedRoot) return std::nullopt;
      bool empty = false;
      for (;;) {
        const bool spaced = skipSpace();
        if (p_ >= end_) return std::nullopt;
        if (*p_ == '>') {
          ++p_;
          break;
        }
        if (*p_ == '/') {
          ++p_;
          if (p_ >= end_ || *p_ != '>') return std::nullopt;
          ++p_;
          empty = true;
          break;
        }
        if (!spaced || !readAttribute(o.node)) return std::nullopt;
      }
      if (!empty) {
        open.push_back(std::move(o));
        continue;
      }
      if (open.empty()) {
        root = std::move(o.node);
        break;
      }
      kids[open.size() - 1].push_back(std::move(o.node));
    }
    if (!root) return std::nullopt;
    // Only blanks may follow the root here.
    skipSpace();
    if (p_ != end_) return std::nullopt;
    return root;
  }

private:
  struct Open {
    PacketNode node;
    const char *rawName = nullptr;
    qsizetype rawLen = 0;
  };

  static PacketNode close(std::vector<Open> &open, std::vector<std::vector<PacketNode>> &kids) {
    PacketNode n = std::move(open.back().node);
    open.pop_back();
    std::vector<PacketNode> &mine = kids[open.size()];
    if (!mine.empty()) {
      n.children.reserve(qsizetype(mine.size()));
      for (PacketNode &c : mine) n.children.append(std::move(c));
      mine.clear();
      if (n.text.trimmed().isEmpty()) n.text.clear();
    }
    return n;
  }

  bool skipSpace() {
    const char *start = p_;
    while (p_ < end_ && isSpace(*p_)) ++p_;
    return p_ != start;
  }

  // A plain name (ASCII letters, digits, "_", "-", "."; not beginning with
  // "xml"), followed by what may follow a name in a tag; 0 otherwise.
  qsizetype readName() {
    const char *start = p_;
    if (p_ >= end_ || !isNameStart(*p_)) return 0;
    while (p_ < end_ && isNameChar(*p_)) ++p_;
    const qsizetype n = p_ - start;
    if (p_ >= end_ || !(isSpace(*p_) || *p_ == '>' || *p_ == '/' || *p_ == '=')) return 0;
    if (n >= 3 && (start[0] | 0x20) == 'x' && (start[1] | 0x20) == 'm' && (start[2] | 0x20) == 'l') return 0;
    return n;
  }

  bool readAttribute(PacketNode &node) {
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
    const QString attrName = names_.get(name, nameLen);
    for (const auto &a : node.attributes)
      if (a.first == attrName) return false;  // given twice
    QString value;
    if (!appendText(p_, close, true, value)) return false;
    p_ = close + 1;
    node.attributes.append({attrName, value.isNull() ? QString(QLatin1StringView("")) : value});
    return true;
  }

  const char *p_;
  const char *end_;
  NameTable names_;
};

}  // namespace

std::optional<PacketNode> readPlain(const QByteArray &xml, const QString &expectedRoot) {
  return PlainReader(xml).read(expectedRoot);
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
      case QXmlStreamReader::DTD:
        return fail(QStringLiteral("document type declarations are not accepted"));
      case QXmlStreamReader::EntityReference:
        return fail(QStringLiteral("entity references are not accepted"));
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
      default:
        break;  // declaration, comments, processing instructions
    }
  }
  if (r.hasError()) return fail(r.errorString());
  if (!root) return fail(QStringLiteral("no root element"));
  return root;
}

}  // namespace PacketReader
