#pragma once

// A real rsyslog (Debian's rsyslogd) as the syslog collector of a test: the test gives it a
// directory, an address and two ports; it writes its own config there, runs rsyslogd in the
// foreground with its own pid file and work directory, and reads back what arrived.
//
// The config (see config_text()) listens with imudp and imtcp on the address only, loads no other
// input, resolves no addresses (net.enableDNS="off": in a namespace without DNS, rsyslog would
// otherwise wait on a reverse look-up before it takes a TCP session) and has a direct main queue,
// so a message is in the file as soon as rsyslog has read it. Every received message becomes four
// lines of messages.txt: HOSTNAME, APP-NAME, STRUCTURED-DATA and MSG (MSG with the UTF-8 BOM that
// the sender put there). Control characters in a message arrive escaped as #ooo (a line feed as
// #012), so a record always spans four lines.
//
// start() returns once rsyslog has written a probe sent over UDP and one sent over TCP (app-name
// marovex-probe, kept out of messages.txt), so the test never races its start-up; a TLS or RELP
// input, when asked for, listens once it takes a connection. Linux only.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace marovex::testing {

struct CollectedMessage {
    std::string hostname;
    std::string app_name;
    std::string structured_data;
    std::string msg;

    // MSG without its leading UTF-8 BOM.
    std::string text() const;

    friend bool operator==(const CollectedMessage&, const CollectedMessage&) = default;
};

class RsyslogCollector {
public:
    struct Options {
        std::filesystem::path dir;         // config, pid file, work directory and output
        std::string address = "127.0.0.1"; // where it listens, and where the probes go
        std::uint16_t udp_port = 10514;
        std::uint16_t tcp_port = 10601;
        // Put before rsyslogd, e.g. {"ip", "netns", "exec", "dev1"} to run it in a device's network.
        std::vector<std::string> command_prefix;
        std::chrono::seconds start_bound{30}; // for its ports to take the probes
        // A TLS input (imtcp with the gtls driver, RFC 5425 framing) on this port, 0 for none, with
        // its own certificate and key and the CA that checks a client's (PEM files).
        std::uint16_t tls_port = 0;
        std::filesystem::path tls_ca{};
        std::filesystem::path tls_cert{};
        std::filesystem::path tls_key{};
        // "anon": any client; "x509/certvalid": only a client with a certificate signed by the CA.
        std::string tls_auth_mode = "anon";
        // A RELP input (imrelp) on this port, 0 for none.
        std::uint16_t relp_port = 0;
    };

    explicit RsyslogCollector(Options options);
    ~RsyslogCollector();
    RsyslogCollector(const RsyslogCollector&) = delete;
    RsyslogCollector& operator=(const RsyslogCollector&) = delete;

    // Writes the config and starts rsyslogd; throws std::runtime_error with rsyslogd's own output
    // when it exits or does not take both probes in time. May be called again after stop().
    void start();
    // SIGTERM, and waits for it to exit (SIGKILL after 30 s). Nothing when it is not running.
    void stop();
    // SIGKILL at once, as a crash would end it, and waits for it.
    void kill_now();
    bool running() const { return m_pid > 0; }

    // The complete records of messages.txt so far, in order of arrival.
    std::vector<CollectedMessage> messages() const;
    // Polls messages.txt until it holds at least `count` records or `bound` has passed.
    std::vector<CollectedMessage> wait_for_messages(std::size_t count,
                                                    std::chrono::seconds bound = std::chrono::seconds{30}) const;

    std::string config_text() const;
    std::filesystem::path messages_file() const { return m_options.dir / "messages.txt"; }
    // rsyslogd's stdout and stderr, for a failing test to show.
    std::string output() const;

private:
    bool exited_on_its_own();
    void send_udp_probe(const std::string& token) const;
    bool send_tcp_probe(const std::string& token) const;
    bool probes_arrived(const std::string& token) const;
    bool port_listens(std::uint16_t port) const;

    Options m_options;
    pid_t m_pid = -1;
    int m_starts = 0;
};

} // namespace marovex::testing
