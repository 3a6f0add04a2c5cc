// Starts Qt's widgets with the platform plugin of its folder, prints the plugin's name and ends.
#include <QApplication>
#include <QHostAddress>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, &QApplication::quit);
    const int status = app.exec();
    std::printf("platform %s, %s\n", qPrintable(QApplication::platformName()),
                qPrintable(QHostAddress(QHostAddress::LocalHost).toString()));
    return status;
}
