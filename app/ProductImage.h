#pragma once
// The product image of the splash and about windows: "<icon file>Splash"
// in the first of the types gif, png, jpg that loads from the main
// resources.
#include <QImage>
#include <QString>

struct ProductImage {
  QImage image;
  QString path;        // the resource it came from
  bool animated = false;

  static ProductImage Find();
};
