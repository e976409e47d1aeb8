/*
 * Turns a xar file into a flat list of entries and, on request, the bytes of one of them. open()
 * checks the header, inflates and parses the table of contents, and lets collect() fill files_. It
 * also sets path_, fileSize_ and heapStart_, which extract() relies on, so a successful open()
 * must come first. extract() opens the file anew on each call. plistFromXAR() runs both in turn
 * and hands the decoded bytes to PropertyList.
 */
#include "preferences/XarReader.h"

#include <QUrl>
#include <QtEndian>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include "preferences/PropertyList.h"
#include "preferences/UntrustedXml.h"

namespace {
constexpr qint64 kHeaderSize = 28;

QString text(xmlNode *node) { return UntrustedXml::text(node).trimmed(); }

using UntrustedXml::isElement;

// Malformed, negative and overflowing numbers all become -1, the value an Entry starts with, so
// extract() refuses them and absent ones by the same test.
qint64 number(const QString &s) {
  bool ok = false;
  const qint64 v = s.toLongLong(&ok);
  return ok && v >= 0 ? v : -1;
}

// An entry is appended before its children are visited, which puts a folder ahead of its contents.
// The depth bound limits the recursion; files nested deeper are left out without an error.
void collect(xmlNode *parent, const QString &folder, QList<XarReader::Entry> &out, int depth) {
  if (depth > 64) return;
  for (xmlNode *node = parent->children; node; node = node->next) {
    if (!isElement(node, "file")) continue;
    if (out.size() > XarReader::MaxEntries) return;  // one past the bound shows it was passed
    XarReader::Entry entry;
    for (xmlNode *child = node->children; child; child = child->next) {
      if (isElement(child, "name")) entry.name = text(child);
      if (!isElement(child, "data")) continue;
      for (xmlNode *d = child->children; d; d = d->next) {
        if (isElement(d, "offset")) entry.offset = number(text(d));
        if (isElement(d, "length")) entry.length = number(text(d));
        if (isElement(d, "size")) {
          entry.sizeText = text(d);
          entry.size = number(entry.sizeText);
        }
        if (isElement(d, "encoding")) {
          xmlChar *style = xmlGetProp(d, reinterpret_cast<const xmlChar *>("style"));
          if (style) entry.encoding = QString::fromUtf8(reinterpret_cast<const char *>(style));
          xmlFree(style);
        }
      }
    }
    // Built after the loop over the children, since the name may stand anywhere among them. Folder
    // "a/b" and name "c" give "a/b/c".
    entry.path = folder.isEmpty() ? entry.name : folder + QLatin1Char('/') + entry.name;
    out.append(entry);
    collect(node, entry.path, out, depth + 1);
  }
}
}  // namespace

std::optional<QByteArray> inflateLimited(const QByteArray &data, qint64 limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  QByteArray out;
  char buffer[64 * 1024];
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
  stream.avail_in = uInt(data.size());
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    const qint64 produced = qint64(sizeof buffer - stream.avail_out);
    // Tested before appending, so out never passes limit: with a limit of 100000, a first chunk of
    // 65536 bytes is kept and a second full one, making 131072, is refused.
    if (out.size() + produced > limit) {
      result = Z_DATA_ERROR;
      break;
    }
    out.append(buffer, produced);
    if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
      result = Z_DATA_ERROR;  // truncated
      break;
    }
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

bool XarReader::open(const QString &path) {
  files_.clear();
  path_ = path;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error_ = QStringLiteral("cannot open");
    return false;
  }
  fileSize_ = file.size();
  const QByteArray header = file.read(kHeaderSize);
  if (header.size() != kHeaderSize || !header.startsWith("xar!")) {
    error_ = QStringLiteral("not a xar archive");
    return false;
  }
  const auto *h = reinterpret_cast<const uchar *>(header.constData());
  // The header states its own length, which may exceed the 28 bytes read here; the table of
  // contents starts where that length says.
  const qint64 headerSize = qFromBigEndian<quint16>(h + 4);
  const quint64 tocCompressed = qFromBigEndian<quint64>(h + 8);
  const quint64 tocSize = qFromBigEndian<quint64>(h + 16);
  // The upper bounds are tested before the sum, so adding the two sizes cannot wrap around.
  if (headerSize < kHeaderSize || tocCompressed == 0 || tocCompressed > quint64(MaxTocCompressed) ||
      tocSize > quint64(MaxTocSize) || qint64(headerSize + tocCompressed) > fileSize_) {
    error_ = QStringLiteral("bad header");
    return false;
  }
  if (!file.seek(headerSize)) return false;
  const QByteArray compressed = file.read(qint64(tocCompressed));
  if (compressed.size() != qint64(tocCompressed)) {
    error_ = QStringLiteral("truncated table of contents");
    return false;
  }
  // The declared size is both the ceiling and the exact size required: a longer table stops
  // inflating, a shorter one fails the comparison.
  const std::optional<QByteArray> toc = inflateLimited(compressed, qint64(tocSize));
  if (!toc || toc->size() != qint64(tocSize)) {
    error_ = QStringLiteral("damaged table of contents");
    return false;
  }
  // Offsets in the table count from here: a 28-byte header and 1000 compressed bytes put the heap
  // at 1028.
  heapStart_ = headerSize + qint64(tocCompressed);
  // Counted before a tree is built from it.
  if (UntrustedXml::occurrences(*toc, "<file") > MaxEntries) {
    error_ = QStringLiteral("table of contents of more than %1 files").arg(MaxEntries);
    return false;
  }
  QString why;
  xmlDoc *doc = UntrustedXml::read(*toc, "toc.xml", UntrustedXml::Doctype::Refused,
                                   {MaxElements, MaxAttributes, MaxAttributesPerElement}, &why);
  if (!doc) {
    error_ = QStringLiteral("unreadable table of contents: ") + why;
    return false;
  }
  xmlNode *root = xmlDocGetRootElement(doc);
  if (root && isElement(root, "xar"))
    for (xmlNode *n = root->children; n; n = n->next)
      if (isElement(n, "toc")) collect(n, {}, files_, 0);
  // The entries hold their own QString copies, so nothing in files_ points into the freed tree.
  xmlFreeDoc(doc);
  if (files_.isEmpty()) {
    error_ = QStringLiteral("no files");
    return false;
  }
  if (files_.size() > MaxEntries) {
    files_.clear();
    error_ = QStringLiteral("table of contents of more than %1 files").arg(MaxEntries);
    return false;
  }
  qint64 total = 0;
  for (const Entry &e : std::as_const(files_)) {
    // A missing or unreadable size is -1 and counts as 0, so it cannot lower the total.
    total += qMax<qint64>(e.size, 0);
    if (e.size > MaxTotalSize || total > MaxTotalSize) {
      files_.clear();
      error_ = QStringLiteral("files of more than %1 bytes in all").arg(MaxTotalSize);
      return false;
    }
  }
  return true;
}

std::optional<QByteArray> XarReader::extract(const Entry &entry, qint64 maxSize) const {
  if (entry.offset < 0 || entry.length < 0 || entry.size < 0 || entry.size > maxSize) return std::nullopt;
  // Stored data is never much larger than what it inflates to.
  if (entry.length > entry.size + entry.size / 100 + 1024) return std::nullopt;
  // Written as subtractions so that huge values cannot overflow a sum. The offset is tested first,
  // which keeps the second difference from going negative: with 3972 heap bytes, offset 3000
  // allows a length of up to 972.
  if (entry.offset > fileSize_ - heapStart_ || entry.length > fileSize_ - heapStart_ - entry.offset) return std::nullopt;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(heapStart_ + entry.offset)) return std::nullopt;
  const QByteArray stored = file.read(entry.length);
  if (stored.size() != entry.length) return std::nullopt;
  QByteArray data;
  if (entry.encoding.isEmpty() || entry.encoding == QLatin1String("application/octet-stream")) {
    data = stored;
  } else if (entry.encoding == QLatin1String("application/x-gzip") || entry.encoding == QLatin1String("application/zlib")) {
    const std::optional<QByteArray> inflated = inflateLimited(stored, entry.size);
    if (!inflated) return std::nullopt;
    data = *inflated;
  } else {
    return std::nullopt;  // bzip2, lzma: not used by the packages read here
  }
  // Holds for stored and inflated data alike. inflateLimited() stops only at too much, so too
  // little is caught here.
  if (data.size() != entry.size) return std::nullopt;
  return data;
}

QVariant XarReader::plistFromXAR(const QString &path, QString *error) {
  XarReader reader;
  if (!reader.open(path)) {
    if (error) *error = reader.error();
    return {};
  }
  QString refusal = QStringLiteral("no usable Info.plist");
  for (const Entry &entry : reader.files()) {
    if (entry.name != QLatin1String("Info.plist")) continue;
    bool ok = false;
    const qint64 size = entry.sizeText.toLongLong(&ok);
    // toLongLong() accepts a leading plus sign, so "+12" is ruled out separately. An unusable
    // entry is passed over and the search goes on.
    if (entry.sizeText.isEmpty() || !ok || size <= 0 || entry.sizeText.contains(QLatin1Char('+'))) continue;
    const std::optional<QByteArray> data = reader.extract(entry, 4 * 1024 * 1024);
    if (!data) continue;
    // Percent escapes are undone before parsing, so "%3C" reaches the parser as "<".
    const QString decoded = QUrl::fromPercentEncoding(*data);
    QString why;
    const QVariant plist = PropertyList::parse(decoded.toUtf8(), &why);
    if (plist.isValid()) return plist;
    // Kept while later entries are tried; the last refusal is the one reported when none parses.
    refusal = QStringLiteral("Info.plist refused: ") + why;
  }
  if (error) *error = refusal;
  return {};
}
