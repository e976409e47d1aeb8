#pragma once
// One token chain per instance: the searches and the settings view of an
// instance present the same authenticator, so a refresh token that either
// has rotated (and the endpoint retired) is never sent again by the other.
#include <QString>
#include <memory>

class Authenticator;

namespace TokenChains {
// The instance's live authenticator for this organisation, or a new one
// that starts from refreshToken and keeps every rotated token in the
// credential store. Entries live as long as someone holds them.
std::shared_ptr<Authenticator> forInstance(const QString &instanceId, const QString &serviceURI,
                                           const QString &refreshToken);
// After a new sign-in: auth is the instance's chain from now on, for every
// user of the instance at once (it is held until a newer one or forget).
void adopt(const QString &instanceId, const std::shared_ptr<Authenticator> &auth);
// The instance's live chain, or null.
std::shared_ptr<Authenticator> current(const QString &instanceId);
// The instance is gone.
void forget(const QString &instanceId);
// The status text of a chain whose grant the identity service refused.
QString signInAgainText();
// A new authenticator with the plug-in's endpoints, not yet any chain's.
std::shared_ptr<Authenticator> makeAuthenticator(const QString &instanceId, const QString &serviceURI,
                                                 const QString &refreshToken);
}  // namespace TokenChains
