#include "cli/stop_handshake.h"

#include <utility>

namespace marovex::cli {

void StopHandshake::attach(std::function<void()> post) {
    const std::lock_guard lock(m_mutex);
    m_post = std::move(post);
    m_attached = true;
    m_requested = false;
}

void StopHandshake::detach() {
    {
        const std::lock_guard lock(m_mutex);
        m_post = nullptr;
        m_attached = false;
    }
    m_detached.notify_all();
}

StopHandshake::Request StopHandshake::request() {
    // The post runs under the lock, so that detach() (and the receiver's end after it) waits for it.
    const std::lock_guard lock(m_mutex);
    if (!m_attached)
        return Request::NotAttached;
    if (m_requested)
        return Request::AlreadyPosted;
    m_requested = true;
    m_post();
    return Request::Posted;
}

bool StopHandshake::wait_for_cleanup(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_detached.wait_for(lock, limit, [this] { return !m_attached; });
}

} // namespace marovex::cli
