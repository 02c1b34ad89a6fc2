/*
 * Carries a local folder scan from the request to the screen, with the walk on its own thread and
 * all state changes on the user-interface thread. A start resets the state, launches the walk
 * through ScanHandle::start and publishes its counters as state.live; poll_scan then looks at the
 * one-shot channel, samples progress while it is empty and otherwise applies the result. Both
 * threads share only the ScanLive object, through which cancelling also works. A run is matched to
 * the state by its path, its live object and its cancel value, so a superseded run ends without
 * changing the tree in view.
 */
#include "core/runs/scan_run.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "core/runs/cleanup_run.h"
#include "core/runs/threads.h"
#include "core/scanner/fs.h"
#include "core/utils/paths.h"
#include "platform/listing.h"
#include "platform/mounts.h"

namespace kestrova::runs::scan_run {

namespace {

using models::node::NodeArena;
using models::scan_cancel::Cancel;
using models::state::Page;
using models::state::ShownBefore;
using scanner::error::ScanError;
using utils::disks::DriveKind;

// Compares paths, not runs: two runs over the same folder both match, so poll_scan sorts out
// discarded runs before relying on this. False while no root is set.
bool shows_scan_of(const ScannerState& state, std::string_view path) {
    return state.scan_root && utils::paths_equal(*state.scan_root, path);
}

// Whole seconds since the Unix epoch; 0 for a clock set before it.
uint64_t epoch_seconds(std::chrono::system_clock::time_point t) {
    // The cast drops the fraction towards zero: 1500 ms gives 1, -1500 ms gives -1.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // Without this test a negative count would wrap to a huge unsigned time.
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// What belonged to the previous tree and must not outlive it: its opened "Other" tree, its
// selection and its hover details.
void forget_tree_view(ScannerState& state) {
    // The main tree is left to the callers, which replace or clear it themselves.
    state.other_arena.reset();
    state.selected_path.reset();
    state.hover.reset();
}

// Whether path is the root of its file system: on another device than its parent, or "/".
bool is_mount_point(const std::string& path) {
    // A path without a parent has nothing to compare with, so it counts as a root without asking
    // the system.
    if (!utils::parent_path(path)) return true;
    platform::EntryStat self, parent;
    // A failed look counts as "not a mount point": the scan goes on, only without expected totals.
    if (platform::stat_path(path.c_str(), true, self) != 0) return false;
    // The system resolves the appended "..", so for a symbolic link this is the parent of the
    // folder it leads to, not of the link.
    if (platform::stat_path((path + "/..").c_str(), true, parent) != 0) return false;
    return self.device != parent.device;
}

// The used inodes and bytes of the file system whose root is path, when it reports both.
void expect_totals(const std::string& path, ScanLive& live) {
    if (!is_mount_point(path)) return;
    const std::optional<uint64_t> inodes = platform::used_inodes(path.c_str());
    const std::optional<platform::FsSizes> sizes = platform::fs_sizes(path.c_str());
    // Checked before either store, because share_done needs both figures. The size test also
    // protects the unsigned subtraction: 100 bytes in total with 40 free gives 60 used, while free
    // above total would wrap.
    if (!inodes || !sizes || *inodes == 0 || sizes->total_bytes <= sizes->free_bytes) return;
    live.expected_entries.store(*inodes);
    live.expected_bytes.store(sizes->total_bytes - sizes->free_bytes);
}

// Counterpart of put_back: a field added to one belongs in the other, or Cancel leaves it as the
// new scan set it. The run's own fields (scanning, status, live, scan_estimate) are not kept,
// since cancel_scan clears them.
std::shared_ptr<const ShownBefore> shown_now(const ScannerState& s) {
    auto b = std::make_shared<ShownBefore>();
    b->arena = s.arena;
    b->other_arena = s.other_arena;
    b->arena_basis = s.arena_basis;
    b->page = s.page;
    b->scan_root = s.scan_root;
    b->current_path = s.current_path;
    b->selected_path = s.selected_path;
    b->error = s.error;
    b->snapshot_source = s.snapshot_source;
    b->drive_kind = s.drive_kind;
    b->scanned_at = s.scanned_at;
    b->tree_changed_at = s.tree_changed_at;
    b->last_stats = s.last_stats;
    b->cleanup_matches = s.cleanup_matches;
    b->cleanup_running = s.cleanup_running;
    b->dup_groups = s.dup_groups;
    b->dedup_done = s.dedup_done;
    b->reclaim_queue = s.reclaim_queue;
    return b;
}

// Copies instead of moving, since the kept record is const and shared.
void put_back(ScannerState& s, const ShownBefore& b) {
    s.arena = b.arena;
    s.other_arena = b.other_arena;
    s.arena_basis = b.arena_basis;
    s.page = b.page;
    s.scan_root = b.scan_root;
    s.current_path = b.current_path;
    s.selected_path = b.selected_path;
    s.error = b.error;
    s.snapshot_source = b.snapshot_source;
    s.drive_kind = b.drive_kind;
    s.scanned_at = b.scanned_at;
    s.tree_changed_at = b.tree_changed_at;
    s.last_stats = b.last_stats;
    s.cleanup_matches = b.cleanup_matches;
    s.cleanup_running = b.cleanup_running;
    s.dup_groups = b.dup_groups;
    s.dedup_done = b.dedup_done;
    s.reclaim_queue = b.reclaim_queue;
}

// Caches a complete tree, and saves it when it is of a path without a parent ("/"). A tree
// marked cancelled is only part of its folder: it goes nowhere.
void keep_tree(const ScanContext& ctx, std::string_view path, const std::shared_ptr<const NodeArena>& tree,
               std::chrono::system_clock::time_point now, SizeBasis basis) {
    if (tree->stats.cancelled) return;
    // A tree stopped at a limit (truncated) is cached too; only the history in poll_scan asks for
    // more.
    ctx.cache.insert(path, tree, now, basis);
    if (!utils::parent_path(path) && ctx.hooks.save) {
        ctx.hooks.save(tree, std::string(path), epoch_seconds(now), basis);
    }
}

std::shared_ptr<ScanRun> spawn(const std::string& path, std::optional<DriveKind> kind,
                               const ScanContext& ctx, bool show_volumes_page) {
    ScannerState& state = ctx.state;
    // Has to come before state.live is set below: begin_scan writes Discard into whatever live it
    // finds and would otherwise stop the new walk.
    begin_scan(state, path, std::move(kind));
    if (show_volumes_page) state.page = Page::Volumes;
    ctx.ui.redraw();

    // Read once, so that a setting changed during the walk cannot label the result with a basis it
    // was not measured in.
    const SizeBasis basis = wanted_basis(state);
    auto run = std::make_shared<ScanRun>(
        ScanRun{ScanHandle::start(path, ctx.hooks.worker, ctx.hooks.spawn, basis), path, basis});
    // Set even when no thread could start: the handle then already holds the error, which the
    // first poll shows like any other result.
    state.live = run->handle.live();

    ui::poll_every(ctx.ui, SCAN_POLL_INTERVAL, [run, ctx] { return poll_scan(*run, ctx); });
    return run;
}

}  // namespace

void report_item(ScanLive& live, std::string_view name, uint64_t bytes) {
    // Two separate adds: a sample taken between them sees the item without its bytes, which
    // matters little to an estimate.
    live.items.fetch_add(1);
    live.bytes.fetch_add(bytes);
    // Only large items take the lock, so the per-file path stays two atomic adds.
    if (bytes >= LARGE_ITEM_BYTES) live.set_current(name);
}

void walk_worker(const std::string& path, ScanLive& live, ScanSender sender) {
    // Done before the walk so that the estimate has its totals from the start.
    expect_totals(path, live);
    ScanResult result = scanner::fs::scan_root_frac(
        path, [&live](std::string_view name, uint64_t bytes) { report_item(live, name, bytes); },
        [&live](uint32_t phase) { live.phase.store(phase); }, live.basis, scanner::fs::ScanLimits{},
        scanner::fs::ScanControl{&live.cancel, &live.folders});
    // If the walk throws, this is never reached; sender is destroyed unsent and the poller reads
    // the channel as closed.
    sender.set_value(std::move(result));
}

std::optional<double> share_done(uint64_t entries, uint64_t bytes, uint64_t expected_entries,
                                 uint64_t expected_bytes) {
    // Also keeps the divisions below from dividing by zero.
    if (expected_entries == 0 || expected_bytes == 0) return std::nullopt;
    // Never full before the walk ends: the last stretch may hold more than its share.
    constexpr double kMost = 0.99;
    // Each share is capped before the mean, so that an overrun in one cannot hide the lag of the
    // other: 1500 of 1000 entries and 40 of 100 bytes give (1 + 0.4) / 2 = 0.7, where uncapped
    // shares would give 0.95.
    const double by_entries = std::min(static_cast<double>(entries) / static_cast<double>(expected_entries), 1.0);
    const double by_bytes = std::min(static_cast<double>(bytes) / static_cast<double>(expected_bytes), 1.0);
    return std::min((by_entries + by_bytes) / 2, kMost);
}

void sample_progress(ScannerState& state, std::chrono::steady_clock::time_point now) {
    if (!state.live) return;
    const ScanLive& live = *state.live;
    // The clock starts at the first sample, not at the thread's start; that sample has a dt and an
    // elapsed time of 0.
    if (!state.scan_estimate) state.scan_estimate = models::state::ScanEstimate{now, now, {}, {}};
    models::state::ScanEstimate& e = *state.scan_estimate;
    const std::optional<double> f = share_done(live.entries(), live.bytes.load(std::memory_order_relaxed),
                                               live.expected_entries.load(), live.expected_bytes.load());
    // Taken before sampled_at is overwritten, else the countdown below would never advance.
    const double dt = std::chrono::duration<double>(now - e.sampled_at).count();
    e.sampled_at = now;
    e.fraction = f;
    const double elapsed = std::chrono::duration<double>(now - e.started_at).count();
    // The test for a share of 0 also protects the division by it below. Dropping the old figure
    // makes the next estimate start afresh instead of following a stale one.
    if (!f || *f <= 0 || now - e.started_at < ESTIMATE_AFTER) {
        e.seconds_left.reset();
        return;
    }
    // At the mean pace so far, which moves slowly; the figure shown then follows it a tenth of
    // the way at every sample and counts down in between.
    constexpr double kFollow = 0.1;
    // A quarter done after 30 s gives 30 * 0.75 / 0.25 = 90 s left.
    const double pace_left = elapsed * (1 - *f) / *f;
    if (!e.seconds_left) {
        e.seconds_left = pace_left;
    } else {
        // Held at 0 when the scan outlasts its estimate. With 100 s shown, 0.1 s since the last
        // sample and a pace of 90 s, counted is 99.9 and the new figure 99.9 - 0.99 = 98.91.
        const double counted = std::max(*e.seconds_left - dt, 0.0);
        e.seconds_left = counted + kFollow * (pace_left - counted);
    }
}

bool cancel_scan(const ScanContext& ctx, bool keep_partial) {
    ScannerState& state = ctx.state;
    // A scan without live counters, such as a cloud scan, is not one this can stop.
    if (!state.scanning || !state.live) return false;
    if (keep_partial) {
        // The walk decides by the value it finds at its end: a later Discard still wins.
        Cancel none = Cancel::None;
        // Changes the value only from None, so a Discard already set is not weakened into
        // KeepPartial.
        state.live->cancel.compare_exchange_strong(none, Cancel::KeepPartial);
        ctx.ui.redraw();
        return true;
    }
    // A plain store, so it also overrides an earlier KeepPartial.
    state.live->cancel.store(Cancel::Discard);
    state.scanning = false;
    state.status.reset();
    // Drops only the state's share: the run and its thread still hold the counters. When the
    // thread ends, poll_scan finds Discard there and leaves the restored state alone.
    state.live.reset();
    state.scan_estimate.reset();
    state.hover.reset();
    if (state.before_scan) put_back(state, *state.before_scan);
    state.before_scan.reset();
    ctx.ui.redraw();
    return true;
}

void find_cleanup_candidates(const ScanContext& ctx, std::shared_ptr<const NodeArena> tree,
                             models::settings::EcosystemSet disabled) {
    cleanup_run::compute_cleanup_candidates(ctx.state, ctx.cache, ctx.ui, std::move(tree),
                                            std::move(disabled));
}

std::error_code spawn_scan_thread(std::function<void()> body) {
    return threads::spawn_named(SCAN_THREAD_NAME, std::move(body));
}

ScanHandle ScanHandle::start(const std::string& path, const ScanWorker& worker,
                             const ThreadSpawner& spawn, SizeBasis basis) {
    auto live = std::make_shared<ScanLive>();
    live->basis = basis;
    // Shared until the thread takes it, so that a failed start can still send the error.
    auto sender = std::make_shared<ScanSender>();
    // The future must be taken before the thread starts, since the body moves the promise away.
    ScanHandle handle(sender->get_future(), live);

    // A std::function needs a copyable body, which a promise captured directly would prevent; the
    // shared pointer gets round that. Path and worker are copied because the thread can outlive
    // the caller's arguments.
    const std::error_code failed = spawn([sender, live, path, worker] {
        ScanSender own = std::move(*sender);
        try {
            // An exception leaving a thread's body would end the whole process, hence the handlers
            // around this call.
            worker(path, *live, std::move(own));
        } catch (const std::exception& e) {
            // The sender went with the worker's stack, so the window sees the run end without
            // a result and says so; the process goes on.
            std::fprintf(stderr, "%s: %s\n", SCAN_THREAD_NAME, e.what());
        } catch (...) {
            std::fprintf(stderr, "%s: unknown exception\n", SCAN_THREAD_NAME);
        }
    });
    if (failed) {
        // Possible because a body that never ran has not moved the promise out of the shared
        // holder.
        sender->set_value(utils::err(ScanError::io(
            utils::display_path(path), std::string(SPAWN_FAILED_PREFIX) + platform::os_error_text(failed.value()))));
    }
    return handle;
}

ScanHandle::Received ScanHandle::try_recv() {
    // get() empties the future, whether it returns or throws, so every later call ends here.
    if (!result_.valid()) return Closed{};
    if (result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Waiting{};
    try {
        return result_.get();
    } catch (const std::future_error&) {
        // broken_promise: the sender was destroyed unsent.
        return Closed{};
    }
}

void begin_scan(ScannerState& state, std::string root, std::optional<DriveKind> kind) {
    // Superseded: its walk stops and its result, unless complete, goes nowhere.
    if (state.live) state.live->cancel.store(Cancel::Discard);
    // Must precede the resets below. During a running scan the state is already half cleared, so
    // the older record is kept: starting A, then B, then cancelling returns to what was shown
    // before A.
    if (!state.scanning || !state.before_scan) state.before_scan = shown_now(state);
    state.scanning = true;
    state.status.reset();
    state.live.reset();
    state.scan_estimate.reset();
    state.error.reset();
    state.snapshot_source.reset();
    state.remote.reset();
    state.hover.reset();
    state.cloud_progress = 0;
    state.cleanup_matches.clear();
    state.reclaim_queue.clear();
    state.cleanup_running = false;
    state.dedup_done = false;
    // A new empty list instead of clearing the old one, which is shared with before_scan.
    state.dup_groups = std::make_shared<const std::vector<models::dedup::DuplicateGroup>>();
    // Copied here first, because the next line moves root away.
    state.current_path = root;
    state.scan_root = std::move(root);
    state.drive_kind = std::move(kind);
}

std::shared_ptr<ScanRun> spawn_scan(const std::string& path, std::optional<DriveKind> kind,
                                    const ScanContext& ctx) {
    return spawn(path, std::move(kind), ctx, true);
}

std::shared_ptr<ScanRun> spawn_scan_async(const std::string& path, std::optional<DriveKind> kind,
                                          const ScanContext& ctx) {
    return spawn(path, std::move(kind), ctx, false);
}

Poll poll_scan(ScanRun& run, const ScanContext& ctx) {
    ScannerState& state = ctx.state;
    ScanHandle::Received received = run.handle.try_recv();

    const std::shared_ptr<ScanLive>& live = run.handle.live();
    if (std::holds_alternative<ScanHandle::Waiting>(received)) {
        // Compares the objects, not the paths: a superseded run still being polled must not add
        // samples to the newer scan's estimate.
        if (state.live == live) sample_progress(state, std::chrono::steady_clock::now());
        ctx.ui.redraw();
        return Poll::Pending;
    }

    // Covers both a user's Cancel and a newer scan taking over, as both write Discard into this
    // run's counters.
    const bool discarded = live->cancel.load() == Cancel::Discard;
    if (std::holds_alternative<ScanHandle::Closed>(received)) {
        if (!discarded && state.scanning && shows_scan_of(state, run.path)) {
            state.scanning = false;
            state.status.reset();
            state.live.reset();
            state.scan_estimate.reset();
            state.before_scan.reset();
            state.error = std::string(SCAN_ENDED_UNEXPECTEDLY);
            ctx.ui.redraw();
        }
        return Poll::Done;
    }

    ScanResult result = std::get<ScanResult>(std::move(received));
    if (discarded) {
        if (result.ok() && !result.value().stats.cancelled) {
            // The finished work is kept, so a later start_scan of this path can open it without a
            // walk.
            keep_tree(ctx, run.path, std::make_shared<const NodeArena>(std::move(result).value()),
                      std::chrono::system_clock::now(), run.basis);
        }
        return Poll::Done;
    }
    // A cancelled tree is never cached: the cache may hold an earlier one, not this.
    const bool whole =
        result.ok() && !result.value().stats.truncated && !result.value().stats.cancelled;
    // Moves the result away, which is why whole is worked out beforehand.
    const bool shown = apply_scan_result(ctx, run.path, std::move(result), run.basis);
    if (whole && ctx.hooks.record && state.settings.history) {
        // The tree now belongs to the cache and the state, so it is fetched back with its scan
        // time; when the cache does not hold it, nothing is recorded.
        if (const auto* cached = ctx.cache.lookup(run.path, run.basis)) {
            ctx.hooks.record(cached->arena, run.path, epoch_seconds(cached->scanned_at), run.basis);
        }
    }
    // A result for another root must not take away the counters of the scan now on screen.
    if (shown) {
        state.live.reset();
        state.scan_estimate.reset();
        state.chart_transition_at = std::chrono::steady_clock::now();
    }
    // Asks about the tree in view: after an error arena is empty, and a part kept by the user is
    // marked cancelled, so neither is searched.
    if (state.arena && !state.arena->stats.cancelled) {
        state.cleanup_running = true;
        if (ctx.hooks.find_cleanup) {
            ctx.hooks.find_cleanup(ctx, state.arena, state.settings.disabled_ecosystems);
        }
    } else {
        state.cleanup_running = false;
    }
    return Poll::Done;
}

bool apply_scan_result(const ScanContext& ctx, std::string_view path, ScanResult result,
                       SizeBasis basis) {
    ScannerState& state = ctx.state;
    const auto now = std::chrono::system_clock::now();
    const bool shown = shows_scan_of(state, path);

    if (!result.ok()) {
        // An error for another root has nothing to cache and is dropped.
        if (!shown) return false;
        state.scanning = false;
        state.status.reset();
        state.before_scan.reset();
        state.page = Page::Chart;
        state.scanned_at = now;
        state.arena.reset();
        forget_tree_view(state);
        state.error = result.error().text();
        ctx.ui.redraw();
        return true;
    }

    std::shared_ptr<const NodeArena> tree =
        std::make_shared<const NodeArena>(std::move(result).value());
    // Before the test of shown, so that a tree for another root is still kept. Cache and state
    // share the one tree.
    keep_tree(ctx, path, tree, now, basis);
    if (!shown) return false;

    state.scanning = false;
    state.status.reset();
    state.before_scan.reset();
    state.page = Page::Chart;
    state.scanned_at = now;
    // The stats and the root path are read before tree is moved into the state below.
    state.last_stats = tree->stats;
    // Taken from the tree, whose spelling of the root may differ from the requested path though
    // the two compare equal.
    state.current_path = tree->path_of(tree->root);
    state.arena = std::move(tree);
    state.arena_basis = basis;
    forget_tree_view(state);
    state.error.reset();
    state.tree_changed_at = std::chrono::steady_clock::now();
    ctx.ui.redraw();
    return true;
}

std::optional<DriveKind> drive_kind_for(const std::vector<utils::disks::DiskEntry>& disks,
                                        std::string_view path) {
    for (const auto& disk : disks) {
        // Only the mount point itself matches: with a volume at /home, the path /home/me gets no
        // kind.
        if (utils::paths_equal(disk.mount_point, path)) return disk.kind;
    }
    return std::nullopt;
}

std::shared_ptr<ScanRun> start_scan(const ScanContext& ctx, const std::string& path) {
    ScannerState& state = ctx.state;
    // Points to the cache's own entry, so the cache must not be changed before the last use of it
    // below.
    const models::cache::CachedScan* cached = ctx.cache.lookup(path, wanted_basis(state));
    std::optional<DriveKind> kind = drive_kind_for(state.disks, path);
    if (!cached) return spawn_scan(path, std::move(kind), ctx);
    // Superseded by the cached tree, a running scan stops as a newer scan would stop it.
    if (state.live) state.live->cancel.store(Cancel::Discard);
    state.live.reset();
    state.scan_estimate.reset();
    // The cached tree counts as a result that has arrived, so there is nothing left for Cancel to
    // return to.
    state.before_scan.reset();
    state.page = Page::Chart;
    state.arena = cached->arena;
    state.arena_basis = cached->basis;
    forget_tree_view(state);
    state.scan_root = path;
    state.current_path = path;
    state.scanned_at = cached->scanned_at;
    state.scanning = false;
    state.drive_kind = std::move(kind);
    state.error.reset();
    state.snapshot_source.reset();
    state.remote.reset();
    state.reclaim_queue.clear();
    // Duplicate groups describe the tree they were searched in.
    state.dup_groups = std::make_shared<const std::vector<models::dedup::DuplicateGroup>>();
    state.dedup_done = false;
    // The matches come with the cached entry, so no finder is started on this path.
    state.cleanup_matches = cached->cleanup_matches;
    state.cleanup_running = false;
    state.tree_changed_at = std::chrono::steady_clock::now();
    ctx.ui.redraw();
    return nullptr;
}

SizeBasis wanted_basis(const ScannerState& state) {
    return state.settings.size_on_disk ? SizeBasis::OnDisk : SizeBasis::Apparent;
}

std::shared_ptr<ScanRun> follow_size_basis(const ScanContext& ctx) {
    ScannerState& state = ctx.state;
    if (state.scanning || !state.arena || !state.scan_root) return nullptr;
    // A tree read from a file keeps the sizes the file gave; its paths are not scanned here.
    if (state.snapshot_source) return nullptr;
    if (state.arena_basis == wanted_basis(state)) return nullptr;
    if (state.drive_kind && state.drive_kind->cloud()) return nullptr;
    // A copy, because start_scan takes its path by reference and assigns scan_root while still
    // using it.
    const std::string root = *state.scan_root;
    return start_scan(ctx, root);
}

std::shared_ptr<ScanRun> start_fresh_scan(const ScanContext& ctx, const std::string& path) {
    // The cache is not asked, but a complete tree still enters it when the run ends.
    return spawn_scan(path, drive_kind_for(ctx.state.disks, path), ctx);
}

}  // namespace kestrova::runs::scan_run
