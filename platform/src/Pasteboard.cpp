/*
 * Gives access to the clipboard's text behind a replaceable shared object. Callers take shared()
 * and read, write or compare change counts; the clipboard version does without a result when there
 * is no GUI application. Counting starts lazily, with the first request for the count.
 */
#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <atomic>

namespace {
std::atomic<Pasteboard *> installed{nullptr};
}

Pasteboard &Pasteboard::shared() {
  static ClipboardPasteboard clipboard;
  Pasteboard *p = installed.load();
  // Installing null brings back the system clipboard.
  return p ? *p : clipboard;
}

void Pasteboard::setShared(Pasteboard *pasteboard) { installed.store(pasteboard); }

QStringList Pasteboard::textsUpTo(qsizetype maxChars) const {
  QStringList out = texts();
  out.removeIf([maxChars](const QString &t) { return t.size() > maxChars; });
  return out;
}

void ClipboardPasteboard::watch() const {
  if (watching_) return;
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  // watching_ stays false here, so a later call can still connect once the application exists.
  if (!app) return;
  watching_ = true;
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, app, [this](QClipboard::Mode mode) {
    // Changes of the mouse selection are not counted.
    if (mode == QClipboard::Clipboard) ++changes_;
  });
}

quint64 ClipboardPasteboard::changeCount() const {
  watch();
  return changes_.load();
}

QStringList ClipboardPasteboard::textsUpTo(qsizetype maxChars) const {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return {};
  const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText()) return {};
  // UTF-8 takes at most four bytes a character: a longer text is left as bytes.
  const QByteArray bytes = data->data(QStringLiteral("text/plain"));
  // With maxChars 10, 41 bytes are turned away undecoded. 40 bytes go on, but may be 40 ASCII
  // characters, hence the second check on the decoded length.
  if (bytes.size() > 4 * maxChars) return {};
  const QString text = data->text();
  if (text.isEmpty() || text.size() > maxChars) return {};
  return {text};
}

QStringList ClipboardPasteboard::texts() const {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return {};
  QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
  if (text.isEmpty()) return {};
  return {text};
}

void ClipboardPasteboard::setText(const QString &text) {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return;
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
