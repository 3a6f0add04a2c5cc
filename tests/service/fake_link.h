#pragma once

// A link with a thread of its own, as TcpLink has: its events reach the listener on that thread,
// one at a time and in order, and the device behind it answers what is sent from there too. What
// goes on the wire (opens, sends while connected, closes) is recorded with the thread it came
// from.

#include "net/link.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace marovex::testing {

class FakeLink final : public net::Link {
public:
    // The device's answer to one send: bytes for one read (none: no read), then maybe its close.
    struct Answer {
        std::vector<std::uint8_t> bytes;
        bool then_close = false;
    };
    // Called on the link's thread with the bytes of each send that reached the wire.
    using Device = std::function<Answer(std::span<const std::uint8_t> bytes)>;

    struct WireStep {
        enum Kind { open, send, close } kind;
        std::vector<std::uint8_t> bytes; // of a send; "host:port" of an open
        std::thread::id thread;
    };

    // `greeting`: what the device sends as soon as the link is up (one read).
    explicit FakeLink(std::vector<std::uint8_t> greeting) : m_greeting(std::move(greeting)) {
        m_thread = std::thread([this] { run(); });
    }
    ~FakeLink() override {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void set_device(Device device) {
        const std::lock_guard lock(m_mutex);
        m_device = std::move(device);
    }

    void set_listener(Listener* listener) override {
        const std::lock_guard lock(m_listener_mutex);
        m_listener = listener;
    }

    void open(const QString& host, quint16 port) override {
        const std::lock_guard lock(m_mutex);
        ++m_link;
        m_connected = false;
        const std::string target = host.toStdString() + ":" + std::to_string(port);
        record(WireStep::open, std::vector<std::uint8_t>(target.begin(), target.end()));
        const unsigned link = m_link;
        m_tasks.push_back([this, link] {
            {
                const std::lock_guard lock(m_mutex);
                if (link != m_link)
                    return;
                m_connected = true;
            }
            deliver([&](Listener& listener) { listener.link_connected(link); });
            deliver([&](Listener& listener) { listener.link_data(link, m_greeting); });
        });
        m_changed.notify_all();
    }

    void close() override {
        const std::lock_guard lock(m_mutex);
        ++m_link;
        m_connected = false;
        record(WireStep::close, {});
        m_changed.notify_all();
    }

    qint64 send(std::span<const std::uint8_t> bytes) override {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_connected || bytes.empty()) {
                ++m_refused;
                return 0;
            }
            std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
            record(WireStep::send, copy);
            const unsigned link = m_link;
            m_tasks.push_back([this, link, copy = std::move(copy)] { answer(link, copy); });
        }
        m_changed.notify_all();
        if (on_send)
            on_send(bytes);
        return static_cast<qint64>(bytes.size());
    }

    // Called in each send that reached the wire, on the sender's thread, after the bytes are
    // recorded (set it before the link is used).
    std::function<void(std::span<const std::uint8_t> bytes)> on_send;

    unsigned current_link() const override {
        const std::lock_guard lock(m_mutex);
        return m_link;
    }

    std::thread::id thread_id() const { return m_thread.get_id(); }

    std::vector<WireStep> wire() const {
        const std::lock_guard lock(m_mutex);
        return m_wire;
    }
    // Sends that found no link.
    int refused() const {
        const std::lock_guard lock(m_mutex);
        return m_refused;
    }
    // Events that found no listener.
    int undelivered() const {
        const std::lock_guard lock(m_mutex);
        return m_undelivered;
    }

    // Waits until the link's thread has delivered everything asked of it so far.
    bool wait_until_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_tasks.empty() && !m_busy; });
    }

    // Waits on any thread until `done(wire)` holds or `limit` passed; true when it holds.
    template <class Done> bool wait_for_wire(Done done, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return done(m_wire); });
    }

private:
    void record(WireStep::Kind kind, std::vector<std::uint8_t> bytes) {
        m_wire.push_back({kind, std::move(bytes), std::this_thread::get_id()});
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                return;
            const std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
            lock.unlock();
            task();
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    void answer(unsigned link, const std::vector<std::uint8_t>& sent) {
        Device device;
        {
            const std::lock_guard lock(m_mutex);
            device = m_device;
        }
        if (!device)
            return;
        const Answer reply = device(sent);
        if (!reply.bytes.empty())
            deliver([&](Listener& listener) { listener.link_data(link, reply.bytes); });
        if (!reply.then_close)
            return;
        {
            const std::lock_guard lock(m_mutex);
            if (link != m_link)
                return; // closed here first: no event
            m_connected = false;
        }
        deliver([&](Listener& listener) { listener.link_closed(link); });
    }

    // As the real link: the listener is called under a lock that set_listener() waits for.
    template <class Call> void deliver(Call call) {
        const std::lock_guard lock(m_listener_mutex);
        if (m_listener) {
            call(*m_listener);
            return;
        }
        const std::lock_guard state(m_mutex);
        ++m_undelivered;
    }

    const std::vector<std::uint8_t> m_greeting;
    mutable std::mutex m_mutex; // guards the fields down to m_stop
    std::condition_variable m_changed;
    unsigned m_link = 0;
    bool m_connected = false;
    Device m_device;
    std::vector<WireStep> m_wire;
    int m_refused = 0;
    int m_undelivered = 0;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false; // a task runs
    bool m_stop = false;

    std::mutex m_listener_mutex;
    Listener* m_listener = nullptr;
    std::thread m_thread;
};

} // namespace marovex::testing
