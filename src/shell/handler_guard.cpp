#include "shell/handler_guard.h"

#include "shell/caption.h"

namespace marovex::shell {

void HandlerGuard::report(const char* utf8_message) noexcept {
    try {
        dialogs_.error_box(QString::fromStdString(with_full_stop(utf8_message)));
    } catch (...) {
        // Nothing left to show it with.
    }
}

} // namespace marovex::shell
