/*
 * Reads a scan file on a thread of its own and installs the result in the ScannerState.
 * open_scan_file puts the state into its opening form and leaves the future to poll_open, which
 * looks at it with a zero timeout and so never blocks the window. apply_open_result first checks
 * that the state still opens that file, then replaces the tree and what was derived from the
 * earlier one. Remote scans install their trees through the same function, with the target's
 * display text in place of a file name.
 */
#include "core/runs/open_scan_run.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "core/runs/threads.h"
#include "core/utils/paths.h"

namespace kestrova::runs::open_scan_run {

namespace {

using models::state::Page;
using models::state::ScannerState;

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool opening(const ScannerState& state, std::string_view file) {
    return state.scanning && state.snapshot_source && *state.snapshot_source == file &&
           state.scan_root && *state.scan_root == file;
}

}  // namespace

OpenResult read_worker(const std::string& file, SizeBasis basis) {
    return models::ncdu_format::import_file(file, basis);
}

bool is_scan_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SizeBasis basis_of_file(const std::string& file, SizeBasis wanted) {
    // The longer ending is tested first: "home.on-disk.bin" also ends in ".bin" and would
    // otherwise come out as Apparent.
    if (ends_with(file, ".on-disk.bin")) return SizeBasis::OnDisk;
    if (ends_with(file, ".bin")) return SizeBasis::Apparent;
    return wanted;
}

std::shared_ptr<OpenRun> open_scan_file(const scan_run::ScanContext& ctx, const std::string& file,
                                        const OpenWorker& worker) {
    ScannerState& state = ctx.state;
    scan_run::begin_scan(state, file, std::nullopt);
    state.snapshot_source = file;
    state.status = std::string(OPENING_TEXT);
    state.page = Page::Chart;
    ctx.ui.redraw();

    auto run = std::make_shared<OpenRun>();
    run->file = file;
    run->basis = basis_of_file(file, scan_run::wanted_basis(state));
    // Shared between the thread's closure and this function, which fulfils it itself when no
    // thread started.
    auto promise = std::make_shared<std::promise<OpenResult>>();
    run->result = promise->get_future();
    const SizeBasis basis = run->basis;
    const std::error_code failed = threads::spawn_named(OPEN_THREAD_NAME, [promise, worker, file, basis] {
        try {
            promise->set_value(worker(file, basis));
        } catch (const std::exception& e) {
            // An exception leaving the thread's body would end the process, so it becomes an error
            // result instead.
            promise->set_value(utils::err(std::string(e.what())));
        }
    });
    if (failed) {
        promise->set_value(utils::err("failed to spawn thread: " + failed.message()));
    }
    // The closure owns run, so the future survives between polls even if the caller drops the
    // returned pointer.
    ui::poll_every(ctx.ui, scan_run::SCAN_POLL_INTERVAL, [run, ctx] { return poll_open(*run, ctx); });
    return run;
}

ui::Poll poll_open(OpenRun& run, const scan_run::ScanContext& ctx) {
    // get() below empties the future; a further call ends here, because waiting on an invalid
    // future is undefined.
    if (!run.result.valid()) return ui::Poll::Done;
    if (run.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ctx.ui.redraw();
        return ui::Poll::Pending;
    }
    apply_open_result(ctx, run.file, run.result.get(), run.basis);
    return ui::Poll::Done;
}

bool apply_open_result(const scan_run::ScanContext& ctx, std::string_view file, OpenResult result,
                       SizeBasis basis) {
    ScannerState& state = ctx.state;
    // If the same file is opened twice, the first result applied clears scanning and the second is
    // dropped here.
    if (!opening(state, file)) return false;
    state.scanning = false;
    state.status.reset();
    state.live.reset();
    state.before_scan.reset();
    state.page = Page::Chart;
    state.other_arena.reset();
    state.selected_path.reset();
    state.hover.reset();
    if (!result.ok()) {
        state.arena.reset();
        state.scanned_at.reset();
        state.last_stats.reset();
        state.error = result.error();
        ctx.ui.redraw();
        return true;
    }
    models::ncdu_format::Imported imported = std::move(result).value();
    auto tree = std::make_shared<const models::node::NodeArena>(std::move(imported.arena));
    const std::string root = tree->path_of(tree->root);
    state.scan_root = root;
    state.current_path = root;
    state.drive_kind.reset();
    // 0 stands for a file without a time; converted, it would show as 1970.
    if (imported.timestamp != 0) {
        state.scanned_at = std::chrono::system_clock::time_point(std::chrono::seconds(imported.timestamp));
    } else {
        state.scanned_at.reset();
    }
    // Read before the next line moves tree away.
    state.last_stats = tree->stats;
    state.arena = std::move(tree);
    state.arena_basis = basis;
    state.error.reset();
    state.reclaim_queue.clear();
    state.dup_groups = std::make_shared<const std::vector<models::dedup::DuplicateGroup>>();
    state.dedup_done = false;
    state.cleanup_matches.clear();
    state.cleanup_running = false;
    state.chart_transition_at = std::chrono::steady_clock::now();
    // A fresh moment ends the earlier lineage: a batch or search started on the previous tree no
    // longer matches in lineage::shows.
    state.tree_changed_at = std::chrono::steady_clock::now();
    ctx.ui.redraw();
    return true;
}

bool rescan_offered(const ScannerState& state) {
    if (!state.snapshot_source) return true;
    // A remote tree is scanned again on its machine.
    if (state.remote) return true;
    // From here the tree came from a local file, so its root may be a path of another machine and
    // has to be looked up.
    if (!state.scan_root) return false;
    struct stat st {};
    return ::stat(state.scan_root->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kestrova::runs::open_scan_run
