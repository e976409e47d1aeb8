#pragma once
// The plain form of a packet (see PacketReader.h) read into a flat list of
// items that point into the document's bytes: no tree, no texts made. The
// session reads its large lists from it straight into the model objects;
// the tree of everything else is built from it (PacketReader::readPlain).
//
// Items are in document order. An element is followed by its attributes
// (a name item, then a value item, for each), then its content: texts and
// child elements with their own items. Element::end is the index just
// past the element's last item, so a subtree is skipped in one step.
#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <cstring>
#include <vector>

#include "ZEZeda/Packet.h"

class PacketScan {
public:
  struct Item {
    enum Kind : quint8 { Element, AttributeName, AttributeValue, Text };
    const char *p = nullptr;  // name, value or text: in the scanned document
    qint32 len = 0;
    qint32 end = 0;  // Element only: index past its last item
    Kind kind = Element;
    // AttributeValue and Text: ASCII without references, so the bytes are
    // the text as they stand.
    bool verbatim = true;
    quint32 hash = 0;  // Element: nameHash of its name
  };

  // The hash of a name, as the items carry it: of its length and its first
  // and last bytes, so it costs the same for any length.
  static quint32 nameHash(const char *p, qsizetype n) {
    quint64 head = 0, tail = 0;
    if (n >= 8) {
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
    } else {
      for (qsizetype i = 0; i < n; ++i) head = head << 8 | quint8(p[i]);
    }
    quint64 h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ quint64(n)) * 0xFF51AFD7ED558CCDull;
    return quint32(h >> 32) ^ quint32(h);
  }
  // The names and texts compared are short: compared in place, eight
  // bytes at a time (the last ones overlapping), rather than through a call.
  static bool sameBytes(const char *a, const char *b, qsizetype n) {
    if (n >= 8) {
      quint64 x, y;
      for (; n > 8; a += 8, b += 8, n -= 8) {
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
      }
      std::memcpy(&x, a + n - 8, 8);
      std::memcpy(&y, b + n - 8, 8);
      return x == y;
    }
    if (n >= 4) {
      quint32 x, y, u, v;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      std::memcpy(&u, a + n - 4, 4);
      std::memcpy(&v, b + n - 4, 4);
      return x == y && u == v;
    }
    for (; n > 0; --n)
      if (*a++ != *b++) return false;
    return true;
  }

  // Reads the document; false when it is not in the plain form (or its
  // root is not expectedRoot; empty: any). The document must outlive the
  // items. A scan object may be used again for the next document.
  bool read(const QByteArray &xml, const QString &expectedRoot);

  qsizetype count() const { return count_; }
  const Item &at(qsizetype i) const { return items_[size_t(i)]; }

  bool nameIs(qsizetype element, QLatin1StringView name) const {
    const Item &e = at(element);
    return e.len == name.size() && sameBytes(e.p, name.data(), e.len);
  }
  // The value of the element's attribute; null when it has none of that name.
  QString attribute(qsizetype element, QLatin1StringView name) const;
  // The first child element of that name; -1 when there is none.
  qsizetype child(qsizetype element, QLatin1StringView name) const;
  // True when the element holds child elements.
  bool hasChildren(qsizetype element) const;
  // Index of the element's first content item (past its attributes).
  qsizetype contentOf(qsizetype element) const;
  // Calls f(index) for each child element, in order.
  template <typename F>
  void forEachChild(qsizetype element, F &&f) const {
    const qsizetype end = at(element).end;
    for (qsizetype e = contentOf(element); e < end;) {
      if (at(e).kind != Item::Element) {
        ++e;
        continue;
      }
      const qsizetype child = e;
      e = at(e).end;
      f(child);
    }
  }
  // The text of an element without child elements, as the tree gives it
  // (a null text when it is empty). Short texts repeat across the entities
  // of a list ("0", "OFF", a department): the same text is handed out
  // shared rather than made again.
  QString leafText(qsizetype element) const;
  // The same from the element's text item (a Text item).
  QString text(const Item &item) const;
  // True when the text of an element without child elements equals s,
  // without making the text when the bytes can be compared as they stand.
  bool leafTextEquals(qsizetype element, const QString &s) const;

  // The tree of the whole document (after a successful read).
  PacketNode tree() const;

  // The text of a value or text item appended to out.
  static void appendDecoded(const Item &item, QString &out);

private:
  std::vector<Item> items_;  // the first count_ are this document's; kept for the next
  qsizetype count_ = 0;
  static constexpr qsizetype kShared = 256;  // texts kept for sharing
  static constexpr qint32 kSharedLength = 16;  // the longest shared text
  struct Shared {
    QString text;
    qint32 len = -1;
    char bytes[kSharedLength];  // the text's bytes, compared in place
  };
  mutable Shared shared_[kShared];
};
