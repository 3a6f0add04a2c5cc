#pragma once

#include "gui/page_context.h"
#include "protocol/device_commands.h"

#include <QString>

class QPushButton;
class QTimer;

namespace marovex::net {
class UdpClient;
}

namespace marovex::gui {

// The command buttons of the device parameters page and the box page, and the shared 3 s button
// lock. Every command goes out through send_device_command from the control client.
class DeviceCommandsPage {
public:
    // `set_address` is where the set-address command is recorded for its reply.
    DeviceCommandsPage(const PageContext& context, net::UdpClient& idpclnt1, QTimer& Timer_enable,
                       protocol::SetAddressState& set_address);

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
    bool carry_out(const protocol::CommandPlan& plan);
    void lock(QPushButton* button);
    std::string device_text() const;

    PageContext m_context;
    net::UdpClient& m_idpclnt1;
    QTimer& Timer_enable_;
    protocol::SetAddressState& m_set_address;
};

} // namespace marovex::gui
