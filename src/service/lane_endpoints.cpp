/*
 * Sets up the sockets and timers of a lane, giving each timer its object name and interval from a
 * LaneTimer setting. The constructors of the single groups leave their timers stopped;
 * LaneEndpoints starts them, after it has opened both UDP clients.
 */
#include "service/lane_endpoints.h"

namespace marovex::service {

void set_up_timer(QTimer& timer, const LaneTimer& setting) {
    timer.setObjectName(QString::fromLatin1(setting.name));
    timer.setInterval(setting.interval_ms);
}

LogServers::LogServers() {
    const auto& ports = discovery::kDeviceLogPorts;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // Names count from 1 and the arrays from 0, so index 0 holds IdUDPServer1.
        m_owned[i] = std::make_unique<net::UdpServer>(QStringLiteral("IdUDPServer%1").arg(i + 1), ports[i]);
        try {
            m_owned[i]->bind();
        } catch (const std::exception& error) {
            // The new exception adds the port to the socket's error text. Leaving the constructor
            // destroys m_owned, and with it the servers made for earlier ports.
            throw LogPortTaken(ports[i], error.what());
        }
        m_list[i] = m_owned[i].get();
    }
    set_up_timer(TimerLogReceiver, kTimerLogReceiver);
}

ControlEndpoints::ControlEndpoints() { set_up_timer(tmr2, kTmr2); }

UpgradeEndpoints::UpgradeEndpoints(net::UdpClient::Open when) : idpclnt2(QStringLiteral("idpclnt2"), when) {
    set_up_timer(tmr_tcp, kTmrTcp);
    set_up_timer(tmr_udp, kTmrUdp);
    set_up_timer(tmr_timeout, kTmrTimeout);
}

LaneEndpoints::LaneEndpoints() {
    control.idpclnt1.open();
    upgrade.idpclnt2.open();
    set_up_timer(Timer_enable, kTimerEnable);
    set_up_timer(Timer1, kTimer1);
    // A timer that is to run from the start needs an entry here as well as its set_up_timer call;
    // without one it stays stopped, whatever runs_from_start says.
    for (const auto& [timer, setting] : {std::pair<QTimer*, const LaneTimer*>{&control.tmr2, &kTmr2},
                                         {&log.TimerLogReceiver, &kTimerLogReceiver},
                                         {&Timer_enable, &kTimerEnable},
                                         {&Timer1, &kTimer1},
                                         {&upgrade.tmr_udp, &kTmrUdp},
                                         {&upgrade.tmr_tcp, &kTmrTcp},
                                         {&upgrade.tmr_timeout, &kTmrTimeout}})
        if (setting->runs_from_start)
            timer->start();
}

} // namespace marovex::service
