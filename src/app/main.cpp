/*
 * Creates the Qt application before the app that needs it, then returns the event loop's exit
 * code.
 */
#include <QApplication>

#include "app.h"

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    pellwyn::PellwynApp app(qtApp);
    app.installSignalHandlers();
    app.show();
    return QApplication::exec();
}
