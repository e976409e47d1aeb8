// Writes the application image at the sizes an icon theme holds, so that
// launchers, panels and notification servers find the icon named "orvalle".
//   orvalle_scale_icon SOURCE.png OUTDIR SIZE...  ->  OUTDIR/SIZExSIZE/orvalle.png
#include <QDir>
#include <QImage>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE.png OUTDIR SIZE...\n", argv[0]);
    return 2;
  }
  const QImage source(QString::fromLocal8Bit(argv[1]));
  if (source.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const int size = QByteArray(argv[i]).toInt();
    if (size <= 0 || size > source.width()) {
      std::fprintf(stderr, "bad size %s\n", argv[i]);
      return 2;
    }
    const QString dir = QStringLiteral("%1/%2x%2").arg(out).arg(size);
    QDir().mkpath(dir);
    const QImage scaled = size == source.width()
                              ? source
                              : source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!scaled.convertToFormat(QImage::Format_ARGB32).save(dir + QStringLiteral("/orvalle.png"), "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(dir));
      return 1;
    }
  }
  return 0;
}
