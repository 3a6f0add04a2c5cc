#pragma once

#include "gui/page_context.h"
#include "protocol/device_commands.h"

#include <functional>

class QTimer;

namespace marovex::net {
class UdpClient;
}
namespace marovex::protocol {
struct ReplyEffects;
}

namespace marovex::gui {

class OnlineListPage;

// Polls the control client every 100 ms and applies what the devices answered: discovery answers
// join the online list, framed replies are logged as hex and set the controls they carry.
class ReplyPoller {
public:
    // `set_address` is what the commands recorded of the last set-address command.
    ReplyPoller(const PageContext& context, net::UdpClient& idpclnt1, QTimer& tmr2, QTimer& Timer1,
                OnlineListPage& online_list, const protocol::SetAddressState& set_address);

    void tmr2Timer();
    // Sends the reset frame to the device that the last set-address command went to; nothing
    // when that command's send failed.
    void Timer1Timer();
    // Told of every framed reply once it is applied (the device overview's versions).
    void on_reply_applied(std::function<void(const protocol::ReplyEffects&)> observer) {
        m_reply_applied = std::move(observer);
    }

private:
    void apply(const protocol::ReplyEffects& effects);

    PageContext m_context;
    net::UdpClient& m_idpclnt1;
    OnlineListPage& m_online_list;
    const protocol::SetAddressState& m_set_address;
    std::function<void(const protocol::ReplyEffects&)> m_reply_applied;
};

} // namespace marovex::gui
