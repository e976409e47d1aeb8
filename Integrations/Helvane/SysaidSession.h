#pragma once
// The client of a SysAid account's SOAP 1.1 interface: logs in, runs the
// three select queries of a search (name, telephone, mobile) and loads each
// user they name. Runs on the caller's thread, which it blocks for every
// exchange; one session serves one thread.
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>
#include <optional>

#include "QVIntegration/QVIntegration.h"
#include "SoapTransport.h"
#include "SysAidRecords.h"
#include "XmlNode.h"

namespace Helvane {

class SysaidSession {
public:
  // The SysAid API's namespace.
  static const QString ServiceNamespace;
  static constexpr int DefaultTimeoutMs = 15000;
  // The list shows a screen of people and a caller look-up needs a few:
  // more users than this are not loaded, however many the selects name.
  static constexpr int MaxUsersLoaded = 50;
  // One deadline for the whole search, login included: a caller look-up is
  // of use while the call still rings.
  static constexpr int DefaultSearchDeadlineMs = QVIntegration::SearchDeadlineMs;

  // initWithCredentials:AccountID:UserName:Password:. One trailing "/" of
  // the address is dropped. transport: nullptr for the network (owned
  // then), else borrowed.
  SysaidSession(const QString &accountURL, const QString &accountId, const QString &userName,
                const QString &password, SoapTransport *transport = nullptr);
  ~SysaidSession();

  QString accountURL() const { return accountURL_; }
  QString accountId() const { return accountId_; }
  QString userName() const { return userName_; }
  QUrl endpoint() const;
  // Only https accounts are spoken to: the login carries the password.
  bool endpointIsSecure() const;

  void setTimeoutMs(int ms) { timeoutMs_ = ms; }
  void setSearchDeadlineMs(int ms) { searchDeadlineMs_ = ms; }
  // A login kept from an earlier search; the session logs in again once
  // when the server no longer takes it.
  void setSessionId(const QString &id) { sessionId_ = id; }
  QString sessionId() const { return sessionId_; }
  int requestCount() const { return requests_; }
  // Where the search gets its login instead of logging in itself (one login
  // shared by the searches of an instance). Given the session identifier
  // the server no longer takes ("" when there was none), it answers a
  // session identifier, or nullopt.
  using LoginProvider = std::function<std::optional<QString>(const QString &expired)>;
  void setLoginProvider(LoginProvider provider) { loginProvider_ = std::move(provider); }
  // The server turned the last login away at the HTTP level (401, 403):
  // the credentials themselves were refused, and trying them again could
  // lock the account.
  bool loginRefused() const { return loginRefused_; }
  // The server answered the last login, but not with a session: a fault
  // (whatever its words, in whatever language), an answer without a
  // session or one that cannot be read. Such failures are counted: the
  // same credentials failing again are held as refused.
  bool loginFaulted() const { return loginFaulted_; }
  // Why the last search failed or was cut short, an English phrase of the
  // phrase table; "" when it was not. The first reason is kept.
  QString failure() const { return failure_; }
  void setFailure(const QString &reason) {
    if (failure_.isEmpty()) failure_ = reason;
  }
  // The deadline of the search running (Forever between searches): what
  // it waits for on the way, another search's login too, ends by it.
  QDeadlineTimer deadline() const { return deadline_; }
  // Why a search cut short before an answer came ended, as its own
  // requests say it.
  QString unansweredReason() const { return reasonOf(Answer()); }
  // A search whose selects named at least this many users gives the heap
  // it used back to the system when it ends.
  static constexpr qsizetype kTrimAfterNamed = 10000;

  // The users matching text by name, telephone or mobile number, each
  // once, in that order; nullopt when the login fails. Every user the
  // selects name is loaded once.
  std::optional<QList<SA_User>> SearchUser(const QString &text) { return SearchGeneric(text); }
  std::optional<QList<SA_User>> SearchPhone(const QString &text) { return SearchGeneric(text); }
  std::optional<QList<SA_User>> SearchGeneric(const QString &text);

  // The session identifier, or nullopt.
  std::optional<QString> login();
  // The user identifiers a condition selects; nullopt on a failure.
  std::optional<QStringList> selectIds(const QString &sessionId, const QString &condition);
  std::optional<SA_User> loadUser(const QString &sessionId, const QString &userId);

  // The request bodies as sent.
  QByteArray loginBody() const;
  static QByteArray selectBody(const QString &sessionId, const QString &condition);
  static QByteArray loadBody(const QString &sessionId, const QString &userId);
  // The same for several, in order.
  static QList<QByteArray> selectBodies(const QString &sessionId, const QStringList &conditions);
  static QList<QByteArray> loadBodies(const QString &sessionId, const QStringList &userIds);
  // The text inside a quoted literal of the server's condition language:
  // backslashes and single quotes doubled.
  static QString escapeLiteral(const QString &text);
  // The LIKE pattern's escape character, and the text as a pattern that
  // matches itself: "%", "_" and the escape character escaped.
  static constexpr QChar kLikeEscape = u'!';
  static QString escapeLikePattern(const QString &text);
  // The three conditions, name, telephone, mobile.
  static QStringList conditions(const QString &text);

private:
  enum class Outcome { Ok, NoReply, Fault, Unexpected, TooLarge };
  struct Answer {
    Outcome outcome = Outcome::NoReply;
    std::unique_ptr<XmlDocument> doc;
    xmlNodePtr response = nullptr;  // the body's operation element
    QString fault;                  // the fault's text, for Outcome::Fault
    int status = 0;                 // the HTTP status
  };
  Answer exchange(const QByteArray &body, const QString &operation, const QString &expectedResponse);
  // Independent requests side by side; answers in order.
  std::vector<Answer> exchangeAll(const QList<QByteArray> &bodies, const QString &operation,
                                  const QString &expectedResponse);
  Answer interpret(const SoapTransport::Reply &reply, const QString &operation, const QString &expectedResponse);
  static std::optional<QStringList> readIds(const Answer &a);
  QString reasonOf(const Answer &a) const;
  static std::optional<SA_User> readUser(const Answer &a);
  static QByteArray envelope(const QByteArray &operation);

  QString accountURL_, accountId_, userName_, password_;
  QString sessionId_;
  std::unique_ptr<SoapTransport> ownTransport_;
  SoapTransport *transport_;
  int timeoutMs_ = DefaultTimeoutMs;
  int searchDeadlineMs_ = DefaultSearchDeadlineMs;
  QDeadlineTimer deadline_{QDeadlineTimer::Forever};  // of the search running
  int requests_ = 0;
  bool loginRefused_ = false;
  bool loginFaulted_ = false;
  QString failure_;
  LoginProvider loginProvider_;
  std::optional<QString> obtainLogin(const QString &expired);
};

// Failures go to the in-memory log under this source.
void logFailure(const QString &text);

}  // namespace Helvane
