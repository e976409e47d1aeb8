#pragma once
// The elements of the preferences window's sidebar: page and integration
// buttons (PrefButton), section titles (PrefTitle), both drawn by
// QVCustomPreferencesBtn: buttons on a white rounded background, titles on
// their background colour, the title text dark grey whatever the state.
#include <QColor>
#include <QPushButton>

class QPainter;

class QVCustomPreferencesBtn {
public:
  // Corner radius of the buttons' background.
  static constexpr double CornerRadius = 2.1;
  static void drawBezelWithFrame(QPainter &painter, const QRectF &frame);
  static void drawImage(QPainter &painter, const QIcon &icon, const QRect &frame);
  // Returns the rectangle the title took.
  static QRect drawTitle(QPainter &painter, const QString &title, const QFont &font, const QRect &frame);
};

class PrefTitle : public QPushButton {
  Q_OBJECT
public:
  explicit PrefTitle(QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QColor background_;
};

class PrefButton : public QPushButton {
  Q_OBJECT
public:
  explicit PrefButton(QWidget *parent = nullptr);
  // On an integration row: the instance id it stands for.
  QString ButtonID;

protected:
  void paintEvent(QPaintEvent *event) override;
};
