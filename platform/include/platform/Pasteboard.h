#pragma once
// The general pasteboard (the desktop's clipboard). GUI thread only.
#include <QStringList>
#include <atomic>

class Pasteboard {
public:
  virtual ~Pasteboard() = default;
  // The texts on the clipboard, in pasteboard order (empty when none).
  virtual QStringList texts() const = 0;
  // The same, leaving out a text of more than maxChars characters, if
  // possible before it is fetched and converted.
  virtual QStringList textsUpTo(qsizetype maxChars) const;
  virtual void setText(const QString &text) = 0;
  // Counts the clipboard's changes (its change signal): a reader that saw
  // this count has nothing new to read.
  virtual quint64 changeCount() const = 0;

  static Pasteboard &shared();
  static void setShared(Pasteboard *pasteboard);  // nullptr restores the default
};

class ClipboardPasteboard : public Pasteboard {
public:
  QStringList texts() const override;
  QStringList textsUpTo(qsizetype maxChars) const override;
  void setText(const QString &text) override;
  quint64 changeCount() const override;

private:
  void watch() const;
  mutable bool watching_ = false;
  mutable std::atomic<quint64> changes_{1};
};
