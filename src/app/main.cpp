/*
 * Starts the program: a bad launch option is only reported on stderr, start-up goes on without a
 * grid, and the event loop's result becomes the exit status.
 */
#include <QApplication>
#include <QProcessEnvironment>

#include <cstdio>

#include "app/app.h"
#include "app/launch_options.h"

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    const pellwyn::LaunchOptions launch = pellwyn::LaunchOptions::fromArguments(
        QCoreApplication::arguments(), QProcessEnvironment::systemEnvironment());
    if (!launch.error.isEmpty()) std::fprintf(stderr, "pellwyn: %s\n", qPrintable(launch.error));
    pellwyn::PellwynApp app(qtApp, launch.grid);
    app.installSignalHandlers();
    app.show();
    return QApplication::exec();
}
