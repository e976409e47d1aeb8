#pragma once
// The user's call events (QVCustomEvents): which entries a connection change
// fires, and what an entry does with the values of the call.
//
// Parameters are templates in which %path% tokens ("%Call\CallerContact\Tel%")
// name values of the call. Values come from the other party and are never
// trusted: for a program, the template is split into arguments first and
// each value lands inside one argument; for a URL, each value is
// percent-encoded as one URL component, and a URL whose scheme is not in
// the template's own text opens nothing.
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "ZEZeda/Model.h"

struct CallEventAction {
  enum class Kind { None, OpenURL, MessageBox, Notification, SilentWebRequest, LaunchProgram };
  Kind kind = Kind::None;
  QUrl url;               // OpenURL, SilentWebRequest
  QString text;           // MessageBox, Notification
  QString program;        // LaunchProgram: the name or path as the entry gives it
  QStringList arguments;  // LaunchProgram
};

class CallEventEngine {
public:
  // Event numbers, compared with connection states.
  enum EventNumber { Completed = 0, Connected = 2, Ringing = 12, Missed = 15, NoEvent = 16 };

  struct Firing {
    QVariantMap entry;
    ConnectionPtr connection;  // the one the action reads its values from
  };

  // The entries of events that this change of the connection fires, in list
  // order, and the memory of the connection updated. The memory (previous
  // report, last call id, last state) is kept per connection (UniqueID), so
  // interleaved calls never fire each other's events; a report of another
  // leg under a remembered key (IsAnotherLeg) starts its memory afresh.
  // Thread-safe.
  QList<Firing> Match(const QVariantList &events, const ConnectionPtr &connection);
  // Connections remembered (a leg is forgotten when its end is reported).
  int RememberedConnections() const;

  // "Ringing" 12, "Connected" 2, "Completed" and "Complete" 0, "Missed" 15,
  // anything else 16.
  static int GetConnectionStateFromEventString(const QString &event);
  static bool isAString(const QVariant &value);

  // The action of one entry for the connection (None when it does nothing).
  static CallEventAction ActionForEvent(const QVariantMap &entry, const ConnectionPtr &connection);
  // Carries the action out: opens the URL, sends the silent request, shows
  // the notification or starts the program (by its full path, with its
  // arguments, never through a shell); a message box goes to showMessageBox
  // (title, text), which decides where it is shown. Any thread.
  static void Perform(const CallEventAction &action,
                      const std::function<void(const QString &title, const QString &text)> &showMessageBox);

  // Templates. ReplaceCommonParameters gives the text with every token
  // replaced (for message boxes and notifications); when it contains "://"
  // its spaces become "%20".
  static QString ReplaceCommonParameters(const QString &parameters, const ConnectionPtr &connection);
  // The URL the template makes: values percent-encoded; nullopt when the
  // template's text before its first token holds no scheme, or the result is
  // no valid absolute URL.
  static std::optional<QUrl> URLFromTemplate(const QString &parameters, const ConnectionPtr &connection);
  // The program arguments: the template's text split at every space, values
  // put inside the argument they stand in. A template whose text holds
  // "://" is not split (its spaces become "%20"; values are percent-encoded).
  static QStringList ArgumentsFromTemplate(const QString &parameters, const ConnectionPtr &connection);

  // The value a path names ("" when none).
  static QString StringFromPacketPath(const ConnectionPtr &connection, const QString &path);
  // The value the upper-cased names reach from the object, or nullopt.
  static std::optional<QString> DecodeCustomEventString(const QStringList &names, const Entity *object);

private:
  struct Memory {
    ConnectionPtr previous;  // a copy of the last report
    std::optional<QString> lastCallId;
    int lastState = NoEvent;
    bool answered = false;  // the leg was ever answered
  };
  mutable QMutex mutex_;
  QHash<QString, Memory> memory_;
  QList<QString> order_;  // oldest first, to bound the memory
};
