#include "cli/interrupt.h"

#include "cli/stop_handshake.h"

#include <QMetaObject>

#include <windows.h>

#include <chrono>

namespace marovex::cli {
namespace {

// Windows ends a process whose console was closed as soon as the handler returns, and 5 s after
// the close event at the latest; the handler waits for the clean-up within less than that.
constexpr std::chrono::milliseconds kCloseBudget{4500};

// Never destroyed: a handler may still run while the program ends.
StopHandshake& handshake() {
    static StopHandshake* const instance = new StopHandshake;
    return *instance;
}

// Runs on a thread of its own that the console starts: the request is queued to the event loop.
BOOL WINAPI on_console_event(DWORD event) {
    using std::chrono::steady_clock;
    const bool close = event == CTRL_CLOSE_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !close)
        return FALSE;
    const steady_clock::time_point start = steady_clock::now();
    const StopHandshake::Request request = handshake().request();
    if (!close) {
        // A second Ctrl+C is left to the default handler, which ends the program.
        return request == StopHandshake::Request::Posted ? TRUE : FALSE;
    }
    if (request == StopHandshake::Request::NotAttached)
        return FALSE;
    // The console is gone and the system ends the process when this returns: first the program's
    // clean-up (its summary, the relay's queued lines), then what is left of the time for it to
    // end itself, with its own exit status.
    if (handshake().wait_for_cleanup(kCloseBudget)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(kCloseBudget - (steady_clock::now() - start));
        if (left.count() > 0)
            Sleep(static_cast<DWORD>(left.count()));
    }
    return TRUE;
}

} // namespace

Interrupt::Interrupt() {
    connect(this, &Interrupt::requested_now, this, [this] { m_requested = true; });
    watch();
}

Interrupt::~Interrupt() { unwatch(); }

void Interrupt::watch() {
    handshake().attach([this] { QMetaObject::invokeMethod(this, "requested_now", Qt::QueuedConnection); });
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void Interrupt::unwatch() {
    // After this no handler posts to this object, and one that waits for the clean-up goes on.
    handshake().detach();
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

void Interrupt::notify(int) {}

} // namespace marovex::cli
