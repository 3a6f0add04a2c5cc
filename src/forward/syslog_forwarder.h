#pragma once

// The sending end of the relay, whatever the transport: the command line queues each message and
// reads the queue for its drop reports and its summary.

#include "forward/tls_settings.h"
#include "relay/forward_queue.h"
#include "relay/syslog_target.h"

#include <QHostAddress>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace marovex::forward {

class SyslogForwarder {
public:
    // Lines for the user about the collector (a lost connection, one that is back), UTF-8.
    using Notice = std::function<void(const std::string& text)>;

    virtual ~SyslogForwarder() = default;
    // Queues one message (RFC 5424) and hands the collector what it takes now.
    virtual void send(std::span<const std::uint8_t> message) = 0;
    virtual relay::ForwardQueue& queue() = 0;
    // True while the collector can take messages (over UDP: always).
    virtual bool connected() const = 0;
};

// The forwarder for `target` at `address` (its host looked up); `name` is the collector as the
// user gave it, for the notices. The problem in one line when it cannot be made: TLS files that
// cannot be read, a transport this build does not have.
std::variant<std::unique_ptr<SyslogForwarder>, std::string>
make_syslog_forwarder(const relay::SyslogTarget& target, const QHostAddress& address, const std::string& name,
                      const TlsFiles& tls_files, SyslogForwarder::Notice notice);

} // namespace marovex::forward
