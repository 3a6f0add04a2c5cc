/*
 * Turns clicks on the device buttons into control frames. A click handler passes the widgets'
 * texts and indices to a planner, and carry_out either shows or logs the refusal or sends the
 * planned payload through the control client. Its result decides whether the four locking handlers
 * disable their button; one shared timer enables all four again. The set-address flag and device
 * outlive the click, because the reply arrives later and is handled apart from it.
 */
#include "protocol/device_commands_page.h"

#include "protocol/frame_codec.h"
#include "shell/main_window.h"
#include "ui_frm_main.h"

namespace marovex::protocol {

namespace {

std::string text_of(const QLineEdit* edit) { return edit->text().toStdString(); }

} // namespace

DeviceCommands::DeviceCommands(shell::Tfrm_main& window) : window_(window) {
    auto& ui = window_.ui();
    auto& guard = window_.guard();
    auto on_click = [&](QPushButton* button, void (DeviceCommands::*handler)()) {
        // The handler pointer is captured by value because on_click has returned by the time a
        // click runs the lambda. This object must still exist then, as the lambda calls through
        // it.
        guard.connect(button, &QPushButton::clicked, &window_, [this, handler] { (this->*handler)(); });
    };
    on_click(ui.btn_setNewIp, &DeviceCommands::btn_setNewIpClick);
    on_click(ui.btn_Ver, &DeviceCommands::btn_VerClick);
    on_click(ui.btn_setVELT, &DeviceCommands::btn_setVELTClick);
    on_click(ui.btn_getVELT, &DeviceCommands::btn_getVELTClick);
    on_click(ui.Button1, &DeviceCommands::Button1Click);
    // The hidden buttons of the box page share the handlers of page 1 and read page 1's controls.
    for (QPushButton* b : {ui.btn_syn, ui.Button8})
        on_click(b, &DeviceCommands::btn_synClick);
    for (QPushButton* b : {ui.Button2, ui.Button10})
        on_click(b, &DeviceCommands::Button2Click);
    for (QPushButton* b : {ui.btn_strategy, ui.Button9})
        on_click(b, &DeviceCommands::btn_strategyClick);
    for (QPushButton* b : {ui.Button3, ui.Button11})
        on_click(b, &DeviceCommands::Button3Click);
    guard.connect(window_.components().Timer_enable, &QTimer::timeout, &window_,
                  [this] { Timer_enableTimer(); });
}

void DeviceCommands::send_device_command(std::string_view payload_hex, const std::optional<QString>& host) {
    // Encoding comes first: a payload that is not hex or too long throws here, before the client's
    // destination is changed.
    const std::vector<std::uint8_t> frame = encode_device_frame(payload_hex);
    shell::UdpClient& client = window_.components().idpclnt1;
    if (host) {
        // The client keeps this destination, so a later command without a host goes to the device
        // chosen here unless another sender has moved it.
        client.set_destination(*host, kDeviceControlPort);
        client.set_broadcast(true);
    }
    client.send(frame);
}

QString DeviceCommands::device_text() const { return window_.ui().cmb_IP->currentText(); }

bool DeviceCommands::carry_out(const CommandPlan& plan) {
    if (const auto* refusal = std::get_if<CommandRefusal>(&plan)) {
        if (refusal->kind == RefusalKind::MessageBox)
            window_.dialogs().hint_box(QString::fromStdString(refusal->text));
        else
            window_.add_mmo_info(refusal->text);
        return false;
    }
    const auto& send = std::get<CommandSend>(plan);
    // Raised before the send, so that it already stands when the device's reply is read.
    if (send.sets_set_ip_pending)
        m_bset_ip_pending = true;
    // Left empty for Destination::Unchanged, which makes send_device_command keep the client's
    // current address.
    std::optional<QString> host;
    if (send.destination == Destination::SelectedDevice)
        host = QString::fromStdString(send.host);
    // A socket or encoding error leaves through here as an exception, so neither the log line nor
    // the caller's button lock follows a failed send.
    send_device_command(send.payload_hex, host);
    if (send.sets_set_ip_pending)
        set_ip_device_ = host;
    if (send.log_after_send)
        window_.add_mmo_info(*send.log_after_send);
    return true;
}

bool DeviceCommands::send_set_ip() {
    auto& ui = window_.ui();
    return carry_out(plan_set_ip(device_text().toStdString(), text_of(ui.edt_nip), text_of(ui.edt_nmask),
                                 text_of(ui.edt_ngw)));
}

bool DeviceCommands::send_get_version() { return carry_out(plan_get_version(device_text().toStdString())); }

bool DeviceCommands::send_set_box_state() {
    auto& ui = window_.ui();
    return carry_out(plan_set_box_state(device_text().toStdString(), text_of(ui.edt_ip),
                                        ui.cbOnlinePsam->isChecked(), ui.cbDealData->isChecked()));
}

bool DeviceCommands::send_get_box_state() { return carry_out(plan_get_box_state(device_text().toStdString())); }

// The timer is not restarted for a second button: with the 3 s lock, a button locked 2 s after the
// first is enabled again after about 1 s.
void DeviceCommands::lock(QPushButton* button) {
    button->setEnabled(false);
    // A lock taken while the timer runs is released with the first one.
    if (!window_.components().Timer_enable->isActive())
        window_.components().Timer_enable->start();
}

void DeviceCommands::btn_setNewIpClick() {
    if (send_set_ip())
        lock(window_.ui().btn_setNewIp);
}

void DeviceCommands::btn_VerClick() {
    if (send_get_version())
        lock(window_.ui().btn_Ver);
}

void DeviceCommands::btn_setVELTClick() {
    if (send_set_box_state())
        lock(window_.ui().btn_setVELT);
}

void DeviceCommands::btn_getVELTClick() {
    if (send_get_box_state())
        lock(window_.ui().btn_getVELT);
}

void DeviceCommands::Button1Click() { carry_out(plan_locate(device_text().toStdString())); }

// A list without a selection gives index -1, which is passed on as it is; judging it is left to
// the planner.
void DeviceCommands::btn_synClick() {
    auto& ui = window_.ui();
    carry_out(plan_set_sync(ui.ComboBox1->currentIndex(), ui.ComboBox2->currentIndex(), text_of(ui.Edit2)));
}

void DeviceCommands::Button2Click() { carry_out(plan_query_sync()); }

void DeviceCommands::btn_strategyClick() {
    auto& ui = window_.ui();
    carry_out(plan_set_strategy(ui.ComboBox4->currentIndex(), text_of(ui.Edit3), text_of(ui.Edit4)));
}

void DeviceCommands::Button3Click() { carry_out(plan_query_strategy()); }

void DeviceCommands::Timer_enableTimer() {
    auto& ui = window_.ui();
    for (QPushButton* button : {ui.btn_setNewIp, ui.btn_Ver, ui.btn_setVELT, ui.btn_getVELT})
        button->setEnabled(true);
    // Stopped so that the lock lasts one interval. A timer left running would look active to
    // lock(), and the next lock would end at whatever tick came next.
    window_.components().Timer_enable->stop();
}

} // namespace marovex::protocol
