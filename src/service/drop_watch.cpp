/*
 * Adds up the drop counters of the servers and reports each change once, by comparing the new sum
 * with m_seen, the sum at the last report.
 */
#include "service/drop_watch.h"

#include "base/gbk_codec.h"

namespace marovex::service {

// The span only refers to the caller's array, so the array and its servers must outlive the watch.
DropWatch::DropWatch(std::span<net::UdpServer* const> servers) : m_servers(servers) {}

net::DroppedDatagrams DropWatch::total() const {
    net::DroppedDatagrams all;
    for (const net::UdpServer* server : m_servers) {
        const net::DroppedDatagrams one = server->dropped();
        all.queue += one.queue;
        all.kernel += one.kernel;
    }
    return all;
}

std::optional<DropNews> DropWatch::check() {
    const net::DroppedDatagrams all = total();
    if (all.total() == m_seen)
        return std::nullopt;
    // With 18 seen before and 30 now, this reports 12 new drops and 30 in all.
    DropNews news{all.total() - m_seen, all};
    m_seen = all.total();
    return news;
}

std::string drop_line(const DropNews& news) {
    return base::gbk_from_utf8("日志接收丢弃数据报: " + std::to_string(news.since_last) + "个(累计" +
                               std::to_string(news.total.total()) + "个)");
}

} // namespace marovex::service
