#include "protocol/reply_poller_page.h"

#include "discovery/online_list_page.h"
#include "protocol/device_commands_page.h"
#include "protocol/reply_parser.h"
#include "shell/main_window.h"
#include "ui_frm_main.h"

namespace marovex::protocol {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

ReplyPoller::ReplyPoller(shell::Tfrm_main& window, discovery::OnlineListPage& online_list,
                         DeviceCommands& commands)
    : window_(window), online_list_(online_list), commands_(commands) {
    window_.guard().connect(window_.components().tmr2, &QTimer::timeout, &window_, [this] { tmr2Timer(); });
    window_.guard().connect(window_.components().Timer1, &QTimer::timeout, &window_, [this] { Timer1Timer(); });
}

void ReplyPoller::tmr2Timer() {
    // Every datagram waiting, in arrival order: a scan answered by hundreds of devices at once
    // must not wait in the socket's queue until it overflows.
    for (const QByteArray& datagram : window_.components().idpclnt1.receive_all()) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                                     static_cast<std::size_t>(datagram.size()));
        const PolledDatagram polled = classify_datagram(bytes, commands_.m_bset_ip_pending);
        if (const auto* answer = std::get_if<DiscoveryAnswer>(&polled))
            online_list_.add_answer(answer->address);
        else if (const auto* effects = std::get_if<ReplyEffects>(&polled))
            apply(*effects);
    }
}

void ReplyPoller::apply(const ReplyEffects& effects) {
    auto& ui = window_.ui();
    auto lines = effects.log_lines.begin();
    if (lines != effects.log_lines.end())
        window_.add_mmo_info(*lines++); // the reply's hex text, before anything it sets
    if (const auto& set = effects.set_address) {
        ui.edt_nip->setText(qs(set->nip));
        ui.edt_ip2->setText(qs(set->ip2));
        ui.edt_nmask->setText(qs(set->nmask));
        ui.edt_ngw->setText(qs(set->ngw));
        if (set->clear_device_list)
            online_list_.clear();
    }
    if (const auto& box = effects.box_state) {
        ui.edt_ip->setText(qs(box->edt_ip));
        ui.cbOnlinePsam->setChecked(box->online_psam);
        ui.cbDealData->setChecked(box->deal_data);
    }
    if (const auto& strategy = effects.strategy) {
        if (strategy->strategy_index)
            ui.ComboBox4->setCurrentIndex(*strategy->strategy_index);
        ui.Edit3->setText(qs(strategy->power_level_text));
        ui.Edit4->setText(qs(strategy->vst_count_text));
    }
    if (const auto& sync = effects.sync) {
        if (sync->sync_index)
            ui.ComboBox1->setCurrentIndex(*sync->sync_index);
        if (sync->mode_index)
            ui.ComboBox2->setCurrentIndex(*sync->mode_index);
        ui.Edit2->setText(qs(sync->time_text));
    }
    for (; lines != effects.log_lines.end(); ++lines)
        window_.add_mmo_info(*lines);
    if (effects.set_address && effects.set_address->send_reset)
        Timer1Timer();
}

void ReplyPoller::Timer1Timer() {
    static const QByteArray reset(reinterpret_cast<const char*>(kResetFrame.data()), kResetFrame.size());
    shell::UdpClient& client = window_.components().idpclnt1;
    // The reset goes to the device that was given its new address, not to wherever the client
    // points now: the receiver registration points it at every device every 3 s.
    if (const auto& device = commands_.set_ip_device())
        client.send_to(*device, kDeviceControlPort, reset);
    else
        client.send(reset);
}

} // namespace marovex::protocol
