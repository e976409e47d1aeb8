/*
 * One mutex guards the identifier in both directions; readers get a copy.
 */
#include "widgets/NSButton_Identifier.h"

std::optional<QString> NSButton_Identifier::Ident() const {
  QMutexLocker lock(&mutex_);
  return ident_;
}

void NSButton_Identifier::setIdent(const QString &ident) {
  QMutexLocker lock(&mutex_);
  ident_ = ident;
}
