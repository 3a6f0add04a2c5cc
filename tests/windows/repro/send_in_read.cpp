// A peer answers one byte and closes. The client reads it and sends again from inside its
// readyRead handler: with Qt's write alone, or with a flush (or a send of its own) at once.
// On Linux: "disconnected" either way. Under wine 8 the send at once loses the close: "no close
// after 3 s" (Windows itself is not tried here).
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool at_once = argc > 1;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead,
                         [peer] { peer->readAll(), peer->write("x"), peer->disconnectFromHost(); });
    });
    QTcpSocket client;
    QObject::connect(&client, &QTcpSocket::connected, [&] { client.write("go"); });
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        client.readAll();
        client.write(QByteArray(132, 'b'));
        if (at_once)
            client.flush();
    });
    QObject::connect(&client, &QTcpSocket::disconnected, [&] { std::puts("disconnected"), app.quit(); });
    QTimer::singleShot(3000, [&] { client.disconnect(), std::puts("no close after 3 s"), app.quit(); });
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    return app.exec();
}
