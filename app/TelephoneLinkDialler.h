#pragma once
// Dials the telephone links (tel:, callto:, dial:, qvdial:) opened elsewhere
// from the local device. Links the application was started with find no
// device yet: they wait until it is known, for a minute at most; a link that
// waited in vain is told in an alert that names its number.
//
// GUI thread.
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class TelephoneLinkDialler : public QObject {
  Q_OBJECT
public:
  // How long a start-up link waits for the local device.
  static constexpr int LaunchURLTimeoutMs = 60000;
  // That wait, or ORVALLE_LINK_WAIT_MS when set (tests).
  static int launchWaitMs();

  explicit TelephoneLinkDialler(QObject *parent = nullptr);

  // The URL schemes the application registers and dials ("qvdial", "dial",
  // "callto", "tel"), in the order they are registered.
  static const QStringList &Schemes();
  // The number a telephone link dials, nullopt when it dials nothing (no
  // text, undecodable escapes, no ":" or nothing after it, a scheme not in
  // Schemes(), or a character that is neither a digit nor one of
  // "+*#,-.()" and blanks; parameters after ";" are dropped).
  static std::optional<QString> NumberFromTelephoneURL(const QString &url);
  // Percent escapes replaced (UTF-8); nullopt when they do not decode.
  static std::optional<QString> RemovePercentEncoding(const QString &text);

  // Dials the link's number from the local device; a call that was not
  // made (no local device, the session down, the server refused) is told in
  // an alert that names the number; one whose answer is late in an alert
  // that the answer takes down. A link of the same number while that
  // answer is awaited dials nothing more.
  void dial(const QString &url);
  // Links of the start-up: dialled now when the local device is known,
  // otherwise kept for dialPending(), each for launchWaitMs(); a link still
  // kept then is dropped with an alert ("The call to <number> was not
  // made" and why).
  void dialWhenDeviceKnown(const QStringList &urls);
  // Dials the kept links once the local device is known.
  void dialPending();
  // Links kept, oldest first.
  QStringList pending() const;

private:
  struct Pending {
    QString url;
    quint64 batch = 0;  // the links that came together wait together
  };
  QList<Pending> pending_;
  quint64 batches_ = 0;

  void dropBatch(quint64 batch);
};
