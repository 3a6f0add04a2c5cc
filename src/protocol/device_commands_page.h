#pragma once

#include "protocol/device_commands.h"

#include <QString>

#include <optional>
#include <string_view>

class QPushButton;

namespace marovex::shell {
class Tfrm_main;
}

namespace marovex::protocol {

// The command buttons of the device parameters page and the box page, the one send path of every
// framed command, and the shared 3 s button lock.
class DeviceCommands {
public:
    explicit DeviceCommands(shell::Tfrm_main& window);

    // Builds the frame of `payload_hex` and sends it from the control client: to `host`, port
    // 21003, when a host is given; to the client's unchanged destination otherwise. Throws the
    // socket's error when the send is refused.
    void send_device_command(std::string_view payload_hex, const std::optional<QString>& host);

    // Where the last set-address command went: the device that its reply's reset must reach.
    const std::optional<QString>& set_ip_device() const { return set_ip_device_; }
    bool m_bset_ip_pending = false;

private:
    bool send_set_ip();
    bool send_get_version();
    bool send_set_box_state();
    bool send_get_box_state();

    void btn_setNewIpClick();
    void btn_VerClick();
    void btn_setVELTClick();
    void btn_getVELTClick();
    void Button1Click();
    void btn_synClick();
    void Button2Click();
    void btn_strategyClick();
    void Button3Click();
    void Timer_enableTimer();

    // Carries out a plan: shows or logs a refusal, or sends. True when the frame was sent.
    bool carry_out(const CommandPlan& plan);
    void lock(QPushButton* button);
    QString device_text() const;

    shell::Tfrm_main& window_;
    std::optional<QString> set_ip_device_;
};

} // namespace marovex::protocol
