// Prints how many pixels wide the ink of a text is in a font: what a line of that text covers on the
// screen, from its first lit column to its last.
//
//     e2e_textwidth FAMILY PIXEL_SIZE TEXT
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 4) {
        std::fputs("usage: e2e_textwidth FAMILY PIXEL_SIZE TEXT\n", stderr);
        return 2;
    }
    QFont font(args.at(1));
    font.setPixelSize(args.at(2).toInt());
    std::printf("%d\n", QFontMetrics(font).tightBoundingRect(args.at(3)).width());
    return 0;
}
