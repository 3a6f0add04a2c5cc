/*
 * Carries out one inventory run: load the baseline, scan, question the devices found in parallel,
 * then print, save and compare. Each query writes its answers straight into its own element of the
 * entries vector as its probe calls back. That vector must therefore neither grow nor be reordered
 * while queries exist: it is filled before the first query is made and sorted after the last is
 * destroyed. The exit status sums up the run, and a file that cannot be read or written turns it
 * into a failure.
 */
#include "cli/inventory.h"

#include "cli/console.h"
#include "cli/device_probe.h"
#include "cli/exit_status.h"
#include "cli/inventory_report.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/utf8_path.h"

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace marovex::cli {
namespace {

// One device's queries: the versions, then with --box the box state. The reason of a failure is
// kept short for the table; the whole message goes to standard error.
class InventoryQuery {
public:
    // Keeps references to the entry and the console, so both must outlive the query and the entry
    // must stay where it is in memory.
    InventoryQuery(InventoryEntry& entry, bool box, Console& console)
        : m_entry(entry), m_box(box), m_console(console), m_probe(entry.address) {}

    void start() {
        // The box query starts from the version answer's callback, so a device has one query under
        // way at a time, and a failed version query means the box is not asked.
        m_probe.query_version([this](std::variant<VersionAnswer, QueryFailure> answer) {
            if (const auto* failure = std::get_if<QueryFailure>(&answer)) {
                failed(*failure);
                return;
            }
            // Stored before the box is asked: if that second query fails, the entry keeps its
            // versions beside an error such as "box state: no answer".
            m_entry.versions = std::get<VersionAnswer>(answer).versions;
            if (!m_box) {
                m_done = true;
                return;
            }
            m_probe.query_box_state([this](std::variant<protocol::BoxStateResult, QueryFailure> state) {
                if (const auto* failure = std::get_if<QueryFailure>(&state)) {
                    failed(*failure, "box state: ");
                    return;
                }
                const auto& box = std::get<protocol::BoxStateResult>(state);
                m_entry.box = BoxInfo{box.edt_ip, box.online_psam, box.deal_data};
                m_done = true;
            });
        });
    }

    bool done() const { return m_done; }

    // Gives an unfinished entry an error, so that it does not pass for a complete one. Versions
    // that had already arrived stay in it.
    void interrupt() {
        if (m_done)
            return;
        m_probe.cancel();
        m_entry.error = "interrupted";
        m_done = true;
    }

private:
    void failed(const QueryFailure& failure, const std::string& what = "") {
        // The short reason hangs on the wording of the probe's message: one containing "did not
        // answer" gives "no answer", and whatever else went wrong gives "unreadable reply".
        const bool silent = failure.message.find("did not answer") != std::string::npos;
        m_entry.error = what + (silent ? "no answer" : "unreadable reply");
        m_console.message(failure.message);
        m_done = true;
    }

    InventoryEntry& m_entry;
    bool m_box;
    Console& m_console;
    DeviceProbe m_probe;
    bool m_done = false;
};

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file gives an empty text here, which read_inventory then refuses as "not JSON".
    if (in.bad())
        return std::nullopt;
    return text.str();
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path_from_utf8(path), std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check because closing writes out what is still buffered, and that too can
    // fail.
    out.close();
    return !out.fail();
}

} // namespace

int run_inventory(const InventoryArgs& args, Session& session, Console& console) {
    // The baseline first: a file that cannot be used fails before anything goes out.
    std::optional<std::vector<InventoryEntry>> baseline;
    if (args.baseline) {
        const auto text = read_text(*args.baseline);
        if (!text) {
            console.message("cannot read " + *args.baseline);
            return kExitFailure;
        }
        auto read = read_inventory(*text);
        if (const auto* problem = std::get_if<std::string>(&read)) {
            console.message(*args.baseline + " is no inventory: " + *problem);
            return kExitFailure;
        }
        baseline = std::get<std::vector<InventoryEntry>>(std::move(read));
    }

    const std::vector<std::string> devices = session.scan(args.wait);
    if (session.interrupted()) {
        console.message("interrupted");
        return kExitInterrupted;
    }
    // An address listed several times in the scan's answers is counted each time: three answers
    // from one device give its entry answers = 3.
    std::map<std::string, int> answers;
    for (const std::string& address : session.last_answers())
        ++answers[address];
    std::vector<InventoryEntry> entries;
    for (const std::string& address : devices) {
        entries.emplace_back();
        entries.back().address = address;
        entries.back().answers = answers[address];
    }

    if (!entries.empty())
        console.message("asking " + std::to_string(entries.size()) + " device(s) for their versions");
    // Every device at once, each on a client of its own.
    std::vector<std::unique_ptr<InventoryQuery>> queries;
    for (InventoryEntry& entry : entries)
        queries.push_back(std::make_unique<InventoryQuery>(entry, args.box, console));
    for (const auto& query : queries)
        query->start();
    const auto all_done = [&] {
        return std::all_of(queries.begin(), queries.end(), [](const auto& q) { return q->done(); });
    };
    // Each query has its own 3-s bound; this one only ends the wait if a bound were lost.
    const Waited waited = session.wait_until(all_done, 4 * Session::kQueryBound);
    for (const auto& query : queries)
        query->interrupt(); // the ones still under way (after Ctrl+C)
    // Destroys the queries before the sort below, which moves the entries their references point
    // to.
    queries.clear();
    const bool interrupted = waited == Waited::interrupted;
    if (interrupted)
        console.message("interrupted: the devices found so far");

    sort_by_address(entries);
    // Built in every output mode because --save writes it too. The diff goes into a copy, so the
    // saved file holds the devices alone.
    const Json json = inventory_json(entries);
    std::vector<InventoryChange> changes;
    if (baseline)
        changes = compare_inventories(*baseline, entries);

    if (args.json) {
        Json out = json;
        if (baseline) {
            Json::Array diff;
            for (const InventoryChange& change : changes)
                diff.push_back(change_json(change));
            out.add("diff", Json(std::move(diff)));
        }
        console.out(out.dump());
    } else {
        console.out(args.csv ? inventory_csv(entries, args.box) : inventory_table(entries, args.box));
        if (baseline) {
            std::string lines;
            for (const InventoryChange& change : changes)
                lines += change_line(change) + "\n";
            // After a CSV they go to standard error, so that the output stays one table.
            args.csv ? console.err(lines) : console.out(lines);
        }
    }
    if (entries.empty())
        console.message("no device answered within " + format_elapsed(args.wait));

    // Comes after the baseline was read, so both options may name the same file. An interrupted
    // run still saves what it has, and a failed save outranks the interrupt in the exit status.
    if (args.save && !write_text(*args.save, json.dump())) {
        console.message("cannot write " + *args.save);
        return kExitFailure;
    }
    if (interrupted)
        return kExitInterrupted;
    // With a baseline only differences count: a device that gave "no answer" in both runs is no
    // change and leaves the status at kExitOk.
    if (baseline)
        return changes.empty() ? kExitOk : kExitFailure;
    // Without a baseline one entry with an error is enough for kExitFailure, while an empty list
    // counts as all answered.
    const bool all_answered =
        std::all_of(entries.begin(), entries.end(), [](const InventoryEntry& e) { return !e.error; });
    return all_answered ? kExitOk : kExitFailure;
}

} // namespace marovex::cli
