#pragma once
// A text field that keeps only the digits 0 to 9 of whatever is typed or
// pasted into it.
#include <QLineEdit>
#include <QVariant>

class NSTextField_NumericOnly : public QLineEdit {
  Q_OBJECT
public:
  explicit NSTextField_NumericOnly(QWidget *parent = nullptr);
  // The ASCII digits of the value's text, in order.
  static QString NumbersOnly(const QVariant &value);
  void textDidChange(const QString &text);
};
