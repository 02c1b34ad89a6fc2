// Live file-system changes patched into the shown tree.
//
// A thread named "kestrova-fswatch" (watcher_control) follows the root it is told on its
// control channel: it collects the paths that were created, removed or renamed below it,
// waits until the burst settles, looks each path up once (lstat) and sends the result as a
// batch. A step on the user-interface thread (Manager::step, every UI_POLL_INTERVAL) tells the
// thread which root to follow, merges the batches by path and, while a window of the
// application is active, hands them to apply_batch: a worker thread patches a copy of the
// shown tree, and the copy replaces the shown tree only if that is still the very tree the
// patch started from.
//
// Content changes of existing files are not followed; folders created or moved in after the
// scan enter the tree with size 0 (and gain only what is created inside them later).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/models/state.h"
#include "core/runs/ui.h"
#include "core/utils/channel.h"
#include "platform/inotify.h"

namespace kestrova::live::fs_watch {

using models::state::ScannerState;
using models::state::TreePtr;
using runs::ui::Poll;
using utils::Channel;

// One live change.
struct FsChange {
    std::string path;
    uint64_t size = 0;     // an existing non-folder entry's length (lstat), otherwise 0
    bool removed = false;  // the entry no longer exists
    bool is_dir = false;   // the entry is a folder (false for removals)
    friend bool operator==(const FsChange&, const FsChange&) = default;
};

inline constexpr const char* WATCH_THREAD_NAME = "kestrova-fswatch";
inline constexpr const char* PATCH_THREAD_NAME = "kestrova-patch";
inline constexpr std::chrono::milliseconds UI_POLL_INTERVAL{400};
inline constexpr std::chrono::milliseconds PATCH_POLL_INTERVAL{100};

struct WatchTiming {
    std::chrono::milliseconds event_wait{400};  // longest wait for one event
    std::chrono::milliseconds quiet{1500};      // flush once no event came for this long
    std::chrono::milliseconds max_wait{5000};   // or once the oldest pending path waited this long
};

// A root to follow, or none to stop following.
using ControlChannel = Channel<std::optional<std::string>>;
using BatchChannel = Channel<std::vector<FsChange>>;

struct WatcherOptions {
    // Creates the file-system watcher service; null (or a null result) ends the thread.
    platform::FsWatcherFactory create_watcher = platform::create_inotify_watcher;
    WatchTiming timing = {};
    // Called on the watcher thread once every watch of a newly followed root is in place.
    std::function<void(const std::string& root)> on_watching;
};

// The watcher thread's loop. Runs until the control channel is closed and drained, the batch
// channel is closed, or the watcher service cannot be created. Both channels are closed when
// it returns, so the other side sees that live updates have ended.
//
// Each turn: take one control message if there is one (a root equal to the followed one
// changes nothing; another one replaces it and drops the pending paths); otherwise wait up to
// event_wait for one event and add its paths below the followed root (not the root itself)
// to the pending set. Once the last event is quiet old or the first pending path max_wait
// old, flush: every pending path that exists becomes an addition with its lstat size and
// type; one that does not is reported as the highest vanished path above it (below the
// root), each such path once per flush.
void watcher_control(ControlChannel& control, BatchChannel& batches,
                     const WatcherOptions& options = {});

// A patch as seen from the user-interface thread: the tree it started from and what the
// worker sends back.
struct PatchResult {
    TreePtr tree;                  // the patched copy; null when no change altered the tree
    std::vector<FsChange> applied;  // the changes that altered it, in the order applied
};
struct PatchRun {
    TreePtr base;
    std::future<PatchResult> result;
    bool done = false;  // the result was taken (installed or dropped)
};

// What watching works on. A copy refers to the same state and Ui, which must outlive every
// manager, patch and step started with it.
struct WatchContext {
    ScannerState& state;
    runs::ui::Ui& ui;
    WatcherOptions watcher = {};
    // Called on the user-interface thread right after a patched tree has been installed.
    std::function<void(const PatchResult&)> on_patched;
};

// Orders changes: removals first, then additions, each by the number of path components
// (fewer first), otherwise as given; so parents are added before their children. Then, when
// the state shows a tree, starts a worker thread that patches a copy of it (mark_removed for
// removals, add_path for additions) and hands the result polling step (poll_patch) to the Ui
// every PATCH_POLL_INTERVAL. Returns the run, or null when no tree is shown (the changes are
// dropped). A worker that cannot be started stops the process with "failed to spawn thread".
std::shared_ptr<PatchRun> apply_batch(std::vector<FsChange> changes, const WatchContext& ctx);

// One look at a patch's result. Pending while the worker runs. A patched tree replaces the
// shown one, followed by a redraw, only while the state still shows run.base (the same
// object); otherwise, or when nothing changed, the result is dropped. Done then.
Poll poll_patch(PatchRun& run, const WatchContext& ctx);

// The user-interface side of live updates: the root last sent to the watcher thread and the
// changes received but not yet applied, merged by path (a later change replaces an earlier
// one). User-interface thread only.
class Manager {
  public:
    Manager(std::shared_ptr<ControlChannel> control, std::shared_ptr<BatchChannel> batches);
    // Closes both channels: the watcher thread ends on its next turn.
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // The task of every UI_POLL_INTERVAL:
    // 1. The root to follow is scan_root while a local tree is shown and no scan runs (not for
    //    a cloud drive), else none. When it differs from the root last sent, the pending
    //    changes are dropped and the new root is sent.
    // 2. Every waiting batch is merged into the pending changes.
    // 3. While a window is active and no patch of this manager is still running, all
    //    pending changes go to apply_batch. In the background they keep accumulating.
    // Done once either channel is closed (the watcher thread has ended).
    Poll step(const WatchContext& ctx);

    const std::optional<std::string>& root() const { return root_; }
    size_t pending_count() const { return pending_.size(); }

  private:
    std::shared_ptr<ControlChannel> control_;
    std::shared_ptr<BatchChannel> batches_;
    std::optional<std::string> root_;
    std::vector<FsChange> pending_;                  // in order of first arrival
    std::unordered_map<std::string, size_t> index_;  // path -> position in pending_
    std::shared_ptr<PatchRun> running_;
};

// Creates the channels, starts the watcher thread (WATCH_THREAD_NAME) with ctx.watcher, and
// hands the manager's step to the Ui every UI_POLL_INTERVAL for as long as the returned
// manager lives (the loop holds it weakly). If the thread cannot be started, live updates
// stay off: the step ends at once.
std::shared_ptr<Manager> start_manager(const WatchContext& ctx);

}  // namespace kestrova::live::fs_watch
