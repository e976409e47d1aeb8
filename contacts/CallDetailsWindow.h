#pragma once
// One call of the history in full: both parties, start, direction, trunk,
// the durations and a table of the call's connections. Read-only; shows the
// record as it was when the window was filled.
#include "ZEZeda/Delegates.h"
#include "widgets/WindowController.h"

namespace Ui {
class CallDetailsWindow;
}

class CallDetailsWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  explicit CallDetailsWindow(const CallHistoryObjectPtr &record, QWidget *parent = nullptr);
  ~CallDetailsWindow() override;
  void LanguageUpdate() override;
  QString helpTopic() const override { return QStringLiteral("1085"); }
  CallHistoryObjectPtr record() const { return record_; }
  // The value shown for a caption ("Caller", "Duration", ...), for tests.
  QString valueText(const QString &caption) const;
  QString directionImageName() const { return directionImage_; }
  static QString FormatTimeFromSeconds(const QString &seconds);

protected:
  void changeEvent(QEvent *event) override;

private:
  void fill();
  void alignValues();
  Ui::CallDetailsWindow *ui_;
  CallHistoryObjectPtr record_;
  QString directionImage_;
};
