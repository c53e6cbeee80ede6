// Prints the X primary selection as text: what a person would paste with the middle button after
// selecting text in a window. Ends with 1 when the selection holds no text.
#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
    if (text.isEmpty()) return 1;
    std::fputs(text.toUtf8().constData(), stdout);
    return 0;
}
