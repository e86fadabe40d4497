// tembrel_write_icons FOLDER SIZE...: writes the program's icon as
// FOLDER/<size>x<size>/apps/dostavel.tembrel.png for each size, the layout of
// an icon theme, so the desktop shows the same icon as the window.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstdio>

#include "host/app/icon.h"
#include "host/app/identity.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: tembrel_write_icons FOLDER SIZE...\n", stderr);
        return 2;
    }
    // Runs during the build, where there is no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QImage icon = tembrel::app::paintAppIcon();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromUtf8(tembrel::app::IDENTIFIER.data(), tembrel::app::IDENTIFIER.size()) + ".png";
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > tembrel::app::ICON_SIZE) {
            std::fprintf(stderr, "tembrel_write_icons: not an icon size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QString("%1/%2x%2/apps").arg(folder).arg(size);
        const QString path = dir + "/" + name;
        // Smooth scaling of the one painting: the small sizes stay the same
        // picture rather than a redrawn one that could drift from it.
        const QImage image =
            size == icon.width() ? icon : icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!QDir().mkpath(dir) || !image.save(path, "PNG")) {
            std::fprintf(stderr, "tembrel_write_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
