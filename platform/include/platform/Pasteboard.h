#pragma once
// The general pasteboard (the desktop's clipboard). GUI thread only.
#include <QStringList>

class Pasteboard {
public:
  virtual ~Pasteboard() = default;
  // The texts on the clipboard, in pasteboard order (empty when none).
  virtual QStringList texts() const = 0;
  virtual void setText(const QString &text) = 0;

  static Pasteboard &shared();
  static void setShared(Pasteboard *pasteboard);  // nullptr restores the default
};

class ClipboardPasteboard : public Pasteboard {
public:
  QStringList texts() const override;
  void setText(const QString &text) override;
};

class FakePasteboard : public Pasteboard {
public:
  QStringList texts() const override { return texts_; }
  void setText(const QString &text) override { texts_ = {text}; }
  void setTexts(const QStringList &texts) { texts_ = texts; }

private:
  QStringList texts_;
};
