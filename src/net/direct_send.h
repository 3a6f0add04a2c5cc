#pragma once

// Writes past Qt's buffer, on the socket descriptor itself, one file per platform
// (direct_send_unix.cpp, direct_send_win.cpp).

#include <QtGlobal>

namespace marovex::net {

// Hands bytes straight to a connected, non-blocking stream socket: the count taken (0 when the
// socket has no room now), or -1 on an error. Never raises SIGPIPE.
qint64 send_direct(qintptr descriptor, const char* bytes, qint64 size);

// True when the peer of a connected stream socket has closed its end (an orderly close waits to be
// read as the end of the stream). Looks without taking anything.
bool peer_closed(qintptr descriptor);

} // namespace marovex::net
