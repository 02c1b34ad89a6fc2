#include "core/live/fs_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "core/runs/threads.h"
#include "core/utils/paths.h"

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

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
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

std::vector<FsChange> flush(const std::set<std::string>& pending, std::string_view root) {
    std::vector<FsChange> batch;
    std::set<std::string> removed;
    for (const std::string& path : pending) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            const bool is_dir = S_ISDIR(st.st_mode);
            const uint64_t size = is_dir || st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
            batch.push_back(FsChange{path, size, false, is_dir});
            continue;
        }
        std::string top = highest_missing(path, root);
        if (removed.insert(top).second) batch.push_back(FsChange{std::move(top), 0, true, false});
    }
    return batch;
}

size_t component_count(std::string_view path) {
    size_t n = 0;
    for_each_piece(path, [&](std::string_view) { ++n; });
    return n;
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

PatchResult patch(const NodeArena& base, const std::vector<FsChange>& changes) {
    NodeArena copy = base.clone();
    PatchResult out;
    for (const FsChange& c : changes) {
        const bool changed =
            c.removed ? copy.mark_removed(c.path) : copy.add_path(c.path, c.size, c.is_dir);
        if (changed) out.applied.push_back(c);
    }
    if (!out.applied.empty()) out.tree = std::make_shared<const NodeArena>(std::move(copy));
    return out;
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
    std::set<std::string> pending;
    // Meaningful only while pending is not empty.
    Clock::time_point first_pending;
    Clock::time_point last_event;

    for (;;) {
        if (std::optional<std::optional<std::string>> message = control.try_recv()) {
            std::optional<std::string>& next = *message;
            if (!same_root(root, next)) {
                if (root) (void)watcher->unwatch(*root);
                pending.clear();
                root = std::move(next);
                if (root) {
                    (void)watcher->watch(*root, true);
                    if (options.on_watching) options.on_watching(*root);
                }
            }
        } else if (control.closed()) {
            return;
        } else if (std::optional<platform::FsEventOrError> received =
                       events->recv_for(options.timing.event_wait)) {
            // Errors of the event stream are dropped; so is everything while no root is
            // followed, and paths outside it (still queued from a previous root).
            const auto* event = std::get_if<platform::FsEvent>(&*received);
            if (event && root) {
                const bool was_empty = pending.empty();
                for (const std::string& path : event->paths) {
                    if (strictly_within(path, *root)) pending.insert(path);
                }
                if (!pending.empty()) {
                    const auto now = Clock::now();
                    if (was_empty) first_pending = now;
                    last_event = now;
                }
            }
        }

        if (pending.empty()) continue;
        const auto now = Clock::now();
        if (now - last_event < options.timing.quiet && now - first_pending < options.timing.max_wait) {
            continue;
        }
        std::vector<FsChange> batch = flush(pending, *root);
        pending.clear();
        if (!batch.empty() && !batches.send(std::move(batch))) return;
    }
}

std::shared_ptr<PatchRun> apply_batch(std::vector<FsChange> changes, const WatchContext& ctx) {
    std::stable_sort(changes.begin(), changes.end(), [](const FsChange& a, const FsChange& b) {
        if (a.removed != b.removed) return a.removed;
        return component_count(a.path) < component_count(b.path);
    });
    TreePtr base = ctx.state.arena;
    if (!base) return nullptr;

    auto promise = std::make_shared<std::promise<PatchResult>>();
    auto run = std::make_shared<PatchRun>(PatchRun{base, promise->get_future()});
    const std::error_code failed = runs::threads::spawn_named(
        PATCH_THREAD_NAME, [promise, base, changes = std::move(changes)] {
            try {
                promise->set_value(patch(*base, changes));
            } catch (const std::exception& e) {
                // The poller sees a broken promise and drops the patch.
                std::fprintf(stderr, "%s: %s\n", PATCH_THREAD_NAME, e.what());
            }
        });
    if (failed) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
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
    if (!result.tree || ctx.state.arena != run.base) return Poll::Done;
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
    if (state.arena && !state.scanning && !cloud && state.scan_root) desired = state.scan_root;
    if (!same_root(desired, root_)) {
        root_ = desired;
        pending_.clear();
        index_.clear();
        if (!control_->send(std::move(desired))) return Poll::Done;
    }

    while (std::optional<std::vector<FsChange>> batch = batches_->try_recv()) {
        for (FsChange& change : *batch) {
            const auto [it, inserted] = index_.try_emplace(change.path, pending_.size());
            if (inserted) {
                pending_.push_back(std::move(change));
            } else {
                pending_[it->second] = std::move(change);
            }
        }
    }

    // One patch at a time: a second one started from the same tree would be discarded once
    // the first is installed, and its changes lost.
    const bool patching = running_ && !running_->done;
    if (!pending_.empty() && ctx.ui.window_active() && !patching) {
        std::vector<FsChange> changes = std::move(pending_);
        pending_.clear();
        index_.clear();
        running_ = apply_batch(std::move(changes), ctx);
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
