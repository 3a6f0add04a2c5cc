#pragma once

#include <QObject>

#include <memory>

namespace marovex::cli {

// Ctrl+C (and SIGTERM and SIGHUP on POSIX, the console's close on Windows), delivered on the event
// loop's thread: the signal handler itself only wakes the loop (interrupt_unix.cpp,
// interrupt_win.cpp). A second signal ends the program the usual way.
class Interrupt : public QObject {
    Q_OBJECT
public:
    Interrupt();
    ~Interrupt() override;

    bool requested() const { return m_requested; }
    // The signal that asked for the end (SIGINT for Ctrl+C and the Windows console's events);
    // the program then exits with 128 and this number.
    int signal_number() const { return m_signal; }

signals:
    void requested_now();

private:
    void watch();
    void unwatch();
    void notify(int signal_number = 2);

    bool m_requested = false;
    int m_signal = 2; // SIGINT
    std::unique_ptr<QObject> m_watcher;
};

} // namespace marovex::cli
