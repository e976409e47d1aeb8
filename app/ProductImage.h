#pragma once
// The product image of the splash and about windows: "<icon file>Splash"
// in the first of the types gif, png, jpg that loads from the main
// resources.
#include <QImage>
#include <QString>

class QLabel;
class QMovie;
class QObject;

struct ProductImage {
  QImage image;
  QString path;        // the resource it came from
  bool animated = false;

  static ProductImage Find();
  // Shows the image in the view; an animated one as a started movie owned
  // by owner, which is returned (null for a still image).
  QMovie *ShowIn(QLabel *view, QObject *owner) const;
};
