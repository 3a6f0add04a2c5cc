// Between the console's stop handler and the program: one request posted, a close handler that
// waits for the clean-up, and no post once the clean-up has run.
#include "cli/stop_handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marovex::cli {
namespace {

using namespace std::chrono_literals;
using Request = StopHandshake::Request;

TEST(StopHandshake, postsTheFirstRequestOnceAndNothingOutsideTheProgramsRun) {
    StopHandshake handshake;
    int posts = 0;
    EXPECT_EQ(handshake.request(), Request::NotAttached);
    handshake.attach([&] { ++posts; });
    EXPECT_EQ(handshake.request(), Request::Posted);
    EXPECT_EQ(handshake.request(), Request::AlreadyPosted);
    EXPECT_EQ(posts, 1);
    handshake.detach();
    EXPECT_EQ(handshake.request(), Request::NotAttached);
    EXPECT_EQ(posts, 1);
    // A new run starts afresh.
    handshake.attach([&] { ++posts; });
    EXPECT_EQ(handshake.request(), Request::Posted);
    EXPECT_EQ(posts, 2);
}

TEST(StopHandshake, detachLetsGoOfTheReceiver) {
    StopHandshake handshake;
    auto receiver = std::make_shared<int>(0);
    handshake.attach([receiver] { ++*receiver; });
    EXPECT_EQ(receiver.use_count(), 2);
    handshake.detach();
    EXPECT_EQ(receiver.use_count(), 1);
}

TEST(StopHandshake, aCloseHandlerReturnsOnlyOnceTheCleanUpHasRun) {
    StopHandshake handshake;
    std::promise<void> posted;
    handshake.attach([&] { posted.set_value(); });
    std::atomic<bool> cleaned_up{false};
    // The console's thread: the request, then the wait (a limit far beyond the test's run).
    auto handler = std::async(std::launch::async, [&] {
        const Request request = handshake.request();
        const bool done = handshake.wait_for_cleanup(10min);
        return std::pair{request, done && cleaned_up.load()};
    });
    posted.get_future().wait();
    cleaned_up = true; // the program's clean-up, then the detach
    handshake.detach();
    const auto [request, done] = handler.get();
    EXPECT_EQ(request, Request::Posted);
    EXPECT_TRUE(done);
}

TEST(StopHandshake, aCloseHandlerGivesUpAtTheLimitWhenTheCleanUpHangs) {
    StopHandshake handshake;
    handshake.attach([] {});
    ASSERT_EQ(handshake.request(), Request::Posted);
    EXPECT_FALSE(handshake.wait_for_cleanup(20ms));
}

TEST(StopHandshake, detachWaitsForAPostUnderWay) {
    // The program ends while the handler posts: the detach returns only after the post, so the
    // receiver is never used after it went.
    StopHandshake handshake;
    std::promise<void> in_post;
    std::promise<void> detaching;
    std::vector<std::string> order;
    std::mutex order_mutex;
    const auto note = [&](std::string what) {
        const std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };
    handshake.attach([&] {
        in_post.set_value();
        detaching.get_future().wait();
        std::this_thread::sleep_for(20ms); // the detach has its chance to overtake
        note("posted");
    });
    auto handler = std::async(std::launch::async, [&] { return handshake.request(); });
    in_post.get_future().wait();
    auto program = std::async(std::launch::async, [&] {
        detaching.set_value();
        handshake.detach();
        note("detached");
    });
    program.get();
    EXPECT_EQ(handler.get(), Request::Posted);
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "detached"}));
}

} // namespace
} // namespace marovex::cli
