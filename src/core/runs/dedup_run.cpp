#include "core/runs/dedup_run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/runs/threads.h"

namespace kestrova::runs::dedup_run {

namespace {

using scanner::dedup::DedupFilter;

// The id of the latest search started for each state record. The state is one per process
// in the application (tests make several); touched on the user-interface thread only.
std::unordered_map<const ScannerState*, uint64_t>& latest_searches() {
    static std::unordered_map<const ScannerState*, uint64_t> latest;
    return latest;
}

uint64_t next_search_id() {
    static uint64_t last = 0;
    return ++last;
}

bool is_latest(const ScannerState& state, const DedupRun& run) {
    const auto& latest = latest_searches();
    const auto it = latest.find(&state);
    return it != latest.end() && it->second == run.id;
}

// Closes the channel when the worker ends, however it ends, so the poller can tell a worker
// that died from one still running.
struct CloseOnExit {
    std::shared_ptr<utils::Channel<Groups>> channel;
    ~CloseOnExit() { channel->close(); }
};

}  // namespace

Groups default_worker(const models::node::NodeArena& arena, const DedupFilter& filter,
                      std::atomic<uint64_t>& progress) {
    auto found = scanner::dedup::find_duplicates(arena, filter, progress);
    // The search ends without groups, as a worker that failed does (the poller sees the channel
    // close), never with groups that miss files.
    if (!found) throw std::runtime_error(found.error().text());
    return std::move(found).value();
}

std::error_code spawn_dedup_thread(std::function<void()> body) {
    return threads::spawn_named(DEDUP_THREAD_NAME, std::move(body));
}

std::shared_ptr<DedupRun> spawn_dedup(const DedupContext& ctx) {
    ScannerState& state = ctx.state;

    if (state.drive_kind && state.drive_kind->cloud()) {
        // A later local result must not replace these.
        latest_searches()[&state] = next_search_id();
        state.dup_groups = std::make_shared<const Groups>(state.cloud_dup_groups);
        state.dedup_running = false;
        state.dedup_done = true;
        state.dedup_progress = 0;
        state.dedup_total = 0;
        ctx.ui.redraw();
        return nullptr;
    }
    // Reading contents needs the files, which a tree read from a file does not have here.
    if (!state.arena || state.snapshot_source) return nullptr;

    auto run = std::make_shared<DedupRun>();
    run->tree = state.arena;
    run->lineage = lineage::of_shown(state);
    run->progress = std::make_shared<std::atomic<uint64_t>>(0);
    run->results = std::make_shared<utils::Channel<Groups>>();
    run->id = next_search_id();
    latest_searches()[&state] = run->id;

    DedupFilter filter = DedupFilter::from_settings(state.settings);
    state.dedup_total = scanner::dedup::size_candidates(*run->tree, filter.min_size).size();
    state.dedup_progress = 0;
    state.dedup_running = true;
    state.dedup_done = false;
    state.dup_groups = std::make_shared<const Groups>();
    ctx.ui.redraw();

    const std::error_code failed =
        ctx.hooks.spawn([tree = run->tree, progress = run->progress, results = run->results,
                         filter = std::move(filter), worker = ctx.hooks.worker] {
            CloseOnExit closer{results};
            try {
                results->send(worker(*tree, filter, *progress));
            } catch (const std::exception& e) {
                // The poller sees the channel close without a result and stops the search.
                std::fprintf(stderr, "%s: %s\n", DEDUP_THREAD_NAME, e.what());
            }
        });
    if (failed) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }

    ui::poll_every(ctx.ui, DEDUP_POLL_INTERVAL, [run, ctx] { return poll_dedup(*run, ctx); });
    return run;
}

Poll poll_dedup(DedupRun& run, const DedupContext& ctx) {
    ScannerState& state = ctx.state;
    const bool latest = is_latest(state, run);
    const bool current = latest && state.arena == run.tree;

    // Looked at before receiving: the worker sends before it closes, so a channel seen closed
    // here and then empty really ended without a result.
    const bool closed = run.results->closed();
    std::optional<Groups> groups = run.results->try_recv();

    if (groups) {
        if (current) {
            state.dedup_running = false;
            state.dedup_done = true;
            state.dup_groups = std::make_shared<const Groups>(std::move(*groups));
            ctx.ui.redraw();
        } else if (latest && lineage::shows(state, run.lineage)) {
            // The same scan, patched by live changes or a deletion meanwhile: the groups hold
            // for what is still there.
            const models::node::NodeArena& shown = *state.arena;
            state.dedup_running = false;
            state.dedup_done = true;
            state.dup_groups = std::make_shared<const Groups>(models::dedup::filter_paths(
                *groups, [&](const std::string& p) { return lineage::still_holds(shown, p); }));
            ctx.ui.redraw();
        } else if (latest) {
            state.dedup_running = false;
            ctx.ui.redraw();
        }
        return Poll::Done;
    }
    if (closed) {
        if (latest) {
            state.dedup_running = false;
            ctx.ui.redraw();
        }
        return Poll::Done;
    }
    if (current) {
        state.dedup_progress = run.progress->load(std::memory_order_relaxed);
        ctx.ui.redraw();
    }
    return Poll::Pending;
}

}  // namespace kestrova::runs::dedup_run
