/*
 * Picks the sender class for a target's transport and returns it ready to take messages, or
 * returns one line of text saying why none can be made. UDP, TCP and TLS share SyslogSender, while
 * RELP has a class of its own, built only with MAROVEX_HAS_RELP.
 */
#include "forward/syslog_forwarder.h"

#include "forward/syslog_sender.h"

#ifdef MAROVEX_HAS_RELP
#include "forward/relp_sender.h"
#endif

namespace marovex::forward {

std::variant<std::unique_ptr<SyslogForwarder>, std::string>
make_syslog_forwarder(const relay::SyslogTarget& target, const QHostAddress& address, const std::string& name,
                      const TlsFiles& tls_files, SyslogForwarder::Notice notice) {
    switch (target.transport) {
    case relay::Transport::udp:
    case relay::Transport::tcp:
        return std::make_unique<SyslogSender>(target.transport, address, target.port, name, std::move(notice));
    case relay::Transport::tls: {
        auto settings = make_tls_settings(QString::fromStdString(target.host), tls_files);
        if (auto* problem = std::get_if<std::string>(&settings))
            return *problem;
        return std::make_unique<SyslogSender>(address, target.port, name, std::get<TlsSettings>(std::move(settings)),
                                              std::move(notice));
    }
    case relay::Transport::relp:
#ifdef MAROVEX_HAS_RELP
        return std::make_unique<RelpSender>(address, target.port, name, std::move(notice));
#else
        // The cases above all return, so a RELP target is what reaches the text after the switch.
        break;
#endif
    }
    return std::string("relp:// is not available in this build (it needs librelp, on Linux)");
}

} // namespace marovex::forward
