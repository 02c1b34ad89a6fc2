// kestrova-render-icon SVG OUTDIR SIZE...: renders the application's scalable icon as
// OUTDIR/<SIZE>.png for each size, so that the icon theme gets the bitmap sizes that menus and
// task bars ask for without shipping pictures that could drift from the SVG.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: kestrova-render-icon SVG OUTDIR SIZE...\n", stderr);
        return 2;
    }
    // Runs during the build, where there is no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "kestrova-render-icon: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out_dir = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "kestrova-render-icon: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        const QString file = out_dir + QStringLiteral("/%1.png").arg(size);
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "kestrova-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
