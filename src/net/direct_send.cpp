#include "net/direct_send.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <cerrno>

namespace marovex::net {

qint64 send_direct(qintptr descriptor, const char* bytes, qint64 size) {
#ifdef Q_OS_WIN
    const int sent = ::send(static_cast<SOCKET>(descriptor), bytes, static_cast<int>(size), 0);
    if (sent == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return sent;
#else
    const ssize_t sent = ::send(static_cast<int>(descriptor), bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    return sent;
#endif
}

bool peer_closed(qintptr descriptor) {
    char byte = 0;
    // Qt keeps its sockets non-blocking, so the peek returns at once: 0 is the end of the stream.
#ifdef Q_OS_WIN
    return ::recv(static_cast<SOCKET>(descriptor), &byte, 1, MSG_PEEK) == 0;
#else
    return ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
#endif
}

} // namespace marovex::net
