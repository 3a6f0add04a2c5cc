#include "net/udp_client.h"

#include <QVariant>

#if defined(Q_OS_WIN)
#include <winsock2.h> // before the other socket headers

#include <mstcpip.h>
#include <mswsock.h> // SIO_UDP_CONNRESET with MinGW (the Windows SDK has it in <mstcpip.h>)
#elif defined(Q_OS_LINUX)
#include <sys/socket.h>
#endif

namespace marovex::net {

void tune_udp_socket(QUdpSocket& socket) {
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(kReceiveBufferBytes));
#if defined(Q_OS_LINUX)
    // Linux caps SO_RCVBUF at net.core.rmem_max; with the right (root) the force variant is not.
    int bytes = kReceiveBufferBytes;
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
#elif defined(Q_OS_WIN)
    // Without this, a command to an address where nothing listens makes the next receive fail
    // with "connection reset" (Windows reports the ICMP port-unreachable on the socket).
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(static_cast<SOCKET>(socket.socketDescriptor()), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0,
             &returned, nullptr, nullptr);
#endif
}

} // namespace marovex::net
