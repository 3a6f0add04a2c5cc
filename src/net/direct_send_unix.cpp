#include "net/direct_send.h"

#include <sys/socket.h>

#include <cerrno>

namespace marovex::net {

qint64 send_direct(qintptr descriptor, const char* bytes, qint64 size) {
    const ssize_t sent = ::send(static_cast<int>(descriptor), bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    return sent;
}

bool peer_closed(qintptr descriptor) {
    char byte = 0;
    // Qt keeps its sockets non-blocking, so the peek returns at once: 0 is the end of the stream.
    return ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace marovex::net
