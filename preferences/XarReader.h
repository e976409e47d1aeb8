#pragma once
// A small reader of xar archives (the browser extension package format): a
// 28-byte big-endian header, a zlib-compressed XML table of contents, then
// the heap with the files' data. Built for untrusted files: every offset and
// length is checked against the file, no table or file inflates beyond a
// fixed ceiling or its declared size, a table with a document type is
// refused, and so is one of more than MaxEntries files or declaring more
// than MaxTotalSize bytes in all.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

class XarReader {
public:
  struct Entry {
    QString name;       // the file's own name
    QString path;       // with its folders, "/"-separated
    QString sizeText;   // data/size as written ("" when absent)
    qint64 offset = -1; // data/offset in the heap
    qint64 length = -1; // data/length (stored bytes)
    qint64 size = -1;   // data/size (extracted bytes)
    QString encoding;   // data/encoding's style ("" when none)
  };

  static constexpr qint64 MaxTocCompressed = 16 * 1024 * 1024;
  static constexpr qint64 MaxTocSize = 64 * 1024 * 1024;
  static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
  static constexpr qsizetype MaxEntries = 10000;
  // A file's entry is some 25 elements with a handful of attributes (its
  // id, encodings, checksums' styles); the table's own head adds a few.
  static constexpr qsizetype MaxElements = 32 * MaxEntries + 256;
  static constexpr qsizetype MaxAttributes = 8 * MaxEntries + 256;
  // No element of a table of contents has more than a few.
  static constexpr qsizetype MaxAttributesPerElement = 16;
  static constexpr qint64 MaxTotalSize = 256 * 1024 * 1024;

  // Reads the header and the table of contents; false (with error()) when
  // the file is no usable archive.
  bool open(const QString &path);
  QString error() const { return error_; }
  // The archive's files in table order (folders before their contents).
  QList<Entry> files() const { return files_; }
  // The file's data, or none when it lies outside the archive, does not
  // inflate, or is not of its declared size (or larger than maxSize).
  std::optional<QByteArray> extract(const Entry &entry, qint64 maxSize = MaxFileSize) const;

  // The property list of the first "Info.plist" with a usable size, or an
  // invalid value (and why, when asked).
  static QVariant plistFromXAR(const QString &path, QString *error = nullptr);

private:
  QString path_;
  QString error_;
  qint64 heapStart_ = 0;
  qint64 fileSize_ = 0;
  QList<Entry> files_;
};

// zlib data inflated, or none when it is damaged or would exceed limit.
std::optional<QByteArray> inflateLimited(const QByteArray &data, qint64 limit);
