#include "gui/reply_poller.h"

#include "gui/activity_log.h"
#include "gui/handler_guard.h"
#include "gui/online_list_page.h"
#include "net/udp_client.h"
#include "protocol/reply_parser.h"
#include "service/reply_poll.h"
#include "ui_frm_main.h"

#include <QTimer>

#include <exception>
#include <string>

namespace marovex::gui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

ReplyPoller::ReplyPoller(const PageContext& context, net::UdpClient& idpclnt1, QTimer& tmr2, QTimer& Timer1,
                         OnlineListPage& online_list, const protocol::SetAddressState& set_address)
    : m_context(context), m_idpclnt1(idpclnt1), m_online_list(online_list), m_set_address(set_address) {
    m_context.guard.connect(&tmr2, &QTimer::timeout, &m_context.window, [this] { tmr2Timer(); });
    m_context.guard.connect(&Timer1, &QTimer::timeout, &m_context.window, [this] { Timer1Timer(); });
}

void ReplyPoller::tmr2Timer() {
    // Every datagram waiting, in arrival order: a scan answered by hundreds of devices at once
    // must not wait in the socket's queue until it overflows.
    service::poll_replies(m_idpclnt1, {std::nullopt, m_set_address.m_bset_ip_pending},
                          [this](service::SortedDatagram& sorted) {
                              if (const auto* answer = std::get_if<protocol::DiscoveryAnswer>(&sorted))
                                  m_online_list.add_answer(answer->address);
                              else if (const auto* polled = std::get_if<service::PolledReply>(&sorted)) {
                                  apply(polled->reply.effects);
                                  if (m_reply_applied)
                                      m_reply_applied(polled->reply.effects);
                              }
                              return true;
                          });
}

void ReplyPoller::apply(const protocol::ReplyEffects& effects) {
    auto& ui = m_context.ui;
    auto lines = effects.log_lines.begin();
    if (lines != effects.log_lines.end())
        m_context.log.add_mmo_info(*lines++); // the reply's hex text, before anything it sets
    if (const auto& set = effects.set_address) {
        ui.edt_nip->setText(qs(set->nip));
        ui.edt_ip2->setText(qs(set->ip2));
        ui.edt_nmask->setText(qs(set->nmask));
        ui.edt_ngw->setText(qs(set->ngw));
        if (set->clear_device_list)
            m_online_list.clear();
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
        m_context.log.add_mmo_info(*lines);
    if (effects.set_address && effects.set_address->send_reset) {
        // A datagram never raises the error box, and the datagrams taken with it in this tick
        // are still handled.
        try {
            Timer1Timer();
        } catch (const std::exception& error) {
            m_context.log.add_mmo_info_utf8(std::string(protocol::kResetSendFailed) + error.what());
        }
    }
}

void ReplyPoller::Timer1Timer() {
    const auto& frame = protocol::kResetFrame;
    const QByteArray reset(reinterpret_cast<const char*>(frame.data()), frame.size());
    // The reset goes to the device that was given its new address, never to wherever the client
    // points now: the receiver registration points it at every device every 3 s. No device is
    // recorded when the set-address command could not be sent; then no device is reset.
    if (m_set_address.device)
        m_idpclnt1.send_to(QString::fromStdString(*m_set_address.device), protocol::kDeviceControlPort, reset);
}

} // namespace marovex::gui
