#pragma once
// The call history window: the local device's calls by day, 40 to a page,
// with a search field, paging buttons, dialling on a double click and a
// context menu on each call.
#include "ZEZeda/Delegates.h"
#include "widgets/WindowController.h"

class CallHistoryDataSource;
class CallHistoryOutlineView;
class QLineEdit;
namespace Ui {
class CallHistoryWindow;
}

class CallHistoryWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  static constexpr int RowHeight = 22;
  explicit CallHistoryWindow(QWidget *parent = nullptr);
  ~CallHistoryWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;
  QString helpTopic() const override { return QStringLiteral("1085"); }

  CallHistoryDataSource *DataSource() const { return dataSource_; }
  CallHistoryOutlineView *OutlineView() const;
  QLineEdit *SearchField() const;
  int currentHistoryPage() const { return currentHistoryPage_; }
  int lastHistoryPage() const { return lastHistoryPage_; }
  QString pageText() const;

  void PagePrevPressed();
  void PageNextPressed();
  void DataReloaded();
  void Dial(const QModelIndex &index);

private:
  Ui::CallHistoryWindow *ui_;
  CallHistoryDataSource *dataSource_ = nullptr;
  int currentHistoryPage_ = 1;
  int lastHistoryPage_ = 1;
};
