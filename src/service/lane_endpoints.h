#pragma once

#include "discovery/device_log.h"
#include "net/tcp_link.h"
#include "net/udp_client.h"
#include "net/udp_server.h"
#include "service/upgrade_runner.h"

#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace marovex::service {

// A timer of the lane: its object name, its interval, and whether it runs from the start.
struct LaneTimer {
    const char* name;
    int interval_ms;
    bool runs_from_start;
};

inline constexpr LaneTimer kTmr2{"tmr2", 100, true};                          // the reply poll
inline constexpr LaneTimer kTimerLogReceiver{"TimerLogReceiver", 3000, true}; // the log receiver registration
inline constexpr LaneTimer kTimerEnable{"Timer_enable", 3000, false};         // the command buttons' lock
inline constexpr LaneTimer kTimer1{"Timer1", 600, false};                     // the reset after a new address
inline constexpr LaneTimer kTmrUdp{"tmr_udp", 600, false};                    // the upgrade's reset pulses
inline constexpr LaneTimer kTmrTcp{"tmr_tcp", 4200, false};                   // the upgrade's connect wait
inline constexpr LaneTimer kTmrTimeout{"tmr_timeout", 2000, false};           // its start sequence and time-outs

// Gives `timer` the setting's object name and interval; it stays stopped.
void set_up_timer(QTimer& timer, const LaneTimer& setting);

// A log port that another program holds (the window, or another 'marovex-cli logs'): the
// server's own message, and the port.
class LogPortTaken : public std::runtime_error {
public:
    LogPortTaken(std::uint16_t port, const std::string& message) : std::runtime_error(message), m_port(port) {}
    std::uint16_t port() const { return m_port; }

private:
    std::uint16_t m_port;
};

// The four device log servers IdUDPServer1..4 on discovery::kDeviceLogPorts, and the timer of the
// receiver registration (TimerLogReceiver, stopped). The servers bind at construction, in the
// order of their ports. The ports are fixed: one set per machine, and a second one throws.
class LogServers {
public:
    using List = std::array<net::UdpServer*, discovery::kDeviceLogPorts.size()>;

    // Throws LogPortTaken for the first port that cannot be bound (those bound before it are
    // released again).
    LogServers();
    LogServers(const LogServers&) = delete;
    LogServers& operator=(const LogServers&) = delete;

    const List& servers() const { return m_list; }

    QTimer TimerLogReceiver;

private:
    std::array<std::unique_ptr<net::UdpServer>, discovery::kDeviceLogPorts.size()> m_owned;
    List m_list{};
};

// The control client idpclnt1 (commands, replies, scan, registration) and the timer of its reply
// poll (tmr2, stopped). The client takes a free port at open(), once the log ports are held.
struct ControlEndpoints {
    ControlEndpoints();
    ControlEndpoints(const ControlEndpoints&) = delete;
    ControlEndpoints& operator=(const ControlEndpoints&) = delete;

    net::UdpClient idpclnt1{QStringLiteral("idpclnt1"), net::UdpClient::Open::later};
    QTimer tmr2;
};

// One upgrade job's endpoints: the link cst_tcp, the reset client idpclnt2 and the timers tmr_tcp,
// tmr_udp and tmr_timeout (stopped). Nothing is shared between two sets: each job of a batch has
// its own, its client on a free port of its own and its link on whatever port the system gives.
struct UpgradeEndpoints {
    // `when` the client takes its port: at once, or at open() once the log ports are held.
    explicit UpgradeEndpoints(net::UdpClient::Open when = net::UdpClient::Open::now);
    UpgradeEndpoints(const UpgradeEndpoints&) = delete;
    UpgradeEndpoints& operator=(const UpgradeEndpoints&) = delete;

    // The set as the upgrade runner takes it.
    UpgradeRunner::Endpoints endpoints() { return {cst_tcp, idpclnt2, tmr_tcp, tmr_udp, tmr_timeout}; }

    net::TcpLink cst_tcp;
    net::UdpClient idpclnt2;
    QTimer tmr_tcp;
    QTimer tmr_udp;
    QTimer tmr_timeout;
};

// The window's whole set. Construction binds the four log servers (throwing LogPortTaken when a
// port is taken), then the two clients take free ports (a client first could be given one of the
// servers' ports by the system), then the timers that run from the start are started.
struct LaneEndpoints {
    LaneEndpoints();
    LaneEndpoints(const LaneEndpoints&) = delete;
    LaneEndpoints& operator=(const LaneEndpoints&) = delete;

    LogServers log;
    ControlEndpoints control;
    UpgradeEndpoints upgrade{net::UdpClient::Open::later};
    QTimer Timer_enable;
    QTimer Timer1;
};

} // namespace marovex::service
