// The window's start-up against the system's choice of free ports: with the range for automatic
// ports (net.ipv4.ip_local_port_range of this test's private network) narrowed to the log ports,
// the clients could be given one of them if they bound first, and the window would refuse to start
// as if a second copy ran. The log servers bind first; the clients find a port all the same.
#include "fake_dialogs.h"
#include "lan_harness.h"

#include "app/main_window.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using namespace marovex::testing;

namespace {

constexpr const char* kRange = "/proc/sys/net/ipv4/ip_local_port_range";

QByteArray read_range() {
    QFile file(QString::fromLatin1(kRange));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray{};
}

bool write_range(const QByteArray& range) {
    QFile file(QString::fromLatin1(kRange));
    return file.open(QIODevice::WriteOnly) && file.write(range + "\n") == range.size() + 1;
}

class StartupPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inside_test_lan()) << "the port range is set in the test LAN's private network";
        original = read_range();
        ASSERT_FALSE(original.isEmpty());
    }
    void TearDown() override { write_range(original); }

    QByteArray original;
};

TEST_F(StartupPortsTest, theWindowStartsWhateverPortsTheSystemWouldGiveItsClients) {
    const std::set<quint16> fixed{32776, 1234, 6085, 58888};
    for (const QByteArray& range : {QByteArray("32776 32777"), QByteArray("32776 32776"), QByteArray("1234 1234"),
                                    QByteArray("6085 6085"), QByteArray("58888 58888")}) {
        SCOPED_TRACE(range.toStdString());
        ASSERT_TRUE(write_range(range));
        FakeDialogs::Log boxes;
        std::unique_ptr<marovex::app::Tfrm_main> window;
        try {
            window = std::make_unique<marovex::app::Tfrm_main>(std::make_unique<FakeDialogs>(boxes));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the window did not start: " << error.what();
            continue;
        }
        auto& c = window->components();
        for (std::size_t i = 0; i < c.servers.size(); ++i)
            EXPECT_TRUE(fixed.count(c.servers[i]->port())) << i;
        for (marovex::net::UdpClient* client : {&c.idpclnt1, &c.idpclnt2}) {
            const quint16 port = client->socket().localPort();
            EXPECT_NE(port, 0);
            EXPECT_FALSE(fixed.count(port)) << port;
        }
        EXPECT_NE(c.idpclnt1.socket().localPort(), c.idpclnt2.socket().localPort());
        EXPECT_TRUE(boxes.errors.isEmpty());
    }
}

} // namespace
