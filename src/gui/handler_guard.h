#pragma once

#include "gui/dialogs.h"

#include <QObject>

#include <exception>
#include <utility>

namespace marovex::gui {

// Runs a handler and shows any error that escapes it in the error box, as the event loop of the
// window does for every handler; the window keeps running. Every handler is connected through it.
class HandlerGuard {
public:
    explicit HandlerGuard(Dialogs& dialogs) : m_dialogs(dialogs) {}

    template <class Handler> void run(Handler&& handler) noexcept {
        try {
            std::forward<Handler>(handler)();
        } catch (const std::exception& error) {
            report(error.what());
        } catch (...) {
            report("");
        }
    }

    // Connects `signal` of `sender` to `handler`, guarded, in the context of `receiver`.
    template <class Sender, class Signal, class Handler>
    QMetaObject::Connection connect(Sender* sender, Signal signal, QObject* receiver, Handler handler) {
        return QObject::connect(sender, signal, receiver, [this, handler](auto&&...) { run(handler); });
    }

    // Shows `utf8_message` as the error box shows an escaped error (full stop rule included).
    void report(const char* utf8_message) noexcept;

private:
    Dialogs& m_dialogs;
};

} // namespace marovex::gui
