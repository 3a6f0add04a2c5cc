// Uses Qt Core and Network from its folder and prints what it got.
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("qt %s, %s\n", qVersion(), qPrintable(QHostAddress(QHostAddress::LocalHost).toString()));
    return 0;
}
