#include "net/ipv4_interfaces.h"

// WSASendMsg is declared from Windows Vista on.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif

// The socket headers before the others, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace marovex::net {

namespace {

std::string utf8_of(const wchar_t* text) {
    if (!text || !*text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size - 1));
    return utf8;
}

std::string error_text(int code) {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length ? utf8_of(message) : std::string();
    if (message)
        LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "Socket error " + std::to_string(code) : text;
}

} // namespace

// The IPv4 address table (GetIpAddrTable), grouped by interface in the table's order: the
// interfaces when the adapter list cannot be read or names no IPv4 address. (wine 8 fails
// GetAdaptersAddresses with ERROR_INVALID_DATA when asked for prefixes, as Qt's QNetworkInterface
// asks, while a default route has no gateway, as on a LAN without a router; its address table
// still holds the addresses: tests/windows/repro/adapters.c. The list below asks for no prefixes.)
// On Windows both name the same IPv4 addresses, so where the adapter list works nothing changes.
// Loopback addresses and entries that are disconnected, deleted or transient are left out;
// whether an interface is connected comes from its entry in the interface table (GetIfEntry).
std::optional<std::vector<Ipv4Interface>> address_table_ipv4_interfaces() {
    std::vector<unsigned char> buffer(sizeof(MIB_IPADDRTABLE));
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The size the system asks for can grow between two calls (an address coming up).
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        result = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data()), &size, FALSE);
        if (result == ERROR_INSUFFICIENT_BUFFER)
            buffer.resize(size);
    }
    if (result == ERROR_NO_DATA)
        return std::vector<Ipv4Interface>{};
    if (result != NO_ERROR)
        return std::nullopt;
    std::vector<Ipv4Interface> found;
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
    constexpr unsigned kGone = MIB_IPADDR_DISCONNECTED | MIB_IPADDR_DELETED | MIB_IPADDR_TRANSIENT;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& row = table->table[i];
        const std::uint32_t address = ntohl(row.dwAddr);
        if ((row.wType & kGone) != 0 || address == 0 || (address >> 24) == 127 || row.dwIndex == 0)
            continue;
        auto card =
            std::find_if(found.begin(), found.end(), [&](const Ipv4Interface& c) { return c.index == row.dwIndex; });
        if (card == found.end()) {
            MIB_IFROW entry{};
            entry.dwIndex = row.dwIndex;
            const bool connected = GetIfEntry(&entry) != NO_ERROR || entry.dwOperStatus == IF_OPER_STATUS_OPERATIONAL;
            card = found.insert(
                found.end(), Ipv4Interface{"interface " + std::to_string(row.dwIndex), row.dwIndex, connected, {}, {}});
        }
        card->addresses.push_back(address);
        card->masks.push_back(ntohl(row.dwMask));
    }
    return found;
}

std::optional<std::vector<Ipv4Interface>> up_ipv4_interfaces() {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The size the system asks for can grow between two calls (an adapter coming up).
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        result = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                      &size);
        if (result == ERROR_BUFFER_OVERFLOW)
            buffer.resize(size);
    }
    if (result != NO_ERROR && result != ERROR_NO_DATA)
        return address_table_ipv4_interfaces();

    std::vector<Ipv4Interface> found;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        // Windows reports an adapter whose cable is out (or whose Wi-Fi is not associated) as not
        // up, and takes its addresses away: an adapter that is up is connected.
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->OperStatus != IfOperStatusUp ||
            adapter->IfIndex == 0)
            continue;
        Ipv4Interface card{utf8_of(adapter->FriendlyName), adapter->IfIndex, true, {}, {}};
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast;
             unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address && address->sa_family == AF_INET) {
                card.addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
                const unsigned prefix = std::min<unsigned>(unicast->OnLinkPrefixLength, 32);
                card.masks.push_back(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix));
            }
        }
        if (!card.addresses.empty())
            found.push_back(std::move(card));
    }
    if (found.empty())
        return address_table_ipv4_interfaces();
    return found;
}

std::string send_broadcast_through(std::intptr_t socket, const Ipv4Interface& card, std::span<const std::uint8_t> bytes,
                                   std::uint16_t port) {
    if (card.addresses.empty())
        return "No IPv4 address";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    WSABUF data{static_cast<ULONG>(bytes.size()), reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(bytes.data()))};
    // The interface to send on and its address as the source: with both given, the datagram
    // leaves through that interface, and the devices there answer an address of their subnet.
    // (wine's socket layer ignores both on a send: under wine each copy leaves by the routing
    // table, from the default route's address.)
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSAMSG message{};
    message.name = reinterpret_cast<SOCKADDR*>(&to);
    message.namelen = sizeof to;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control.buf = control;
    message.Control.len = sizeof control;
    WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
    IN_PKTINFO info{};
    info.ipi_addr.s_addr = htonl(card.addresses.front());
    info.ipi_ifindex = card.index;
    std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
    DWORD sent = 0;
    if (WSASendMsg(static_cast<SOCKET>(socket), &message, 0, &sent, nullptr, nullptr) == SOCKET_ERROR)
        return error_text(WSAGetLastError());
    if (sent != bytes.size())
        return "Datagram sent in part";
    return {};
}

} // namespace marovex::net
