#include "app/TelephoneLinkDialler.h"

#include <QStringDecoder>
#include <QTimer>
#include <utility>

#include "ZEZeda/EnvironmentMs.h"
#include "app/TelephonySession.h"
#include "telephony/DialNumber.h"
#include "telephony/DialOutcome.h"
#include "telephony/RequestFailure.h"

namespace {
// Digits and what a dialled number may carry besides: "+", "*", "#", a
// pause (",") and the separators a written number has.
bool isDiallable(const QString &number) {
  bool digit = false;
  for (QChar c : number) {
    if (c >= u'0' && c <= u'9')
      digit = true;
    else if (!QStringView(u"+*#,-.() ").contains(c))
      return false;
  }
  return digit;
}
}  // namespace

TelephoneLinkDialler::TelephoneLinkDialler(QObject *parent) : QObject(parent) {}

const QStringList &TelephoneLinkDialler::Schemes() {
  static const QStringList schemes = {QStringLiteral("qvdial"), QStringLiteral("dial"), QStringLiteral("callto"),
                                      QStringLiteral("tel")};
  return schemes;
}

std::optional<QString> TelephoneLinkDialler::RemovePercentEncoding(const QString &text) {
  const QByteArray in = text.toUtf8();
  QByteArray out;
  out.reserve(in.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.append(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = hex(in[i + 1]);
    const int lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.append(char(hi * 16 + lo));
    i += 2;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder(out);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

std::optional<QString> TelephoneLinkDialler::NumberFromTelephoneURL(const QString &url) {
  if (url.isEmpty()) return std::nullopt;
  std::optional<QString> text = RemovePercentEncoding(url);
  if (!text) return std::nullopt;
  text->remove(QLatin1Char(' '));
  text = RemovePercentEncoding(*text);
  if (!text) return std::nullopt;
  text->remove(QStringLiteral("//"));
  // Control and format characters (newline, ESC, U+202E) are no part of a
  // number: the rule the clipboard follows too.
  text = DialNumber::Cleaned(*text);
  const QStringList pieces = text->split(QLatin1Char(':'));
  if (pieces.size() < 2 || pieces.at(1).isEmpty()) return std::nullopt;
  // Any other scheme's text is no number ("javascript:alert(1)" would dial
  // "alert(1)").
  if (!Schemes().contains(pieces.at(0), Qt::CaseInsensitive)) return std::nullopt;
  const QString number = pieces.at(1).section(QLatin1Char(';'), 0, 0);
  if (!isDiallable(number)) return std::nullopt;
  return number;
}

void TelephoneLinkDialler::dial(const QString &url) {
  const std::optional<QString> number = NumberFromTelephoneURL(url);
  if (!number) return;
  // No window is there to tell what became of it: alerts do. A link of a
  // number whose dial is not answered yet is not dialled again.
  DialOutcome::dialWithAlert(QStringLiteral("telephone link"), *number, [](const QString &n, OutcomeHandler done) {
    TelephonySession::shared().dialFromLocalDevice(n, std::move(done));
  });
}

int TelephoneLinkDialler::launchWaitMs() { return envMs("ORVALLE_LINK_WAIT_MS", LaunchURLTimeoutMs, 1); }

void TelephoneLinkDialler::dialWhenDeviceKnown(const QStringList &urls) {
  const quint64 batch = ++batches_;
  bool kept = false;
  for (const QString &url : urls) {
    if (TelephonySession::shared().localDevice()) {
      dial(url);
    } else {
      pending_.append({url, batch});
      kept = true;
    }
  }
  // Each batch waits its own time: a later one does not cut an earlier short.
  if (kept) QTimer::singleShot(launchWaitMs(), this, [this, batch] { dropBatch(batch); });
}

void TelephoneLinkDialler::dialPending() {
  if (pending_.isEmpty() || !TelephonySession::shared().localDevice()) return;
  const QList<Pending> links = std::exchange(pending_, {});
  for (const Pending &link : links) dial(link.url);
}

QStringList TelephoneLinkDialler::pending() const {
  QStringList urls;
  for (const Pending &link : pending_) urls << link.url;
  return urls;
}

void TelephoneLinkDialler::dropBatch(quint64 batch) {
  QStringList dropped;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->batch == batch) {
      dropped << it->url;
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // The user clicked these: a call not made is told, with the number, so
  // that it can be dialled by hand.
  for (const QString &url : dropped)
    if (const std::optional<QString> number = NumberFromTelephoneURL(url))
      DialOutcome::alertNotMade(*number, RequestOutcome::notSent(RequestFailure::WhyNoLocalDevice()));
}
