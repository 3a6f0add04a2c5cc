#include "net/direct_send.h"

#include <winsock2.h>

namespace marovex::net {

qint64 send_direct(qintptr descriptor, const char* bytes, qint64 size) {
    const int sent = ::send(static_cast<SOCKET>(descriptor), bytes, static_cast<int>(size), 0);
    if (sent == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return sent;
}

bool peer_closed(qintptr descriptor) {
    char byte = 0;
    // Qt keeps its sockets non-blocking, so the peek returns at once: 0 is the end of the stream.
    return ::recv(static_cast<SOCKET>(descriptor), &byte, 1, MSG_PEEK) == 0;
}

} // namespace marovex::net
