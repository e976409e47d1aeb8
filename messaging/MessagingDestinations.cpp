/*
 * Splits a destinations text into pieces, asks for a confirmation of each and collects the answers
 * by identifier. reset fills the list and sends the requests, answer marks the matching entries
 * and tells when none is still waiting, and redraw looks each piece up by name. The list is shared
 * under one recursive lock, so a request callback may call back into the set on the same thread.
 */
#include "messaging/MessagingDestinations.h"

#include <QMutexLocker>

QString DestinationSet::TrimBlanks(const QString &s) {
  qsizetype a = 0, b = s.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (a < b && blank(s.at(a))) ++a;
  while (b > a && blank(s.at(b - 1))) --b;
  return s.mid(a, b - a);
}

QStringList DestinationSet::ConfirmationPieces(const QString &text) {
  QStringList out;
  if (text.isEmpty()) return out;
  for (const QString &piece : text.split(QLatin1Char(';'))) {
    if (piece.isEmpty()) continue;
    out.append(TrimBlanks(piece));
  }
  return out;
}

// trimmed() also drops line breaks, which TrimBlanks keeps: "bob\n" gives "bob" here, but keeps
// its break in ConfirmationPieces.
QStringList DestinationSet::SendPieces(const QString &text) {
  QStringList out;
  for (const QString &piece : text.split(QLatin1Char(';'))) {
    const QString name = piece.trimmed();
    if (!name.isEmpty()) out.append(name);
  }
  return out;
}

void DestinationSet::reset(const QString &text, const std::function<QString()> &newId,
                           const std::function<void(const QString &, const QString &)> &request) {
  QMutexLocker lock(&mutex_);
  list_.clear();
  for (const QString &name : ConfirmationPieces(text)) {
    MessagingDestinations d;
    d.Name = name;
    d.Identifier = newId();
    // Stored before the request goes out, so that an answer given from within that call already
    // finds its entry.
    list_.append(d);
    if (request) request(d.Name, d.Identifier);
  }
}

bool DestinationSet::answer(bool ok, const QString &identifier) {
  if (identifier.isNull()) return false;
  QMutexLocker lock(&mutex_);
  for (MessagingDestinations &d : list_) {
    if (d.Identifier != identifier) continue;
    if (!d.Confirmed) d.Confirmed = ok;  // a later refusal never takes a confirmation back
    d.ReplyReceived = true;
  }
  for (const MessagingDestinations &d : std::as_const(list_))
    if (!d.ReplyReceived) return false;
  return true;
}

bool DestinationSet::GetDestinationConfirmedForName(const QString &name) const {
  QMutexLocker lock(&mutex_);
  // A name typed twice has two entries, and the first one decides; an unknown name counts as
  // unconfirmed.
  for (const MessagingDestinations &d : list_)
    if (d.Name == name) return d.Confirmed;
  return false;
}

bool DestinationSet::isRefused(const QString &name) const {
  QMutexLocker lock(&mutex_);
  for (const MessagingDestinations &d : list_)
    if (d.Name == name) return d.ReplyReceived && !d.Confirmed;
  return false;
}

QList<MessagingDestinations> DestinationSet::destinations() const {
  QMutexLocker lock(&mutex_);
  return list_;
}

QList<DestinationSet::Piece> DestinationSet::redraw(const QString &text) const {
  QList<Piece> out;
  if (text.isEmpty()) return out;
  for (const QString &piece : text.split(QLatin1Char(';'))) {
    Piece p;
    p.name = TrimBlanks(piece);
    p.confirmed = GetDestinationConfirmedForName(p.name);
    out.append(p);
  }
  return out;
}
