// The upgrade runner on a fake link whose events come on a thread of its own, with real timers on
// an event loop: an acknowledgement in the block phase is handled on the link's thread (the next
// block leaves from there, whatever the UI thread does), everything else reaches the page on the
// UI thread in the job's order, a link closed during the block phase or a stop leaves no step
// half done, and runners side by side share nothing. What the runner sends and shows is compared
// with the job itself, fed the same events.
#include "base/hex.h"
#include "fake_link.h"
#include "net/udp_client.h"
#include "run_until.h"
#include "service/upgrade_runner.h"
#include "upgrade/file_system.h"
#include "upgrade/upgrade_job.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace marovex;
using namespace marovex::upgrade;
using marovex::testing::FakeLink;
using marovex::testing::run_until;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Bytes kGreeting = {'b', 'o', 'o', 't', '\r', '\n'};
const PageInputs kPage{"127.0.0.1", "1234", "9"};
// Waits that only a broken runner runs into; a loaded machine stays far inside them.
constexpr int kRunMs = 60000;
constexpr auto kLinkWait = 60s;

// The core application the timers and the runner's queued calls need, on the main thread.
class CoreApplication : public ::testing::Environment {
public:
    void SetUp() override { m_app = std::make_unique<QCoreApplication>(m_argc, m_argv.data()); }
    void TearDown() override { m_app.reset(); }

private:
    char m_name[28] = "service_upgrade_runner_test";
    int m_argc = 1;
    std::array<char*, 2> m_argv{m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};
[[maybe_unused]] ::testing::Environment* const core_application =
    ::testing::AddGlobalTestEnvironment(new CoreApplication);

bool is_block_or_eot(std::span<const std::uint8_t> sent) {
    return sent.front() == 0x01 || (sent.size() == 1 && sent.front() == 0x04);
}

// The device: acknowledges every block and the end of transmission; with `close_at`, closes the
// link instead of acknowledging that one (counted from 1).
FakeLink::Device device(std::optional<int> close_at = std::nullopt) {
    auto seen = std::make_shared<int>(0);
    return [seen, close_at](std::span<const std::uint8_t> sent) -> FakeLink::Answer {
        if (!is_block_or_eot(sent))
            return {};
        if (close_at && ++*seen == *close_at)
            return {{}, true};
        return {{0x06}};
    };
}

bool is_shown(const Action& action) {
    return std::holds_alternative<UpgradeInfo>(action) || std::holds_alternative<ActivityInfo>(action) ||
           std::holds_alternative<SetOpenCaption>(action) || std::holds_alternative<SetOpenEnabled>(action) ||
           std::holds_alternative<SetUpdateEnabled>(action) || std::holds_alternative<SetProgress>(action) ||
           std::holds_alternative<ShowBox>(action);
}

std::string wire_text(const FakeLink::WireStep& step) {
    switch (step.kind) {
    case FakeLink::WireStep::open:
        return "open " + std::string(step.bytes.begin(), step.bytes.end());
    case FakeLink::WireStep::send:
        return "send " + base::hex_from_bytes(step.bytes);
    case FakeLink::WireStep::close:
        break;
    }
    return "close";
}

std::vector<std::string> wire_texts(const std::vector<FakeLink::WireStep>& wire) {
    std::vector<std::string> texts;
    for (const FakeLink::WireStep& step : wire)
        texts.push_back(wire_text(step));
    return texts;
}

int sends(const std::vector<FakeLink::WireStep>& wire) {
    return static_cast<int>(std::count_if(wire.begin(), wire.end(),
                                          [](const auto& step) { return step.kind == FakeLink::WireStep::send; }));
}

// What the job itself shows and puts on the link for a run: open, the device's greeting, the
// download with `file`, the start sequence, `acks` acknowledgements, then the finish wait or
// (with `closed`) the device's close.
struct Reference {
    std::vector<Action> shown;
    std::vector<std::string> wire;
};
Reference reference_run(const std::string& file, int acks, bool closed) {
    StdFileSystem files;
    UpgradeJob job([] { return 0u; }, [] { return kPage; }, files);
    Reference reference;
    auto on = [&](const Event& event) {
        for (const Action& action : job.handle(event)) {
            if (const auto* send = std::get_if<SendLink>(&action))
                reference.wire.push_back("send " + base::hex_from_bytes(send->bytes));
            else if (const auto* open = std::get_if<OpenLink>(&action))
                reference.wire.push_back("open " + open->host + ":" + std::to_string(open->port));
            else if (std::holds_alternative<CloseLink>(action))
                reference.wire.push_back("close");
            else if (is_shown(action))
                reference.shown.push_back(action);
        }
    };
    on(Clicked{Button::Open});
    on(LinkConnected{});
    on(LinkData{kGreeting});
    on(Clicked{Button::Update});
    on(FileChosen{file});
    on(WaitDone{});
    on(TimerFired{Timer::Timeout});
    for (int i = 0; i < 3; ++i)
        on(WaitDone{});
    for (int i = 0; i < acks; ++i)
        on(LinkData{{0x06}});
    if (closed)
        on(LinkClosed{});
    else
        on(WaitDone{});
    return reference;
}

std::string describe(const Action& action) {
    return std::visit(
        [](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, UpgradeInfo> || std::is_same_v<A, SetOpenCaption> ||
                          std::is_same_v<A, ShowBox>)
                return "text " + a.text;
            else if constexpr (std::is_same_v<A, SetOpenEnabled> || std::is_same_v<A, SetUpdateEnabled>)
                return std::string("enabled ") + (a.enabled ? "1" : "0");
            else if constexpr (std::is_same_v<A, SetProgress>)
                return "progress " + std::to_string(a.value);
            else
                return "other";
        },
        action);
}

// The page shows what the job showed, in its order; a progress value may give way to the next
// one (the runner hands over only the newest of the values that came meanwhile).
::testing::AssertionResult shows_the_jobs_order(const std::vector<Action>& shown, const std::vector<Action>& job) {
    std::size_t s = 0;
    for (std::size_t j = 0; j < job.size(); ++j) {
        if (s < shown.size() && shown[s] == job[j]) {
            ++s;
            continue;
        }
        const bool replaced = std::holds_alternative<SetProgress>(job[j]) && j + 1 < job.size() &&
                              std::holds_alternative<SetProgress>(job[j + 1]);
        if (!replaced)
            return ::testing::AssertionFailure()
                   << "the job's step " << j << " (" << describe(job[j]) << ") is shown as "
                   << (s < shown.size() ? describe(shown[s]) : std::string("nothing"));
    }
    if (s < shown.size())
        return ::testing::AssertionFailure() << "shown beyond the job's steps: " << describe(shown[s]);
    return ::testing::AssertionSuccess();
}

// The page: records what it is shown and the threads it is called on; the file dialog answers
// with the file at once.
class Page final : public service::UpgradeView {
public:
    explicit Page(std::string file) : m_file(std::move(file)) {}

    void show(const Action& action) override {
        {
            const std::lock_guard lock(m_mutex);
            m_shown.push_back(action);
            m_threads.push_back(std::this_thread::get_id());
        }
        if (on_show)
            on_show(action);
    }
    void choose_file(std::function<void(std::optional<std::string>)> done) override {
        {
            const std::lock_guard lock(m_mutex);
            m_threads.push_back(std::this_thread::get_id());
        }
        done(m_file);
    }
    PageInputs read() {
        const std::lock_guard lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
        return kPage;
    }

    std::vector<Action> shown() const {
        const std::lock_guard lock(m_mutex);
        return m_shown;
    }
    // The threads of every call: shown, dialog and edits read.
    std::vector<std::thread::id> threads() const {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }

    std::function<void(const Action&)> on_show; // called on the thread of show()

private:
    const std::string m_file;
    mutable std::mutex m_mutex;
    std::vector<Action> m_shown;
    std::vector<std::thread::id> m_threads;
};

// One upgrade's endpoints, page and runner, as a front end has them.
struct Lane {
    explicit Lane(std::string file) : page(std::move(file)) {
        runner = std::make_unique<service::UpgradeRunner>(
            service::UpgradeRunner::Endpoints{link, idpclnt2, tmr_tcp, tmr_udp, tmr_timeout},
            [this] { return page.read(); }, page,
            [](const std::function<void()>& handler) {
                try {
                    handler();
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "handler: " << error.what();
                }
            });
    }

    // Opens the link, and once the job is connected asks for the download.
    void start() {
        runner->feed(Clicked{Button::Open});
        ASSERT_TRUE(run_until([&] { return runner->progress().phase == JobPhase::connected; }, kRunMs));
        runner->feed(Clicked{Button::Update});
    }
    bool ended() const { return runner->progress().end != JobEnd::none; }
    bool written() const {
        const JobProgress now = runner->progress();
        return now.end == JobEnd::written && now.phase == JobPhase::idle;
    }

    FakeLink link{kGreeting};
    net::UdpClient idpclnt2{QStringLiteral("idpclnt2"), net::UdpClient::Open::later};
    QTimer tmr_tcp, tmr_udp, tmr_timeout;
    Page page;
    std::unique_ptr<service::UpgradeRunner> runner;
};

class UpgradeRunnerTest : public ::testing::Test {
protected:
    // A firmware file of `size` bytes, each image its own (`seed`); its path in UTF-8.
    std::string firmware(int size, int seed = 0) {
        const QString path = m_dir.filePath(QStringLiteral("app%1.bin").arg(m_files++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF); // 0xFF among them: escaped on the wire
        file.write(bytes);
        return path.toStdString();
    }

    const std::thread::id m_ui = std::this_thread::get_id();

private:
    QTemporaryDir m_dir;
    int m_files = 0;
};

::testing::AssertionResult all_on(const std::vector<std::thread::id>& threads, std::thread::id thread) {
    for (std::size_t i = 0; i < threads.size(); ++i)
        if (threads[i] != thread)
            return ::testing::AssertionFailure() << "call " << i << " of " << threads.size() << " on another thread";
    return ::testing::AssertionSuccess();
}

// ---- The block phase on the link's thread

// The UI thread stops in its first progress value, right after block 1; the device's
// acknowledgements bring every further block and the end of transmission all the same, each sent
// from the link's thread. What the page is shown afterwards is the job's, in its order.
TEST_F(UpgradeRunnerTest, acknowledgementsSendTheNextBlockFromTheLinkThreadWhileTheUiThreadIsBusy) {
    constexpr int kBlocks = 6;
    const std::string file = firmware(kBlocks * 128 - 50);
    Lane lane(file);
    lane.link.set_device(device());
    const int all_sends = 3 + kBlocks + 1; // the key byte, the two options, the blocks, the EOT
    bool blocked = false;
    bool all_sent_meanwhile = false;
    lane.page.on_show = [&](const Action& action) {
        if (blocked || !std::holds_alternative<SetProgress>(action) || std::get<SetProgress>(action).value == 0)
            return;
        blocked = true;
        all_sent_meanwhile =
            lane.link.wait_for_wire([all_sends](const auto& wire) { return sends(wire) == all_sends; }, kLinkWait);
    };
    lane.start();
    ASSERT_TRUE(run_until([&] { return lane.written(); }, kRunMs));
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(all_sent_meanwhile) << "the blocks waited for the UI thread";

    const std::vector<FakeLink::WireStep> wire = lane.link.wire();
    const Reference job = reference_run(file, kBlocks + 1, false);
    EXPECT_EQ(wire_texts(wire), job.wire);
    int sent = 0;
    for (const FakeLink::WireStep& step : wire) {
        if (step.kind != FakeLink::WireStep::send) {
            EXPECT_EQ(step.thread, m_ui) << wire_text(step);
            continue;
        }
        // The start sequence and block 1 follow the UI thread's waits; the rest, acknowledgements.
        EXPECT_EQ(step.thread, ++sent <= 4 ? m_ui : lane.link.thread_id()) << "send " << sent;
    }
    EXPECT_TRUE(shows_the_jobs_order(lane.page.shown(), job.shown));
    EXPECT_TRUE(all_on(lane.page.threads(), m_ui));
    EXPECT_EQ(lane.link.refused(), 0);
}

// ---- A closed link and a stop

struct CloseCase {
    const char* name;
    int acks; // the device acknowledges this many blocks, then closes instead of acknowledging
};

class LinkClosed : public UpgradeRunnerTest, public ::testing::WithParamInterface<CloseCase> {};

// Whichever block was out last (block 1 from the UI thread, a block from the link's thread, or the
// end of transmission), the job ends as a lost link: its file closed, its time-out stopped, the
// page told, and nothing more on the wire.
TEST_P(LinkClosed, duringTheBlockPhaseTheJobEndsWholeAndNothingFollows) {
    constexpr int kBlocks = 4;
    const std::string file = firmware(kBlocks * 128);
    Lane lane(file);
    lane.link.set_device(device(GetParam().acks + 1));
    lane.start();
    ASSERT_TRUE(run_until([&] { return lane.ended(); }, kRunMs));
    const JobProgress now = lane.runner->progress();
    EXPECT_EQ(now.end, JobEnd::link_lost);
    EXPECT_EQ(now.phase, JobPhase::idle);
    EXPECT_FALSE(now.sending);
    EXPECT_EQ(now.bytes_sent, std::min(GetParam().acks + 1, kBlocks) * 128);
    EXPECT_FALSE(lane.tmr_timeout.isActive());

    const std::size_t on_the_wire = lane.link.wire().size();
    run_until([] { return false; }, static_cast<int>(timer_interval_ms(Timer::Timeout)) + 500); // a tick of tmr_timeout
    const Reference job = reference_run(file, GetParam().acks, true);
    EXPECT_EQ(lane.link.wire().size(), on_the_wire) << "sent after the close";
    EXPECT_EQ(wire_texts(lane.link.wire()), job.wire);
    EXPECT_EQ(lane.link.refused(), 0);
    EXPECT_TRUE(shows_the_jobs_order(lane.page.shown(), job.shown));
    const std::vector<Action> shown = lane.page.shown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], Action(UpgradeInfo{std::string(memo::kLinkLost)}));
    EXPECT_EQ(shown.back(), Action(SetOpenEnabled{true})) << "the page can close the link";
    EXPECT_TRUE(all_on(lane.page.threads(), m_ui));
}

INSTANTIATE_TEST_SUITE_P(Blocks, LinkClosed,
                         ::testing::Values(CloseCase{"afterBlockOne", 0}, CloseCase{"afterAMiddleBlock", 2},
                                           CloseCase{"afterTheEndOfTransmission", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop (the runner destroyed, as the command line does on Ctrl+C) while the link's thread is in
// the middle of handling an acknowledgement: the stop waits for that step, the block it sends goes
// out whole, and after it nothing is sent or shown, also for acknowledgements still coming.
TEST_F(UpgradeRunnerTest, aStopDuringAnAcknowledgementWaitsForItsStepAndEndsEverything) {
    constexpr int kBlocks = 400;
    constexpr int kHeldAt = 20; // the device holds its answer to this block
    const std::string file = firmware(kBlocks * 128);
    auto lane = std::make_unique<Lane>(file);
    FakeLink& link = lane->link;
    Page& page = lane->page;

    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool device_holds = false, device_goes_on = false, in_send = false, send_goes_on = false;
    auto pass = [&](bool& here, const bool& go_on) {
        std::unique_lock lock(gate_mutex);
        here = true;
        gate_changed.notify_all();
        gate_changed.wait_for(lock, kLinkWait, [&] { return go_on; });
    };
    auto acknowledge = device();
    int blocks_seen = 0; // on the link's thread
    link.set_device([&](std::span<const std::uint8_t> sent) {
        if (is_block_or_eot(sent) && ++blocks_seen == kHeldAt)
            pass(device_holds, device_goes_on); // outside the runner: the UI thread runs on
        return acknowledge(sent);
    });
    link.on_send = [&](std::span<const std::uint8_t>) {
        // The block that the held acknowledgement brings holds the link's thread in its step.
        if (std::this_thread::get_id() == link.thread_id() && sends(link.wire()) == 3 + kHeldAt + 1)
            pass(in_send, send_goes_on);
    };
    lane->start();
    ASSERT_TRUE(run_until(
        [&] {
            const std::lock_guard lock(gate_mutex);
            return device_holds;
        },
        kRunMs));

    // From here on the UI thread stays out of the event loop: the link's thread alone moves the
    // job, into the step that the stop meets.
    bool met = false;
    {
        std::unique_lock lock(gate_mutex);
        device_goes_on = true;
        gate_changed.notify_all();
        met = gate_changed.wait_for(lock, kLinkWait, [&] { return in_send; });
    }
    std::thread opener([&] {
        std::this_thread::sleep_for(200ms); // the stop waits by then, or comes right after
        const std::lock_guard lock(gate_mutex);
        send_goes_on = true;
        gate_changed.notify_all();
    });
    const std::size_t shown_before = page.shown().size();
    lane->runner.reset();
    opener.join();
    ASSERT_TRUE(met);
    const std::vector<std::string> on_the_wire = wire_texts(link.wire());

    ASSERT_TRUE(link.wait_until_idle(kLinkWait));
    run_until([] { return false; }, 200);
    EXPECT_EQ(wire_texts(link.wire()), on_the_wire) << "sent after the stop";
    EXPECT_EQ(page.shown().size(), shown_before) << "shown after the stop";
    const Reference job = reference_run(file, kBlocks + 1, false);
    ASSERT_GE(on_the_wire.size(), 1u + 3 + kHeldAt + 1);
    ASSERT_LE(on_the_wire.size(), job.wire.size());
    EXPECT_TRUE(std::equal(on_the_wire.begin(), on_the_wire.end(), job.wire.begin()))
        << "the wire is the job's, block by block, up to the stop";
    EXPECT_TRUE(all_on(page.threads(), m_ui));
}

// ---- Side by side

// Two runners on two links in one event loop, started together: each link carries exactly its
// own image and each page is shown exactly its own job.
TEST_F(UpgradeRunnerTest, twoRunnersSideBySideEachRunTheirOwnJob) {
    const std::string first_file = firmware(5 * 128 - 3, 1);
    const std::string second_file = firmware(9 * 128, 2);
    Lane first(first_file), second(second_file);
    first.link.set_device(device());
    second.link.set_device(device());
    first.runner->feed(Clicked{Button::Open});
    second.runner->feed(Clicked{Button::Open});
    ASSERT_TRUE(run_until(
        [&] {
            return first.runner->progress().phase == JobPhase::connected &&
                   second.runner->progress().phase == JobPhase::connected;
        },
        kRunMs));
    first.runner->feed(Clicked{Button::Update});
    second.runner->feed(Clicked{Button::Update});
    ASSERT_TRUE(run_until([&] { return first.written() && second.written(); }, kRunMs));

    for (const auto& [lane, reference] : {std::pair(&first, reference_run(first_file, 5 + 1, false)),
                                          std::pair(&second, reference_run(second_file, 9 + 1, false))}) {
        EXPECT_EQ(wire_texts(lane->link.wire()), reference.wire);
        EXPECT_TRUE(shows_the_jobs_order(lane->page.shown(), reference.shown));
        EXPECT_TRUE(all_on(lane->page.threads(), m_ui));
    }
    EXPECT_NE(first.link.thread_id(), second.link.thread_id());
}

} // namespace
