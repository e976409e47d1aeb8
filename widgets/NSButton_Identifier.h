#pragma once
// A button that carries a text identifier for the action handlers
// ("callcontrol", "OPEN", "ADD", an integration instance or a custom event).
#include <QMutex>
#include <QPushButton>
#include <optional>

class NSButton_Identifier : public QPushButton {
  Q_OBJECT
public:
  using QPushButton::QPushButton;
  // Nothing until set.
  std::optional<QString> Ident() const;
  void setIdent(const QString &ident);

private:
  mutable QMutex mutex_;
  std::optional<QString> ident_;
};
