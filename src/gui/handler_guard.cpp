#include "gui/handler_guard.h"

#include "base/caption.h"

namespace marovex::gui {

void HandlerGuard::report(const char* utf8_message) noexcept {
    try {
        m_dialogs.error_box(QString::fromStdString(base::with_full_stop(utf8_message)));
    } catch (...) {
        // Nothing left to show it with.
    }
}

} // namespace marovex::gui
