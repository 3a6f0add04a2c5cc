/*
 * Lists the up, non-loopback IPv4 interfaces and sends a broadcast datagram out through a chosen
 * one. The listing folds the system's list, which has an entry per address, into one record per
 * interface, keyed by interface index. Where IP_PKTINFO exists, the send passes that index to the
 * kernel in a control message beside the datagram. Neither function keeps state between calls.
 */
#include "net/ipv4_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace marovex::net {

std::optional<std::vector<Ipv4Interface>> up_ipv4_interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<Ipv4Interface> found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // ifa_addr is null for an interface without an address, so it is tested before the family
        // is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        // An address with a label ("eth0:1") belongs to the device before the colon.
        std::string name = entry->ifa_name;
        // "eth0:1" becomes "eth0" and so joins that device's record; without a colon, find gives
        // npos and the whole name stays.
        name = name.substr(0, name.find(':'));
        const unsigned index = if_nametoindex(name.c_str());
        if (index == 0)
            continue; // gone since the listing
        auto card = std::find_if(found.begin(), found.end(), [&](const auto& i) { return i.index == index; });
        if (card == found.end()) {
            found.push_back(Ipv4Interface{name, index, (entry->ifa_flags & IFF_RUNNING) != 0, {}, {}});
            // push_back may move the storage and invalidate the iterator, so it is taken anew.
            card = found.end() - 1;
        }
        card->addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
        const sockaddr* mask = entry->ifa_netmask;
        card->masks.push_back(mask && mask->sa_family == AF_INET
                                  ? ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr)
                                  : 0xFFFFFFFFu);
    }
    freeifaddrs(list);
    return found;
}

std::string send_broadcast_through(std::intptr_t socket, const Ipv4Interface& card, std::span<const std::uint8_t> bytes,
                                   std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    iovec data{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
#if defined(IP_PKTINFO)
    // The interface index picks the way out; the kernel takes that interface's primary address
    // as the source, so each LAN's devices answer an address of their own subnet.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // CMSG_FIRSTHDR reads msg_control and msg_controllen, so both must be set before it.
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(card.index);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
#else
    static_cast<void>(card); // no way to choose the interface here: the routing table's
#endif
    ssize_t sent = 0;
    // A signal that interrupts the call before anything is sent gives EINTR, so repeating it sends
    // no duplicate.
    do {
        sent = sendmsg(static_cast<int>(socket), &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return std::strerror(errno);
    if (static_cast<std::size_t>(sent) != bytes.size())
        return "Datagram sent in part";
    return {};
}

} // namespace marovex::net
