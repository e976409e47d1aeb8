#include "Framing.h"

#include "ZEZeda/GeneralHelpers.h"

#include <QRegularExpression>
#include <QtEndian>

namespace Framing {

QByteArray frame(const QByteArray &payload) {
  if (payload.isEmpty() || quint64(payload.size()) > MaxFrameSize) return {};
  QByteArray out(4, Qt::Uninitialized);
  qToBigEndian<quint32>(quint32(payload.size()), out.data());
  out.append(payload);
  return out;
}

void Reader::append(const QByteArray &bytes) {
  if (!error_.isEmpty()) return;
  // Taken frames are cut off only once they are the larger part, so a
  // large read holding many frames is not moved once per frame.
  if (start_ > 0 && start_ >= buffer_.size() - start_) {
    buffer_.remove(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

Reader::Status Reader::next(QByteArray *payload, QString *error) {
  if (!error_.isEmpty()) {
    if (error) *error = error_;
    return Status::Error;
  }
  const qsizetype available = buffer_.size() - start_;
  if (available < 4) return Status::NeedMore;
  const quint32 length = qFromBigEndian<quint32>(buffer_.constData() + start_);
  if (length == 0 || length > MaxFrameSize) {
    error_ = length == 0 ? QStringLiteral("empty frame")
                         : QStringLiteral("frame of %1 bytes exceeds the limit of %2 bytes").arg(length).arg(MaxFrameSize);
    buffer_.clear();
    start_ = 0;
    if (error) *error = error_;
    return Status::Error;
  }
  if (quint64(available) < 4ull + length) return Status::NeedMore;
  *payload = buffer_.mid(start_ + 4, qsizetype(length));
  start_ += 4 + qsizetype(length);
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Status::Frame;
}

void Reader::clear() {
  buffer_.clear();
  start_ = 0;
  error_.clear();
}

QString redactedForLog(const QByteArray &payload, qsizetype maxChars) {
  QString text = QString::fromUtf8(payload.left(maxChars * 4));
  // Blank what follows an opening tag of a secret element up to the next tag,
  // whether or not the element is closed (the document may be broken).
  static const QRegularExpression secret(
      QStringLiteral("(<\\s*(?:[\\w.-]*(?:Password|Secret|Token)[\\w.-]*|Pin|Passcode)(?=[\\s/>])[^>]*>)[^<]*"),
      QRegularExpression::CaseInsensitiveOption);
  text.replace(secret, QStringLiteral("\\1***"));
  static const QRegularExpression secretAttribute(
      QStringLiteral("(\\b(?:[\\w.-]*(?:Password|Secret|Token)[\\w.-]*|Pin|Passcode)\\s*=\\s*)(\"[^\"]*\"|'[^']*')"),
      QRegularExpression::CaseInsensitiveOption);
  text.replace(secretAttribute, QStringLiteral("\\1\"***\""));
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (text.size() > maxChars) text = text.left(maxChars) + QStringLiteral("…");
  return GeneralHelpers::PrintableForLog(text);
}

}  // namespace Framing
