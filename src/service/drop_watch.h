#pragma once

#include "net/udp_server.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace marovex::service {

// What the log servers dropped since the last look, and in all.
struct DropNews {
    std::uint64_t since_last = 0;
    net::DroppedDatagrams total;
};

// Watches the drop counters of the log servers, so that no datagram is lost without a word: a look
// once a second tells whether more were dropped since the one before.
class DropWatch {
public:
    explicit DropWatch(std::span<net::UdpServer* const> servers);

    // The drops since the last call, when there were any.
    std::optional<DropNews> check();
    // Every drop so far.
    net::DroppedDatagrams total() const;

private:
    std::span<net::UdpServer* const> m_servers;
    std::uint64_t m_seen = 0;
};

// The activity line (code page 936) for drops: "日志接收丢弃数据报: 12个(累计30个)".
std::string drop_line(const DropNews& news);

} // namespace marovex::service
