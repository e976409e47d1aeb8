#pragma once
// The destinations typed into a message window ("alice; bob"): each piece
// is confirmed by the server once; when every answer is in, the field is
// redrawn with confirmed names underlined and the others struck through.
// No widget: the window holds one DestinationSet.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

struct MessagingDestinations {
  QString Name;        // as typed, blanks and tabs trimmed
  QString Identifier;  // pairs the request with its answer
  bool Confirmed = false;
  bool ReplyReceived = false;
};

class DestinationSet {
public:
  // Pieces of a destinations text: split at ";", exactly empty pieces
  // skipped, blanks and tabs trimmed (a piece of blanks gives "").
  static QStringList ConfirmationPieces(const QString &text);
  // What is sent to: trimmed pieces, empty ones skipped.
  static QStringList SendPieces(const QString &text);
  static QString TrimBlanks(const QString &s);

  // A new set for the text; `request` is called for each destination with
  // its name and identifier, under the set's lock.
  void reset(const QString &text, const std::function<QString()> &newId,
             const std::function<void(const QString &name, const QString &id)> &request);
  // An answer; true when every destination of the set has its answer (an
  // empty set counts as complete), so the field is to be redrawn.
  bool answer(bool ok, const QString &identifier);
  bool GetDestinationConfirmedForName(const QString &name) const;
  // True when the server answered for the name and refused it.
  bool isRefused(const QString &name) const;
  QList<MessagingDestinations> destinations() const;

  // The redrawn field: each piece of `text` (empty ones included) with
  // whether it is confirmed, joined by "; ".
  struct Piece {
    QString name;
    bool confirmed = false;
  };
  QList<Piece> redraw(const QString &text) const;

private:
  mutable std::recursive_mutex mutex_;
  QList<MessagingDestinations> list_;
};
