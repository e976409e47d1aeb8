#pragma once
// The translation forwarder some windows translate through.
#include <QString>

class TranslationsCustom {
public:
  static QString TranslatePhrase(const QString &english);
};
