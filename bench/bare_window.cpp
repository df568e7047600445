// The anchor of the start-up benchmark: the least Qt Widgets program that shows a window.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare window");
    window.resize(480, 320);
    window.show();
    return app.exec();
}
