#include "cli/interrupt.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace marovex::cli {
namespace {

// Each ends a run as Ctrl+C does: a service manager stops with SIGTERM, a closed terminal or SSH
// session sends SIGHUP.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
        int first = 0; // the first signal's number names the end
        for (ssize_t n = 0; (n = ::read(g_wake[0], bytes, sizeof bytes)) > 0;)
            if (first == 0)
                first = static_cast<unsigned char>(bytes[0]);
        if (first != 0)
            notify(first);
    });
    m_watcher = std::move(notifier);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // The first signal is ours; the handler then gives way to the default, so a second ends the
    // program even when the first one's clean-up hangs.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

void Interrupt::unwatch() {
    for (const int number : kSignals)
        ::signal(number, SIG_DFL);
    m_watcher.reset();
    for (int& fd : g_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void Interrupt::notify(int signal_number) {
    if (m_requested)
        return;
    m_requested = true;
    m_signal = signal_number;
    emit requested_now();
}

} // namespace marovex::cli
