// The least a Qt Widgets program can do: one empty top-level window of the
// main window's size and title, the floor under both start-up figures.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Vantrel Watchdog Sample"));
    window.resize(408, 304);
    window.show();
    return app.exec();
}
