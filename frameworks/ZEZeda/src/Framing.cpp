#include "Framing.h"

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
  if (error_.isEmpty()) buffer_.append(bytes);
}

Reader::Status Reader::next(QByteArray *payload, QString *error) {
  if (!error_.isEmpty()) {
    if (error) *error = error_;
    return Status::Error;
  }
  if (buffer_.size() < 4) return Status::NeedMore;
  const quint32 length = qFromBigEndian<quint32>(buffer_.constData());
  if (length == 0 || length > MaxFrameSize) {
    error_ = length == 0 ? QStringLiteral("empty frame")
                         : QStringLiteral("frame of %1 bytes exceeds the limit of %2 bytes").arg(length).arg(MaxFrameSize);
    buffer_.clear();
    if (error) *error = error_;
    return Status::Error;
  }
  if (quint64(buffer_.size()) < 4ull + length) return Status::NeedMore;
  *payload = buffer_.mid(4, qsizetype(length));
  buffer_.remove(0, 4 + qsizetype(length));
  return Status::Frame;
}

void Reader::clear() {
  buffer_.clear();
  error_.clear();
}

QString redactedForLog(const QByteArray &payload, qsizetype maxChars) {
  QString text = QString::fromUtf8(payload.left(maxChars * 4));
  // Blank what follows an opening tag of a secret element up to the next tag,
  // whether or not the element is closed (the document may be broken).
  static const QRegularExpression secret(
      QStringLiteral("(<\\s*(Password|Secret|Token|Pin|Passcode)\\b[^>]*>)[^<]*"),
      QRegularExpression::CaseInsensitiveOption);
  text.replace(secret, QStringLiteral("\\1***"));
  text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (text.size() > maxChars) text = text.left(maxChars) + QStringLiteral("…");
  return text;
}

}  // namespace Framing
