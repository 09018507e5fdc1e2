#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Pellwyn");
    QLabel placeholder("Pellwyn");
    placeholder.setWindowTitle("Pellwyn");
    placeholder.resize(960, 640);
    placeholder.show();
    return QApplication::exec();
}
