// Live file-system changes patched into the shown tree.
//
// A thread named "kestrova-fswatch" (watcher_control) follows the root it is told on its
// control channel: it collects the paths that were created, removed, renamed or written below
// it, waits until the burst settles, looks each path up once (lstat) and sends the result as a
// batch. A step on the user-interface thread (Manager::step, every UI_POLL_INTERVAL) tells the
// thread which root to follow, merges the batches by path and, while a window of the
// application is active, hands them to apply_batch: a worker thread patches a copy of the
// shown tree (tree_patch: folders that appear are walked whole, files take their new length),
// and the copy replaces the shown tree only if that is still the very tree the patch started
// from.
//
// When events were lost (the kernel's queue overflowed, a watch went away) or the root came
// back after it was deleted, the shown tree is stale: the manager rescans the root in the
// background and swaps the new tree in the same way. So after any burst of changes and a
// couple of seconds of quiet the shown tree totals what a fresh scan would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/models/state.h"
#include "core/runs/ui.h"
#include "core/live/tree_patch.h"
#include "core/utils/channel.h"
#include "platform/inotify.h"

namespace kestrova::live::fs_watch {

using models::state::ScannerState;
using models::state::TreePtr;
using runs::ui::Poll;
using utils::Channel;

using tree_patch::AppliedChange;
using tree_patch::ChangeKind;
using tree_patch::FsChange;
using models::size_basis::SizeBasis;

inline constexpr const char* WATCH_THREAD_NAME = "kestrova-fswatch";
inline constexpr const char* PATCH_THREAD_NAME = "kestrova-patch";
inline constexpr const char* RESCAN_THREAD_NAME = "kestrova-rescan";
inline constexpr std::chrono::milliseconds UI_POLL_INTERVAL{400};
inline constexpr std::chrono::milliseconds PATCH_POLL_INTERVAL{100};

// The shown tree's watch_notice (ScannerState) while it is not current.
inline constexpr std::string_view NOTICE_MISSED = "Changes were missed · refreshing…";
inline constexpr std::string_view NOTICE_REFRESHING = "Refreshing…";
inline constexpr std::string_view NOTICE_ROOT_GONE = "The folder was deleted";
inline constexpr std::string_view NOTICE_ROOT_BACK = "The folder is back · refreshing…";

struct WatchTiming {
    std::chrono::milliseconds event_wait{400};  // longest wait for one event
    std::chrono::milliseconds quiet{1500};      // flush once no event came for this long
    std::chrono::milliseconds max_wait{5000};   // or once the oldest pending path waited this long
};

// What the watcher thread says besides changes.
enum class Notice : uint8_t {
    None,
    Stale,     // events were lost: the tree no longer matches the disk below the root
    RootGone,  // the followed root was deleted or moved away
    RootBack,  // a folder is at the root's path again (watched anew; its content is unknown)
};

// One message of the watcher thread: a batch of changes, or a notice (with no changes).
struct WatchMessage {
    std::vector<FsChange> changes;
    Notice notice = Notice::None;
    friend bool operator==(const WatchMessage&, const WatchMessage&) = default;
};

// A root to follow, or none to stop following.
using ControlChannel = Channel<std::optional<std::string>>;
using BatchChannel = Channel<WatchMessage>;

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
// old, flush: a pending path that is a folder becomes a folder change, a regular file a change
// with its lstat length; anything the scan does not count (a link, a device, a mount point)
// becomes a removal of that path; a path that does not exist is reported as the highest
// vanished path above it (below the root), each such path once per flush.
// A stale error of the event stream drops the pending paths and sends Notice::Stale. An event
// about the root itself sends what is pending, then re-establishes the root: when a folder is
// there, it is watched anew and Notice::RootBack is sent; otherwise Notice::RootGone, after
// which the path is looked at every turn and RootBack sent once a folder is there again.
void watcher_control(ControlChannel& control, BatchChannel& batches,
                     const WatcherOptions& options = {});

// A patch as seen from the user-interface thread: the tree it started from and what the
// worker sends back.
struct PatchResult {
    TreePtr tree;                       // the patched copy; null when no change altered the tree
    std::vector<AppliedChange> applied;  // the changes that altered it, in the order applied
    bool needs_rescan = false;          // the patch could not be exact (tree_patch::PatchOutcome)
};
struct PatchRun {
    TreePtr base;
    std::future<PatchResult> result;
    bool done = false;  // the result was taken (installed or dropped)
    // Set when the result was taken while its base was still shown and the patch asked for a
    // rescan; the manager clears it when it starts one.
    bool needs_rescan = false;
};

// What watching works on. A copy refers to the same state and Ui, which must outlive every
// manager, patch and step started with it.
struct WatchContext {
    ScannerState& state;
    runs::ui::Ui& ui;
    WatcherOptions watcher = {};
    // Called on the user-interface thread right after a patched tree has been installed.
    std::function<void(const PatchResult&)> on_patched;
    // Called on the user-interface thread with each notice of the watcher thread (Stale,
    // RootGone, RootBack) as it is taken, and with the root once a rescan's tree is installed.
    std::function<void(Notice, const std::string& root)> on_notice;
    std::function<void(const std::string& root)> on_rescanned;
};

// Orders the changes (tree_patch::order_changes: removals first, parents before children).
// Then, when the state shows a tree, starts a worker thread that patches a copy of it under
// the tree's size basis (tree_patch::apply_changes) and hands the result polling step (poll_patch) to the Ui every
// PATCH_POLL_INTERVAL. Returns the run, or null when no tree is shown (the changes are
// dropped). A worker that cannot be started stops the process with "failed to spawn thread".
std::shared_ptr<PatchRun> apply_batch(std::vector<FsChange> changes, const WatchContext& ctx);

// One look at a patch's result. Pending while the worker runs. A patched tree replaces the
// shown one, followed by a redraw, only while the state still shows run.base (the same
// object); otherwise, or when nothing changed, the result is dropped. Done then. A patch that
// asked for a rescan (size on disk, hard links) over the still shown tree sets
// run.needs_rescan; the manager's next step starts the rescan.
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
    //    changes and any wanted rescan are dropped and the new root is sent.
    // 2. Every waiting message is taken: changes are merged into the pending ones; Stale and
    //    RootBack drop the pending changes and make a rescan wanted; every notice goes to
    //    on_notice. A patch that asked for a rescan (PatchRun::needs_rescan) makes one wanted.
    // 3. While a window is active and no patch or rescan of this manager is still running: a
    //    wanted rescan starts (a worker walks the root under the shown tree's size basis; its
    //    tree replaces the shown one only if that is still the tree shown when it started);
    //    else all pending changes go to
    //    apply_batch. Changes that arrive while a rescan runs are applied after it. In the
    //    background everything waits.
    // 4. state.watch_notice says what is going on: NOTICE_MISSED (Stale), NOTICE_ROOT_GONE,
    //    NOTICE_ROOT_BACK, NOTICE_REFRESHING (a rescan a patch asked for); cleared when a
    //    rescan's tree is installed or the root changes.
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
    bool rescan_wanted_ = false;
    std::shared_ptr<PatchRun> rescanning_;  // its result's tree is the rescan's
};

// Creates the channels, starts the watcher thread (WATCH_THREAD_NAME) with ctx.watcher, and
// hands the manager's step to the Ui every UI_POLL_INTERVAL for as long as the returned
// manager lives (the loop holds it weakly). If the thread cannot be started, live updates
// stay off: the step ends at once.
std::shared_ptr<Manager> start_manager(const WatchContext& ctx);

}  // namespace kestrova::live::fs_watch
