/*
 * Fetches address-book style records from an OData service and copies their columns into a
 * Contact. A filter query gets its column list from columnsFor, is encoded into a URL, and
 * queryEntityList then follows the answer's next links, gathering records until no link is left.
 * Page requests and the signed-in user look-up both go through doGET, which checks the address,
 * adds the bearer token, renews it once on a 401 and parses the JSON. A failing step usually
 * records a phrase through fail and hands back nullopt, so callers read failure() straight
 * afterwards, before another request clears it. The static copy functions need no WebAPI instance;
 * they work on the records alone.
 */
#include "WebAPI.h"

#include <QJsonArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>

#include "QVIntegration/Authenticator.h"
#include "QVIntegration/SyncHttp.h"
#include "platform/SystemLog.h"

namespace {
// columnsFor puts these in front of the lists it builds, and copyAddress1 reads them back by the
// same names. Both places must change together: a column that is not selected is simply absent
// from the record, and its Contact field then stays unset without an error.
const QStringList kAddressColumns = {
    QStringLiteral("address1_line1"),   QStringLiteral("address1_line2"), QStringLiteral("address1_line3"),
    QStringLiteral("address1_country"), QStringLiteral("address1_city"),  QStringLiteral("address1_postalcode")};

void log(const QString &text) { SystemLog::shared().write(QStringLiteral("Corvista: ") + text); }

// A column counts as present when it has a value other than null.
std::optional<QString> present(const Record &r, const char *column) {
  // A missing key yields Undefined, not Null, so both are tested. An empty string is neither: it
  // counts as present and is returned as "".
  const QJsonValue v = r.value(QLatin1String(column));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (v.isString()) return v.toString();
  // Fifteen significant digits keep long whole numbers out of exponent form: 5551234567 gives
  // "5551234567", where the default six digits would give "5.55123e+09".
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 15);
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  // Arrays and objects have no plain text form here, so they count as absent.
  return std::nullopt;
}

// The setter is not called for an absent column, so the Contact keeps whatever that field held
// before.
template <typename Setter>
void setFrom(const Record &r, const char *column, Setter set) {
  if (auto v = present(r, column)) set(*v);
}

// Closes the gaps between the numbers: with mobilephone and telephone2 null, telephone1 "A" and
// telephone3 "B" land in slots one and two. The column order is the priority, because a fourth
// number present is dropped.
void packTelephones(const Record &r, std::initializer_list<const char *> columns, Contact &c) {
  QStringList numbers;
  for (const char *column : columns)
    if (auto v = present(r, column)) numbers << *v;
  if (numbers.size() > 0) c.setTelephoneNumberOne(numbers[0]);
  if (numbers.size() > 1) c.setTelephoneNumberTwo(numbers[1]);
  if (numbers.size() > 2) c.setTelephoneNumberThree(numbers[2]);
}

// Builds an ID of the form service::logical::id, for example SERVICE::account::42. The service
// address and the record type are part of it, so equal ids from two organisations or two entity
// types stay distinct. Without an id column no foreign ID is set.
void setForeignID(const Record &r, const char *idColumn, const char *logical, const QString &serviceURI, Contact &c) {
  if (auto id = present(r, idColumn))
    c.setForeignID(serviceURI + QStringLiteral("::") + QLatin1String(logical) + QStringLiteral("::") + *id);
}
}  // namespace

WebAPI::WebAPI(std::shared_ptr<Authenticator> auth) : auth_(std::move(auth)) {}

// The names are matched exactly, case included. An entity set not listed here gets an empty list,
// without even the address columns.
QStringList WebAPI::columnsFor(const QString &entitySet) {
  // Starts from a copy of the shared address columns, so appending leaves the constant as it is.
  auto list = [](std::initializer_list<const char *> names) {
    QStringList columns = kAddressColumns;
    for (const char *n : names) columns << QLatin1String(n);
    return columns;
  };
  if (entitySet == u"accounts")
    return list({"accountid", "name", "telephone1", "telephone2", "telephone3", "websiteurl", "description",
                 "emailaddress1"});
  if (entitySet == u"contacts")
    return list({"contactid", "firstname", "middlename", "lastname", "fullname", "mobilephone", "telephone1",
                 "telephone2", "telephone3", "websiteurl", "description", "emailaddress1", "company"});
  if (entitySet == u"leads")
    return list({"leadid", "firstname", "middlename", "lastname", "fullname", "mobilephone", "telephone1",
                 "telephone2", "telephone3", "websiteurl", "description", "emailaddress1", "companyname"});
  if (entitySet == u"systemusers")
    return list({"systemuserid", "firstname", "middlename", "lastname", "fullname", "mobilephone", "homephone",
                 "internalemailaddress", "personalemailaddress"});
  return {};
}

// The filter is passed on as raw text, since makeQueryStringForParams does the percent-encoding; a
// caller that encoded it first would have it encoded twice. An empty filter leaves the parameter
// out altogether.
std::optional<RecordList> WebAPI::query(const QString &entitySet, const QString &filter) {
  Params params{{QStringLiteral("$select"), columnsFor(entitySet)}};
  if (!filter.isEmpty()) params.append({QStringLiteral("$filter"), filter});
  return queryEntityList(entitySet, params);
}

std::optional<RecordList> WebAPI::queryAccountsWithFilter(const QString &f) { return query(QStringLiteral("accounts"), f); }
std::optional<RecordList> WebAPI::queryContactsWithFilter(const QString &f) { return query(QStringLiteral("contacts"), f); }
std::optional<RecordList> WebAPI::queryLeadsWithFilter(const QString &f) { return query(QStringLiteral("leads"), f); }
std::optional<RecordList> WebAPI::querySystemUsersWithFilter(const QString &f) {
  return query(QStringLiteral("systemusers"), f);
}

// Only values are encoded; names such as $select go in as they stand. A list is joined first and
// encoded afterwards, so "name" and "telephone1" become $select=name%2Ctelephone1. The order of
// the parameters is kept.
QString WebAPI::makeQueryStringForParams(const Params &params) {
  QStringList parts;
  for (const auto &[name, value] : params) {
    const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                   : value.toString();
    // One query component: a space is %20, and "&", "=", "+", "#" and "%"
    // inside the value are encoded too.
    parts << name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(text));
  }
  return parts.join(QLatin1Char('&'));
}

// Compares scheme, host and port, not the path. A port left out counts as the scheme's default, so
// an https address with :443 equals the same one without it. With no authenticator the service URL
// is empty, and an https address does not match it.
bool WebAPI::sameOrigin(const QUrl &url) const {
  const QUrl service(auth_ ? auth_->serviceURI() : QString());
  return url.scheme().compare(service.scheme(), Qt::CaseInsensitive) == 0 &&
         url.host().compare(service.host(), Qt::CaseInsensitive) == 0 &&
         url.port(url.scheme() == u"http" ? 80 : 443) == service.port(service.scheme() == u"http" ? 80 : 443);
}

// Returning nullopt_t lets a caller record the reason and leave in one statement, whatever type
// its optional holds.
std::nullopt_t WebAPI::fail(const char *reason) {
  failure_ = QString::fromLatin1(reason);
  return std::nullopt;
}

// Checks run before the token is fetched, so a refused address never causes a sign-in request.
// Apart from 401 no status code is tested here: an error sent as a JSON object is returned like
// another answer, and queryEntityList looks for its "error" member.
std::optional<QJsonObject> WebAPI::doGET(const QUrl &url) {
  failure_.clear();
  if (!auth_) return fail("no sign-in");
  // The bearer token goes only to the organisation itself, over https (or
  // plain http on this machine).
  if (!SyncHttp::isSecureOrLoopback(url) || !sameOrigin(url)) {
    // The query part is kept out of the log because it can carry the caller's filter text.
    log(QStringLiteral("GET request failed: refused to send the token to %1").arg(url.toString(QUrl::RemoveQuery)));
    return fail("the address is not a safe one");
  }
  const QString token = auth_->accessToken();
  if (token.isEmpty()) {
    log(QStringLiteral("GET request failed: no access token"));
    // The deadline is tested before grantLost, so that a token missing for lack of time is not
    // reported to the user as a sign-in problem.
    if (SyncHttp::currentDeadline().hasExpired()) return fail("the server did not answer in time");
    return fail(auth_->grantLost() ? "the sign-in is no longer valid; sign in again in the settings"
                                   : "no access could be had from the sign-in service");
  }
  SyncHttp::Response reply = get(url, token);
  if (reply.ok && reply.status == 401) {
    // Revoked or refused before it expired: renewed once, tried once more.
    const QString renewed = auth_->accessTokenAfterRejection(token);
    if (renewed.isEmpty()) {
      // The renewal was cut short by the search's time, not refused.
      if (SyncHttp::currentDeadline().hasExpired()) return fail("the server did not answer in time");
      refusedAccess_ = true;
      log(QStringLiteral("GET request failed: the organisation refused the access token and no new one was given"));
      return fail(auth_->grantLost() ? "the sign-in is no longer valid; sign in again in the settings"
                                     : "the organisation refused access");
    }
    reply = get(url, renewed);
    // A second 401 ends the request, which limits the renewal to one round. refusedAccess_ stays
    // true from then on; later requests do not reset it.
    if (reply.ok && reply.status == 401) {
      refusedAccess_ = true;
      log(QStringLiteral("GET request failed: the organisation refused a renewed access token too (HTTP 401)"));
      return fail("the organisation refused access");
    }
  }
  // Reached by the first reply or by the one after renewal, so transport errors of both are
  // handled here. The two specific causes are tested before the general phrase.
  if (!reply.ok) {
    log(QStringLiteral("GET request failed: %1").arg(reply.error));
    if (reply.tooLarge) return fail("the answer was too large");
    if (reply.timedOut) return fail("the server did not answer in time");
    return fail("the server could not be reached");
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
  if (error.error != QJsonParseError::NoError) {
    log(QStringLiteral("failed to deserialize JSON: %1").arg(error.errorString()));
    log(QStringLiteral("url: %1").arg(url.toString(QUrl::RemoveQuery)));
    log(QStringLiteral("data: %1").arg(QString::fromUtf8(reply.body.left(512))));
    return fail("the answer could not be read");
  }
  // Valid JSON with an array at the top level is refused as well, since callers look up members by
  // name.
  if (!document.isObject()) return fail("the answer could not be read");
  return document.object();
}

// The counter rises before sending, so failed attempts count too, and a request that meets a 401
// and is retried counts as two. The time-out is handed anew to each GET.
SyncHttp::Response WebAPI::get(const QUrl &url, const QString &token) {
  ++requests_;
  return SyncHttp::get(url,
                       {{"Authorization", "Bearer " + token.toUtf8()},
                        {"Accept", "application/json"},
                        {"OData-MaxVersion", "4.0"},
                        {"OData-Version", "4.0"}},
                       timeoutMs_);
}

// Gives all or nothing: when a page fails, the records gathered from earlier pages are dropped
// with the local list.
std::optional<RecordList> WebAPI::queryEntityList(const QString &entitySet, const Params &params) {
  failure_.clear();
  if (!auth_) return fail("no sign-in");
  const QString query = makeQueryStringForParams(params);
  QString first = auth_->serviceURI() + QStringLiteral("/api/data/v8.2/") + entitySet;
  if (!query.isEmpty()) first += QLatin1Char('?') + query;
  // The text is already percent-encoded, so it is parsed as such; an encoded "&" inside a filter
  // value stays part of that value. Strict mode makes a malformed address invalid instead of
  // repairing it.
  QUrl url = QUrl::fromEncoded(first.toUtf8(), QUrl::StrictMode);
  RecordList records;
  int pages = 0;
  stoppedByBound_ = false;
  QElapsedTimer elapsed;
  elapsed.start();
  while (url.isValid() && !url.isEmpty()) {
    // Counted before the request: with a bound of 200, exactly 200 pages succeed, and only a link
    // to a 201st gives the query up.
    if (++pages > maxPages_) {
      stoppedByBound_ = true;
      log(QStringLiteral("%1: more than %2 pages, query given up").arg(entitySet).arg(maxPages_));
      return fail("the server sent more pages than allowed");
    }
    // The first page is always tried, however small the bound. The time is looked at between pages
    // only, so a request under way is not cut off here and the total can pass the bound by that
    // request's length.
    if (pages > 1 && elapsed.hasExpired(maxQueryMs_)) {
      stoppedByBound_ = true;
      log(QStringLiteral("%1: pages still coming after %2 s (%3 pages), query given up")
              .arg(entitySet)
              .arg(maxQueryMs_ / 1000.0)
              .arg(pages - 1));
      return fail("the server did not answer in time");
    }
    const std::optional<QJsonObject> answer = doGET(url);
    // doGET has already recorded the reason; calling fail here would overwrite it with a less
    // exact one.
    if (!answer) return std::nullopt;
    if (answer->contains(QStringLiteral("error"))) {
      const QJsonValue error = answer->value(QStringLiteral("error"));
      if (error.isObject())
        log(QStringLiteral("error code: %1 message: %2")
                .arg(error[QStringLiteral("code")].toVariant().toString(),
                     error[QStringLiteral("message")].toVariant().toString()));
      else
        log(QStringLiteral("unexpected error object %1").arg(error.toVariant().toString()));
      return fail("the server answered an error");
    }
    if (!answer->contains(QStringLiteral("value"))) {
      log(QStringLiteral("value not found"));
      return fail("the answer could not be read");
    }
    const QJsonValue value = answer->value(QStringLiteral("value"));
    if (!value.isArray()) {
      log(QStringLiteral("value object is not an array"));
      return fail("the answer could not be read");
    }
    const QJsonArray array = value.toArray();
    records.reserve(records.size() + array.size());
    // Elements that are not objects are skipped without failing the page.
    for (const QJsonValue &v : array)
      if (v.isObject()) records.append(v.toObject());
    const QJsonValue next = answer->value(QStringLiteral("@odata.nextLink"));
    // The last page has no next link; the missing member reads as Undefined, which is not a
    // string, and ends the loop.
    if (!next.isString()) break;
    url = QUrl::fromEncoded(next.toString().toUtf8(), QUrl::StrictMode);
    // doGET would refuse such an address too, but with its own phrase about the address. Tested
    // here, it is reported as an unreadable answer.
    if (url.isValid() && !sameOrigin(url)) {
      // A next page elsewhere would get the bearer token.
      log(QStringLiteral("%1: next page on another host, query given up").arg(entitySet));
      return fail("the answer could not be read");
    }
  }
  return records;
}

// Takes two requests: the first yields only the user's id, the second fetches the record under
// that id. No $select is sent, so columnsFor plays no part in which columns come back.
std::optional<Record> WebAPI::whoAmI() {
  if (!auth_) return std::nullopt;
  const QString service = auth_->serviceURI();
  const auto me = doGET(QUrl(service + QStringLiteral("/api/data/v8.2/WhoAmI")));
  if (!me) return std::nullopt;
  const QJsonValue id = me->value(QStringLiteral("UserId"));
  if (!id.isString()) return std::nullopt;
  // The id goes into the path; anything but a GUID's characters is refused.
  const QString userId = id.toString();
  // isLetterOrNumber accepts letters of other scripts, hence the limit to ASCII: "é" is refused,
  // as are ")" and "/", which could change the path. Length and the position of the hyphens are
  // not checked.
  for (QChar ch : userId)
    if (!(ch.isLetterOrNumber() && ch.unicode() < 128) && ch != u'-') return std::nullopt;
  return doGET(QUrl(service + QStringLiteral("/api/data/v8.2/systemusers(%1)").arg(userId)));
}

// Absent lines leave no stray comma: "1 High St", null and "Floor 2" give "1 High St, Floor 2".
// With no line present the street is left untouched.
void WebAPI::copyAddress1(const Record &r, Contact &c) {
  QStringList lines;
  for (const char *column : {"address1_line1", "address1_line2", "address1_line3"})
    if (auto v = present(r, column)) lines << *v;
  if (!lines.isEmpty()) c.setStreet(lines.join(QStringLiteral(", ")));
  setFrom(r, "address1_country", [&](const QString &v) { c.setCountryCode(v); });
  setFrom(r, "address1_city", [&](const QString &v) { c.setTown(v); });
  setFrom(r, "address1_postalcode", [&](const QString &v) { c.setPostalCode(v); });
}

// Telephone columns keep their own slots here, unlike the packing done for the other record types:
// an account with only telephone2 fills slot two and leaves slot one alone. serviceURI serves only
// to build the foreign ID.
void WebAPI::copyAccount(const Record &r, Contact &c, const QString &serviceURI) {
  copyAddress1(r, c);
  setForeignID(r, "accountid", "account", serviceURI, c);
  setFrom(r, "name", [&](const QString &v) { c.setContactStr(v); });
  setFrom(r, "telephone1", [&](const QString &v) { c.setTelephoneNumberOne(v); });
  setFrom(r, "telephone2", [&](const QString &v) { c.setTelephoneNumberTwo(v); });
  setFrom(r, "telephone3", [&](const QString &v) { c.setTelephoneNumberThree(v); });
  setFrom(r, "emailaddress1", [&](const QString &v) { c.setEmail(v); });
  setFrom(r, "websiteurl", [&](const QString &v) { c.setWebAddress(v); });
  setFrom(r, "description", [&](const QString &v) { c.setNotes(v); });
}

// The mobile number comes first and so takes slot one when present; if all four numbers are there,
// telephone3 is the one left out.
void WebAPI::copyContact(const Record &r, Contact &c, const QString &serviceURI) {
  copyAddress1(r, c);
  setForeignID(r, "contactid", "contact", serviceURI, c);
  setFrom(r, "fullname", [&](const QString &v) { c.setContactStr(v); });
  packTelephones(r, {"mobilephone", "telephone1", "telephone2", "telephone3"}, c);
  setFrom(r, "emailaddress1", [&](const QString &v) { c.setEmail(v); });
  setFrom(r, "company", [&](const QString &v) { c.setCompany(v); });
  setFrom(r, "websiteurl", [&](const QString &v) { c.setWebAddress(v); });
  setFrom(r, "description", [&](const QString &v) { c.setNotes(v); });
}

// Differs from copyContact in the id and in the company, which a lead carries in "companyname" and
// not in "company". Each name must match the list columnsFor gives for its entity set.
void WebAPI::copyLead(const Record &r, Contact &c, const QString &serviceURI) {
  copyAddress1(r, c);
  setForeignID(r, "leadid", "lead", serviceURI, c);
  setFrom(r, "fullname", [&](const QString &v) { c.setContactStr(v); });
  packTelephones(r, {"mobilephone", "telephone1", "telephone2", "telephone3"}, c);
  setFrom(r, "emailaddress1", [&](const QString &v) { c.setEmail(v); });
  setFrom(r, "companyname", [&](const QString &v) { c.setCompany(v); });
  setFrom(r, "websiteurl", [&](const QString &v) { c.setWebAddress(v); });
  setFrom(r, "description", [&](const QString &v) { c.setNotes(v); });
}

void WebAPI::copySystemUser(const Record &r, Contact &c, const QString &serviceURI) {
  copyAddress1(r, c);
  setForeignID(r, "systemuserid", "systemuser", serviceURI, c);
  setFrom(r, "fullname", [&](const QString &v) { c.setContactStr(v); });
  packTelephones(r, {"mobilephone", "homephone"}, c);
  // The personal address is only a fallback, read when the internal one is absent or null.
  if (auto v = present(r, "internalemailaddress"))
    c.setEmail(*v);
  else
    setFrom(r, "personalemailaddress", [&](const QString &e) { c.setEmail(e); });
}
