/*
 * Passes the phrase unchanged to Translations::TranslatePhrase and returns its result.
 */
#include "widgets/core/TranslationsCustom.h"

#include "Translations/Translations.h"

QString TranslationsCustom::TranslatePhrase(const QString &english) { return Translations::TranslatePhrase(english); }
