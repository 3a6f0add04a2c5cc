#include "netns.h"

#include "host_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <sched.h>
#include <sys/stat.h>
#elif defined(_WIN32)
#include <winsock2.h>
#endif

namespace marovex::testing {

namespace {

constexpr const char* kPrivateNetworkVariable = "MAROVEX_PRIVATE_NET";

#if defined(__linux__)
bool same_inode(const char* a, const char* b) {
    struct stat sa {
    }, sb{};
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
}
#endif

} // namespace

bool in_private_network() {
#if defined(__linux__)
    // A namespace that we made ourselves carries its inode in the environment (set by
    // enter_private_network and by scripts/testlan), which also works where PID 1 is out of sight.
    if (const char* marker = std::getenv(kPrivateNetworkVariable)) {
        struct stat self {};
        if (stat("/proc/self/ns/net", &self) == 0 && std::to_string(self.st_ino) == marker)
            return true;
    }
    struct stat s {};
    if (stat("/proc/1/ns/net", &s) != 0)
        return false; // cannot tell: treat as the host network
    return !same_inode("/proc/self/ns/net", "/proc/1/ns/net");
#elif defined(_WIN32)
    // Under wine on a Linux host. A Windows program's sockets are made by the wine server, not by
    // its own process: tests/support/wine-private-net starts both inside the namespace that
    // MAROVEX_PRIVATE_NET names. Checked here: the host's shell, started from this process, runs
    // in that namespace, and a loopback socket of ours shows up in its socket table.
    const char* marker = std::getenv(kPrivateNetworkVariable);
    if (!marker || !*marker || std::string_view(marker).find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    WSADATA wsa{};
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return false;
    bool inside = false;
    const SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (probe != INVALID_SOCKET && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        char port[8];
        std::snprintf(port, sizeof port, "%04X", ntohs(address.sin_port));
        inside = run_on_host(std::string("test $(stat -L -c %i /proc/self/ns/net) = ") + marker +
                             " && grep -q 0100007F:" + port + " /proc/net/udp") == 0;
    }
    if (probe != INVALID_SOCKET)
        closesocket(probe);
    WSACleanup();
    return inside;
#else
    return false;
#endif
}

bool enter_private_network(std::string& why_not) {
#if defined(__linux__)
    struct stat before {};
    if (stat("/proc/self/ns/net", &before) != 0) {
        why_not = "cannot read /proc/self/ns/net";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        why_not =
            std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno) + " (needs root or CAP_SYS_ADMIN)";
        return false;
    }
    struct stat after {};
    if (stat("/proc/self/ns/net", &after) != 0 || after.st_ino == before.st_ino) {
        why_not = "still in the host network after unshare";
        return false;
    }
    setenv(kPrivateNetworkVariable, std::to_string(after.st_ino).c_str(), 1);
    const char* setup = "ip link set lo up"
                        " && ip link add lan0 type veth peer name lan1"
                        " && ip addr add 192.168.1.10/24 dev lan0"
                        " && ip link set lan0 up && ip link set lan1 up"
                        " && ip route add default dev lan0";
    if (std::system(setup) != 0) {
        why_not = "could not set up the test LAN with iproute2 (is the 'ip' command installed?)";
        return false;
    }
    return true;
#elif defined(_WIN32)
    why_not = "a Windows test gets its private network from tests/support/wine-private-net, under wine on Linux";
    return false;
#else
    why_not = "private network namespaces need Linux";
    return false;
#endif
}

SecondCard::SecondCard() {
    if (!in_private_network())
        return;
    // Plugged in means connected: the kernel marks the card running (its carrier) a moment after
    // both ends are up, later still on a loaded machine, and the tool sends only through a
    // running card.
    const std::string setup = std::string("ip link add lan2 type veth peer name lan3 && ip addr add ") +
                              kSecondCardAddress +
                              "/24 dev lan2 && ip link set lan2 up && ip link set lan3 up && "
                              "for i in $(seq 200); do ip -o link show lan2 | grep -q 'state UP' && exit 0; "
                              "sleep 0.05; done; exit 1";
    m_plugged_in = run_on_host(setup) == 0;
}

SecondCard::~SecondCard() { pull_out(); }

void SecondCard::pull_out() {
    if (m_plugged_in)
        static_cast<void>(run_on_host("ip link del lan2"));
    m_plugged_in = false;
}

void enter_private_network_or_skip(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests"))
            return; // listing opens no socket
    if (in_private_network())
        return; // a test LAN made by the caller (scripts/testlan) is used as it is
    std::string why;
    if (!enter_private_network(why)) {
        std::fprintf(stderr,
                     "SKIPPED: this test opens network sockets and runs only inside a private "
                     "network namespace: %s\n",
                     why.c_str());
        std::exit(77);
    }
}

} // namespace marovex::testing
