/*
 * Ties the upgrade page to the main window by reference, so the window must outlive the page.
 */
#include "upgrade/upgrade_page.h"

namespace marovex::upgrade {

UpgradePage::UpgradePage(shell::Tfrm_main& window) : window_(window) { (void)window_; }

} // namespace marovex::upgrade
