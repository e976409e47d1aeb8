#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <atomic>

namespace {
std::atomic<Pasteboard *> installed{nullptr};
}

Pasteboard &Pasteboard::shared() {
  static ClipboardPasteboard clipboard;
  Pasteboard *p = installed.load();
  return p ? *p : clipboard;
}

void Pasteboard::setShared(Pasteboard *pasteboard) { installed.store(pasteboard); }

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
