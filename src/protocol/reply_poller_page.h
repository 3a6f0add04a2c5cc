#pragma once

namespace marovex::shell {
class Tfrm_main;
}
namespace marovex::discovery {
class OnlineListPage;
}

namespace marovex::protocol {

class DeviceCommands;
struct ReplyEffects;

// Polls the control client every 100 ms and applies what the devices answered: discovery answers
// join the online list, framed replies are logged as hex and set the controls they carry.
class ReplyPoller {
public:
    ReplyPoller(shell::Tfrm_main& window, discovery::OnlineListPage& online_list, DeviceCommands& commands);

    void tmr2Timer();
    // Sends the reset frame to the device that the last set-address command went to.
    void Timer1Timer();

private:
    void apply(const ReplyEffects& effects);

    shell::Tfrm_main& window_;
    discovery::OnlineListPage& online_list_;
    DeviceCommands& commands_;
};

} // namespace marovex::protocol
