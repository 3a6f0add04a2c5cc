#pragma once

#include "discovery/online_list.h"

#include <string_view>

namespace marovex::shell {
class Tfrm_main;
}

namespace marovex::discovery {

// The online device list `cmb_IP` and the scan button. The combo box mirrors the list model; every
// change of its entries goes through the rules here (the user only picks an entry or types).
class OnlineListPage {
public:
    explicit OnlineListPage(shell::Tfrm_main& window);

    void btn_quyAllClick();
    void cmb_IPSelect();

    void clear();
    void add_answer(std::string_view address);
    void add_sender(std::string_view address);

private:
    void apply(const ListChange& change);

    shell::Tfrm_main& window_;
    OnlineList model_;
};

// Discovery request: the text "AA" broadcast to this port.
inline constexpr std::uint16_t kDiscoveryPort = 15049;

} // namespace marovex::discovery
