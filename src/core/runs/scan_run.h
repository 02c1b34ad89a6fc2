// Scan runs: one local scan from the user's request to the screen.
//
// The user-interface thread starts a run (start_scan, start_fresh_scan, spawn_scan); a thread
// named "kestrova-scan" walks the folder and reports progress into a shared ScanLive; the
// run's step function, poll_scan, called every SCAN_POLL_INTERVAL on the user-interface
// thread, applies the result to the state, caches it (and saves a scan of "/" in the
// background), then hands the shown tree to the developer-cache finder.
//
// Cancellation: the user cancels the running scan (cancel_scan: Cancel, Escape), and a newer
// scan cancels the one it supersedes (begin_scan). The walk then stops within about a batch of
// each thread. A cancelled run shows nothing unless the user asked for the part walked: that
// tree is shown marked cancelled (stats.cancelled) and never enters the cache, the saved scan
// of "/" or the developer-cache finder. A tree that came back complete all the same (the cancel
// came after the last folder was listed) is cached and saved as any complete tree.
//
// Everything here except ScanHandle's thread runs on the user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/models/cache.h"
#include "core/models/node.h"
#include "core/models/scan_store.h"
#include "core/models/settings.h"
#include "core/models/state.h"
#include "core/runs/ui.h"
#include "core/scanner/error.h"
#include "core/utils/disks.h"
#include "core/utils/result.h"

namespace kestrova::runs::scan_run {

using models::state::ScanLive;
using models::state::ScannerState;
using ui::Poll;
using ScanResult = utils::Result<models::node::NodeArena, scanner::error::ScanError>;
using models::size_basis::SizeBasis;

inline constexpr std::chrono::milliseconds SCAN_POLL_INTERVAL{100};
// The time left is estimated once a scan has run this long.
inline constexpr std::chrono::seconds ESTIMATE_AFTER{3};
// Items of at least this many bytes (50 MiB) become the "current" item of the progress view.
inline constexpr uint64_t LARGE_ITEM_BYTES = 52428800;
inline constexpr const char* SCAN_THREAD_NAME = "kestrova-scan";
inline constexpr std::string_view SCAN_ENDED_UNEXPECTEDLY = "Scan ended unexpectedly.";
inline constexpr std::string_view SPAWN_FAILED_PREFIX = "failed to spawn scan thread: ";

// The sending end of a run's one-shot result channel. Destroying it without a value closes
// the channel: the poller then knows the scan thread ended without a result.
using ScanSender = std::promise<ScanResult>;

// What the scan thread runs: walk path, report into live, send the result once.
using ScanWorker = std::function<void(const std::string& path, ScanLive& live, ScanSender)>;
// Starts body on a new thread; the error of a thread that could not be created, else empty.
using ThreadSpawner = std::function<std::error_code(std::function<void()> body)>;
// Writes a finished tree to disk without blocking: (tree, scanned path, seconds since epoch,
// what its sizes measure).
using TreeSaver = std::function<void(std::shared_ptr<const models::node::NodeArena>, std::string,
                                     uint64_t, SizeBasis)>;

struct ScanContext;
// Starts the developer-cache search over tree, skipping the disabled ecosystems, and returns
// at once; the search reports back to the state through the context.
using CleanupFinder =
    std::function<void(const ScanContext&, std::shared_ptr<const models::node::NodeArena> tree,
                       models::settings::EcosystemSet disabled)>;

// The production finder: the developer-cache search of cleanup_run over tree, reporting into
// the context's state, cache and Ui.
void find_cleanup_candidates(const ScanContext& ctx,
                             std::shared_ptr<const models::node::NodeArena> tree,
                             models::settings::EcosystemSet disabled);

// Counts one reported file or bundle; an item of at least LARGE_ITEM_BYTES also becomes the
// current item. Safe to call from several threads at once.
void report_item(ScanLive& live, std::string_view name, uint64_t bytes);

// The production worker: scanner::fs::scan_root_frac under live.basis with its progress going
// to report_item and its phase to live.phase, the folders it meets to live.folders and live.cancel
// as its cancel; then the result sent. Before the walk, when path is a mount point whose file
// system reports used inodes and used bytes (both above 0), they become live's expected
// totals.
void walk_worker(const std::string& path, ScanLive& live, ScanSender sender);

// The share done of a walk that has met entries entries and bytes bytes, of a file system
// whose used inodes and bytes are expected: the mean of both shares, kept below 1 (the walk
// counts entries its file system does not and the other way round); none when either is 0.
std::optional<double> share_done(uint64_t entries, uint64_t bytes, uint64_t expected_entries,
                                 uint64_t expected_bytes);

// One sample of the running scan's counters at now into state.scan_estimate: the share done,
// and from ESTIMATE_AFTER on the seconds left at the pace so far, smoothed so that the figure
// does not jump with every folder. Nothing without state.live.
void sample_progress(ScannerState& state, std::chrono::steady_clock::time_point now);

// Stops the running local scan (Cancel, Escape). Without keep_partial the state is put back at
// once as it was when the scan began (before_scan: tree, folder, selection, page and what
// belongs to the tree) and the run ends without showing anything. With keep_partial the
// progress view stays until the walk returns what it walked, which is then shown marked
// cancelled. False, changing nothing, when no local scan runs.
bool cancel_scan(const ScanContext& ctx, bool keep_partial);

// Starts threads named SCAN_THREAD_NAME.
std::error_code spawn_scan_thread(std::function<void()> body);

// The seams of a scan run. The defaults are the real ones.
struct ScanHooks {
    ScanWorker worker = walk_worker;
    ThreadSpawner spawn = spawn_scan_thread;
    // Saves trees of paths without a parent ("/").
    TreeSaver save = models::scan_store::save_async;
    // Records every finished, complete local scan (and remote scan, runs/remote_scan_run) in
    // the scan history (history::record_async into the window's history folder), unless the
    // settings turn history off. Empty: nothing is recorded (the application sets it; tests
    // and kestrova-cli leave it empty).
    TreeSaver record;
    // Called by poll_scan once a result has been handled and the state shows a tree, with
    // cleanup_running already set; the finder clears it when its search ends. Empty: no search,
    // and cleanup_running stays set until something else clears it.
    CleanupFinder find_cleanup = find_cleanup_candidates;
};

// What a run works on. A copy refers to the same state, cache and Ui, which must outlive every
// run started with it.
struct ScanContext {
    ScannerState& state;
    models::cache::ScanCache& cache;
    ui::Ui& ui;
    ScanHooks hooks = {};
};

// The receiving end of one scan: the result channel and the live counters.
class ScanHandle {
  public:
    struct Waiting {};  // the scan is still running
    struct Closed {};   // the scan thread ended without a result (or it was already taken)
    using Received = std::variant<Waiting, Closed, ScanResult>;

    // Starts the scan thread for path with fresh counters (whose basis is basis). When no
    // thread can be started, the handle holds at once the Io error for path whose message is
    // SPAWN_FAILED_PREFIX followed by the system's error text.
    static ScanHandle start(const std::string& path, const ScanWorker& worker = walk_worker,
                            const ThreadSpawner& spawn = spawn_scan_thread,
                            SizeBasis basis = SizeBasis::Apparent);

    // Looks at the channel without blocking. The result is handed out once; after that the
    // channel reads as closed.
    Received try_recv();

    const std::shared_ptr<ScanLive>& live() const { return live_; }

  private:
    ScanHandle(std::future<ScanResult> result, std::shared_ptr<ScanLive> live)
        : result_(std::move(result)), live_(std::move(live)) {}

    std::future<ScanResult> result_;
    std::shared_ptr<ScanLive> live_;
};

// One running scan as its polling task sees it.
struct ScanRun {
    ScanHandle handle;
    std::string path;
    SizeBasis basis = SizeBasis::Apparent;
};

// The basis the settings ask for.
SizeBasis wanted_basis(const ScannerState& state);

// Resets the state for a new scan of root (which need not be a local path: cloud scans pass
// their title). The shown arena and other_arena stay, so the previous tree stays visible until
// a result arrives. A tree read from a file is no longer one (snapshot_source is cleared). What
// was shown is kept in before_scan unless a scan was already running (its before_scan stays);
// a running local scan is cancelled (Discard).
void begin_scan(ScannerState& state, std::string root, std::optional<utils::disks::DriveKind> kind);

// Begins a scan of path under wanted_basis (and shows the volumes page), starts its thread, and hands its
// polling step to the Ui every SCAN_POLL_INTERVAL. Returns the run, which the Ui keeps alive
// while it polls; callers need not keep it.
std::shared_ptr<ScanRun> spawn_scan(const std::string& path,
                                    std::optional<utils::disks::DriveKind> kind,
                                    const ScanContext& ctx);
// The same for a request that completes asynchronously (the folder chooser): the page is
// left as it is.
std::shared_ptr<ScanRun> spawn_scan_async(const std::string& path,
                                          std::optional<utils::disks::DriveKind> kind,
                                          const ScanContext& ctx);

// The polling step of a run: one look at the channel.
// - Nothing yet: redraw (the window reads live directly); Pending.
// - The thread ended without a result: when the state is still scanning run.path, the scan
//   ends with SCAN_ENDED_UNEXPECTEDLY as its error; otherwise nothing changes. Done.
// - A result of a run cancelled with Discard: a complete tree is cached (and saved) but not
//   shown; anything else is dropped; the state is left alone. Done.
// - A result: apply_scan_result; a tree that is whole (not stopped at a limit nor cancelled)
//   then goes from the cache to ctx.hooks.record when settings.history is on. If applied,
//   live is dropped and the chart transition starts. Then, if the state shows a complete
//   tree, cleanup_running is set and the developer-cache finder starts over that tree;
//   otherwise cleanup_running is cleared. Done.
// While nothing has arrived, each step also samples the counters (sample_progress).
Poll poll_scan(ScanRun& run, const ScanContext& ctx);

// Takes a finished result for path, made under basis. Every complete tree enters the cache
// with the current wall-clock time and its basis, and a tree of a path without a parent ("/")
// is also saved through ctx.hooks.save; a tree marked cancelled does neither. The result is shown only when path equals scan_root
// component-wise: a tree replaces the shown one (arena_basis takes basis), an error clears it
// and fills error. Results for other roots change nothing else. Returns whether the result
// was shown; once one is, before_scan is dropped.
bool apply_scan_result(const ScanContext& ctx, std::string_view path, ScanResult result,
                       SizeBasis basis = SizeBasis::Apparent);

// The kind of the first volume of disks whose mount point equals path component-wise.
std::optional<utils::disks::DriveKind> drive_kind_for(
    const std::vector<utils::disks::DiskEntry>& disks, std::string_view path);

// Opens path: from the scan cache at once when it holds the path under wanted_basis (no
// thread; returns null), otherwise through a new scan run.
std::shared_ptr<ScanRun> start_scan(const ScanContext& ctx, const std::string& path);
// After the size basis setting changed: a shown local tree of the other basis is replaced by
// a cached tree of the wanted one or a new scan (start_scan). Cloud trees only have apparent
// sizes and stay; so do trees read from a file, and everything while a scan runs. Returns the run started, if any.
std::shared_ptr<ScanRun> follow_size_basis(const ScanContext& ctx);
// Always scans path anew (Rescan), whatever the cache holds.
std::shared_ptr<ScanRun> start_fresh_scan(const ScanContext& ctx, const std::string& path);

}  // namespace kestrova::runs::scan_run
