#include "cli/interrupt.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>

namespace marovex::cli {
namespace {

std::atomic<Interrupt*> g_interrupt{nullptr};
std::atomic<bool> g_seen{false};

// Runs on a thread of its own that the console starts: the notice is queued to the event loop.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    Interrupt* interrupt = g_interrupt.load();
    // A second Ctrl+C is left to the default handler, which ends the program.
    if (!interrupt || g_seen.exchange(true))
        return FALSE;
    QMetaObject::invokeMethod(interrupt, "requested_now", Qt::QueuedConnection);
    return TRUE;
}

} // namespace

Interrupt::Interrupt() {
    connect(this, &Interrupt::requested_now, this, [this] { m_requested = true; });
    watch();
}

Interrupt::~Interrupt() { unwatch(); }

void Interrupt::watch() {
    g_interrupt = this;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void Interrupt::unwatch() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_interrupt = nullptr;
}

void Interrupt::notify(int) {}

} // namespace marovex::cli
