#include "core/live/fs_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "core/runs/threads.h"
#include "core/scanner/fs.h"
#include "core/utils/paths.h"
#include "platform/long_path.h"

namespace kestrova::live::fs_watch {

namespace {

using Clock = std::chrono::steady_clock;
using models::node::NodeArena;
using utils::for_each_piece;
using utils::is_absolute;
using utils::parent_path;
using utils::paths_equal;

// path lies below root (component-wise) and is not root itself.
bool strictly_within(std::string_view path, std::string_view root) {
    // The watcher builds its paths from the root as given: the common case needs no split.
    if (!root.empty() && root.back() != '/' && path.size() > root.size() + 1 &&
        path.starts_with(root) && path[root.size()] == '/' && path[root.size() + 1] != '/' &&
        root.find("//") == std::string_view::npos && root.find("/.") == std::string_view::npos) {
        return true;
    }
    std::vector<std::string_view> root_pieces;
    for_each_piece(root, [&](std::string_view p) { root_pieces.push_back(p); });
    if (is_absolute(path) != is_absolute(root)) return false;
    size_t i = 0;
    bool inside = true;
    for_each_piece(path, [&](std::string_view p) {
        if (i < root_pieces.size() && p != root_pieces[i]) inside = false;
        ++i;
    });
    return inside && i > root_pieces.size();
}

// lstat for paths of any length (a watched tree may be deeper than one call takes).
bool lstat_any(const std::string& path, struct statx& st) {
    return platform::statx_path(path.c_str(), path.size(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_NLINK, st) == 0;
}

dev_t device_of(const struct statx& st) { return makedev(st.stx_dev_major, st.stx_dev_minor); }

bool exists(const std::string& path) {
    struct statx st {};
    return lstat_any(path, st);
}

// The highest vanished path from path up towards root (root excluded): a deleted folder is
// reported once, not once per entry that was inside it.
std::string highest_missing(std::string path, std::string_view root) {
    for (;;) {
        std::optional<std::string> parent = parent_path(path);
        if (!parent || paths_equal(*parent, root) || exists(*parent)) return path;
        path = std::move(*parent);
    }
}

std::vector<FsChange> flush(const std::set<std::string>& pending, std::string_view root,
                            dev_t root_device) {
    std::vector<FsChange> batch;
    std::set<std::string> removed;
    // In sorted order a folder comes before what is inside it: each entry is stated through
    // its folder, and everything inside a folder found gone is gone with it (a chain of
    // thousands of folders costs one step per folder, not a walk down each path).
    platform::StatCursor cursor;
    const std::string* last_gone = nullptr;
    for (const std::string& path : pending) {
        if (last_gone && path.size() > last_gone->size() && path.starts_with(*last_gone) &&
            path[last_gone->size()] == '/') {
            continue;
        }
        struct statx st {};
        if (cursor.stat(path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                        STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_NLINK | STATX_MTIME, st) == 0) {
            const uint32_t mtime = models::node::to_mtime(st.stx_mtime.tv_sec);
            if (S_ISDIR(st.stx_mode) && device_of(st) == root_device) {
                batch.push_back(FsChange{path, 0, false, true, 0, 1, mtime});
            } else if (S_ISREG(st.stx_mode)) {
                batch.push_back(FsChange{path, st.stx_size, false, false, uint64_t{st.stx_blocks} * 512,
                                         st.stx_nlink, mtime});
            } else {
                // There, but not what a scan counts (a link, a device, another file system).
                batch.push_back(FsChange{path, 0, true, false});
            }
            continue;
        }
        std::string top = highest_missing(path, root);
        const auto [it, added] = removed.insert(top);
        if (added) batch.push_back(FsChange{std::move(top), 0, true, false});
        last_gone = &*it;
    }
    return batch;
}

// The folder at path, if there is one: its device.
std::optional<dev_t> folder_device(const std::string& path) {
    struct statx st {};
    if (!lstat_any(path, st) || !S_ISDIR(st.stx_mode)) return std::nullopt;
    return device_of(st);
}

bool same_root(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return paths_equal(*a, *b);
}

// Closes both channels when the watcher thread leaves its loop, however it leaves.
struct CloseOnExit {
    ControlChannel& control;
    BatchChannel& batches;
    ~CloseOnExit() {
        control.close();
        batches.close();
    }
};

PatchResult patch(const NodeArena& base, const std::vector<FsChange>& changes, SizeBasis basis) {
    NodeArena copy = base.clone();
    PatchResult out;
    tree_patch::PatchOutcome outcome = tree_patch::apply_changes(copy, changes, basis);
    out.applied = std::move(outcome.applied);
    out.needs_rescan = outcome.needs_rescan;
    if (outcome.changed) out.tree = std::make_shared<const NodeArena>(std::move(copy));
    return out;
}

// Runs body on a new thread named name; its result (or a broken promise, when it throws)
// comes back through the future.
std::future<PatchResult> run_on_thread(const char* name, std::function<PatchResult()> body) {
    auto promise = std::make_shared<std::promise<PatchResult>>();
    std::future<PatchResult> result = promise->get_future();
    const std::error_code failed = runs::threads::spawn_named(name, [promise, name, body = std::move(body)] {
        try {
            promise->set_value(body());
        } catch (const std::exception& e) {
            // The poller sees a broken promise and drops the result.
            std::fprintf(stderr, "%s: %s\n", name, e.what());
        }
    });
    if (failed) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return result;
}

}  // namespace

void watcher_control(ControlChannel& control, BatchChannel& batches,
                     const WatcherOptions& options) {
    CloseOnExit close_on_exit{control, batches};
    auto events = std::make_shared<Channel<platform::FsEventOrError>>();
    std::unique_ptr<platform::FsWatcher> watcher;
    if (options.create_watcher) {
        watcher = options.create_watcher(
            [events](platform::FsEventOrError e) { events->send(std::move(e)); });
    }
    if (!watcher) return;

    std::optional<std::string> root;
    dev_t root_device = 0;
    bool root_gone = false;
    std::set<std::string> pending;
    // Meaningful only while pending is not empty.
    Clock::time_point first_pending;
    Clock::time_point last_event;

    const auto send_pending = [&]() -> bool {
        if (pending.empty()) return true;
        std::vector<FsChange> batch = flush(pending, *root, root_device);
        pending.clear();
        return batch.empty() || batches.send(WatchMessage{std::move(batch)});
    };
    // Watches the root anew when a folder is there. False when none is.
    const auto take_root = [&]() -> bool {
        const std::optional<dev_t> device = folder_device(*root);
        if (!device) return false;
        root_device = *device;
        (void)watcher->watch(*root, true);
        return true;
    };

    for (;;) {
        if (std::optional<std::optional<std::string>> message = control.try_recv()) {
            std::optional<std::string>& next = *message;
            if (!same_root(root, next)) {
                if (root) (void)watcher->unwatch(*root);
                pending.clear();
                root = std::move(next);
                root_gone = false;
                if (root) {
                    // A root that is not there (yet) is looked for every turn, as a deleted one.
                    root_gone = !take_root();
                    if (options.on_watching) options.on_watching(*root);
                }
            }
        } else if (control.closed()) {
            return;
        } else if (std::optional<platform::FsEventOrError> received =
                       events->recv_for(options.timing.event_wait)) {
            // Everything is dropped while no root is followed, and paths outside it (still
            // queued from a previous root).
            if (const auto* error = std::get_if<platform::FsEventError>(&*received)) {
                if (error->stale && root && !root_gone) {
                    pending.clear();
                    if (!batches.send(WatchMessage{{}, Notice::Stale})) return;
                }
            } else if (root && !root_gone) {
                const auto& event = std::get<platform::FsEvent>(*received);
                const bool was_empty = pending.empty();
                bool about_root = false;
                for (const std::string& path : event.paths) {
                    if (strictly_within(path, *root)) {
                        pending.insert(path);
                    } else if (paths_equal(path, *root)) {
                        about_root = true;
                    }
                }
                if (about_root && event.kind != platform::FsEventKind::Modify) {
                    // The root itself was deleted or moved: its watches are no longer on the
                    // folder at its path, if any is there.
                    if (!send_pending()) return;
                    (void)watcher->unwatch(*root);
                    root_gone = !take_root();
                    if (!batches.send(WatchMessage{{}, root_gone ? Notice::RootGone : Notice::RootBack})) {
                        return;
                    }
                } else if (!pending.empty()) {
                    const auto now = Clock::now();
                    if (was_empty) first_pending = now;
                    last_event = now;
                }
            }
        } else if (root && root_gone && take_root()) {
            root_gone = false;
            if (!batches.send(WatchMessage{{}, Notice::RootBack})) return;
        }

        if (pending.empty()) continue;
        const auto now = Clock::now();
        if (now - last_event < options.timing.quiet && now - first_pending < options.timing.max_wait) {
            continue;
        }
        if (!send_pending()) return;
    }
}

std::shared_ptr<PatchRun> apply_batch(std::vector<FsChange> changes, const WatchContext& ctx) {
    tree_patch::order_changes(changes);
    TreePtr base = ctx.state.arena;
    if (!base) return nullptr;
    const SizeBasis basis = ctx.state.arena_basis;
    auto run = std::make_shared<PatchRun>(PatchRun{
        base, run_on_thread(PATCH_THREAD_NAME, [base, basis, changes = std::move(changes)] {
            return patch(*base, changes, basis);
        })});
    runs::ui::poll_every(ctx.ui, PATCH_POLL_INTERVAL, [run, ctx] { return poll_patch(*run, ctx); });
    return run;
}

Poll poll_patch(PatchRun& run, const WatchContext& ctx) {
    if (run.done) return Poll::Done;
    if (run.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return Poll::Pending;
    }
    run.done = true;
    PatchResult result;
    try {
        result = run.result.get();
    } catch (const std::future_error&) {
        return Poll::Done;  // the worker died without a result
    }
    // Identity, not equality: a rescan, a deletion or another patch may have replaced the
    // tree meanwhile, and this copy would undo that.
    if (ctx.state.arena != run.base) return Poll::Done;
    run.needs_rescan = result.needs_rescan;
    if (!result.tree) return Poll::Done;
    ctx.state.arena = result.tree;
    ctx.ui.redraw();
    if (ctx.on_patched) ctx.on_patched(result);
    return Poll::Done;
}

Manager::Manager(std::shared_ptr<ControlChannel> control, std::shared_ptr<BatchChannel> batches)
    : control_(std::move(control)), batches_(std::move(batches)) {}

Manager::~Manager() {
    control_->close();
    batches_->close();
}

Poll Manager::step(const WatchContext& ctx) {
    const ScannerState& state = ctx.state;
    std::optional<std::string> desired;
    const bool cloud = state.drive_kind && state.drive_kind->cloud();
    // A tree read from a file describes another time or machine: watching its root would
    // patch it with what is here.
    if (state.arena && !state.scanning && !cloud && state.scan_root && !state.snapshot_source)
        desired = state.scan_root;
    if (!same_root(desired, root_)) {
        root_ = desired;
        pending_.clear();
        index_.clear();
        rescan_wanted_ = false;
        ctx.state.watch_notice.reset();
        if (!control_->send(std::move(desired))) return Poll::Done;
    }

    while (std::optional<WatchMessage> message = batches_->try_recv()) {
        if (message->notice != Notice::None) {
            ctx.state.watch_notice = std::string(message->notice == Notice::Stale      ? NOTICE_MISSED
                                                 : message->notice == Notice::RootGone ? NOTICE_ROOT_GONE
                                                                                       : NOTICE_ROOT_BACK);
            ctx.ui.redraw();
            if (message->notice != Notice::RootGone) {
                // The rescan sees all of it.
                pending_.clear();
                index_.clear();
                rescan_wanted_ = true;
            }
            if (ctx.on_notice && root_) ctx.on_notice(message->notice, *root_);
        }
        for (FsChange& change : message->changes) {
            const auto [it, inserted] = index_.try_emplace(change.path, pending_.size());
            if (inserted) {
                pending_.push_back(std::move(change));
            } else {
                pending_[it->second] = std::move(change);
            }
        }
    }

    if (rescanning_ && !rescanning_->done &&
        rescanning_->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        rescanning_->done = true;
        PatchResult result;
        try {
            result = rescanning_->result.get();
        } catch (const std::future_error&) {
        }
        // As for a patch: only over the very tree it was started for.
        if (result.tree && ctx.state.arena == rescanning_->base && root_) {
            ctx.state.arena = result.tree;
            ctx.state.watch_notice.reset();
            ctx.ui.redraw();
            if (ctx.on_rescanned) ctx.on_rescanned(*root_);
        }
    }

    // A patch that could not be exact (size on disk, hard links) is followed by a rescan.
    if (running_ && running_->done && running_->needs_rescan) {
        running_->needs_rescan = false;
        rescan_wanted_ = true;
        if (!ctx.state.watch_notice) {
            ctx.state.watch_notice = std::string(NOTICE_REFRESHING);
            ctx.ui.redraw();
        }
    }

    // One patch or rescan at a time: a second one started from the same tree would be
    // discarded once the first is installed, and its changes lost.
    const bool busy = (running_ && !running_->done) || (rescanning_ && !rescanning_->done);
    if (!busy && ctx.ui.window_active() && state.arena && root_) {
        if (rescan_wanted_) {
            rescan_wanted_ = false;
            const std::string root = *root_;
            const SizeBasis basis = state.arena_basis;
            rescanning_ = std::make_shared<PatchRun>(PatchRun{
                state.arena, run_on_thread(RESCAN_THREAD_NAME, [root, basis] {
                    PatchResult out;
                    auto scanned = scanner::fs::scan_root_frac(root, {}, {}, basis);
                    if (scanned.ok()) out.tree = std::make_shared<const NodeArena>(std::move(scanned).value());
                    return out;
                })});
        } else if (!pending_.empty()) {
            std::vector<FsChange> changes = std::move(pending_);
            pending_.clear();
            index_.clear();
            running_ = apply_batch(std::move(changes), ctx);
        }
    }

    if (batches_->closed() && batches_->size() == 0) return Poll::Done;
    return Poll::Pending;
}

std::shared_ptr<Manager> start_manager(const WatchContext& ctx) {
    auto control = std::make_shared<ControlChannel>();
    auto batches = std::make_shared<BatchChannel>();
    auto manager = std::make_shared<Manager>(control, batches);

    const std::error_code failed = runs::threads::spawn_named(
        WATCH_THREAD_NAME, [control, batches, options = ctx.watcher] {
            watcher_control(*control, *batches, options);
        });
    if (failed) {
        // Live updates stay off; the step sees the closed channel and ends.
        control->close();
        batches->close();
    }

    std::weak_ptr<Manager> weak = manager;
    runs::ui::poll_every(ctx.ui, UI_POLL_INTERVAL, [weak, ctx] {
        const std::shared_ptr<Manager> m = weak.lock();
        return m ? m->step(ctx) : Poll::Done;
    });
    return manager;
}

}  // namespace kestrova::live::fs_watch
