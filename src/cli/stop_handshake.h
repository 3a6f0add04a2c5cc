#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace marovex::cli {

// The meeting point of a console's stop handler, which the system calls on a thread of its own,
// and the program, which handles the stop on its event loop. Plain C++ so that it is tested
// everywhere; interrupt_win.cpp puts the console's events on it.
//
// The program attaches a way to post the request to its event loop, and detaches once its
// clean-up has run (the summary written, queued lines sent). A post and the detach never overlap:
// once detach() returns, nothing is posted through what was attached, so the receiver may go.
// A handler that must not return before the clean-up (the console's close, after which the
// system ends the process) waits for the detach, within the time the system allows.
class StopHandshake {
public:
    enum class Request {
        Posted,        // the first request: posted to the program
        AlreadyPosted, // a request came before and the program has not finished its clean-up
        NotAttached,   // nothing to post to (not yet attached, or the clean-up has run)
    };

    void attach(std::function<void()> post);
    void detach();
    Request request();
    // Waits until the clean-up has run (detach) or `limit` passed: true when it has run.
    bool wait_for_cleanup(std::chrono::milliseconds limit);

private:
    std::mutex m_mutex;
    std::condition_variable m_detached;
    std::function<void()> m_post;
    bool m_attached = false;
    bool m_requested = false;
};

} // namespace marovex::cli
