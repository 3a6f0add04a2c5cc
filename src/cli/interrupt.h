#pragma once

#include <QObject>

#include <memory>

namespace marovex::cli {

// Ctrl+C (and SIGTERM on POSIX, the console's close on Windows), delivered on the event loop's
// thread: the signal handler itself only wakes the loop (interrupt_posix.cpp, interrupt_win.cpp).
// A second Ctrl+C ends the program the usual way.
class Interrupt : public QObject {
    Q_OBJECT
public:
    Interrupt();
    ~Interrupt() override;

    bool requested() const { return m_requested; }

signals:
    void requested_now();

private:
    void watch();
    void unwatch();
    void notify();

    bool m_requested = false;
    std::unique_ptr<QObject> m_watcher;
};

} // namespace marovex::cli
