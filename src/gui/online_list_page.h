#pragma once

#include "discovery/online_list.h"
#include "gui/page_context.h"

#include <string_view>

namespace marovex::net {
class UdpClient;
}

namespace marovex::gui {

// The online device list `cmb_IP` and the scan button. The combo box mirrors the list model; every
// change of its entries goes through the rules of the model (the user only picks an entry or
// types). The poller and the device log servers add to it through add_answer and add_sender.
class OnlineListPage {
public:
    OnlineListPage(const PageContext& context, net::UdpClient& idpclnt1);

    void btn_quyAllClick();
    void cmb_IPSelect();

    void clear();
    void add_answer(std::string_view address);
    void add_sender(std::string_view address);

private:
    void apply(const discovery::ListChange& change);

    PageContext m_context;
    net::UdpClient& m_idpclnt1;
    discovery::OnlineList m_model;
};

} // namespace marovex::gui
