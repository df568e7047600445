// The anchor of the start-up benchmark: the least Qt Widgets program that shows a window, as large as the
// tool's, so that both pay the same for their window's memory.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare window");
    window.setFixedSize(800, 600);
    window.show();
    return app.exec();
}
