#include "Areas/Areas.h"

QVariantMap Areas::GetCountryById(const QString &) { return {}; }
QVariantMap Areas::GetAreaById(const QString &) { return {}; }
QVariantMap Areas::GetTimeZone(int) { return {}; }
