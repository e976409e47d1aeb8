/*
 * Registers one listener with the hub for language switches and sets Qt's layout direction from
 * Translations.
 */
#include "widgets/core/LanguageDirection.h"

#include <QGuiApplication>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"

void LanguageDirection::install() {
  // Built on the first call and never deleted, so later calls only refresh the direction.
  static LanguageDirection *direction = [] {
    auto *d = new LanguageDirection();
    BackgroundHandler::SharedHandler()->AddLanguageDelegate(d);
    return d;
  }();
  direction->LanguageUpdate();
}

Qt::LayoutDirection LanguageDirection::current() {
  return Translations::RTLState() ? Qt::RightToLeft : Qt::LeftToRight;
}

void LanguageDirection::LanguageUpdate() {
  if (QGuiApplication::layoutDirection() != current()) QGuiApplication::setLayoutDirection(current());
}
