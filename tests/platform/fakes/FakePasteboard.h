#pragma once
// Test double of Pasteboard: a clipboard in memory that counts its reads. GUI thread only, like the real one.
#include <QStringList>

#include "platform/Pasteboard.h"

class FakePasteboard : public Pasteboard {
public:
  QStringList texts() const override {
    ++reads_;
    return texts_;
  }
  void setText(const QString &text) override { setTexts({text}); }
  void setTexts(const QStringList &texts) {
    texts_ = texts;
    ++changes_;
  }
  quint64 changeCount() const override { return changes_; }
  int reads() const { return reads_; }

private:
  QStringList texts_;
  quint64 changes_ = 1;
  mutable int reads_ = 0;
};
