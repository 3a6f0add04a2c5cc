/*
 * Connects the upgrade job, which only takes events and returns actions, to real timers, a TCP
 * link, a UDP client and a view. Signals, dialog answers and finished waits become events for
 * feed(), which hands them to the job one at a time and passes each returned action to run().
 * Handlers started from the event loop go through m_run_handler, so an exception thrown in feed()
 * surfaces there.
 */
#include "control/upgrade_runner.h"

#include "net/tcp_link.h"
#include "net/udp_client.h"

#include <QTimer>

#include <chrono>

namespace marovex::control {

namespace {

// The system's millisecond tick, 32 bits wide like the counter the job's time-outs are made for.
std::uint32_t tick_now() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. The cast keeps the low 32 bits,
    // so the tick wraps to zero about every 49.7 days, and differences must be taken in unsigned
    // arithmetic.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

QByteArray bytes_of(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

using namespace upgrade;

// The job is given m_files, which is declared before m_job in the class and so is built first and
// destroyed last.
UpgradeRunner::UpgradeRunner(Endpoints endpoints, PageReader page, UpgradeView& view, RunHandler run_handler)
    : m_endpoints(endpoints), m_view(view), m_run_handler(std::move(run_handler)),
      m_job(tick_now, std::move(page), m_files) {
    // Passing `this` as the context object makes Qt drop the connections when the runner is
    // destroyed, so no handler runs on a dead object.
    auto on = [this](auto* sender, auto signal, auto handler) {
        connect(sender, signal, this, [this, handler] { m_run_handler(handler); });
    };
    for (Timer which : {Timer::Tcp, Timer::Udp, Timer::Timeout})
        on(&timer(which), &QTimer::timeout, [this, which] { feed(TimerFired{which}); });

    net::TcpLink* link = &m_endpoints.cst_tcp;
    on(link, &net::TcpLink::link_connected, [this] { feed(LinkConnected{}); });
    on(link, &net::TcpLink::data_ready, [this, link] {
        // An empty read raises no event, so the job sees LinkData only with bytes in it.
        const QByteArray data = link->read_all();
        if (!data.isEmpty())
            feed(LinkData{std::vector<std::uint8_t>(data.begin(), data.end())});
    });
    on(link, &net::TcpLink::link_closed, [this] { feed(LinkClosed{}); });
}

QTimer& UpgradeRunner::timer(Timer which) const {
    switch (which) {
    case Timer::Tcp:
        return m_endpoints.tmr_tcp;
    case Timer::Udp:
        return m_endpoints.tmr_udp;
    case Timer::Timeout:
        break;
    }
    return m_endpoints.tmr_timeout;
}

// An action can raise another event before it returns, for instance a link that closes during a
// send. The nested call then only queues its event, and the outer loop feeds it after the current
// event's actions are all done, so the job is never re-entered.
void UpgradeRunner::feed(Event event) {
    m_queued.push_back(std::move(event));
    if (m_running)
        return;
    m_running = true;
    while (!m_queued.empty()) {
        // Taken off the queue before it is handled, so an event whose handling throws is not fed a
        // second time.
        const Event next = std::move(m_queued.front());
        m_queued.pop_front();
        try {
            for (const Action& action : m_job.handle(next))
                run(action);
        } catch (...) {
            // Without this reset every later feed() would only queue. The remaining actions of the
            // failed event are dropped, while events still queued stay and go first at the next
            // feed().
            m_running = false;
            throw; // reported by the caller's handler; the job keeps its state
        }
    }
    m_running = false;
}

void UpgradeRunner::run(const Action& action) {
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, StartTimer>) {
                // Starting a QTimer that is already running restarts its interval.
                timer(a.timer).start(static_cast<int>(timer_interval_ms(a.timer)));
            } else if constexpr (std::is_same_v<A, StopTimer>) {
                timer(a.timer).stop();
            } else if constexpr (std::is_same_v<A, OpenLink>) {
                m_endpoints.cst_tcp.open(qs(a.host), a.port);
            } else if constexpr (std::is_same_v<A, CloseLink>) {
                m_endpoints.cst_tcp.close();
            } else if constexpr (std::is_same_v<A, SendLink>) {
                m_endpoints.cst_tcp.send(bytes_of(a.bytes));
            } else if constexpr (std::is_same_v<A, SendDatagram>) {
                try {
                    m_endpoints.idpclnt2.send_to(qs(a.host), a.port, bytes_of(a.bytes));
                } catch (const net::SocketError&) {
                    // An address that cannot be reached: the connect wait reports it as a link
                    // that does not come up; a box every 600 ms would bury the window.
                }
            } else if constexpr (std::is_same_v<A, ShowFileDialog>) {
                // The answer may come during this call or later; feed() queues it in the first
                // case and handles it at once in the second.
                m_view.choose_file(
                    [this](std::optional<std::string> path) { m_run_handler([&] { feed(FileChosen{path}); }); });
            } else if constexpr (std::is_same_v<A, Wait>) {
                // Each wait is a separate timer that StopTimer does not reach. The context object
                // cancels it if the runner is destroyed first.
                QTimer::singleShot(static_cast<int>(a.ms), Qt::PreciseTimer, this,
                                   [this] { m_run_handler([this] { feed(WaitDone{}); }); });
            } else {
                // Whatever is not timer, link, datagram, dialog or wait goes to the view, so a new
                // action type that needs work here must get its own branch above.
                m_view.show(action);
            }
        },
        action);
}

} // namespace marovex::control
