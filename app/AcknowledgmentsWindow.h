#pragma once
// The acknowledgements: the text of the application's "Acknowledgments"
// strings table.
#include "widgets/WindowController.h"

class QPlainTextEdit;
namespace Ui {
class AcknowledgmentsWindow;
}

class AcknowledgmentsWindow : public WindowController {
  Q_OBJECT
public:
  explicit AcknowledgmentsWindow(QWidget *parent = nullptr);
  ~AcknowledgmentsWindow() override;
  void windowDidLoad();
  QPlainTextEdit *AcknowledgmentsText() const;

private:
  Ui::AcknowledgmentsWindow *ui_;
};
