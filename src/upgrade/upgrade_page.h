#pragma once

namespace marovex::shell {
class Tfrm_main;
}

namespace marovex::upgrade {

// The program upgrade page.
class UpgradePage {
public:
    explicit UpgradePage(shell::Tfrm_main& window);

private:
    shell::Tfrm_main& window_;
};

} // namespace marovex::upgrade
