#pragma once
// The small floating window in which the user types a forward-all
// destination for the local device.
#include <functional>

#include "widgets/WindowController.h"
#include "ZEZeda/Delegates.h"

class QLineEdit;
class QPushButton;
class QLabel;
namespace Ui {
class ForwardLocationWindow;
}

class ForwardLocationWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  explicit ForwardLocationWindow(QWidget *parent = nullptr);
  ~ForwardLocationWindow() override;

  void awakeFromNib() override;
  void LanguageUpdate() override;

  // Sends the typed destination to the local device; the window closes
  // once the server has set it. When it was not set (no session logged in,
  // refused, no answer) the window stays open with the destination and the
  // user is told why. While the answer is late the window says it may have
  // been set, and Set stays off until the answer comes. An empty or blank destination is not sent (it would
  // cancel forwarding): the Set button stays disabled, as it does while the
  // session is not logged in (its tooltip says why).
  void SetForwardBtnClick();

  QLineEdit *ForwardLocationBox() const;
  QPushButton *SetButton() const;
  QLabel *Title() const;
  // What the window says of a Set whose answer is late ("" when nothing).
  QString Notice() const;

private:
  void updateSetButton();
  // The line is made again from what it says when the language changes.
  void showNotice(std::function<QString()> text);
  std::function<QString()> notice_;
  Ui::ForwardLocationWindow *ui_;
  bool loaded_ = false;
  bool sending_ = false;  // a Set is waiting for its answer
};
