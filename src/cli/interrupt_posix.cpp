#include "cli/interrupt.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace marovex::cli {
namespace {

int g_wake[2] = {-1, -1}; // the self-pipe: the handler writes, the event loop reads

extern "C" void on_signal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(g_wake[1], &byte, 1);
    errno = saved;
}

} // namespace

Interrupt::Interrupt() { watch(); }

Interrupt::~Interrupt() { unwatch(); }

void Interrupt::watch() {
    if (::pipe(g_wake) != 0)
        return; // no pipe, no interrupt handling: Ctrl+C ends the program at once
    for (const int fd : g_wake) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto notifier = std::make_unique<QSocketNotifier>(g_wake[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_wake[0], bytes, sizeof bytes) > 0) {
        }
        notify();
    });
    m_watcher = std::move(notifier);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // The first signal is ours; the handler then gives way to the default, so a second ends the
    // program even when the first one's clean-up hangs.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void Interrupt::unwatch() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    m_watcher.reset();
    for (int& fd : g_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void Interrupt::notify() {
    if (m_requested)
        return;
    m_requested = true;
    emit requested_now();
}

} // namespace marovex::cli
