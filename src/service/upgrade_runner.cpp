#include "service/upgrade_runner.h"

#include "net/tcp_link.h"
#include "net/udp_client.h"

#include <QThread>
#include <QTimer>

#include <cassert>
#include <chrono>

namespace marovex::service {

std::uint32_t upgrade_tick_now() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QByteArray bytes_of(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

using namespace upgrade;

UpgradeRunner::UpgradeRunner(Endpoints endpoints, PageReader page, UpgradeView& view, RunHandler run_handler)
    : m_endpoints(endpoints), m_view(view), m_run_handler(std::move(run_handler)),
      m_job(
          upgrade_tick_now,
          [this, page = std::move(page)] {
              // The page's widgets belong to the UI thread; the job reads them only in handling
              // that the link's thread leaves to it (see link_data_reads_page).
              assert(QThread::currentThread() == thread());
              return page();
          },
          m_files) {
    for (Timer which : {Timer::Tcp, Timer::Udp, Timer::Timeout})
        connect(&timer(which), &QTimer::timeout, this,
                [this, which] { m_run_handler([this, which] { feed_new(TimerFired{which}); }); });
    m_progress_interval.setSingleShot(true);
    m_progress_interval.setInterval(kProgressHandOverMs);
    connect(&m_progress_interval, &QTimer::timeout, this,
            [this] { m_run_handler([this] { progress_interval_over(); }); });
    m_endpoints.cst_tcp.set_listener(this);
}

UpgradeRunner::~UpgradeRunner() { m_endpoints.cst_tcp.set_listener(nullptr); }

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

// ---- Either thread, under the lock

void UpgradeRunner::handle_locked(const Event& event) {
    for (Action& action : m_job.handle(event)) {
        if (std::holds_alternative<OpenLink>(action) || std::holds_alternative<CloseLink>(action) ||
            std::holds_alternative<SendLink>(action))
            run_link(action);
        else if (std::holds_alternative<SetProgress>(action) && !m_steps.empty() &&
                 std::holds_alternative<Action>(m_steps.back()) &&
                 std::holds_alternative<SetProgress>(std::get<Action>(m_steps.back())))
            m_steps.back() = std::move(action); // only the newest value is shown
        else
            m_steps.emplace_back(std::move(action));
    }
}

void UpgradeRunner::run_link(const Action& action) {
    if (const auto* send = std::get_if<SendLink>(&action))
        m_endpoints.cst_tcp.send(std::span<const std::uint8_t>(send->bytes));
    else if (const auto* open = std::get_if<OpenLink>(&action))
        m_endpoints.cst_tcp.open(qs(open->host), open->port);
    else
        m_endpoints.cst_tcp.close();
}

void UpgradeRunner::post_locked() {
    if (m_posted || (m_steps.empty() && m_link_events.empty()))
        return;
    // A progress value alone waits for the end of the interval (its timer pumps then).
    if (m_progress_held && m_link_events.empty() && m_steps.size() == 1 &&
        std::holds_alternative<Action>(m_steps.front()) &&
        std::holds_alternative<SetProgress>(std::get<Action>(m_steps.front())))
        return;
    m_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                const std::lock_guard lock(m_mutex);
                m_posted = false;
            }
            m_run_handler([this] { pump(true); });
        },
        Qt::QueuedConnection);
}

// ---- The link's thread

void UpgradeRunner::link_connected(unsigned link) { from_link(link, LinkConnected{}); }

void UpgradeRunner::link_data(unsigned link, std::span<const std::uint8_t> bytes) {
    from_link(link, LinkData{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

void UpgradeRunner::link_closed(unsigned link) { from_link(link, LinkClosed{}); }

void UpgradeRunner::from_link(unsigned link, Event event) {
    const std::lock_guard lock(m_mutex);
    if (m_endpoints.cst_tcp.current_link() != link)
        return; // a link closed or replaced meanwhile
    // An acknowledgement in the block phase: the next block leaves from here, now.
    if (m_link_events.empty() && std::holds_alternative<LinkData>(event) && !m_job.link_data_reads_page()) {
        try {
            handle_locked(event);
        } catch (...) {
            m_steps.emplace_back(std::current_exception());
        }
    } else {
        m_link_events.push_back(LinkEvent{link, std::move(event)});
    }
    post_locked();
}

// ---- The UI thread

void UpgradeRunner::feed(Event event) {
    m_queued.push_back(std::move(event));
    pump(false);
}

// Carries out what the job asked for, then feeds the next event: the UI thread's own first, then
// (when the event loop dispatches them, as it dispatches a socket's events) the link's.
void UpgradeRunner::pump(bool with_link_events) {
    if (m_running)
        return; // the pump under way takes it up
    m_running = true;
    try {
        for (;;) {
            carry_out();
            if (!m_queued.empty()) {
                const Event next = std::move(m_queued.front());
                m_queued.pop_front();
                const std::lock_guard lock(m_mutex);
                handle_locked(next);
            } else if (!with_link_events || !feed_link_event()) {
                break;
            }
        }
    } catch (...) {
        m_running = false;
        const std::lock_guard lock(m_mutex);
        post_locked();
        throw; // reported by the caller's handler; the job keeps its state
    }
    m_running = false;
    const std::lock_guard lock(m_mutex);
    post_locked(); // link events left for the event loop's next turn
}

void UpgradeRunner::progress_interval_over() {
    {
        const std::lock_guard lock(m_mutex);
        m_progress_held = false;
    }
    pump(true);
}

bool UpgradeRunner::feed_link_event() {
    const std::lock_guard lock(m_mutex);
    if (m_link_events.empty())
        return false;
    const LinkEvent next = std::move(m_link_events.front());
    m_link_events.pop_front();
    if (m_endpoints.cst_tcp.current_link() == next.link)
        handle_locked(next.event);
    return true;
}

void UpgradeRunner::carry_out() {
    for (;;) {
        Step step;
        {
            const std::lock_guard lock(m_mutex);
            if (m_steps.empty())
                return;
            step = std::move(m_steps.front());
            m_steps.pop_front();
        }
        if (const auto* error = std::get_if<std::exception_ptr>(&step))
            std::rethrow_exception(*error);
        run(std::get<Action>(step));
    }
}

void UpgradeRunner::run(const Action& action) {
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, StartTimer>) {
                timer(a.timer).start(static_cast<int>(timer_interval_ms(a.timer)));
            } else if constexpr (std::is_same_v<A, StopTimer>) {
                timer(a.timer).stop();
            } else if constexpr (std::is_same_v<A, SendDatagram>) {
                try {
                    m_endpoints.idpclnt2.send_to(qs(a.host), a.port, bytes_of(a.bytes));
                } catch (const net::SocketError&) {
                    // An address that cannot be reached: the connect wait reports it as a link
                    // that does not come up; a box every 600 ms would bury the window.
                }
            } else if constexpr (std::is_same_v<A, ShowFileDialog>) {
                m_view.choose_file(
                    [this](std::optional<std::string> path) { m_run_handler([&] { feed_new(FileChosen{path}); }); });
            } else if constexpr (std::is_same_v<A, Wait>) {
                QTimer::singleShot(static_cast<int>(a.ms), Qt::PreciseTimer, this,
                                   [this] { m_run_handler([this] { feed_new(WaitDone{}); }); });
            } else {
                m_view.show(action);
                if constexpr (std::is_same_v<A, SetProgress>) {
                    {
                        const std::lock_guard lock(m_mutex);
                        m_progress_held = true;
                    }
                    m_progress_interval.start();
                }
            }
        },
        action);
}

} // namespace marovex::service
