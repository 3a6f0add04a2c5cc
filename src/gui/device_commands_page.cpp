/*
 * Turns button clicks into device commands. A handler reads the form's controls, has a protocol
 * function make a plan of them and gives that to carry_out, which shows or logs a refusal or else
 * sends the frame. Four of the commands then lock their button until the shared timer fires and
 * frees all four together. Setting an address also leaves a pending flag and the device's address
 * in the state shared with the page's creator.
 */
#include "gui/device_commands_page.h"

#include "gui/activity_log.h"
#include "gui/dialogs.h"
#include "gui/handler_guard.h"
#include "net/ipv4_interfaces.h"
#include "service/command_send.h"
#include "ui_frm_main.h"

#include <QTimer>

namespace marovex::gui {

namespace {

std::string text_of(const QLineEdit* edit) { return edit->text().toStdString(); }

} // namespace

DeviceCommandsPage::DeviceCommandsPage(const PageContext& context, net::UdpClient& idpclnt1, QTimer& Timer_enable,
                                       protocol::SetAddressState& set_address)
    : m_context(context), m_idpclnt1(idpclnt1), Timer_enable_(Timer_enable), m_set_address(set_address) {
    auto& ui = m_context.ui;
    // The window is the context of each connection, while the lambda holds the bare `this`: the
    // page has to exist for as long as clicks can arrive.
    auto on_click = [this](QPushButton* button, void (DeviceCommandsPage::*handler)()) {
        m_context.guard.connect(button, &QPushButton::clicked, &m_context.window,
                                [this, handler] { (this->*handler)(); });
    };
    on_click(ui.btn_setNewIp, &DeviceCommandsPage::btn_setNewIpClick);
    on_click(ui.btn_Ver, &DeviceCommandsPage::btn_VerClick);
    on_click(ui.btn_setVELT, &DeviceCommandsPage::btn_setVELTClick);
    on_click(ui.btn_getVELT, &DeviceCommandsPage::btn_getVELTClick);
    on_click(ui.Button1, &DeviceCommandsPage::Button1Click);
    // The hidden buttons of the box page share the handlers of page 1 and read page 1's controls.
    for (QPushButton* b : {ui.btn_syn, ui.Button8})
        on_click(b, &DeviceCommandsPage::btn_synClick);
    for (QPushButton* b : {ui.Button2, ui.Button10})
        on_click(b, &DeviceCommandsPage::Button2Click);
    for (QPushButton* b : {ui.btn_strategy, ui.Button9})
        on_click(b, &DeviceCommandsPage::btn_strategyClick);
    for (QPushButton* b : {ui.Button3, ui.Button11})
        on_click(b, &DeviceCommandsPage::Button3Click);
    m_context.guard.connect(&Timer_enable_, &QTimer::timeout, &m_context.window, [this] { Timer_enableTimer(); });
}

std::string DeviceCommandsPage::device_text() const { return m_context.ui.cmb_IP->currentText().toStdString(); }

// False means refused, and a caller that locks then leaves its button enabled. The steps after the
// send run only if it returns: an exception skips the device record, the log line and the caller's
// lock.
bool DeviceCommandsPage::carry_out(const protocol::CommandPlan& plan) {
    if (const auto* refusal = std::get_if<protocol::CommandRefusal>(&plan)) {
        // The kind also decides how the text is read: the box gets it decoded as UTF-8, the
        // activity log takes it as GBK bytes.
        if (refusal->kind == protocol::RefusalKind::MessageBox)
            m_context.dialogs.hint_box(QString::fromStdString(refusal->text));
        else
            m_context.log.add_mmo_info(refusal->text);
        return false;
    }
    const auto& send = std::get<protocol::CommandSend>(plan);
    if (send.sets_set_ip_pending) {
        // The flag stays set should the send fail; the device to reset is recorded only once the
        // command has gone out, so that after a failed send a reply resets no device at all.
        m_set_address.m_bset_ip_pending = true;
        m_set_address.device.reset();
    }
    // Stays empty for any destination but the selected device; a set-address command then records
    // no device either.
    std::optional<QString> host;
    if (send.destination == protocol::Destination::SelectedDevice)
        host = QString::fromStdString(send.host);
    service::send_device_command(m_idpclnt1, send.payload_hex, host);
    if (send.sets_set_ip_pending && host)
        m_set_address.device = send.host;
    if (send.log_after_send)
        m_context.log.add_mmo_info(*send.log_after_send);
    return true;
}

bool DeviceCommandsPage::send_set_ip() {
    auto& ui = m_context.ui;
    auto plan = protocol::plan_set_ip(device_text(), text_of(ui.edt_nip), text_of(ui.edt_nmask), text_of(ui.edt_ngw));
    // The cards are asked only for a plan that would be sent: their subnets' edges count as broadcasts.
    if (std::holds_alternative<protocol::CommandSend>(plan)) {
        const auto cards = net::up_ipv4_interfaces();
        // Without a card list the check runs with no subnets. Its result replaces the plan, so a
        // refusal made here is shown by carry_out like any other.
        plan = protocol::refuse_lane_wide_set_ip(std::move(plan),
                                                 cards ? net::ipv4_subnets(*cards) : std::vector<base::Ipv4Subnet>{});
    }
    return carry_out(plan);
}

bool DeviceCommandsPage::send_get_version() { return carry_out(protocol::plan_get_version(device_text())); }

bool DeviceCommandsPage::send_set_box_state() {
    auto& ui = m_context.ui;
    return carry_out(protocol::plan_set_box_state(device_text(), text_of(ui.edt_ip), ui.cbOnlinePsam->isChecked(),
                                                  ui.cbDealData->isChecked()));
}

bool DeviceCommandsPage::send_get_box_state() { return carry_out(protocol::plan_get_box_state(device_text())); }

// The running timer is not restarted: with the 3 s lock, a button locked at 0 s and another at 2 s
// are both free at 3 s, the second after only 1 s.
void DeviceCommandsPage::lock(QPushButton* button) {
    button->setEnabled(false);
    // A lock taken while the timer runs is released with the first one.
    if (!Timer_enable_.isActive())
        Timer_enable_.start();
}

// The lock comes after the send, so a refused address can be corrected and sent again at once.
void DeviceCommandsPage::btn_setNewIpClick() {
    if (send_set_ip())
        lock(m_context.ui.btn_setNewIp);
}

void DeviceCommandsPage::btn_VerClick() {
    if (send_get_version())
        lock(m_context.ui.btn_Ver);
}

void DeviceCommandsPage::btn_setVELTClick() {
    if (send_set_box_state())
        lock(m_context.ui.btn_setVELT);
}

void DeviceCommandsPage::btn_getVELTClick() {
    if (send_get_box_state())
        lock(m_context.ui.btn_getVELT);
}

// Takes no lock, so the result of carry_out is not needed; the same goes for the sync and strategy
// handlers below.
void DeviceCommandsPage::Button1Click() { carry_out(protocol::plan_locate(device_text())); }

void DeviceCommandsPage::btn_synClick() {
    auto& ui = m_context.ui;
    // The combo boxes give row numbers, not texts, so the order of their entries in the form
    // matters; with nothing selected the number is -1.
    carry_out(protocol::plan_set_sync(ui.ComboBox1->currentIndex(), ui.ComboBox2->currentIndex(), text_of(ui.Edit2)));
}

void DeviceCommandsPage::Button2Click() { carry_out(protocol::plan_query_sync()); }

void DeviceCommandsPage::btn_strategyClick() {
    auto& ui = m_context.ui;
    carry_out(protocol::plan_set_strategy(ui.ComboBox4->currentIndex(), text_of(ui.Edit3), text_of(ui.Edit4)));
}

void DeviceCommandsPage::Button3Click() { carry_out(protocol::plan_query_strategy()); }

// Frees all four buttons, whichever were locked. Stopping the timer keeps it from firing again and
// lets the next lock start a full period.
void DeviceCommandsPage::Timer_enableTimer() {
    auto& ui = m_context.ui;
    for (QPushButton* button : {ui.btn_setNewIp, ui.btn_Ver, ui.btn_setVELT, ui.btn_getVELT})
        button->setEnabled(true);
    Timer_enable_.stop();
}

} // namespace marovex::gui
