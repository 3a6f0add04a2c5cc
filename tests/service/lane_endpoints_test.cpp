// The lane's endpoint set: the window's set has its designed names, intervals and ports; the log
// servers bind in the order of their ports, release what they bound when one is taken, and are
// one set per machine; the upgrade's part is one set per job, and two jobs run side by side in
// one process, each on its own link, client port and timers.
#include "run_until.h"
#include "service/lane_endpoints.h"
#include "service/upgrade_runner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace marovex::service {
namespace {

using marovex::testing::run_until;

const std::set<quint16> kLogPorts{32776, 1234, 6085, 58888};

TEST(LaneEndpoints, theWindowsSetHasTheDesignedNamesIntervalsAndPorts) {
    LaneEndpoints lane;
    struct Expected {
        QTimer* timer;
        const char* name;
        int interval;
        bool running;
    };
    for (const Expected& e :
         {Expected{&lane.control.tmr2, "tmr2", 100, true},
          Expected{&lane.log.TimerLogReceiver, "TimerLogReceiver", 3000, true},
          Expected{&lane.Timer_enable, "Timer_enable", 3000, false}, Expected{&lane.Timer1, "Timer1", 600, false},
          Expected{&lane.upgrade.tmr_udp, "tmr_udp", 600, false},
          Expected{&lane.upgrade.tmr_tcp, "tmr_tcp", 4200, false},
          Expected{&lane.upgrade.tmr_timeout, "tmr_timeout", 2000, false}}) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.timer->objectName(), QLatin1String(e.name));
        EXPECT_EQ(e.timer->interval(), e.interval);
        EXPECT_EQ(e.timer->isActive(), e.running);
        EXPECT_FALSE(e.timer->isSingleShot());
    }
    const std::array<quint16, 4> ports{32776, 1234, 6085, 58888};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(lane.log.servers()[i]->objectName(), QStringLiteral("IdUDPServer%1").arg(i + 1));
        EXPECT_EQ(lane.log.servers()[i]->port(), ports[i]);
    }
    EXPECT_EQ(lane.control.idpclnt1.socket().objectName(), QStringLiteral("idpclnt1"));
    EXPECT_EQ(lane.upgrade.idpclnt2.socket().objectName(), QStringLiteral("idpclnt2"));
    for (net::UdpClient* client : {&lane.control.idpclnt1, &lane.upgrade.idpclnt2}) {
        ASSERT_TRUE(client->is_open());
        EXPECT_NE(client->socket().localPort(), 0);
        EXPECT_FALSE(kLogPorts.count(client->socket().localPort()));
    }
    EXPECT_NE(lane.control.idpclnt1.socket().localPort(), lane.upgrade.idpclnt2.socket().localPort());
    EXPECT_FALSE(lane.upgrade.cst_tcp.active());
}

// A server that holds `port`, as another program would; nothing when the port is taken.
std::unique_ptr<net::UdpServer> hold(quint16 port) {
    auto server = std::make_unique<net::UdpServer>(QStringLiteral("holder"), port);
    try {
        server->bind();
    } catch (const std::exception&) {
        return nullptr;
    }
    return server;
}

TEST(LogServers, bindInTheOrderOfTheirPortsAndReleaseWhatTheyBoundWhenOneIsTaken) {
    {
        // The first taken port in the servers' order is the one named.
        const auto held_58888 = hold(58888);
        const auto held_1234 = hold(1234);
        ASSERT_TRUE(held_58888 && held_1234);
        try {
            LogServers servers;
            ADD_FAILURE() << "the servers bound a taken port";
        } catch (const LogPortTaken& taken) {
            EXPECT_EQ(taken.port(), 1234);
            EXPECT_STREQ(taken.what(), "Could not bind socket. Address and port are already in use.");
        }
        // 32776, bound before the failure, is free again.
        EXPECT_TRUE(hold(32776));
    }
    LogServers first;
    EXPECT_FALSE(first.TimerLogReceiver.isActive());
    // The ports are fixed: a second set in the same process is refused, and the first keeps them.
    try {
        LogServers second;
        ADD_FAILURE() << "a second set bound the log ports";
    } catch (const LogPortTaken& taken) {
        EXPECT_EQ(taken.port(), 32776);
    }
    for (const quint16 port : kLogPorts)
        EXPECT_FALSE(hold(port)) << port;
}

// What an upgrade shows, passed over: this test looks at the wire.
class QuietView : public UpgradeView {
public:
    void show(const upgrade::Action&) override {}
    void choose_file(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

// A device as the opening of the upgrade page meets it: a TCP port that takes the link, and a UDP
// port that takes the reset datagrams, on 127.0.0.1.
struct LoopbackDevice {
    LoopbackDevice() {
        EXPECT_TRUE(link.listen(QHostAddress::LocalHost));
        EXPECT_TRUE(resets.bind(QHostAddress::LocalHost, 0));
        QObject::connect(&resets, &QUdpSocket::readyRead, [this] {
            while (resets.hasPendingDatagrams()) {
                QHostAddress sender;
                quint16 port = 0;
                QByteArray bytes(static_cast<qsizetype>(resets.pendingDatagramSize()), Qt::Uninitialized);
                resets.readDatagram(bytes.data(), bytes.size(), &sender, &port);
                reset_senders.insert(port);
            }
        });
        QObject::connect(&link, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = link.nextPendingConnection()) {
                links.emplace_back(socket);
                link_peers.insert(socket->peerPort());
            }
        });
    }
    upgrade::PageInputs page() const {
        return {"127.0.0.1", std::to_string(link.serverPort()), std::to_string(resets.localPort())};
    }

    QTcpServer link;
    QUdpSocket resets;
    std::vector<std::unique_ptr<QTcpSocket>> links;
    std::set<quint16> link_peers;    // the local ports of the links that came in
    std::set<quint16> reset_senders; // the ports the reset datagrams came from
};

TEST(UpgradeEndpoints, twoJobsRunSideBySideEachOnItsOwnLinkClientAndTimers) {
    QuietView view;
    const RunHandler run = [](const std::function<void()>& handler) {
        try {
            handler();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    };
    std::array<LoopbackDevice, 2> devices;
    std::array<UpgradeEndpoints, 2> sets;
    std::vector<std::unique_ptr<UpgradeRunner>> runners;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        ASSERT_TRUE(sets[i].idpclnt2.is_open());
        runners.push_back(std::make_unique<UpgradeRunner>(
            sets[i].endpoints(), [&device = devices[i]] { return device.page(); }, view, run));
    }
    const quint16 client_a = sets[0].idpclnt2.socket().localPort();
    const quint16 client_b = sets[1].idpclnt2.socket().localPort();
    EXPECT_NE(client_a, client_b);

    for (const auto& runner : runners)
        runner->feed(upgrade::Clicked{upgrade::Button::Open});
    EXPECT_TRUE(sets[0].tmr_udp.isActive());
    EXPECT_TRUE(sets[1].tmr_udp.isActive());
    // Each job's connect wait ends at its own tmr_tcp tick (4.2 s) with its own link up.
    ASSERT_TRUE(run_until(
        [&] {
            return runners[0]->progress().connects == 1 && runners[1]->progress().connects == 1 &&
                   !devices[0].reset_senders.empty() && !devices[1].reset_senders.empty();
        },
        15000));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i].links.size(), 1u) << "each device got its own job's link, once";
        EXPECT_EQ(devices[i].reset_senders, std::set<quint16>{sets[i].idpclnt2.socket().localPort()})
            << "each device's reset datagrams came from its own job's client only";
        EXPECT_TRUE(sets[i].cst_tcp.connected());
        EXPECT_FALSE(sets[i].tmr_udp.isActive()) << "the connected job stopped its own reset pulses";
    }
    EXPECT_NE(*devices[0].link_peers.begin(), *devices[1].link_peers.begin());

    // Closing one job leaves the other's link up.
    runners[0]->feed(upgrade::Clicked{upgrade::Button::Open});
    ASSERT_TRUE(run_until([&] { return !sets[0].cst_tcp.active(); }, 5000));
    EXPECT_TRUE(sets[1].cst_tcp.connected());
    runners.clear();
}

} // namespace
} // namespace marovex::service
