#pragma once
// The phone window's call pane: the other party's name, number, location
// and kind of contact, the own side, the state image and the duration; or
// the no-call texts. Driven by the phone window on the GUI thread.
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QWidget>

#include "ZEZeda/Delegates.h"
#include "calls/CallActions.h"

namespace Ui {
class PhoneWindowMainSubviewViewController;
}
class QLabel;

class PhoneWindowMainSubviewViewController : public QWidget, public LanguageDelegate {
  Q_OBJECT
public:
  explicit PhoneWindowMainSubviewViewController(QWidget *parent = nullptr);
  ~PhoneWindowMainSubviewViewController() override;

  void UpdateWithConnection(const ConnectionPtr &connection);
  void NoCalls();
  // Results handed on by the phone window; only those of the shown call's
  // search are kept.
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier, const QString &fromSource,
                                     const QString &integrationUUID);
  void LanguageUpdate() override;
  void timerTick();

  ConnectionPtr CurrentConnection() const { return CurrentConnection_; }
  QString GetLabelFromSeconds() const;
  // The labels' texts and the images shown (tests and screenshots).
  QString OtherName() const;
  QString OtherNumber() const;
  QString LocationCaption() const;
  QString DirectionValue() const;
  QString OwnCallerOrCalled() const;
  QString OwnNameAndNumber() const;
  QString TimerText() const;
  QString ContactImageName() const { return contactImage_; }
  // "held", "dialing", "ringing", "Connected32", "Busy32", "" (none, or
  // the state is unknown while the session is not logged in; the timer
  // line then says so).
  QString StateImageName() const { return stateImage_; }

private:
  void SetAllFieldsFromConnection(const ConnectionPtr &c);
  void ClearAllFields();
  void SetOtherContactTopLabelsWithContact();
  void SetOtherContactImage(const ConnectionPtr &c);
  void SetPhoneStateImage(const ConnectionPtr &c);

  Ui::PhoneWindowMainSubviewViewController *ui_;
  QString Location_, NoCall_, None_, Direction_, Caller_, Called_, Inbound_, Outbound_;
  bool showingNoCall_ = false;
  QTimer *Timer_;
  ConnectionPtr CurrentConnection_;
  QHash<QString, SourceContacts> contacts_;  // by the shown connection's UniqueID
  QString contactImage_, stateImage_;
};
