#pragma once
// What the telephony page accepts before it stores anything: a server that
// is a host name or address with an optional port in range, and an
// extension of digits or "?" (ask at every connect). Surrounding white space
// is ignored.
#include <QString>

namespace ConnectionSettingsCheck {
enum class Problem { None, ServerMissing, ServerNotAHost, PortOutOfRange, ExtensionMissing, ExtensionNotDigits };
Problem serverProblem(const QString &server);
Problem extensionProblem(const QString &extension);
}  // namespace ConnectionSettingsCheck
